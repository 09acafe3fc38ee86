/*
 * Packs typed members into one icon file and splits such a file back into them. The writer checks
 * the types and adds up the total before it builds any output, since the total goes into the
 * header. The reader steps from length to length and fails on the first member that does not fit,
 * returning none of those already read.
 */
#include "formats/icns.hpp"

#include "formats/bytes.hpp"

namespace tor::formats {

namespace {

constexpr size_t kHeader = 8;

// Bytes from 0x80 up fail whether char is signed or not: negative values are below 0x20, the
// others above 0x7e.
bool valid_type(std::string_view t) {
  if (t.size() != 4) return false;
  for (char c : t)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace

Result<std::string> write_icns(const std::vector<IcnsMember>& members) {
  // Kept in 64 bits so that a sum past 4 GiB is noticed instead of wrapping.
  uint64_t total = kHeader;
  for (const auto& m : members) {
    if (!valid_type(m.type)) return err("icns: member type \"" + m.type + "\" is not four letters");
    total += kHeader + m.data.size();
  }
  if (total > UINT32_MAX) return err("icns: the icon is larger than 4 GiB");
  std::string out;
  out.reserve(static_cast<size_t>(total));
  out += "icns";
  bytes::put_be32(out, static_cast<uint32_t>(total));
  for (const auto& m : members) {
    out += m.type;
    bytes::put_be32(out, static_cast<uint32_t>(kHeader + m.data.size()));
    out += m.data;
  }
  return out;
}

Result<std::vector<IcnsMember>> read_icns(std::string_view b) {
  if (b.size() < kHeader || b.substr(0, 4) != "icns") return err("icns: not an icon file");
  if (bytes::be32(b, 4) != b.size())
    return err("icns: the length field says " + std::to_string(bytes::be32(b, 4)) +
               " bytes, the file has " + std::to_string(b.size()));
  std::vector<IcnsMember> out;
  for (size_t at = kHeader; at < b.size();) {
    if (b.size() - at < kHeader)
      return err("icns: a member header is cut off at byte " + std::to_string(at));
    const uint32_t length = bytes::be32(b, at + 4);
    // A length of 8 is a member without data. Anything less is refused; a 0 would keep the loop
    // from moving on.
    if (length < kHeader || length > b.size() - at)
      return err("icns: member " + std::to_string(out.size()) + " has a bad length (" +
                 std::to_string(length) + ")");
    out.push_back(
        {std::string(b.substr(at, 4)), std::string(b.substr(at + kHeader, length - kHeader))});
    at += length;
  }
  return out;
}

}  // namespace tor::formats
