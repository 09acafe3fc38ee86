#pragma once
// While one lives, the calling thread, and the threads it starts meanwhile, meet file permissions
// as any user does, even in a test run as root: the capabilities that pass over them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) are lowered from the thread's effective set
// and raised again at the end. So a folder made read-only refuses this thread's writes as it
// would refuse a player's. Capabilities are per thread on Linux: other threads keep theirs.
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace tor::test {

class FilePermissionsApply {
 public:
  FilePermissionsApply() {
#ifdef __linux__
    if (::geteuid() != 0) return;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &head, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    lowered_ = ::syscall(SYS_capset, &head, lowered) == 0;
#endif
  }
  ~FilePermissionsApply() {
#ifdef __linux__
    if (!lowered_) return;
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capset, &head, saved_);
#endif
  }
  FilePermissionsApply(const FilePermissionsApply&) = delete;
  FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

  // False only for root whose capabilities could not be lowered: a test then skips what needs a
  // refusal.
  bool in_force() const { return ::geteuid() != 0 || lowered_; }

 private:
#ifdef __linux__
  __user_cap_data_struct saved_[2] = {};
#endif
  bool lowered_ = false;
};

}  // namespace tor::test
