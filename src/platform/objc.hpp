#pragma once
// Objective-C from plain C++: every message goes through `send`, which casts objc_msgSend to the
// exact function type of the call. The compiler checks each call's shape here, once, the same way
// in every Apple source:
//   - the selector's argument count (its colons) must equal the number of arguments given;
//   - arguments and results must be one of the types the runtime's calling convention treats
//     the way the method does (objects, selectors, BOOL, NSInteger, NSUInteger, CGFloat, the
//     geometry structs, C strings and raw pointers). A plain int, unsigned, float or a C++ object
//     is refused: on arm64 an int literal where the method takes an NSUInteger or a CGFloat
//     lands in the wrong register or leaves the upper half undefined, which only a Mac shows;
//   - the selector must be declared in objc_messages.hpp with exactly the call's types, and be
//     no newer than the deployment target unless it goes through send_if; a class named by cls
//     or make must be declared there too.
// Only for macOS, and for the Linux compile check of the Apple sources (TOR_APPLE_CHECK).
#include <dispatch/dispatch.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <Block.h>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/objc_messages.hpp"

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

// The letter objc_messages.hpp writes for a type (0: not a type a message takes).
template <class T>
constexpr char type_letter() {
  if constexpr (std::is_void_v<T>) return 'v';
  else if constexpr (std::is_same_v<T, id>) return '@';
  else if constexpr (std::is_same_v<T, SEL>) return ':';
  else if constexpr (std::is_same_v<T, BOOL>) return 'B';
  else if constexpr (std::is_same_v<T, NSInteger>) return 'q';
  else if constexpr (std::is_same_v<T, NSUInteger>) return 'Q';
  else if constexpr (std::is_same_v<T, CGFloat>) return 'd';
  else if constexpr (std::is_same_v<T, NSPoint>) return 'p';
  else if constexpr (std::is_same_v<T, NSSize>) return 'z';
  else if constexpr (std::is_same_v<T, NSRect>) return 'r';
  else if constexpr (std::is_same_v<T, const char*>) return '*';
  else if constexpr (std::is_same_v<T, const void*> || std::is_same_v<T, void*>) return '^';
  else if constexpr (std::is_same_v<T, short>) return 'h';
  else return 0;
}

constexpr size_t colons(const char* s) {
  size_t n = 0;
  for (; *s; ++s) n += *s == ':';
  return n;
}

