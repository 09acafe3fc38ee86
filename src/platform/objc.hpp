#pragma once
// Objective-C from plain C++: every message goes through `send`, which casts objc_msgSend to the
// exact function type of the call. The compiler checks each call's shape here, once, the same way
// in every Apple source:
//   - the selector's argument count (its colons) must equal the number of arguments given;
//   - arguments and results must be one of the types the runtime's calling convention treats
//     the way the method does (objects, selectors, BOOL, NSInteger, NSUInteger, CGFloat, the
//     geometry structs, C strings and raw pointers). A plain int, unsigned, float or a C++ object
//     is refused: on arm64 an int literal where the method takes an NSUInteger or a CGFloat
//     lands in the wrong register or leaves the upper half undefined, which only a Mac shows.
// Only for macOS, and for the Linux compile check of the Apple sources (TOR_APPLE_CHECK).
#include <dispatch/dispatch.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <Block.h>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// Not in the public headers, exported by libobjc: the pool every thread that is not AppKit's
// main loop wraps its work in.
extern "C" void* objc_autoreleasePoolPush(void);
extern "C" void objc_autoreleasePoolPop(void* pool);

namespace tor::objc {

using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;
struct NSPoint {
  CGFloat x, y;
};
struct NSSize {
  CGFloat width, height;
};
struct NSRect {
  NSPoint origin;
  NSSize size;
};

template <class T>
inline constexpr bool kMessageType =
    std::is_same_v<T, id> || std::is_same_v<T, SEL> || std::is_same_v<T, BOOL> ||
    std::is_same_v<T, NSInteger> || std::is_same_v<T, NSUInteger> || std::is_same_v<T, CGFloat> ||
    std::is_same_v<T, NSPoint> || std::is_same_v<T, NSSize> || std::is_same_v<T, NSRect> ||
    std::is_same_v<T, const char*> || std::is_same_v<T, const void*> || std::is_same_v<T, void*> ||
    std::is_same_v<T, short>;

consteval size_t colons(const char* s) {
  size_t n = 0;
  for (; *s; ++s) n += *s == ':';
  return n;
}

// A selector name whose argument count is checked against the call at compile time.
template <size_t N>
struct Selector {
  const char* name;
  consteval Selector(const char* s) : name(s) {
    if (colons(s) != N) throw "the selector's colons do not match the number of arguments";
  }
};

template <class R = void, class... A>
R send(id target, std::type_identity_t<Selector<sizeof...(A)>> selector, A... args) {
  static_assert(std::is_void_v<R> || kMessageType<R>,
                "a message result must be an object, BOOL, NSInteger, NSUInteger, CGFloat or a "
                "geometry struct");
  static_assert(
      (kMessageType<A> && ...),
      "a message argument must be an object, SEL, BOOL, NSInteger, NSUInteger, CGFloat, a "
      "geometry struct or a raw pointer: write the method's own type");
  using Fn = R (*)(id, SEL, A...);
  return reinterpret_cast<Fn>(objc_msgSend)(target, sel_registerName(selector.name), args...);
}

// The class object of that name (nil when no loaded framework has it).
inline id cls(const char* name) {
  return reinterpret_cast<id>(objc_getClass(name));
}

// An autoreleased NSString of UTF-8 text.
inline id str(const std::string& s) {
  return send<id>(cls("NSString"), "stringWithUTF8String:", s.c_str());
}
// The UTF-8 text of an NSString (empty for nil).
inline std::string text(id s) {
  if (!s) return {};
  const char* p = send<const char*>(s, "UTF8String");
  return p ? p : "";
}

// An object this code made with alloc/new/copy: released when the holder goes.
class Owned {
 public:
  Owned() = default;
  explicit Owned(id object) : object_(object) {}
  Owned(Owned&& o) noexcept : object_(o.object_) { o.object_ = nil; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      object_ = o.object_;
      o.object_ = nil;
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  id get() const { return object_; }
  explicit operator bool() const { return object_ != nil; }
  void reset() {
    if (object_) send<void>(object_, "release");
    object_ = nil;
  }

 private:
  id object_ = nil;
};

// [[Class alloc] init...]: the caller owns the result.
template <class... A>
Owned make(const char* class_name, std::type_identity_t<Selector<sizeof...(A)>> init, A... args) {
  id object = send<id>(cls(class_name), "alloc");
  return Owned(send<id>(object, init, args...));
}

// Autoreleased objects made during fn go when it ends (any thread).
template <class F>
void with_pool(F&& fn) {
  void* pool = objc_autoreleasePoolPush();
  try {
    fn();
  } catch (...) {
    objc_autoreleasePoolPop(pool);
    throw;
  }
  objc_autoreleasePoolPop(pool);
}

}  // namespace tor::objc
