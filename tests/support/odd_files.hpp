#pragma once
// Special files where a reader expects a small regular file (a FIFO, a link to /dev/zero, a huge
// sparse file), made by a test, and a guard that turns a reader stuck on one into a failed test
// rather than a hung one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tor::test {

enum class Special { fifo, dev_zero, huge };
std::string special_name(Special kind);

// Puts the special file at `p` (parent folders created, anything there replaced). `huge` is a
// sparse regular file of `huge_bytes` (by default above every reader's bound) that takes no room
// on the disk.
void make_special(const std::filesystem::path& p, Special kind, uint64_t huge_bytes = 64u << 20);

// Runs `read` on its own thread and waits for it to return. A reader that has not returned after
// a generous 30 s is taken to be stuck in an open or a read of one of the FIFOs in `fifos`: each is
// opened for writing and closed again, which lets such a read end with nothing, and false comes
// back. (A reader stuck reading /dev/zero cannot be freed: it is left running and the test fails.)
bool answers(const std::function<void()>& read,
             const std::vector<std::filesystem::path>& fifos = {});

}  // namespace tor::test
