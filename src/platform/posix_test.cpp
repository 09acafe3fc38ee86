/*
 * Checks the descriptor wrappers against the real kernel instead of mocks. Flags are read back
 * with fcntl, a loopback TCP connection is opened and then broken, and a file's timestamps are set
 * and read again. The last test forks, because closing inherited descriptors would pull them from
 * under the test runner itself; its child answers through the exit code.
 */
#include "platform/posix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/temp_dir.hpp"

namespace tor::platform {
namespace {

bool has_fd_flag(int fd, int flag) {
  return (::fcntl(fd, F_GETFD) & flag) != 0;
}
bool has_status_flag(int fd, int flag) {
  return (::fcntl(fd, F_GETFL) & flag) != 0;
}

TEST(Posix, PipeEndsAreCloseOnExec) {
  int p[2];
  ASSERT_EQ(pipe_cloexec(p), 0);
  EXPECT_TRUE(has_fd_flag(p[0], FD_CLOEXEC));
  EXPECT_TRUE(has_fd_flag(p[1], FD_CLOEXEC));
  ::close(p[0]);
  ::close(p[1]);
}

TEST(Posix, SocketsAreCloseOnExecAndNonBlockingWhenAsked) {
  int blocking = open_socket(AF_INET, SOCK_STREAM, false);
  int listener = open_socket(AF_INET, SOCK_STREAM, true);
  ASSERT_GE(blocking, 0);
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(has_fd_flag(blocking, FD_CLOEXEC));
  EXPECT_FALSE(has_status_flag(blocking, O_NONBLOCK));
  EXPECT_TRUE(has_fd_flag(listener, FD_CLOEXEC));
  EXPECT_TRUE(has_status_flag(listener, O_NONBLOCK));

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // sin_port is still 0 here, so bind picks a free port; getsockname below writes that port back
  // into sa for connect to use.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  EXPECT_EQ(accept_nonblocking(listener), -1) << "nothing waits yet";
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  ASSERT_EQ(::connect(blocking, reinterpret_cast<sockaddr*>(&sa), len), 0);
  int accepted = -1;
  // A non-blocking accept may run before the connection is queued, so it is tried up to 100 times,
  // 10 ms apart, about one second in all.
  for (int i = 0; i < 100 && accepted < 0; ++i) {
    accepted = accept_nonblocking(listener);
    if (accepted < 0) ::usleep(10'000);
  }
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(has_fd_flag(accepted, FD_CLOEXEC));
  EXPECT_TRUE(has_status_flag(accepted, O_NONBLOCK));

  // Writing to a peer that has gone is an error to handle, not a signal that ends the process.
  ::close(blocking);
  ssize_t n = 0;
  // The first sends can succeed, since they only reach the socket buffer; a later one fails once
  // the closed peer has answered with a reset.
  for (int i = 0; i < 100 && n >= 0; ++i) n = send_nosignal(accepted, "x", 1);
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
  ::close(accepted);
  ::close(listener);
}

TEST(Posix, ModificationTimeKeepsNanoseconds) {
  test::TempDir dir;
  auto file = dir.path() / "f";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // futimens takes the access time first and the modification time second. The two differ, so
  // reading the wrong one would fail the test.
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'001, 987'654'321}};
  ASSERT_EQ(::futimens(fd, times), 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(mtime_ns(st), 1'700'000'001'987'654'321LL);
}

// In a forked child, as after a real fork: every descriptor from 3 up is closed but the one kept;
// the standard three stay.
TEST(Posix, ClosingInheritedDescriptorsKeepsOnlyTheOneAsked) {
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  // F_DUPFD returns the lowest free descriptor from 200 up, so the closing has to reach past a gap
  // of unused numbers.
  int high = ::fcntl(a[0], F_DUPFD, 200);
  ASSERT_GE(high, 200);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close_descriptors_from_3(b[1]);
    bool ok = ::fcntl(0, F_GETFD) >= 0 && ::fcntl(2, F_GETFD) >= 0 && ::fcntl(b[1], F_GETFD) >= 0;
    for (int fd : {a[0], a[1], b[0], high})
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) ok = false;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {a[0], a[1], b[0], b[1], high}) ::close(fd);
}

}  // namespace
}  // namespace tor::platform
