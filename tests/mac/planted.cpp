// Calls in the shape of the Apple sources, with one mistake planted per PLANT value (0: none).
// The compile check must refuse every planted one; see cmake/macos.cmake.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <unistd.h>

#include <linux_only.h>

#include <functional>

#include "platform/objc.hpp"

using namespace tor::objc;

struct Block {
  void* isa;
  int flags;
  int reserved;
  void (*invoke)(void* block, id reply);
  void* descriptor;
};

std::function<void()> later;

// A delegate method handed a block: answered now, or kept (copied) to answer once, later.
void delegate(id, SEL, id lent_block) {
  const LentBlock lent(lent_block);
  lent.call<Block>(id{nil});
  KeptBlock kept = lent.keep();
  kept.call_once<Block>(id{nil});
#if PLANT == 11
  later = [lent] { lent.call<Block>(id{nil}); };  // the lent block kept past its call
#elif PLANT == 12
  kept.call_once<Block>(id{nil});  // the kept block called again after it was released
#endif
}

void calls(id window, id title) {
  send<void>(window, "setTitle:", title);
  send_if<void>(send<id>(cls("NSApplication"), "sharedApplication"), "activate");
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
#elif PLANT == 6
  send<void>(window, "setTitel:", title);  // misspelt, with the right colons
#elif PLANT == 7
  (void)cls("NSWindw");  // no such class
#elif PLANT == 8
  (void)send<id>(window, "runModal");  // NSModalResponse is an NSInteger, not an object
#elif PLANT == 9
  send<void>(send<id>(cls("NSApplication"), "sharedApplication"), "activate");  // macOS 14 only
#elif PLANT == 10
  send<void>(window, "setContentMinSize:", NSRect{});  // an NSSize, not an NSRect
#endif
}
