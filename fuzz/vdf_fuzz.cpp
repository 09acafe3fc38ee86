// Binary VDF: whatever parses must write back byte for byte.
#include <cstdlib>

#include "formats/vdf.hpp"

using namespace tor::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto list = vdf::parse(in);
  if (!list) {
    if (list.error().rfind("binary VDF: ", 0) != 0) std::abort();
    return 0;
  }
  std::string out;
  vdf::write_list(out, *list);
  // The comparison comes before set, which may change the list. The lookup and the edit after it
  // have no checked result: they only have to run without crashing.
  if (out != in) std::abort();
  (void)list->get_str("appname");
  list->set("AppName", vdf::Str{"Torvane 2"});
  return 0;
}
