/*
 * Builds synthetic game folders, their metadata files and ISO 9660 images. The folder makers write
 * small placeholder files. The image builder loads a folder into a tree, numbers its directories
 * and assigns blocks to everything, and only then writes path tables, descriptors, records and
 * data. That order matters, because the tables and records hold the positions of things that come
 * later in the image.
 */
#include "support/sample_disc.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "formats/png.hpp"
#include "formats/psf.hpp"
#include "support/temp_dir.hpp"

namespace tor::test {

namespace fs = std::filesystem;

namespace {

// Red and green are gradients; blue is a checkerboard of 8-pixel squares shifted by the seed. Seed
// 40 alternates between 40 and 136, seed 160 between 160 and 0, since 256 wraps in a byte.
std::string picture(uint32_t w, uint32_t h, uint8_t seed) {
  formats::Picture p;
  p.width = w;
  p.height = h;
  p.rgba.resize(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = &p.rgba[(size_t(y) * w + x) * 4];
      px[0] = static_cast<uint8_t>(x * 255 / (w ? w : 1));
      px[1] = static_cast<uint8_t>(y * 255 / (h ? h : 1));
      px[2] = static_cast<uint8_t>(seed + ((x / 8 + y / 8) % 2) * 96);
      px[3] = 255;
    }
  auto png = formats::encode_png(p);
  if (!png) throw std::runtime_error(png.error());
  return *png;
}

// Overwrites bytes in place and never grows the string, so it must already reach past at + 3.
void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_be32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
}
void put_le16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put_be16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xFF);
}
// ISO 9660 keeps many numbers in both byte orders, little-endian first: 20 becomes 14 00 00 00 00
// 00 00 14 in hex, 8 bytes in all.
void both32(std::string& b, size_t at, uint32_t v) {
  put_le32(b, at, v);
  put_be32(b, at + 4, v);
}
void both16(std::string& b, size_t at, uint16_t v) {
  put_le16(b, at, v);
  put_be16(b, at + 2, v);
}

struct Node {
  std::string name;  // ISO name ("PARAM.SFO;1" for files)
  bool dir = false;
  std::string data;
  std::vector<Node> children;
  uint32_t extent = 0, size = 0;
  uint16_t number = 0, parent = 0;  // path table numbers (directories)
};

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Loads recursively with all file contents, so the whole folder sits in memory. The given name is
// taken unchanged, which lets the root carry the single zero byte that ISO 9660 uses for it.
Node load(const fs::path& p, const std::string& name, bool lower) {
  Node n;
  n.name = name;
  if (fs::is_directory(p)) {
    n.dir = true;
    for (const auto& e : fs::directory_iterator(p)) {
      std::string child = lower ? e.path().filename().string() : upper(e.path().filename().string());
      if (!e.is_directory()) child += ";1";
      n.children.push_back(load(e.path(), child, lower));
    }
    // The directory iterator promises no order; sorting makes the layout independent of it.
    std::sort(n.children.begin(), n.children.end(),
              [](const Node& a, const Node& b) { return a.name < b.name; });
  } else {
    n.data = read_file(p);
  }
  return n;
}

// A directory record has 33 fixed bytes and the name, padded to an even length: "PARAM.SFO;1"
// gives 33 + 11 = 44, a one-byte name 34. The total is stored in a single byte, so a name may have
// at most 221 bytes.
std::string record(const std::string& name, uint32_t extent, uint32_t size, bool dir) {
  size_t len = 33 + name.size();
  if (len % 2) ++len;
  std::string r(len, '\0');
  r[0] = static_cast<char>(len);
  both32(r, 2, extent);
  both32(r, 10, size);
  r[18] = 126;  // 2026
  r[19] = 12;
  r[20] = 14;
  // Value 2 is the directory bit of the file flags.
  r[25] = dir ? 2 : 0;
  both16(r, 28, 1);
  r[32] = static_cast<char>(name.size());
  std::copy(name.begin(), name.end(), r.begin() + 33);
  return r;
}

}  // namespace

std::string make_param_sfo(const std::map<std::string, std::string>& text_entries) {
  std::vector<formats::PsfEntry> entries;
  for (const auto& [k, v] : text_entries) {
    formats::PsfEntry e;
    e.key = k;
    e.fmt = formats::kPsfUtf8Nul;
    // The room reserved for the value, at least 16 bytes. The closing zero counts as data, so "DG"
    // stores 3 bytes in a room of 16.
    e.max_len = static_cast<uint32_t>(std::max<size_t>(v.size() + 1, 16));
    e.data = v + std::string(1, '\0');
    entries.push_back(e);
  }
  auto bytes = formats::psf_write(entries);
  if (!bytes) throw std::runtime_error(bytes.error());
  return *bytes;
}

