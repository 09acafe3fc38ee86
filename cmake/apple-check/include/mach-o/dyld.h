#pragma once
// The running executable's path. Returns 0 on success; -1 when the buffer is too small, with
// *bufsize set to the size needed.
#include <cstdint>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
