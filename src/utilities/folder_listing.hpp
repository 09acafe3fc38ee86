#pragma once
// One folder's entries for the page's own file chooser (the browser shell has no native dialog).
// Names travel as text only; an entry is typed from its metadata alone, so a FIFO, a device or a
// socket is never opened, and a link is only asked what it points at.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace tor::utilities {

enum class EntryKind {
  folder,   // a folder, or a link to one
  file,     // a regular file, or a link to one
  special,  // a FIFO, a device or a socket (or a link to one): shown, never opened
  broken,   // a link that leads nowhere (missing target, a loop)
};
// "folder", "file", "special" or "broken".
const char* kind_text(EntryKind k);

struct FolderEntry {
  std::string name;    // UTF-8 text; invalid bytes replaced by U+FFFD
  EntryKind kind = EntryKind::file;
  bool link = false;
  bool exact = true;   // false when the name had to be changed to become text: it cannot be chosen
  uint64_t size = 0;   // regular files only
};

struct FolderListing {
  std::string path;                   // the folder, lexically normalised
  std::optional<std::string> parent;  // none at the root
  std::vector<FolderEntry> entries;   // sorted by name bytes
  bool truncated = false;             // more entries than the chooser shows
};

// The most entries one listing returns.
constexpr size_t kMaxFolderEntries = 10000;

// Lists an absolute folder. Refuses a relative path, a path holding a NUL byte, and anything that
// is not a folder; a folder that cannot be read gives "{path}: {system error}".
Result<FolderListing> list_folder(const std::string& path);

}  // namespace tor::utilities
