/*
 * Checks the SFB title lookup and the ISO 9660 reader mostly on images assembled byte by byte, so
 * that a single field can be damaged at a known offset. The sfb helper and IsoBuilder make
 * strings, MemorySource views them without copying, and the reader's answers are compared. The
 * last two tests read real files through FileSource; the final one goes from volume descriptor to
 * root listing, entry and file bytes on an image made by xorriso.
 */
#include "formats/disc.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/bytes.hpp"
#include "support/formats_support.hpp"

namespace tor::formats {
namespace {

// PS3_DISC.SFB with the given (key, value) entries; values follow the 512-byte entry area.
std::string sfb(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Sixteen entries need 32 + 32 * 16 = 544 bytes, so the table then grows past 512 and the values
  // start at 544.
  std::string out(std::max<size_t>(512, 32 + 32 * entries.size()), '\0');
  out.replace(0, 4, ".SFB");
  std::string values;
  for (size_t k = 0; k < entries.size(); ++k) {
    const size_t at = 32 + 32 * k;
    out.replace(at, entries[k].first.size(), entries[k].first);
    // The offset counts from the start of the file: out keeps its size during the loop while
    // values grows. With a one-byte first value, the first offset is 512 and the second 513.
    bytes::set_be32(out.data() + at + 16, static_cast<uint32_t>(out.size() + values.size()));
    bytes::set_be32(out.data() + at + 20, static_cast<uint32_t>(entries[k].second.size()));
    values += entries[k].second;
  }
  return out + values;
}

TEST(Sfb, TitleId) {
  // The explicit length 10 keeps the NUL inside the value, and the lookup must drop it.
  EXPECT_EQ(sfb_title_id(sfb({{"HYBRID_FLAG", "g"}, {"TITLE_ID", std::string("BTUS40417\0", 10)}})),
            "BTUS40417");
  EXPECT_EQ(sfb_title_id(sfb({{"TITLE_ID", " BTUS-40417 \n"}})), "BTUS-40417");
  EXPECT_FALSE(sfb_title_id(sfb({{"HYBRID_FLAG", "g"}})));
  EXPECT_FALSE(sfb_title_id(sfb({{"TITLE_IDX", "BTUS40417"}})));  // key must end after 8 bytes
  // The first entry fills bytes 32 to 63, so a cut to 63 bytes leaves it one byte short.
  EXPECT_FALSE(sfb_title_id(sfb({{"TITLE_ID", "BTUS40417"}}).substr(0, 63)));
  std::string wrong_magic = sfb({{"TITLE_ID", "BTUS40417"}});
  wrong_magic[1] = 'X';
  EXPECT_FALSE(sfb_title_id(wrong_magic));

  // A value pointing past the end stops the search with nothing, even with a later good entry.
  std::string past = sfb({{"TITLE_ID", "BTUS40417"}, {"TITLE_ID", "BLES00001"}});
  bytes::set_be32(past.data() + 32 + 16, 0xFFFFFFF0);
  EXPECT_FALSE(sfb_title_id(past));
  // Entries are only looked for in the first 512 bytes (15 entries).
  std::vector<std::pair<std::string, std::string>> many(15, {"OTHER", "x"});
  // This sixteenth entry starts at 32 + 32 * 15 = 512, just outside the window; after the erase
  // below it starts at 480 and ends exactly at 512.
  many.push_back({"TITLE_ID", "BTUS40417"});
  EXPECT_FALSE(sfb_title_id(sfb(many)));
  many.erase(many.begin());  // now the fifteenth entry, the last one inside the window
  EXPECT_EQ(sfb_title_id(sfb(many)), "BTUS40417");
}

// A small ISO 9660 image built in memory: block size 2048, root at block 20.
class IsoBuilder {
 public:
  // Forty zeroed blocks, with the descriptor in block 16 (0x8000 / 2048). Only its type,
  // identifier and block size are filled in here; set_root adds the root record.
  IsoBuilder() : image_(2048 * 40, '\0') {
    char* pvd = image_.data() + 0x8000;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    bytes::set_le16(pvd + 128, 2048);
  }
  static std::string record(std::string_view name, uint32_t extent, uint32_t size, bool folder) {
    // A record is 33 fixed bytes plus the name, padded to an even length: PS3_GAME gives 33 + 8 +
    // 1 = 42. The total must fit the single length byte, so names can have at most 221 bytes.
    std::string r(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0), '\0');
    r[0] = static_cast<char>(r.size());
    bytes::set_le32(r.data() + 2, extent);
    bytes::set_le32(r.data() + 10, size);
    r[25] = folder ? 2 : 0;
    r[32] = static_cast<char>(name.size());
    std::memcpy(r.data() + 33, name.data(), name.size());
    return r;
  }
  // Overwrites in place; b must fit before the end, or the image would grow.
  void put(size_t at, std::string_view b) { image_.replace(at, b.size(), b); }
  void set_root(uint32_t extent, uint32_t size) {
    put(0x8000 + 156, record(std::string(1, '\0'), extent, size, true));
  }
  std::string& image() { return image_; }

