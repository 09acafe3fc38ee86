// Included last by the sources with a macOS branch when that branch is compiled on Linux: any
// use of a Linux-only call or flag after this point fails the check, as it would fail on a Mac.
#pragma once
#undef MSG_NOSIGNAL
#undef SOCK_NONBLOCK
#undef SOCK_CLOEXEC
#undef EPOLLIN
#undef EPOLLOUT
#pragma GCC poison pipe2 accept4 close_range epoll_create1 epoll_ctl epoll_wait eventfd
#pragma GCC poison MSG_NOSIGNAL SOCK_NONBLOCK SOCK_CLOEXEC EPOLLIN EPOLLOUT st_mtim
