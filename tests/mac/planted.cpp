// Calls in the shape of the Apple sources, with one mistake planted per PLANT value (0: none).
// The compile check must refuse every planted one; see cmake/macos.cmake.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <linux_only.h>

#include "platform/objc.hpp"

using namespace tor::objc;

void calls(id window, id title) {
  send<void>(window, "setTitle:", title);
  send<void>(window, "setContentMinSize:", NSSize{880, 600});
  send<BOOL>(cls("NSWorkspace"), "setIcon:forFile:options:", id{nil}, title, NSUInteger{0});
  uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
#if PLANT == 1
  send<void>(window, "setTitle", title);  // a colon missing from the selector
#elif PLANT == 2
  send<BOOL>(cls("NSWorkspace"), "setIcon:forFile:options:", id{nil}, title,
             0);  // an int, not NSUInteger
#elif PLANT == 3
  (void)send<int>(window, "runModal");  // NSModalResponse is an NSInteger
#elif PLANT == 4
  (void)_NSGetExecutablePathh(nullptr, &size);  // a misspelt function
#elif PLANT == 5
  int fds[2];
  (void)pipe2(fds, O_CLOEXEC);  // Linux only
#endif
}
