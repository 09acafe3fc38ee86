/*
 * Checks the ZIP code from both sides: archives are built in memory or through a writer, then
 * examined byte by byte, read back, damaged on purpose or handed to other ZIP tools. The small
 * helpers find records by offset, so a test can check or patch one field and see which error the
 * reader gives. The later tests compare whole archives, since the same entries must give the same
 * bytes in memory, through a file and with one or more threads. Tests that need outside programs
 * skip those parts when the programs are not installed.
 */
#include "formats/zipfile.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "common/time.hpp"
#include "formats/bytes.hpp"
#include "support/formats_data.hpp"
#include "support/formats_support.hpp"

namespace tor::formats::zipfile {
namespace {

using bytes::le16;
using bytes::le32;
namespace fs = std::filesystem;

// The fields are the file count, the bytes per file and the sum of all files. The 1 MiB entry used
// in the damage tests sits exactly on the per-file limit, so a limit one byte lower must refuse
// it.
constexpr ZipLimits kSmall{16, 1u << 20, 4u << 20};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets an empty string and carries on.
std::string must_build(const std::vector<Entry>& entries) {
  auto a = build(entries);
  EXPECT_TRUE(a) << a.error();
  return a ? *a : std::string();
}

// Counting back 22 bytes finds the end record only while the archive comment is empty, which holds
// for the archives built here. The argument must be at least 22 bytes long.
size_t end_record(std::string_view a) { return a.size() - 22; }
// Starts at the directory offset stored in the end record and steps over index records. Each step
// is 46 fixed bytes plus the name, extra and comment lengths, so a record with a 5 byte name and
// nothing else moves it on by 51. The index is not checked against the file count.
size_t central(std::string_view a, unsigned index) {
  size_t at = le32(a, end_record(a) + 16);
  for (unsigned i = 0; i < index; ++i)
    at += 46 + le16(a, at + 28) + le16(a, at + 30) + le16(a, at + 32);
  return at;
}
// Patches overwrite bytes in place and keep the length, so offsets worked out before a patch still
// hold after it.
void patch16(std::string& a, size_t at, uint16_t v) { bytes::set_le16(a.data() + at, v); }
void patch32(std::string& a, size_t at, uint32_t v) { bytes::set_le32(a.data() + at, v); }

// The cast suits only dates from 1970 on; an earlier one would wrap to a huge unsigned value.
uint64_t utc(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return static_cast<uint64_t>(unix_from_civil(y, mo, d, h, mi, s));
}

// DOS seconds are stored halved, so 13:45:31 is kept as 15 and reads back as 13:45:30. The year
// counts from 1980, making 2024 the 44 in the date field. Times before 1980 become the first
// moment of 1980, whose date is 0x0021: day 1 plus month 1 times 32.
TEST(ZipDosTime, WriteAndReadFields) {
  struct Case {
    uint64_t mtime;
    uint16_t time, date;
    uint64_t read_back;
  } cases[] = {
      {utc(1975, 6, 1, 0, 0, 0), 0, 0x0021, utc(1980, 1, 1, 0, 0, 0)},
      {0, 0, 0x0021, utc(1980, 1, 1, 0, 0, 0)},
      {utc(2024, 3, 9, 13, 45, 31), 15 + 45 * 32 + 13 * 2048, 9 + 3 * 32 + 44 * 512,
       utc(2024, 3, 9, 13, 45, 30)},
      {utc(1980, 1, 1, 0, 0, 0), 0, 0x0021, utc(1980, 1, 1, 0, 0, 0)},
      {utc(2107, 12, 31, 23, 59, 58), 29 + 59 * 32 + 23 * 2048, 31 + 12 * 32 + 127 * 512,
       utc(2107, 12, 31, 23, 59, 58)},
      // After 2107 the year stays 2107 with the real month, day and time.
      {utc(2200, 7, 4, 10, 0, 0), 10 * 2048, 4 + 7 * 32 + 127 * 512, utc(2107, 7, 4, 10, 0, 0)},
  };
  for (const auto& c : cases) {
    DosTime d = dos_from_unix(c.mtime);
    EXPECT_EQ(d.time, c.time) << c.mtime;
    EXPECT_EQ(d.date, c.date) << c.mtime;
    EXPECT_EQ(unix_from_dos(d.time, d.date), c.read_back) << c.mtime;
  }
}

// A month outside 1 to 12 and a day of 0 are clamped, while other fields that are too large carry
// over. 31 February 1984 lands on 2 March because that February has 29 days, and a seconds field
// of 31 means 62 seconds, or 00:01:02. With all bits set, hour 31 and minute 63 carry past the end
// of 2107.
TEST(ZipDosTime, OutOfRangeFieldsAreClampedOrRolled) {
  struct Case {
    uint16_t time, date;
    uint64_t unix_time;
  } cases[] = {
      {0, 0x0000, utc(1980, 1, 1, 0, 0, 0)},                 // month 0 and day 0 count as 1
      {0, 1 + 15 * 32, utc(1980, 12, 1, 0, 0, 0)},            // month 15 counts as 12
      {0, 31 + 2 * 32 + 4 * 512, utc(1984, 3, 2, 0, 0, 0)},   // 31 February 1984 rolls over
      {31, 0x0021, utc(1980, 1, 1, 0, 1, 2)},                 // 62 seconds
      {0xFFFF, 0xFFFF, utc(2107, 12, 31, 31, 63, 62)},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_from_dos(c.time, c.date), c.unix_time) << c.date;
}

TEST(ZipWrite, LayoutOfLocalCentralAndEndRecords) {
  const std::string zeros(1 << 20, '\0');
  // The odd second is deliberate: the time field checked below must hold 15, not 15.5 rounded up.
  const uint64_t when = utc(2024, 3, 9, 13, 45, 31);
  std::string a = must_build({{"empty", "", when}, {"dir/zeros", zeros, when}});

  // Empty file: stored, sizes 0, CRC 0.
  EXPECT_EQ(le32(a, 0), 0x04034b50u);
  // Version 2.0 is enough to extract stored and deflated files, and flag 0x0800 marks the name as
  // UTF-8.
  EXPECT_EQ(le16(a, 4), 20);
  EXPECT_EQ(le16(a, 6), 0x0800);
  EXPECT_EQ(le16(a, 8), 0);
  EXPECT_EQ(le32(a, 14), 0u);
  EXPECT_EQ(le32(a, 18), 0u);
  EXPECT_EQ(le32(a, 22), 0u);
  EXPECT_EQ(le16(a, 26), 5);
  EXPECT_EQ(le16(a, 28), 0);
  EXPECT_EQ(a.substr(30, 5), "empty");

  // 1 MiB of zeros: deflated.
  const size_t second = 35;
  EXPECT_EQ(le16(a, second + 8), 8);
  // The checksum covers the uncompressed bytes, so it is compared with one computed straight from
  // the input.
  EXPECT_EQ(le32(a, second + 14), libdeflate_crc32(0, zeros.data(), zeros.size()));
  EXPECT_LT(le32(a, second + 18), 10000u);
  EXPECT_EQ(le32(a, second + 22), 1u << 20);

  const size_t c1 = central(a, 1);
  EXPECT_EQ(le32(a, c1), 0x02014b50u);
  // The high byte 3 names Unix as the creating system, which gives the upper half of the external
  // attributes its meaning as a file mode. The low byte 20 is version 2.0.
  EXPECT_EQ(le16(a, c1 + 4), 0x0314);
  EXPECT_EQ(le16(a, c1 + 6), 20);
  EXPECT_EQ(le16(a, c1 + 8), 0x0800);
  EXPECT_EQ(le16(a, c1 + 10), 8);
  EXPECT_EQ(le16(a, c1 + 12), 15 + 45 * 32 + 13 * 2048);
  EXPECT_EQ(le16(a, c1 + 14), 9 + 3 * 32 + 44 * 512);
  // The local and central records must agree on the compressed size, as readers may rely on either
  // one.
  EXPECT_EQ(le32(a, c1 + 20), le32(a, second + 18));
  // Extra length, comment length, disk number and internal attributes are unsigned, so a sum of 0
  // proves that all four are 0.
  EXPECT_EQ(le16(a, c1 + 30) + le16(a, c1 + 32) + le16(a, c1 + 34) + le16(a, c1 + 36), 0);
  // The upper 16 bits are 0x81A4, octal 100644: a regular file that its owner may write and others
  // may read.
  EXPECT_EQ(le32(a, c1 + 38), 0x81A40000u);
  EXPECT_EQ(le32(a, c1 + 42), second);

  const size_t e = end_record(a);
  EXPECT_EQ(le32(a, e), 0x06054b50u);
  EXPECT_EQ(le16(a, e + 8), 2);
  EXPECT_EQ(le16(a, e + 10), 2);
  // The directory size equals the gap between its first record and the end record, so nothing lies
  // between the two.
  EXPECT_EQ(le32(a, e + 12), e - central(a, 0));
  EXPECT_EQ(le32(a, e + 16), central(a, 0));
  EXPECT_EQ(le16(a, e + 20), 0);

  // Data that does not shrink is stored as it is.
  std::string noise;
  // 37 is odd, so the 64 values are distinct modulo 256. With no repeated byte there is nothing
  // for deflate to shorten.
  for (int i = 0; i < 64; ++i) noise += static_cast<char>(i * 37 + 11);
  std::string b = must_build({{"noise", noise, 0}});
  EXPECT_EQ(le16(b, 8), 0);
  // The data begins at 35, after the 30 byte header and the 5 letters of the name.
  EXPECT_EQ(b.substr(35, 64), noise);
}

// Name length and file count are 16-bit fields, so 65535 is the last value accepted for each and
// 65536 is refused. The name error starts with the offending name, here that of the second entry.
TEST(ZipWrite, RefusesNamesAndCountsTheFormatCannotHold) {
  auto long_name = build({{"ok", "", 0}, {std::string(65536, 'n'), "", 0}});
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error(), std::string(65536, 'n') + ": name too long");
  EXPECT_TRUE(build({{std::string(65535, 'n'), "", 0}}));

