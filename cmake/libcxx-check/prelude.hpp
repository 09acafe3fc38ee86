// Included ahead of every source in the libc++ check (scripts/mac/check-libcxx.py). LLVM's libc++
// on Linux declares everything it has as available; Apple's marks what the oldest macOS the
// bundle claims lacks. The floating-point std::to_chars needs macOS 13.3: mark it here the way
// Apple's headers do, so a call fails this check as it fails a Mac build.
// (libc++ 14 to 18 keep the markup in <__availability>; later ones elsewhere.)
#if __has_include(<__availability>)
#include <__availability>
#undef _LIBCPP_AVAILABILITY_TO_CHARS_FLOATING_POINT
#define _LIBCPP_AVAILABILITY_TO_CHARS_FLOATING_POINT \
  __attribute__((unavailable("floating-point std::to_chars needs macOS 13.3")))
#endif
