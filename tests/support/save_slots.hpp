#pragma once
// Save trees for tests: locations inside a temporary folder and slot folders in either tree's
// format, built with the launcher's own PARAM.SFO writer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/psf.hpp"
#include "saves/slots.hpp"

namespace tor::test {

// port, RPCS3 drive and backup root under `root`.
saves::Locations save_locations_in(const std::filesystem::path& root);

formats::PsfEntry sfo_text(const std::string& key, const std::string& text, uint32_t room = 128);
formats::PsfEntry sfo_int(const std::string& key, uint32_t value);
std::string sfo_bytes(const std::vector<formats::PsfEntry>& entries);

// A port-format slot: TITLE/SUB_TITLE/DETAIL in PARAM.SFO, the files, and PARAM.PFD listing
// `protect` (none when empty).
void make_port_slot(const std::filesystem::path& dir,
                    const std::map<std::string, std::string>& files, const std::string& subtitle,
                    const std::vector<std::string>& protect = {});

// The slot's files as (relative path -> contents), PARAM.SFO and PARAM.PFD included.
std::map<std::string, std::string> slot_files(const std::filesystem::path& dir);
// Key -> entry of a slot's PARAM.SFO (empty when there is none).
std::map<std::string, formats::PsfEntry> sfo_entries(const std::filesystem::path& dir);
// Names of the entries of a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace tor::test