 private:
  std::string image_;
};

TEST(Iso, VolumeDescriptor) {
  IsoBuilder b;
  b.set_root(20, 2048);
  auto v = iso_volume(MemorySource(b.image()));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->block, 2048u);
  EXPECT_EQ(v->root_extent, 20u);
  EXPECT_EQ(v->root_size, 2048u);

  bytes::set_le16(b.image().data() + 0x8000 + 128, 0);
  EXPECT_EQ(iso_volume(MemorySource(b.image()))->block, 2048u);  // 0 is read as 2048
  std::string bad_type = b.image();
  bad_type[0x8000] = 2;
  std::string bad_id = b.image();
  bad_id[0x8001] = 'X';
  // The copies inherit the zero block size, accepted just above, so only the changed byte can
  // cause their refusal. The last image ends one byte short of the descriptor's 2048.
  for (const std::string& img : {bad_type, bad_id, std::string(10, '\0'), b.image().substr(0, 0x8000 + 2047)})
    EXPECT_FALSE(iso_volume(MemorySource(img)));
}

TEST(Iso, DirectoryListing) {
  IsoBuilder b;
  std::string dir;
  // The names \0 and \1 stand for the directory itself and its parent. Both are left out of the
  // listing, so six records give four entries.
  dir += IsoBuilder::record(std::string(1, '\0'), 20, 4096, true);
  dir += IsoBuilder::record(std::string(1, '\1'), 20, 4096, true);
  dir += IsoBuilder::record("PS3_GAME", 22, 2048, true);
  dir += IsoBuilder::record("ps3_disc.sfb;1", 23, 600, false);
  dir += IsoBuilder::record("README.TXT.;1", 24, 5, false);
  b.put(20 * 2048, dir);
  // The first block ends in zero padding; the listing continues in the next block.
  b.put(21 * 2048, IsoBuilder::record("EXTRA.BIN;1", 25, 1, false));
  b.put(23 * 2048, "SFB-BYTES");

  MemorySource src(b.image());
  auto list = iso_dir(src, 2048, 20, 4096);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "PS3_GAME");
  EXPECT_TRUE(list[0].is_folder);
  EXPECT_EQ(list[1].name, "ps3_disc.sfb");
  EXPECT_EQ(list[1].extent, 23u);
  EXPECT_EQ(list[1].size, 600u);
  EXPECT_EQ(list[2].name, "README.TXT");
  EXPECT_EQ(list[3].name, "EXTRA.BIN");

  const IsoEntry* sfb = iso_find(list, "PS3_DISC.SFB");
  ASSERT_TRUE(sfb);
  EXPECT_EQ(iso_read(src, 2048, *sfb, 9), "SFB-BYTES");
  EXPECT_EQ(iso_read(src, 2048, *sfb, 65536)->size(), 600u);
  EXPECT_FALSE(iso_find(list, "PS3_DISC.SF"));

  // Unreadable extents and lengths give an empty list.
  EXPECT_TRUE(iso_dir(src, 2048, 0xFFFFFFFF, 2048).empty());
  // Block 39 is the last one, and 4096 bytes would need block 40 too.
  EXPECT_TRUE(iso_dir(src, 2048, 39, 4096).empty());
  EXPECT_TRUE(iso_dir(src, 0, 20, 4096).empty());
}

