#include "controls/mods.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "settings/locations.hpp"

namespace tor::controls {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 6;
constexpr size_t kDescriptionChars = 200;
// Enough for blank lines and a first line of 200 characters of up to four bytes each, many times.
constexpr uint64_t kDescriptionBytes = 64 * 1024;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool less_ignoring_case(const std::string& a, const std::string& b) {
  auto r = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
  if (r) return true;
  bool equal_folded = std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                 [](char x, char y) { return lower(x) == lower(y); });
  return equal_folded && a < b;  // a stable order for names that differ only in case
}

// Only the start of info.txt is read: the description is its first non-blank line, and a FIFO or
// a device in its place (a pack unpacked from an archive can hold one) is never read at all.
std::string description(const fs::path& pack) {
  auto text = platform::read_regular_file_head(pack / "info.txt", kDescriptionBytes);
  if (!text) return {};
  for (const auto& line : split(*text, '\n')) {
    std::string t = trim_copy(lossy_utf8(line));
    if (!t.empty()) return first_chars(t, kDescriptionChars);
  }
  return {};
}

}  // namespace

fs::path mods_dir(const platform::Host& host) {
  return settings::data_root(host) / "mods";
}

fs::path texture_dump_dir(const platform::Host& host) {
  return settings::data_root(host) / "texture-dump";
}

bool is_texture_name(std::string_view name) {
  if (name.size() < 20) return false;
  for (size_t i = 0; i < 16; ++i)
    if (!is_hex(name[i])) return false;
  if (is_hex(name[16])) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return ext[0] == '.' && lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

bool is_pack_name(std::string_view trimmed) {
  return !trimmed.empty() && trimmed.front() != '.' &&
         trimmed.find_first_of(",/\\") == std::string_view::npos;
}

uint64_t count_textures(const fs::path& dir, int depth) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (name.starts_with('.')) continue;
    std::error_code sec;
    if (it->is_directory(sec)) {
      // Bounded depth also stops a folder link that points at one of its parents.
      if (depth < kMaxDepth) n += count_textures(it->path(), depth + 1);
    } else if (is_texture_name(name)) {
      ++n;
    }
  }
  return n;
}

std::vector<ModPack> list_packs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<ModPack> packs;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec)) continue;
    std::string name = lossy_utf8(it->path().filename().native());
    if (!is_pack_name(trim(name))) continue;
    packs.push_back({name, count_textures(it->path(), 0), description(it->path())});
  }
  std::sort(packs.begin(), packs.end(),
            [](const ModPack& a, const ModPack& b) { return less_ignoring_case(a.name, b.name); });
  return packs;
}

std::optional<std::string> env_list(const std::vector<std::string>& names) {
  std::string out;
  std::set<std::string_view> taken;
  for (const auto& raw : names) {
    std::string_view n = trim(raw);
    if (!is_pack_name(n) || !taken.insert(n).second) continue;
    if (!out.empty()) out += ',';
    out += n;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

ModsView list_mods(const platform::Host& host) {
  ModsView v;
  v.dir = mods_dir(host);
  v.dumpDir = texture_dump_dir(host);
  v.packs = list_packs(v.dir);
  return v;
}

}  // namespace tor::controls
