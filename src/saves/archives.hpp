#pragma once
// Save archives: the port's saves exported into one ZIP file, and saves imported from a ZIP file
// (this launcher's own or an archive of RPCS3 slot folders made by other tools).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "saves/backups.hpp"
#include "saves/slots.hpp"

namespace tor::saves {

inline constexpr const char* kManifestName = "torvane2-saves.json";

// Writes the named port slots (all when no list is given) into a ZIP file; the number of slots.
Result<size_t> export_zip(const Locations& loc,
                          const std::optional<std::vector<std::string>>& slots,
                          const fs::path& dest, uint64_t now);

// Imports the slot folders found in an archive into the port tree, converting RPCS3-format slots,
// after backing up the slots it replaces. Only files directly inside a slot folder are taken, and
// every archive name is checked before it becomes part of a path.
Result<Report> import_zip(const Locations& loc, const fs::path& archive, uint64_t now);

}  // namespace tor::saves