  // The entries share one name, which the builder accepts, so the count alone decides the outcome.
  std::vector<Entry> many(65536, Entry{"f", "", 0});
  auto too_many = build(many);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "too many files");
  many.pop_back();
  EXPECT_TRUE(build(many));
}

// The times have even seconds and lie between 1980 and 2107, so the DOS fields hold them without
// loss. The contents cover a leading zero byte, long repetitive text and an empty file, and one
// name has letters outside ASCII.
TEST(ZipRoundTrip, ContentsNamesAndTimes) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  std::vector<Entry> in = {
      {"BTUS40417-A/PARAM.SFO", std::string("\0PSF\x01\x01", 6), utc(2023, 1, 2, 3, 4, 6)},
      {"BTUS40417-A/notes/\xC3\xA9t\xC3\xA9.txt", text, utc(2099, 12, 31, 23, 59, 58)},
      {"empty", "", utc(1999, 1, 1, 0, 0, 0)},
  };
  auto out = parse(must_build(in), kSaveImportLimits, "x.zip");
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ((*out)[i].name, in[i].name);
    EXPECT_EQ((*out)[i].data, in[i].data);
    EXPECT_EQ((*out)[i].mtime, in[i].mtime);
  }
}

// Two of the three entries name directories, one ending in a slash and one in a backslash, so only
// the file comes back. Its name must use a slash whichever separator the archive held.
TEST(ZipRead, SkipsDirectoriesAndTurnsBackslashesIntoSlashes) {
  auto out = parse(must_build({{"BTUS40417-A/", "", 0},
                               {"BTUS40417-A\\SYS-DATA", "data", 0},
                               {"other\\", "", 0}}),
                   kSaveImportLimits, "x.zip");
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].name, "BTUS40417-A/SYS-DATA");
  EXPECT_EQ((*out)[0].data, "data");
}

