#include "common/json.hpp"

#include <charconv>
#include <cmath>

namespace tor {

json float_json(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
  return d;
}

std::string pretty(const json& j) { return j.dump(2); }

}  // namespace tor
