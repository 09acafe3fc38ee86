#pragma once
// The page's four files, compiled into the executable from ui/.
#include <span>
#include <string_view>

namespace tor::shell {

struct Asset {
  std::string_view name;  // "index.html", "app.js", "style.css", "oswald.woff2"
  std::string_view mime;  // without parameters: text types are UTF-8
  std::string_view bytes;
  std::string_view gzip;  // the same bytes gzip-compressed at build time; empty when not worth it
  std::string_view etag;  // quoted, from the bytes: a reload with it is answered 304
};

std::span<const Asset> assets();
// The asset of a request path ("/" is index.html); nullptr when there is none.
const Asset* find_asset(std::string_view path);

}  // namespace tor::shell
