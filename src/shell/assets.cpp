/*
 * Reduces a request path to a bare name, matched exactly against the assets.
 */
#include "shell/assets.hpp"

namespace tor::shell {

const Asset* find_asset(std::string_view path) {
  // "/?a=1" becomes "/", then empty, and so finds index.html.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  for (const auto& a : assets())
    if (a.name == path) return &a;
  return nullptr;
}

}  // namespace tor::shell