// Entries are 32 bytes apart, starting at offset 32: the key in the first 16 bytes, then the
// value's offset and size, big-endian. Each replace swaps equal lengths, so the block keeps its
// 512 bytes. With an empty title id the second entry stays zero.
std::string make_sfb(const std::string& title_id) {
  std::string b(0x200, '\0');
  b.replace(0, 4, ".SFB");
  put_be32(b, 4, 0x00010000);
  auto entry = [&](size_t at, const std::string& key, uint32_t off, const std::string& value) {
    b.replace(at, key.size(), key);
    put_be32(b, at + 16, off);
    put_be32(b, at + 20, static_cast<uint32_t>(value.size()));
    b.replace(off, value.size(), value);
  };
  entry(32, "HYBRID_FLAG", 0x100, "g");
  if (!title_id.empty()) entry(64, "TITLE_ID", 0x110, title_id);
  return b;
}

void make_sample_disc(const fs::path& root, const SampleDiscOptions& o) {
  std::map<std::string, std::string> sfo = {
      {"TITLE_ID", o.title_id}, {"TITLE", o.title}, {"CATEGORY", "DG"}};
  // An empty option leaves its key out altogether rather than storing an empty text.
  if (!o.app_ver.empty()) sfo["APP_VER"] = o.app_ver;
  if (!o.version.empty()) sfo["VERSION"] = o.version;
  write_file(root / "PS3_GAME/PARAM.SFO", make_param_sfo(sfo));
  if (o.with_sfb) write_file(root / "PS3_DISC.SFB", make_sfb(o.sfb_title_id));
  if (o.with_eboot)
    write_file(root / "PS3_GAME/USRDIR/EBOOT.BIN", "SCE\0 stand-in executable, not the game\n");
  write_file(root / "PS3_GAME/ICON0.PNG", picture(320, 176, 40));
  write_file(root / "PS3_GAME/PIC1.PNG", picture(480, 270, 160));
}

void make_sample_update(const fs::path& dir) {
  fs::path g = dir / "game/BTUS40417";
  write_file(g / "PARAM.SFO", make_param_sfo({{"TITLE_ID", "BTUS40417"},
                                               {"TITLE", "Torvane 2"},
                                               {"CATEGORY", "GD"},
                                               {"APP_VER", "01.60"}}));
  write_file(g / "USRDIR/EBOOT.BIN", "SCE stand-in 01.60 executable\n");
  write_file(g / "USRDIR/data/patch_01.psarc", "PSAR stand-in patch 1\n");
  write_file(g / "USRDIR/data/patch_03.psarc", "PSAR stand-in patch 3, 01.60\n");
}

// The sample update has the same PARAM.SFO, EBOOT.BIN and patch_03.psarc paths below its game
// folder but other contents, so the bytes show which copy is in place.
void make_first_boot_install(const fs::path& play) {
  fs::path g = play / "dev_hdd0/game/BTUS40417";
  write_file(g / "USRDIR/packed/game/global_cached.psarc", "PSAR stand-in cached game data\n");
  write_file(g / "USRDIR/sound/global/streaming_dialogue.us.dat", "stand-in dialogue\n");
  write_file(g / "USRDIR/EBOOT.BIN", "SCE stand-in 1.00 executable\n");
  write_file(g / "USRDIR/data/patch_03.psarc", "PSAR 1.00 patch 3\n");
  write_file(g / "PARAM.SFO", make_param_sfo({{"TITLE_ID", "BTUS40417"}, {"APP_VER", "01.00"}}));
}