constexpr bool same_text(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Indexes, not pointers: a sanitizer build instruments pointer tests, which then no longer fold
// in a constant expression.
constexpr int declared_message(const char* selector) {
  for (size_t i = 0; i < std::size(kMessages); ++i)
    if (same_text(kMessages[i].selector, selector)) return static_cast<int>(i);
  return -1;
}

constexpr int declared_class(const char* name) {
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (same_text(kClasses[i].name, name)) return static_cast<int>(i);
  return -1;
}

template <class R, class... A>
constexpr bool types_match(const char* types) {
  const char letters[] = {type_letter<R>(), type_letter<A>()..., '\0'};
  return same_text(types, letters);
}

// The oldest macOS the code must run on, as major * 100 + minor: the compiler's deployment
// target on a Mac, the bundle's (TOR_MACOS_TARGET) in the Linux check.
#if defined(__ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__)
inline constexpr int kDeploymentTarget = __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ >= 100000
                                             ? __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ / 100
                                             : __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ / 10;
#elif defined(TOR_MACOS_TARGET)
inline constexpr int kDeploymentTarget = TOR_MACOS_TARGET;
#else
inline constexpr int kDeploymentTarget = 1100;
#endif

// A message checked at compile time against its declaration (objc_messages.hpp): the selector's
// colons against the arguments given, the selector against the table, the call's result and
// argument types against the declared ones, and its macOS version against the deployment target
// (a guarded call, send_if, may be newer).
template <bool Guarded, class R, class... A>
struct Message {
  const char* name;
  consteval Message(const char* s) : name(s) {
    if (colons(s) != sizeof...(A)) throw "the selector's colons do not match the number of arguments";
    const int d = declared_message(s);
    if (d < 0) throw "this selector is not declared in platform/objc_messages.hpp: misspelt, or declare it there from Apple's documentation";
    if (!types_match<R, A...>(kMessages[d].types)) throw "the call's result or argument types differ from the message's declaration in platform/objc_messages.hpp";
    if (!Guarded && kMessages[d].since > kDeploymentTarget) throw "this message is newer than the deployment target: send it with send_if, which asks respondsToSelector: first";
  }
};

// A class name checked against objc_messages.hpp's classes and the deployment target.
struct ClassName {
  const char* name;
  consteval ClassName(const char* s) : name(s) {
    const int c = declared_class(s);
    if (c < 0) throw "this class is not declared in platform/objc_messages.hpp: misspelt, or declare it there from Apple's documentation";
    if (kClasses[c].since > kDeploymentTarget) throw "this class is newer than the deployment target";
  }
};

template <class R, class... A>
R send_unchecked(id target, const char* selector, A... args) {
  static_assert(std::is_void_v<R> || kMessageType<R>,
                "a message result must be an object, BOOL, NSInteger, NSUInteger, CGFloat or a "
                "geometry struct");
  static_assert(
      (kMessageType<A> && ...),
      "a message argument must be an object, SEL, BOOL, NSInteger, NSUInteger, CGFloat, a "
      "geometry struct or a raw pointer: write the method's own type");
  using Fn = R (*)(id, SEL, A...);
  return reinterpret_cast<Fn>(objc_msgSend)(target, sel_registerName(selector), args...);
}

template <class R = void, class... A>
R send(id target, std::type_identity_t<Message<false, R, A...>> message, A... args) {
  return send_unchecked<R>(target, message.name, args...);
}

// A message the deployment target may lack: sent only when the receiver answers it. The answer,
// or nothing (for a void message: whether it was sent).
template <class R = void, class... A>
std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> send_if(
    id target, std::type_identity_t<Message<true, R, A...>> message, A... args) {
  const bool answers =
      target && send_unchecked<BOOL>(target, "respondsToSelector:", sel_registerName(message.name));
  if constexpr (std::is_void_v<R>) {
    if (answers) send_unchecked<void>(target, message.name, args...);
    return answers;
  } else {
    if (!answers) return std::nullopt;
    return send_unchecked<R>(target, message.name, args...);
  }
}

// The class object of that name (nil when no loaded framework has it).
inline id cls(ClassName name) {
  return reinterpret_cast<id>(objc_getClass(name.name));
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
Owned make(ClassName class_name, std::type_identity_t<Message<false, id, A...>> init, A... args) {
  id object = send<id>(cls(class_name), "alloc");
  return Owned(send_unchecked<id>(object, init.name, args...));
}

// Blocks handed to this code by a delegate method. The one the method receives lives only for
// that call: it is a LentBlock, which can be neither copied nor moved, so no lambda, container
// or member can keep it past the call (that would be a use after free no test here sees). To
// answer later, keep() copies it to the heap: a KeptBlock, called once, which releases it. Under
// clang, -Wconsumed also refuses a second call of a kept block, or a call after take().
#if defined(__clang__)
#define TOR_CONSUMABLE __attribute__((consumable(unconsumed)))
#define TOR_RETURNS_UNCONSUMED __attribute__((return_typestate(unconsumed)))
#define TOR_WHILE_UNCONSUMED __attribute__((callable_when("unconsumed")))
#define TOR_CONSUMES __attribute__((set_typestate(consumed)))
#else
#define TOR_CONSUMABLE
#define TOR_RETURNS_UNCONSUMED
#define TOR_WHILE_UNCONSUMED
#define TOR_CONSUMES
#endif

class TOR_CONSUMABLE KeptBlock {
 public:
  TOR_RETURNS_UNCONSUMED explicit KeptBlock(const void* lent) : block_(_Block_copy(lent)) {}
  KeptBlock(KeptBlock&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  KeptBlock& operator=(KeptBlock&&) = delete;
  KeptBlock(const KeptBlock&) = delete;
  KeptBlock& operator=(const KeptBlock&) = delete;
  ~KeptBlock() {
    if (block_) _Block_release(block_);
  }
  explicit operator bool() const { return block_ != nullptr; }
  // Calls the block (of the layout Block: isa, flags, reserved, invoke, descriptor) once with
  // these arguments, then releases it.
  template <class Block, class... A>
  TOR_WHILE_UNCONSUMED TOR_CONSUMES void call_once(A... args) {
    void* b = take();
    if (!b) return;
    static_cast<Block*>(b)->invoke(b, args...);
    _Block_release(b);
  }
  // The copy itself, for a caller that hands it on (and releases it later); this holder is empty.
  TOR_WHILE_UNCONSUMED TOR_CONSUMES void* take() {
    void* b = block_;
    block_ = nullptr;
    return b;
  }

 private:
  void* block_;
};

class LentBlock {
 public:
  explicit LentBlock(id block) : block_(block) {}
  LentBlock(const LentBlock&) = delete;
  LentBlock& operator=(const LentBlock&) = delete;
  // Calls it now, inside the delegate call that lent it.
  template <class Block, class... A>
  void call(A... args) const {
    auto* b = reinterpret_cast<Block*>(block_);
    b->invoke(b, args...);
  }
  TOR_RETURNS_UNCONSUMED KeptBlock keep() const { return KeptBlock(block_); }

 private:
  id block_;
};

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
