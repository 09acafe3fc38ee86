/*
 * Turns a command's JSON text into typed values for its handler. decode_arguments parses the text
 * within fixed bounds; an Args then looks members up by name, and the typed readers go through
 * find, directly or by way of value. A text that cannot be decoded comes back as an error result,
 * while a missing or mistyped member throws ArgError. Args keeps views and a reference, so the
 * command name, the declarations and the JSON object must outlive it.
 */
#include "app/args.hpp"

namespace tor::app {

// "id:text slot:text?" gives {id, text, false} and {slot, text, true}. The names and kinds are
// views into declared, so that text must outlive the result; doubled spaces add no entry.
std::vector<ArgDecl> parse_arg_decls(std::string_view declared) {
  std::vector<ArgDecl> out;
  size_t at = 0;
  while (at < declared.size()) {
    size_t end = declared.find(' ', at);
    if (end == std::string_view::npos) end = declared.size();
    std::string_view item = declared.substr(at, end - at);
    at = end + 1;
    if (item.empty()) continue;
    ArgDecl decl;
    size_t colon = item.find(':');
    decl.name = item.substr(0, colon);
    // Without a colon the name is the whole item, since substr(0, npos) takes everything, and the
    // kind stays empty.
    decl.kind = colon == std::string_view::npos ? std::string_view{} : item.substr(colon + 1);
    if (decl.kind.ends_with('?')) {
      decl.nullable = true;
      decl.kind.remove_suffix(1);
    }
    out.push_back(decl);
  }
  return out;
}

Result<json> decode_arguments(std::string_view command, std::string_view text) {
  if (text.empty()) return json::object();
  JsonParse p = parse_bounded(text, {kMaxArgumentValues, kMaxArgumentNesting});
  if (p.value) return std::move(*p.value);
  std::string why;
  switch (p.fault) {
    case JsonParse::Fault::too_deep:
      why = "the JSON nests deeper than " + std::to_string(kMaxArgumentNesting) + " levels";
      break;
    case JsonParse::Fault::too_many:
      why = "the arguments hold more than " + std::to_string(kMaxArgumentValues) + " values";
      break;
    default:
      why = "the body is not valid JSON (or names a member twice)";
      break;
  }
  return err(Code::bad_arguments, "invalid arguments for command " + std::string(command) + ": " + why);
}

const json* Args::find(std::string_view key) const {
  if (checked_) {
    bool known = false;
    // The declarations are parsed again at each checked read. The loop does not stop at a match,
    // so known is or-ed to keep it.
    for (const auto& decl : parse_arg_decls(declared_)) known = known || decl.name == key;
    // A handler reading what its command does not declare is the launcher's own fault: the
    // page's types come from the declarations and would not send it.
    if (!known)
      throw std::logic_error("command " + std::string(command_) + " reads the undeclared argument `" +
                             std::string(key) + "`");
  }
  auto it = j_.find(key);
  return it == j_.end() ? nullptr : &*it;
}

void Args::missing(std::string_view key) const {
  throw ArgError("invalid arguments for command " + std::string(command_) + ": missing argument `" +
                 std::string(key) + "`");
}

void Args::mistyped(std::string_view key, std::string_view expected,
                    std::string_view detail) const {
  std::string text = "invalid arguments for command " + std::string(command_) + ": argument `" +
                     std::string(key) + "` must be " + std::string(expected);
  if (!detail.empty()) text += " (" + std::string(detail) + ")";
  throw ArgError(text);
}

const json& Args::value(std::string_view key) const {
  const json* v = find(key);
  if (!v) missing(key);
  return *v;
}

std::string Args::text(std::string_view key) const {
  const json& v = value(key);
  if (!v.is_string()) mistyped(key, "a text");
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const json& v = value(key);
  if (!v.is_boolean()) mistyped(key, "true or false");
  return v.get<bool>();
}

int64_t Args::integer(std::string_view key) const {
  const json& v = value(key);
  // Unsigned numbers are tested first because is_number_integer is also true for them.
  // 9223372036854775808, one above INT64_MAX, is refused here; converted directly it would come
  // out negative.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) mistyped(key, "an integer");
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (!v.is_number_integer()) mistyped(key, "an integer");
  return v.get<int64_t>();
}

std::optional<std::string> Args::text_or_null(std::string_view key) const {
  const json* v = find(key);
  // An absent member and an explicit null give the same empty result.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) mistyped(key, "a text or null");
  return v->get<std::string>();
}

std::optional<int64_t> Args::integer_or_null(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return integer(key);
}

std::optional<std::vector<std::string>> Args::texts_or_null(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) mistyped(key, "a list of texts or null");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // One element of another type refuses the whole list; an empty array gives an empty list, not
    // nullopt.
    if (!e.is_string()) mistyped(key, "a list of texts or null");
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace tor::app
