/*
 * Creates files whose open or read behaves unlike a small regular file's, and runs a reader under
 * a time limit. The reader's thread reports through a promise; when it is late, the FIFOs are
 * opened briefly to release it, and a second wait decides whether the thread is joined or left
 * running.
 */
#include "support/odd_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tor::test {

namespace fs = std::filesystem;

std::string special_name(Special kind) {
  switch (kind) {
    case Special::fifo:
      return "a FIFO";
    case Special::dev_zero:
      return "a link to /dev/zero";
    case Special::huge:
      return "a huge sparse file";
  }
  return "?";
}

void make_special(const fs::path& p, Special kind, uint64_t huge_bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::remove_all(p, ec);
  bool ok = false;
  switch (kind) {
    case Special::fifo:
      ok = ::mkfifo(p.c_str(), 0644) == 0;
      break;
    case Special::dev_zero:
      ok = ::symlink("/dev/zero", p.c_str()) == 0;
      break;
    case Special::huge: {
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // Only the length is set, no data is written: the default 64u << 20 gives 67108864 bytes
      // that read as zeros.
      ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(huge_bytes)) == 0;
      if (fd >= 0) ::close(fd);
      break;
    }
  }
  if (!ok) throw std::runtime_error("cannot make " + special_name(kind) + " at " + p.string());
}

bool answers(const std::function<void()>& read, const std::vector<fs::path>& fifos) {
  // Shared with the thread, because a detached reader may still use it after this function has
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  std::thread reader([read, done] {
    read();
    done->set_value();
  });
  // What is waited for: the reader's return, at once when it never blocks.
  if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    reader.join();
    return true;
  }
  for (const auto& f : fifos) {
    // Opening for both directions does not wait for a peer.
    int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
    reader.join();
  else
    reader.detach();
  return false;
}

}  // namespace tor::test