TEST(Iso, DamagedRecordsStopTheListing) {
  struct Case {
    const char* what;
    std::string dir;
    size_t expected;
  } cases[] = {
      {"record shorter than 34 bytes",
       IsoBuilder::record("A", 1, 1, false) + std::string("\x20", 1) + std::string(40, 'x'), 1},
      {"record running past the data", IsoBuilder::record("A", 1, 1, false) + "\xFF", 1},
      {"name length past the record", [] {
         std::string r = IsoBuilder::record("LONGNAME", 1, 1, false);
         r[32] = static_cast<char>(200);  // clipped to the record
         return r;
       }(), 1},
  };
  for (const auto& c : cases) {
    // Even with this padding, the 0xFF case has only 65 bytes left from its length byte on, fewer
    // than the 255 it claims.
    std::string data = c.dir + std::string(64, '\0');
    MemorySource src(data);
    auto list = iso_dir(src, 2048, 0, static_cast<uint32_t>(data.size()));
    EXPECT_EQ(list.size(), c.expected) << c.what;
  }
}

TEST(Iso, FileSourceReadsExactly) {
  test::FormatsTempDir dir;
  test::spit(dir / "img", "0123456789");
  auto f = FileSource::open(dir / "img");
  ASSERT_TRUE(f);
  EXPECT_EQ(read_exact_at(*f, 2, 3), "234");
  EXPECT_EQ(f->read_exact_at(10, 0), "");
  EXPECT_FALSE(f->read_exact_at(8, 3));
  // Offset plus length wraps to 2 in 64 bits, so a bounds check on the plain sum would let this
  // through.
  EXPECT_FALSE(f->read_exact_at(UINT64_MAX - 1, 4));
  EXPECT_FALSE(f->read_exact_at(0, size_t{1} << 40));  // no allocation for a bogus length
  auto missing = FileSource::open(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Iso, RealImageFromXorriso) {
  if (!test::have_tool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  test::FormatsTempDir dir;
  std::filesystem::create_directories(dir / "disc/PS3_GAME/USRDIR");
  test::spit(dir / "disc/PS3_DISC.SFB", sfb({{"TITLE_ID", "BTUS40417"}}));
  test::spit(dir / "disc/PS3_GAME/PARAM.SFO", "psf");
  auto r = test::run_tool("xorriso -as mkisofs -quiet -o " + test::sh_quote((dir / "d.iso").string()) +
                          " " + test::sh_quote((dir / "disc").string()) + " 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  auto f = FileSource::open(dir / "d.iso");
  ASSERT_TRUE(f);
  auto v = iso_volume(*f);
  ASSERT_TRUE(v);
  auto root = iso_dir(*f, v->block, v->root_extent, v->root_size);
  const IsoEntry* sfb_entry = iso_find(root, "PS3_DISC.SFB");
  ASSERT_TRUE(sfb_entry);
  EXPECT_FALSE(sfb_entry->is_folder);
  EXPECT_EQ(sfb_title_id(*iso_read(*f, v->block, *sfb_entry, 65536)), "BTUS40417");
  const IsoEntry* game = iso_find(root, "ps3_game");
  ASSERT_TRUE(game);
  ASSERT_TRUE(game->is_folder);
  // A folder's extent and size go to iso_dir just like the root's, which is how a caller descends.
  auto sub = iso_dir(*f, v->block, game->extent, game->size);
  const IsoEntry* param = iso_find(sub, "PARAM.SFO");
  ASSERT_TRUE(param);
  EXPECT_EQ(iso_read(*f, v->block, *param, 65536), "psf");
}

}  // namespace
}  // namespace tor::formats
