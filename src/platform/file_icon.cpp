#include "platform/file_icon.hpp"

#ifdef __APPLE__
#include <objc/message.h>
#include <objc/runtime.h>
#endif

namespace tor::platform {

#ifdef __APPLE__
namespace {

// AppKit through the Objective-C runtime, so that this file stays plain C++.
template <class R, class... A>
R send(id target, const char* selector, A... args) {
  return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(target, sel_registerName(selector),
                                                              args...);
}
id cls(const char* name) {
  return reinterpret_cast<id>(objc_getClass(name));
}

// An NSImage of the PNG bytes (retained), or nil when AppKit cannot read them.
id image(const std::string& png) {
  id data = send<id>(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(png.data()),
                     static_cast<unsigned long>(png.size()));
  return send<id>(send<id>(cls("NSImage"), "alloc"), "initWithData:", data);
}

}  // namespace

bool set_file_icon(const std::string& path, const std::optional<std::string>& png) {
  id picture = nil;
  if (png) {
    picture = image(*png);
    if (!picture) return false;
  }
  id workspace = send<id>(cls("NSWorkspace"), "sharedWorkspace");
  id file = send<id>(cls("NSString"), "stringWithUTF8String:", path.c_str());
  const bool ok = send<BOOL>(workspace, "setIcon:forFile:options:", picture, file, 0ul);
  if (picture) send<void>(picture, "release");
  return ok;
}
#else
// Linux file managers keep no per-file icon the launcher could rely on: nothing changes.
bool set_file_icon(const std::string&, const std::optional<std::string>&) {
  return false;
}
#endif

}  // namespace tor::platform