// Each case changes a copy of one good archive, or supplies its own bytes, and expects one exact
// message. Errors about the archive start with the label given to parse, and errors about a single
// file start with that file's name.
TEST(ZipRead, RefusesDamagedAndHostileArchives) {
  const std::string zeros(1 << 20, '\0');
  const std::string base = must_build({{"a.txt", "hello hello hello hello", 0}, {"z", zeros, 0}});
  const size_t c0 = central(base, 0), c1 = central(base, 1), e = end_record(base);
  // Returns a changed copy and leaves the base alone. The offsets c0, c1 and e are taken from the
  // base and stay right in the copies, since the patches do not change the length.
  auto patched = [&](auto&& f) {
    std::string a = base;
    f(a);
    return a;
  };
  const std::string not_zip = "x.zip: not a zip file (or a damaged one)";

  // A raw deflate stream whose output is 2 bytes longer than its claimed size.
  std::string inflates_longer = must_build({{"big", std::string(200, 'b'), 0}});
  // Offset 24 of a central record is the uncompressed size. The stream still yields 200 bytes, so
  // a reader that stopped at the claimed 198 would miss the mismatch.
  patch32(inflates_longer, central(inflates_longer, 0) + 24, 198);

  // Cases without limits of their own use the small ones. The others adjust them so that the
  // intended check is reached: a claim of 1 MiB plus 1 byte needs a 2 MiB per-file limit, or the
  // size limit would refuse it before any inflating. The sum case allows 1 MiB plus 5 bytes, while
  // the two files claim 1 MiB plus 23.
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
    ZipLimits limits = kSmall;
  } cases[] = {
      {"ten bytes", "0123456789", not_zip},
      {"end record followed by too much", base + std::string(65536, 'x'), not_zip},
      {"end record cut short", base.substr(0, base.size() - 3), not_zip},
      {"ZIP64 count", patched([&](auto& a) { patch16(a, e + 10, 0xFFFF); }),
       "x.zip: ZIP64 archives are not supported"},
      {"ZIP64 offset", patched([&](auto& a) { patch32(a, e + 16, 0xFFFFFFFF); }),
       "x.zip: ZIP64 archives are not supported"},
      {"too many files", patched([&](auto& a) { patch16(a, e + 10, 17); }),
       "x.zip: too many files (17)"},
      {"central directory outside", patched([&](auto& a) { patch32(a, e + 16, 0xFFFFFF00); }), not_zip},
      {"central signature", patched([&](auto& a) { a[c1] = 'X'; }), not_zip},
      {"name running past the end", patched([&](auto& a) { patch16(a, c1 + 28, 0xFFFF); }), not_zip},
      {"encrypted", patched([&](auto& a) { patch16(a, c0 + 8, 0x0801); }),
       "a.txt: encrypted archives are not supported"},
      {"ZIP64 size", patched([&](auto& a) { patch32(a, c0 + 24, 0xFFFFFFFF); }),
       "x.zip: ZIP64 archives are not supported"},
      {"file above the per-file limit", base, "z: too large for a save file",
       ZipLimits{16, (1 << 20) - 1, 4u << 20}},
      {"sum above the total", base, "x.zip: too large for a save archive",
       ZipLimits{16, 1 << 20, (1 << 20) + 5}},
      {"archive above total + 1 MiB", base, "x.zip: too large for a save archive",
       ZipLimits{16, 1 << 20, 0}},
      {"local header offset outside", patched([&](auto& a) { patch32(a, c1 + 42, 0x7FFFFFFF); }), not_zip},
      {"local signature", patched([&](auto& a) { a[0] = 'Q'; }), not_zip},
      {"local extra running past the end", patched([&](auto& a) { patch16(a, 28, 0xFFFF); patch32(a, c0 + 20, 0xFFFF0000); }),
       not_zip},
      {"method 12", patched([&](auto& a) { patch16(a, c1 + 10, 12); }),
       "z: compression method 12 is not supported"},
      {"CRC wrong", patched([&](auto& a) { a[c1 + 16] ^= 1; }), "z: damaged (size or CRC mismatch)"},
      {"claims 100, inflates to 1 MiB", patched([&](auto& a) { patch32(a, c1 + 24, 100); }),
       "z: damaged (size or CRC mismatch)"},
      {"inflates 2 bytes longer", inflates_longer, "big: damaged (size or CRC mismatch)"},
      {"claims more than it inflates to", patched([&](auto& a) { patch32(a, c1 + 24, (1 << 20) + 1); }),
       "z: damaged (size or CRC mismatch)", ZipLimits{16, 2u << 20, 4u << 20}},
      {"stored size differs", patched([&](auto& a) { patch32(a, c0 + 24, 3); }),
       "a.txt: damaged (size or CRC mismatch)"},
      {"corrupt deflate data", patched([&](auto& a) {
         // The first entry takes 30 + 5 + 23 bytes and the second header 30 + 1, so 89 is where
         // the second stream begins.
         const size_t data = 30 + 5 + 30 + 1 + 23;  // inside the second entry's stream
         // The first byte 0xFF gives a block type of 3, which deflate reserves, so decoding fails
         // at once.
         for (size_t i = 0; i < 8; ++i) a[data + i] = '\xFF';
       }), "z: invalid deflate data"},
  };
  // An archive that is accepted ends the test through ASSERT, because r.error() would have nothing
  // to return. A wrong message is only recorded, and the remaining cases still run.
  for (const auto& c : cases) {
    auto r = parse(c.archive, c.limits, "x.zip");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(ZipRead, TooManyFilesIsRefusedBeforeAnyInflating) {
  // 4097 records that would each fail if they were ever read.
  std::string a(22, '\0');
  // The archive is a lone end record with no directory at all, so the count error can appear only
  // if the limit is tested before the records are looked up.
  patch32(a, 0, 0x06054b50);
  patch16(a, 8, 4097);
  patch16(a, 10, 4097);
  auto r = parse(a, kSaveImportLimits, "s.zip");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "s.zip: too many files (4097)");
  // 4096 is allowed by the limits (and then fails on the missing records).
  patch16(a, 10, 4096);
  // The same bytes with an allowed count get past the limit and fail on the directory, which shows
  // that the limit caused the earlier error.
  EXPECT_EQ(parse(a, kSaveImportLimits, "s.zip").error(), "s.zip: not a zip file (or a damaged one)");
}

