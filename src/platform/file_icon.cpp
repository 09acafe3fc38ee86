#include "platform/file_icon.hpp"

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
#include "platform/objc.hpp"
#endif

namespace tor::platform {

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
namespace {

using objc::cls;
using objc::send;

// An NSImage of the PNG bytes (owned), or nil when AppKit cannot read them.
objc::Owned image(const std::string& png) {
  id data = send<id>(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(png.data()),
                     objc::NSUInteger{png.size()});
  return objc::make("NSImage", "initWithData:", data);
}

}  // namespace

bool set_file_icon(const std::string& path, const std::optional<std::string>& png) {
  bool ok = false;
  objc::with_pool([&] {
    objc::Owned picture;
    if (png) {
      picture = image(*png);
      if (!picture) return;
    }
    id workspace = send<id>(cls("NSWorkspace"), "sharedWorkspace");
    ok = send<BOOL>(workspace, "setIcon:forFile:options:", picture.get(), objc::str(path),
                    objc::NSUInteger{0});
  });
  return ok;
}
#else
// Linux file managers keep no per-file icon the launcher could rely on: nothing changes.
bool set_file_icon(const std::string&, const std::optional<std::string>&) {
  return false;
}
#endif

}  // namespace tor::platform
