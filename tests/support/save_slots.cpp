/*
 * Builds save trees on disk for tests and reads them back as plain maps and sorted lists that
 * compare directly. Entries are made one at a time, serialized into PARAM.SFO and written beside
 * the slot's data files; the reading helpers take a folder the other way. No state is kept between
 * calls except the files themselves.
 */
#include "support/save_slots.hpp"

#include <algorithm>

#include "support/temp_dir.hpp"

namespace tor::test {

namespace fs = std::filesystem;

// Only composes paths; no folder is created here.
saves::Locations save_locations_in(const fs::path& root) {
  saves::Locations loc;
  loc.port = root / "play/dev_hdd0/home/00000001/savedata";
  loc.rpcs3_drive = root / "rpcs3/dev_hdd0";
  loc.backups = root / "data/save-backups";
  return loc;
}

formats::PsfEntry sfo_text(const std::string& key, const std::string& text, uint32_t room) {
  formats::PsfEntry e;
  e.key = key;
  e.fmt = formats::kPsfUtf8Nul;
  e.max_len = room;
  e.set_str(text);
  return e;
}

formats::PsfEntry sfo_int(const std::string& key, uint32_t value) {
  formats::PsfEntry e;
  e.key = key;
  e.fmt = formats::kPsfInt32;
  e.max_len = 4;
  // Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) e.data.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return e;
}

std::string sfo_bytes(const std::vector<formats::PsfEntry>& entries) {
  return *formats::psf_write(entries);
}

void make_port_slot(const fs::path& dir, const std::map<std::string, std::string>& files,
                    const std::string& subtitle, const std::vector<std::string>& protect) {
  fs::create_directories(dir);
  write_file(dir / "PARAM.SFO",
             sfo_bytes({sfo_text("TITLE", "Torvane 2"), sfo_text("SUB_TITLE", subtitle),
                        sfo_text("DETAIL", "Checkpoint", 1024), sfo_text("CATEGORY", "SD", 4)}));
  for (const auto& [name, data] : files) write_file(dir / name, data);
  // PARAM.PFD is plain text here, one name per line: {"A", "B"} gives "A\nB\n".
  if (!protect.empty()) {
    std::string pfd;
    for (const auto& p : protect) pfd += p + "\n";
    write_file(dir / "PARAM.PFD", pfd);
  }
}

std::map<std::string, std::string> slot_files(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, full] : saves::walk(dir)) out[rel] = read_file(full);
  return out;
}

std::map<std::string, formats::PsfEntry> sfo_entries(const fs::path& dir) {
  std::map<std::string, formats::PsfEntry> out;
  // A missing or unparsable PARAM.SFO gives an empty map; if a key repeats, the last entry wins.
  if (!fs::exists(dir / "PARAM.SFO")) return out;
  auto parsed = formats::psf_parse(read_file(dir / "PARAM.SFO"));
  if (parsed)
    for (auto& e : *parsed) out[e.key] = e;
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overloads make a missing folder an empty list instead of an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  // Directory iteration has no defined order, so comparisons need the sort.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tor::test
