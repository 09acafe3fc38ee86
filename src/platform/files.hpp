#pragma once
// File helpers: whole-file reads, atomic replacement, modification times, recursive walks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace tor::platform {

namespace fs = std::filesystem;

// The whole file; the error is "{path}: {system error}".
Result<std::string> read_file(const fs::path& p);
struct WriteOptions {
  bool sync = false;       // fsync before closing
  bool no_follow = false;  // refuse to write through a symbolic link in the last component
  bool exclusive = false;  // create a new file only: EEXIST when the name is taken (links too)
};
// Writes a new file (replacing one of that name): 0, or the errno of the first failure.
int write_new_file(const fs::path& path, std::string_view bytes, WriteOptions o = {});
// Writes the whole file (created or truncated) and flushes it to disk; the error is the system's
// text alone.
Status write_synced(const fs::path& path, std::string_view bytes);
// Writes the bytes to `tmp` (replacing it), then renames it over `target`, so a reader sees the
// old or the new file, never a half-written one. On failure the error is the system's text alone
// and `target` is unchanged.
Status replace_file(const fs::path& target, std::string_view bytes, const fs::path& tmp);
// Same, through a new sibling `target` + ".tmp-" and a random suffix, created exclusively (never
// through a file or link already there) and removed again when the write or the rename fails.
// Such siblings older than ten minutes (their writer was killed) are removed first.
Status replace_file(const fs::path& target, std::string_view bytes);

// Modification time in whole seconds since 1970, following links; 0 when it cannot be read or
// lies before 1970.
uint64_t mtime(const fs::path& p);

// Regular-file test that follows links and treats every failure as "not a file".
bool is_file(const fs::path& p);
bool is_dir(const fs::path& p);
// Metadata can be read (following links).
bool present(const fs::path& p);

// Every regular file below a folder as (relative path with '/' separators, full path), in
// directory order; unreadable folders are skipped.
std::vector<std::pair<std::string, fs::path>> walk(const fs::path& root);

}  // namespace tor::platform