TEST(ZipFiles, WriteLeavesNoTemporaryFileAndReadBack) {
  test::FormatsTempDir dir;
  const fs::path dest = dir / "save.zip";
  // A destination without an extension gets .zip as well as .partial, so both kinds of name lead
  // to a temporary file ending in .zip.partial.
  EXPECT_EQ(partial_path(dest), dir / "save.zip.partial");
  EXPECT_EQ(partial_path(dir / "report"), dir / "report.zip.partial");

  auto w = write(dest, {{"a", "alpha", utc(2020, 5, 6, 7, 8, 10)}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(fs::exists(partial_path(dest)));
  auto r = read(dest, kSaveImportLimits);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].data, "alpha");

  // An existing archive is replaced.
  ASSERT_TRUE(write(dest, {{"b", "beta", 0}}));
  // Entry 0 is now the new file, so the old archive was replaced rather than added to.
  EXPECT_EQ((*read(dest, kSaveImportLimits))[0].name, "b");

  // Rename onto a non-empty folder fails: the error names the destination, no temporary is left.
  fs::create_directories(dir / "taken.zip/inside");
  auto busy = write(dir / "taken.zip", {{"a", "x", 0}});
  ASSERT_FALSE(busy);
  // Finding the prefix at position 0 is a test for how the message starts. The system's own reason
  // after the colon is left open.
  EXPECT_EQ(busy.error().rfind((dir / "taken.zip").string() + ": ", 0), 0u) << busy.error();
  EXPECT_FALSE(fs::exists(dir / "taken.zip.partial"));

  // The temporary file cannot be created: the error names it.
  auto nowhere = write(dir / "missing/x.zip", {{"a", "x", 0}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), (dir / "missing/x.zip.partial").string() + ": No such file or directory");

  // A builder error writes nothing at all.
  EXPECT_FALSE(write(dir / "bad.zip", {{std::string(70000, 'n'), "", 0}}));
  EXPECT_FALSE(fs::exists(dir / "bad.zip"));
  EXPECT_FALSE(fs::exists(dir / "bad.zip.partial"));
}

