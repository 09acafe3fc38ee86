// macOS's socket option that turns SIGPIPE into EPIPE for one socket. Only the name matters here:
// nothing compiled against this is run.
#pragma once
#include_next <sys/socket.h>
#ifndef SO_NOSIGPIPE
#define SO_NOSIGPIPE 0x1022
#endif
