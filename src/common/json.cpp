#include "common/json.hpp"

#include <cmath>

#include "common/numbers.hpp"

namespace tor {

json float_json(float f) {
  if (!std::isfinite(f)) return nullptr;
  // The shortest text read back as a double: the double nearest to the decimal, which the JSON
  // writer prints with those same digits.
  return *read_double(float_text(f));
}

std::string pretty(const json& j) { return j.dump(2); }

}  // namespace tor

#include <unordered_set>
#include <vector>

namespace tor {

namespace {

// Builds the value as the parser reads it. An ordered object looks its keys up by a linear
// search, so inserting member by member through it is quadratic in the object's size; here each
// member is appended to the object's storage directly and duplicates are found by a hash set per
// open object, which keeps the whole parse linear.
class Builder final : public nlohmann::json_sax<json> {
 public:
  explicit Builder(JsonBounds bounds) : bounds_(bounds) {}
  json root;
  JsonParse::Fault fault = JsonParse::Fault::none;

  bool null() override { return put(json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return put(json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)) != nullptr; }
  bool string(string_t& v) override { return put(json(std::move(v))) != nullptr; }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) override { return open(json::object(), true); }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return stop(JsonParse::Fault::duplicate);
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array(), false); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (fault == JsonParse::Fault::none) fault = JsonParse::Fault::malformed;
    return false;
  }

 private:
  bool stop(JsonParse::Fault f) {
    fault = f;
    return false;
  }
  json* put(json&& v) {
    if (!stack_.empty() && ++values_ > bounds_.max_values) {
      stop(JsonParse::Fault::too_many);
      return nullptr;
    }
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<json::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    // Unique by the key set: append without the ordered object's own lookup.
    auto& members = static_cast<json::object_t::Container&>(top.get_ref<json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool open(json&& v, bool object) {
    if (stack_.size() + 1 > bounds_.max_depth) return stop(JsonParse::Fault::too_deep);
    json* at = put(std::move(v));
    if (!at) return false;
    stack_.push_back(at);
    if (object) keys_.emplace_back();
    return true;
  }

  JsonBounds bounds_;
  size_t values_ = 0;
  std::vector<json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
};

}  // namespace

JsonParse parse_bounded(std::string_view text, JsonBounds bounds) {
  Builder b(bounds);
  bool ok = json::sax_parse(text.begin(), text.end(), &b, json::input_format_t::json, true);
  JsonParse out;
  if (ok && b.fault == JsonParse::Fault::none) {
    out.value = std::move(b.root);
  } else {
    out.fault = b.fault == JsonParse::Fault::none ? JsonParse::Fault::malformed : b.fault;
  }
  return out;
}

std::optional<json> parse_strict(std::string_view text) {
  return parse_bounded(text, {}).value;
}

}  // namespace tor