// Errors from opening or reading the file start with its path, followed by the system's message. A
// folder opened as an archive is reported that way too, not as a damaged zip.
TEST(ZipFiles, ReadRefusesOversizedAndMissingFiles) {
  test::FormatsTempDir dir;
  auto missing = read(dir / "none.zip", kSaveImportLimits);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "none.zip").string() + ": No such file or directory");

  // One byte above max_total + 1 MiB is refused without being parsed.
  test::spit(dir / "big.zip", std::string((1 << 20) + 11, 'x'));
  auto big = read(dir / "big.zip", ZipLimits{4, 10, 10});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), (dir / "big.zip").string() + ": too large for a save archive");
  // With a total of 11 the bound is 1 MiB + 11, exactly the file's size. The file is then parsed,
  // and the different error proves it.
  auto fits = read(dir / "big.zip", ZipLimits{4, 11, 11});
  EXPECT_EQ(fits.error(), (dir / "big.zip").string() + ": not a zip file (or a damaged one)");
  EXPECT_EQ(read(dir.path(), kSaveImportLimits).error(), dir.path().string() + ": Is a directory");
}

TEST(ZipFiles, WriterStreamsFilesOfAnySizeAndReaderWalksOneFileAtATime) {
  test::FormatsTempDir dir;
  // Past the size that is compressed whole: one file that deflates well, one that does not.
  const std::string text = test::formats_log_text(9u << 20, 1);
  const std::string noise = test::formats_random_bytes(9u << 20, 2);
  test::spit(dir / "text.log", text);
  test::spit(dir / "noise.bin", noise);
  test::spit(dir / "small.txt", "small");
  fs::create_directories(dir / "folder");

  const fs::path dest = dir / "out.zip";
  {
    // The inner scope destroys the writer before the archive is examined, so the checks below see
    // only what is on disk.
    Writer w(dest);
    ASSERT_TRUE(w.add_file("a/text.log", dir / "text.log", utc(2021, 1, 2, 3, 4, 6)));
    ASSERT_TRUE(w.add_file("a/noise.bin", dir / "noise.bin", 0));
    // A file that cannot be read is reported and leaves the archive as it was.
    auto bad = w.add_file("a/folder", dir / "folder", 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (dir / "folder").string() + ": Is a directory");
    ASSERT_TRUE(w.add_file("b/small.txt", dir / "small.txt", 0));
    // add gives no result to check here; trouble with such an entry comes out of finish.
    w.add("manifest.json", "{}", 0);
    ASSERT_TRUE(w.finish());
  }
  EXPECT_FALSE(fs::exists(partial_path(dest)));
  const std::string a = test::slurp(dest);
  EXPECT_EQ(le16(a, central(a, 0) + 10), 8);  // deflated
  EXPECT_EQ(le16(a, central(a, 1) + 10), 0);  // stored: deflating made it no smaller
  auto all = read(dest, kSaveImportLimits);
  ASSERT_TRUE(all) << all.error();
  // Four entries, not five: the folder that could not be read left no record behind.
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].name, "a/text.log");
  // Comparing inside EXPECT_TRUE keeps 9 MiB of data out of the message if the check fails.
  EXPECT_TRUE((*all)[0].data == text);
  EXPECT_EQ((*all)[0].mtime, utc(2021, 1, 2, 3, 4, 6));
  EXPECT_TRUE((*all)[1].data == noise);
  EXPECT_EQ((*all)[2].data, "small");
  EXPECT_EQ((*all)[3].name, "manifest.json");
  if (test::have_tool("unzip")) {
    EXPECT_EQ(test::run_tool("unzip -tq " + test::sh_quote(dest.string())).exit_code, 0);
  }

  // Only wanted files are unpacked and handed on; the others are still checked.
  std::vector<std::string> seen;
  auto only_b = [](std::string_view name) { return name.starts_with("b/"); };
  // The entry is handed over as an rvalue, so a visitor may take its data. The returned result
  // decides whether the walk goes on.
  auto note = [&](Entry&& e) -> Result<void> {
    seen.push_back(e.name + "=" + e.data);
    return {};
  };
  ASSERT_TRUE(for_each_entry(dest, kSaveImportLimits, only_b, note));
  EXPECT_EQ(seen, std::vector<std::string>{"b/small.txt=small"});
  // An error of the visitor ends the walk with that error.
  auto stop = [](Entry&&) -> Result<void> { return err("stop"); };
  // A null filter still lets entries reach the visitor, and the visitor's error comes back
  // unchanged, without the archive's path in front.
  EXPECT_EQ(for_each_entry(dest, kSaveImportLimits, nullptr, stop).error(), "stop");

  // Entries held in memory give the same bytes through a file as built in memory.
  const std::vector<Entry> entries = {{"x/a.log", test::formats_log_text(100000, 3), 1700000000},
                                      {"x/r.bin", test::formats_random_bytes(5000, 4), 0},
                                      {"x/empty", "", 0},
                                      {"x/one", "1", 0}};
  ASSERT_TRUE(write(dir / "mem.zip", entries));
  EXPECT_TRUE(test::slurp(dir / "mem.zip") == must_build(entries));
}

