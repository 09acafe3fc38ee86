#pragma once
// What a remembered path names now (a colour table, a movie library): the page marks a path whose
// file has gone, or a colour table that is no PNG picture, instead of failing later when the game
// is started. Answered from metadata and, for a regular file only, its first eight bytes: a FIFO
// or a device is never opened.
#include <cstddef>
#include <string>

namespace tor::utilities {

enum class PathKind {
  file,     // a regular file, or a link to one, that is not a PNG picture
  png,      // a regular file (or a link to one) that starts with the PNG signature
  folder,   // a folder, or a link to one
  missing,  // nothing there, a broken link, a path that cannot be reached, or not an absolute path
  other,    // a FIFO, a socket or a device
};
// "file", "png", "folder", "missing" or "other".
const char* kind_text(PathKind k);

// The most paths one question may hold: the page asks about a handful of settings at a time.
constexpr size_t kMaxPathKinds = 64;

// A relative or empty path, or one holding a NUL byte, answers missing: the game is started from
// another folder, so a relative setting names nothing the launcher can vouch for.
PathKind path_kind(const std::string& path);

}  // namespace tor::utilities
