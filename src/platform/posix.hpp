#pragma once
// The few system calls whose handy forms are Linux-only, each with one plain POSIX form for
// macOS. Callers use these and never the Linux names, so the same code builds on both.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tor::platform {

// pipe() with both ends close-on-exec; 0 or -1 with errno, like pipe().
int pipe_cloexec(int fds[2]);

// The modification time of a stat result in nanoseconds since the epoch.
int64_t mtime_ns(const struct stat& st);

// Closes every descriptor from 3 up except `keep` (-1: none). Async-signal-safe: for a forked
// child before exec, so descriptors some library opened without close-on-exec do not leak.
void close_descriptors_from_3(int keep);

// A close-on-exec socket (non-blocking when asked) that never raises SIGPIPE through
// send_nosignal; -1 with errno on failure.
int open_socket(int family, int type, bool nonblocking);
// accept() giving a non-blocking, close-on-exec socket, as open_socket makes.
int accept_nonblocking(int listen_fd);
// send() that reports a closed peer as EPIPE instead of a SIGPIPE, on sockets from the two above.
ssize_t send_nosignal(int fd, const void* data, size_t size);

// Raises the soft limit on open descriptors towards `want` (never lowers it), as far as the
// system allows.
void raise_descriptor_limit(uint64_t want);

}  // namespace tor::platform