// Contents of a given length made on the fly, handed out in uneven pieces; it can be told to fail
// after a number of bytes.
class MadeUp : public Source {
 public:
  // The default limit is larger than any text held here, so such a source does not fail.
  MadeUp(std::string text, uint64_t fail_after = UINT64_MAX)
      : text_(std::move(text)), fail_after_(fail_after) {}
  Result<size_t> read(char* to, size_t n) override {
    // The test comes before the copy and looks only at bytes already handed out, so failure falls
    // on a piece boundary. With a limit of 3145728 and full pieces of 70001, 45 reads succeed,
    // giving 3150045 bytes, and the 46th fails.
    if (at_ >= fail_after_) return err("made-up: read failed");
    // The cap makes short reads normal, and 70001 does not divide 1 MiB, so pieces straddle block
    // boundaries. At the end of the text n becomes 0, which tells the caller that the data is
    // finished.
    n = std::min({n, text_.size() - at_, size_t{70001}});
    std::memcpy(to, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<void> rewind() override {
    // This position also drives the failure test, so a second pass gives the same bytes and fails
    // at the same place.
    at_ = 0;
    return {};
  }

 private:
  std::string text_;
  uint64_t fail_after_;
  size_t at_ = 0;
};

TEST(ZipWrite, SameBytesWhateverTheNumberOfThreads) {
  // Small files compressed whole, large ones in blocks (one ending on a block boundary, one that
  // stores better), a source that fails part-way and a name the format refuses, in one archive.
  const std::string text = test::formats_log_text(10u << 20, 5);  // exactly ten blocks
  const std::string odd = test::formats_log_text((9u << 20) + 12345, 6);
  const std::string noise = test::formats_random_bytes((8u << 20) + 3, 7);
  const std::vector<Entry> small = {{"s/a.log", test::formats_log_text(300000, 8), 1700000000},
                                    {"s/r.bin", test::formats_random_bytes(5000, 9), 0},
                                    {"s/empty", "", 0},
                                    {"s/one", "1", 0}};
  // Builds the whole mix with the given number of threads. The order of the calls is the order
  // expected in the archive, even if a later file is compressed sooner.
  auto archive = [&](unsigned threads) {
    Writer w;
    w.set_threads(threads);
    for (const auto& e : small) w.add(e.name, e.data, e.mtime);
    w.add("big/text.log", text, 0);
    MadeUp made(odd);
    EXPECT_TRUE(w.add_source("big/odd.log", made, 1700000000));
    // The source breaks off after about 3 MiB, when part of the entry may already have been
    // processed. The entries added afterwards must still be intact.
    MadeUp failing(odd, 3u << 20);
    auto failed = w.add_source("big/failing.log", failing, 0);
    EXPECT_EQ(failed.error(), "made-up: read failed");
    w.add("big/noise.bin", noise, 0);
    // Repeating the small files puts entries after the failed source and the stored one, so a
    // wrong offset left by either would show up here.
    for (const auto& e : small) w.add("again/" + e.name, e.data, e.mtime);
    auto a = w.finish_in_memory();
    EXPECT_TRUE(a) << a.error();
    return a ? *a : std::string();
  };
  const std::string one = archive(1);
  for (unsigned threads : {2u, 3u}) EXPECT_TRUE(archive(threads) == one) << threads << " threads";

  auto back = parse(one, ZipLimits{64, 64u << 20, 256u << 20}, "a.zip");
  ASSERT_TRUE(back) << back.error();
  std::vector<std::string> names;
  for (const auto& e : *back) names.push_back(e.name);
  // big/failing.log is absent. The small files hold places 0 to 3, the large ones 4 to 6 and the
  // repeats 7 to 10, which is why the checks below use 7 + i.
  EXPECT_EQ(names, (std::vector<std::string>{"s/a.log", "s/r.bin", "s/empty", "s/one",
                                             "big/text.log", "big/odd.log", "big/noise.bin",
                                             "again/s/a.log", "again/s/r.bin", "again/s/empty",
                                             "again/s/one"}));
  for (size_t i = 0; i < small.size(); ++i) {
    EXPECT_TRUE((*back)[i].data == small[i].data) << small[i].name;
    EXPECT_TRUE((*back)[7 + i].data == small[i].data) << small[i].name;
  }
  EXPECT_TRUE((*back)[4].data == text);
  EXPECT_TRUE((*back)[5].data == odd);
  EXPECT_TRUE((*back)[6].data == noise);
  EXPECT_EQ(le16(one, central(one, 4) + 10), 8);  // deflated in blocks
  EXPECT_EQ(le16(one, central(one, 6) + 10), 0);  // stored: deflating made it no smaller
  // Blocks cost next to nothing against one stream over the whole file.
  EXPECT_LT(le32(one, central(one, 4) + 20), build({{"t", text, 0}})->size() * 101 / 100);
  if (test::have_tool("unzip")) {
    test::FormatsTempDir dir;
    test::spit(dir / "t.zip", one);
    EXPECT_EQ(test::run_tool("unzip -tq " + test::sh_quote((dir / "t.zip").string())).exit_code, 0);
  }

  // The first breach of the archive's rules still wins, in the archive's order.
  Writer w;
  w.set_threads(2);
  w.add("fine", "ok", 0);
  w.add(std::string(65536, 'n'), "x", 0);
  MadeUp made("late");
  // The call succeeds although the name is too long, because the source itself read without error.
  // The name's breach is left to the finish call, which reports the earlier entry.
  ASSERT_TRUE(w.add_source(std::string(70000, 'm'), made, 0));
  EXPECT_EQ(w.finish_in_memory().error(), std::string(65536, 'n') + ": name too long");
}

// Peers: archives written here open in Info-ZIP and Python; theirs (and bsdtar's) read back here.

std::vector<Entry> peer_entries() {
  std::string big;
  // The largest product, 39999 * 7919 = 316752081, fits in an int. The numbers vary from row to
  // row, but the fixed text around them makes the file compress well.
  for (int i = 0; i < 40000; ++i) big += "row " + std::to_string(i * 7919 % 10007) + ";";
  // The seconds are even, so they survive the DOS format, and the sizes cover a tiny, an empty and
  // a large file.
  return {{"BTUS40417-A/PARAM.SFO", std::string("\0PSF", 4), utc(2024, 2, 29, 12, 30, 44)},
          {"BTUS40417-A/empty.dat", "", utc(2001, 9, 9, 1, 46, 40)},
          {"report/frames/big.txt", big, utc(2030, 1, 1, 0, 0, 0)}};
}

TEST(ZipPeers, InfoZipAndPythonAcceptOurArchives) {
  if (!test::have_tool("unzip") || !test::have_tool("python3")) GTEST_SKIP() << "unzip/python3 missing";
  test::FormatsTempDir dir;
  const auto entries = peer_entries();
  ASSERT_TRUE(write(dir / "ours.zip", entries));
  const std::string zip = test::sh_quote((dir / "ours.zip").string());

  auto t = test::run_tool("unzip -t " + zip + " 2>&1");
  EXPECT_EQ(t.exit_code, 0) << t.output;
  EXPECT_NE(t.output.find("No errors detected"), std::string::npos) << t.output;

  // Python lists names, sizes, methods and times, and verifies every CRC.
  auto py = test::run_tool(
      "python3 - " + zip + " <<'EOF'\n"
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "    d = z.read(i)\n"
      "    print(i.filename, len(d), i.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\n"
      "EOF");
  ASSERT_EQ(py.exit_code, 0) << py.output;
  // Method 0 is stored and 8 is deflated. ZIP times carry no zone, so matching the UTC values
  // shows that the writer stored UTC fields.
  EXPECT_EQ(py.output,
            "BTUS40417-A/PARAM.SFO 4 0 2024-02-29 12:30:44\n"
            "BTUS40417-A/empty.dat 0 0 2001-09-09 01:46:40\n"
            "report/frames/big.txt " + std::to_string(entries[2].data.size()) +
                " 8 2030-01-01 00:00:00\n");
}

TEST(ZipPeers, ReadsArchivesOfInfoZipPythonAndBsdtar) {
  for (const char* tool : {"zip", "python3", "bsdtar"})
    if (!test::have_tool(tool)) GTEST_SKIP() << tool << " missing";
  test::FormatsTempDir dir;
  const auto entries = peer_entries();
  for (const auto& e : entries) {
    fs::create_directories((dir / "tree" / e.name).parent_path());
    test::spit(dir / "tree" / e.name, e.data);
    // The tools take the times from the files on disk, so these must be set before any archive is
    // made.
    test::set_mtime(dir / "tree" / e.name, static_cast<int64_t>(e.mtime));
  }
  const std::string tree = test::sh_quote((dir / "tree").string());
  // TZ=UTC matters because zip writes local time into the DOS fields; in another zone the times
  // read back would be shifted.
  auto zipped = test::run_tool("cd " + tree + " && TZ=UTC zip -q -6 -r ../infozip.zip . 2>&1");
  ASSERT_EQ(zipped.exit_code, 0) << zipped.output;
  auto tarred = test::run_tool("cd " + tree + " && TZ=UTC bsdtar --format zip -cf ../bsdtar.zip . 2>&1");
  ASSERT_EQ(tarred.exit_code, 0) << tarred.output;
  // Python, with a directory entry and a backslash name as some Windows tools write them.
  auto py = test::run_tool(
      "cd " + tree + " && python3 - <<'EOF'\n"
      "import os, time, zipfile\n"
      "with zipfile.ZipFile('../python.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr(zipfile.ZipInfo('BTUS40417-A/', (2024, 2, 29, 12, 30, 44)), '')\n"
      "    for root, dirs, files in os.walk('.'):\n"
      "        for f in sorted(files):\n"
      "            p = os.path.join(root, f)[2:]\n"
      "            t = time.gmtime(os.stat(p).st_mtime)[:6]\n"
      "            i = zipfile.ZipInfo(p.replace('/', '\\\\') if p.endswith('.dat') else p, t)\n"
      "            i.compress_type = zipfile.ZIP_DEFLATED\n"
      "            z.writestr(i, open(p, 'rb').read())\n"
      "EOF");
  ASSERT_EQ(py.exit_code, 0) << py.output;

  for (const char* name : {"infozip.zip", "bsdtar.zip", "python.zip"}) {
    auto r = read(dir / name, kSaveImportLimits);
    ASSERT_TRUE(r) << name << ": " << r.error();
    // Equal counts mean that the directory entries were dropped, including the one Python adds
    // explicitly.
    EXPECT_EQ(r->size(), entries.size()) << name;
    for (const auto& want : entries) {
      // Archiving the folder as a dot can leave ./ in front of the names, and the reader keeps it,
      // so both forms are accepted.
      auto it = std::find_if(r->begin(), r->end(), [&](const Entry& e) {
        return e.name == want.name || e.name == "./" + want.name;
      });
      ASSERT_NE(it, r->end()) << name << " lacks " << want.name;
      EXPECT_EQ(it->data, want.data) << name << " " << want.name;
      EXPECT_EQ(it->mtime, want.mtime) << name << " " << want.name;
    }
  }
}

}  // namespace
}  // namespace tor::formats::zipfile
