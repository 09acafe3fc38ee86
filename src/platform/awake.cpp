#include "platform/awake.hpp"

#include "platform/tools.hpp"

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
#include "platform/objc.hpp"
#endif

namespace tor::platform {

Command keep_awake_command(pid_t pid, const Env& env) {
  Command c;
  c.program = tool(Tool::caffeinate);
  c.args = {"-i", "-w", std::to_string(pid)};
  c.env = env;
  c.out = Redirect::Null();
  c.err = Redirect::Null();
  // Its own group: cancelling the job signals the job's group, and caffeinate ends with the job
  // anyway.
  c.new_group = true;
  return c;
}

Result<void> keep_awake_while(pid_t pid, const Env& env) {
  return start_detached(keep_awake_command(pid, env));
}

#if defined(__APPLE__) || defined(TOR_APPLE_CHECK)
namespace {
// NSActivityOptions: user-initiated work; idle system sleep stays caffeinate's to prevent, so
// the activity allows it (NSActivityUserInitiatedAllowingIdleSystemSleep).
constexpr objc::NSUInteger kActivityIdleSystemSleepDisabled = 1ull << 20;
constexpr objc::NSUInteger kActivityUserInitiated = 0x00FFFFFFull | kActivityIdleSystemSleepDisabled;
constexpr objc::NSUInteger kActivityUserInitiatedAllowingIdleSleep =
    kActivityUserInitiated & ~kActivityIdleSystemSleepDisabled;
}  // namespace

Activity::Activity(const std::string& reason) {
  objc::with_pool([&] {
    id info = objc::send<id>(objc::cls("NSProcessInfo"), "processInfo");
    id token = objc::send<id>(info, "beginActivityWithOptions:reason:",
                              kActivityUserInitiatedAllowingIdleSleep, objc::str(reason));
    // Autoreleased: kept past this pool until endActivity:.
    if (token) token_ = objc::send<id>(token, "retain");
  });
}

Activity::~Activity() {
  if (!token_) return;
  objc::with_pool([&] {
    id token = static_cast<id>(token_);
    objc::send<void>(objc::send<id>(objc::cls("NSProcessInfo"), "processInfo"), "endActivity:",
                     token);
    objc::send<void>(token, "release");
  });
}
#else
Activity::Activity(const std::string&) {}
Activity::~Activity() = default;
#endif

}  // namespace tor::platform