std::string make_iso(const fs::path& folder, const IsoOptions& o) {
  const uint32_t block = 2048;
  Node root = load(folder, std::string(1, '\0'), o.lower_case);

  // Directories in breadth-first order get path table numbers.
  std::vector<Node*> dirs;
  // The root is its own parent in the path table.
  root.number = 1;
  root.parent = 1;
  dirs.push_back(&root);
  // The list grows while it is walked, hence the index. Number n always sits at dirs[n - 1], and
  // the pointers stay valid because no children vector changes after loading.
  for (size_t i = 0; i < dirs.size(); ++i)
    for (auto& c : dirs[i]->children)
      if (c.dir) {
        c.parent = dirs[i]->number;
        c.number = static_cast<uint16_t>(dirs.size() + 1);
        dirs.push_back(&c);
      }

  // Has to pack records just as the writing loop further down does; otherwise a directory would
  // run into the blocks of the next one. The two 34s are the records for the directory itself and
  // its parent.
  auto dir_blocks = [&](const Node& d) {
    // Records never cross a block boundary.
    size_t used = 34 + 34, blocks = 1;
    if (&d == &root && o.spill_root) used = block;  // a padding record fills the first block
    for (const auto& c : d.children) {
      size_t len = 33 + c.name.size() + ((33 + c.name.size()) % 2);
      if (used + len > block) {
        ++blocks;
        used = 0;
      }
      used += len;
    }
    return static_cast<uint32_t>(blocks);
  };

  uint32_t next = 20;  // 16 system blocks, descriptor, terminator, two path tables
  for (Node* d : dirs) {
    d->extent = next;
    d->size = dir_blocks(*d) * block;
    next += dir_blocks(*d);
  }
  std::function<void(Node&)> place_files = [&](Node& d) {
    for (auto& c : d.children) {
      if (c.dir) {
        place_files(c);
      } else {
        c.extent = next;
        c.size = static_cast<uint32_t>(c.data.size());
        // Rounds up to whole blocks: 2048 bytes take one, 2049 take two, an empty file none.
        next += static_cast<uint32_t>((c.data.size() + block - 1) / block);
      }
    }
  };
  place_files(root);

  std::string img(size_t(next) * block, '\0');
  auto at = [&](uint32_t b) { return size_t(b) * block; };

  // Path tables.
  std::string lpt, mpt;
  for (Node* d : dirs) {
    std::string name = d == &root ? std::string(1, '\0') : d->name;
    std::string e(8 + name.size() + name.size() % 2, '\0');
    e[0] = static_cast<char>(name.size());
    std::copy(name.begin(), name.end(), e.begin() + 8);
    std::string l = e, m = e;
    put_le32(l, 2, d->extent);
    put_le16(l, 6, d->parent);
    put_be32(m, 2, d->extent);
    put_be16(m, 6, d->parent);
    lpt += l;
    mpt += m;
  }
  // Each table has a single block, so it must fit in 2048 bytes.
  img.replace(at(18), lpt.size(), lpt);
  img.replace(at(19), mpt.size(), mpt);

  // Descriptors.
  std::string pvd(block, '\0');
  pvd[0] = 1;
  pvd.replace(1, 5, "CD001");
  pvd[6] = 1;
  std::fill(pvd.begin() + 8, pvd.begin() + 72, ' ');
  // The identifier field is 32 bytes wide, so a longer volume id would spill into the following
  // fields.
  pvd.replace(40, o.volume_id.size(), o.volume_id);
  both32(pvd, 80, next);
  both16(pvd, 120, 1);
  both16(pvd, 124, 1);
  // Only this field follows the option; the layout itself keeps using 2048-byte blocks.
  both16(pvd, 128, o.block_field);
  both32(pvd, 132, static_cast<uint32_t>(lpt.size()));
  put_le32(pvd, 140, 18);
  put_be32(pvd, 148, 19);
  std::string rr = record(std::string(1, '\0'), root.extent, root.size, true);
  // The root's record is 34 bytes long and ends at offset 189, right before the text fields filled
  // with blanks.
  pvd.replace(156, rr.size(), rr);
  std::fill(pvd.begin() + 190, pvd.begin() + 813, ' ');
  // Sixteen zero digits followed by a zero byte mean that a date is not specified.
  for (size_t f : {813u, 830u, 847u, 864u}) std::fill(pvd.begin() + f, pvd.begin() + f + 16, '0');
  pvd[881] = 1;
  img.replace(at(16), block, pvd);
  std::string term(block, '\0');
  term[0] = static_cast<char>(255);
  term.replace(1, 5, "CD001");
  term[6] = 1;
  img.replace(at(17), block, term);

  // Directory records and file data.
  for (Node* d : dirs) {
    Node* parent = d == &root ? &root : dirs[d->parent - 1];
    std::vector<std::string> recs = {record(std::string(1, '\0'), d->extent, d->size, true),
                                     record(std::string(1, '\1'), parent->extent, parent->size, true)};
    for (const auto& c : d->children) recs.push_back(record(c.name, c.extent, c.size, c.dir));
    size_t pos = at(d->extent), used = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
      // Index 2 is the first child, after the directory's own and its parent's record. Moving on
      // here matches the full first block assumed when the directory was sized.
      if (d == &root && o.spill_root && i == 2) {
        pos = at(d->extent) + block;  // the rest of the first block stays zero
        used = 0;
      }
      // With 2030 bytes used, a 44-byte record does not fit: 18 bytes stay zero and it starts the
      // next block.
      if (used + recs[i].size() > block) {
        pos += block - used;
        used = 0;
      }
      img.replace(pos, recs[i].size(), recs[i]);
      pos += recs[i].size();
      used += recs[i].size();
    }
    for (const auto& c : d->children)
      if (!c.dir) img.replace(at(c.extent), c.data.size(), c.data);
  }
  return img;
}

}  // namespace tor::test
