/*
 * Reads binary key-value data into a tree of typed items and writes such a tree back. parse runs
 * one Reader over the bytes: its list method takes a type byte, a key and a payload in turn, calls
 * itself for nested lists, and shares one position with the helpers. A failing helper records its
 * message and returns false, which list passes up until parse returns the error. write_list emits
 * the same layout from the tree.
 */
#include "formats/vdf.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace tor::formats::vdf {

namespace {

// Folds only A to Z, so the result does not depend on the locale and UTF-8 bytes have to match
// exactly.
bool key_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Payload size of the types kept as raw bytes; 0 marks a type the reader does not know.
size_t other_width(uint8_t type) {
  switch (type) {
    case 0x03: case 0x04: case 0x06: return 4;
    case 0x07: case 0x0A: return 8;
    default: return 0;
  }
}

// Holds only a view, so the input has to outlive the Reader. Items copy their bytes, so the
// finished tree does not depend on the input.
class Reader {
 public:
  explicit Reader(std::string_view data) : d_(data) {}

  // On failure `error_` holds the message and the result is meaningless.
  bool list(List& out, int depth) {
    // The top level is depth 0, so 64 nested lists pass and the 65th fails. This bounds the
    // recursion.
    if (depth > kMaxDepth) return fail("nested too deep");
    for (;;) {
      // Only the top level may end without a marker. Recording None makes write_list leave it out
      // again.
      if (depth == 0 && pos_ == d_.size()) {
        out.end = End::None;
        return true;
      }
      if (pos_ >= d_.size()) return fail("unexpected end");
      const uint8_t type = static_cast<uint8_t>(d_[pos_++]);
      // End markers carry no key, so they are handled before one is read.
      if (type == 0x08 || type == 0x0B) {
        out.end = static_cast<End>(type);
        return true;
      }
      Item item;
      if (!cstr(item.key)) return false;
      switch (type) {
        case 0x00: {
          List child;
          if (!list(child, depth + 1)) return false;
          item.value = std::move(child);
          break;
        }
        case 0x01: {
          Str s;
          if (!cstr(s.bytes)) return false;
          item.value = std::move(s);
          break;
        }
        case 0x02: {
          std::string_view raw;
          if (!take(4, raw)) return false;
          uint32_t v = 0;
          // The low byte comes first. The inner cast keeps bytes from 0x80 up from being
          // sign-extended over the others.
          for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(raw[i])) << (8 * i);
          item.value = Int{static_cast<int32_t>(v)};
          break;
        }
        case 0x05: {
          WStr w;
          if (!wstr(w.bytes)) return false;
          item.value = std::move(w);
          break;
        }
        default: {
          const size_t width = other_width(type);
          // Without a width the start of the next item cannot be found, so the whole parse fails.
          if (width == 0) {
            char what[32];
            std::snprintf(what, sizeof what, "unknown type 0x%02x", type);
            return fail(what);
          }
          std::string_view raw;
          if (!take(width, raw)) return false;
          item.value = Other{type, std::string(raw)};
        }
      }
      out.items.push_back(std::move(item));
    }
  }

  size_t pos() const { return pos_; }
  const std::string& error() const { return error_; }

 private:
  // The helpers call this before moving pos_, so the message gives the start of the value they
  // could not read.
  bool fail(std::string_view what) {
    error_ = "binary VDF: " + std::string(what) + " at byte " + std::to_string(pos_);
    return false;
  }

  bool cstr(std::string& out) {
    const size_t nul = d_.find('\0', pos_);
    if (nul == std::string_view::npos) return fail("unterminated string");
    out.assign(d_.substr(pos_, nul - pos_));
    pos_ = nul + 1;
    return true;
  }

  bool wstr(std::string& out) {
    size_t at = pos_;
    for (;;) {
      // `at` grows only after two bytes were seen to be left, so the subtraction cannot wrap.
      // Stepping by two means 61 00 00 62 holds no terminator.
      if (d_.size() - at < 2) return fail("unexpected end");
      if (d_[at] == '\0' && d_[at + 1] == '\0') break;
      at += 2;
    }
    out.assign(d_.substr(pos_, at - pos_));
    pos_ = at + 2;
    return true;
  }

  bool take(size_t n, std::string_view& out) {
    if (d_.size() - pos_ < n) return fail("unexpected end");
    out = d_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  std::string_view d_;
  size_t pos_ = 0;
  std::string error_;
};

void put_cstr(std::string& out, std::string_view s) {
  // Without a NUL, find returns npos and substr takes the whole string.
  out += s.substr(0, s.find('\0'));
  out += '\0';
}

}  // namespace

const Item* List::find(std::string_view key) const {
  for (const auto& item : items)
    if (key_equal(item.key, key)) return &item;
  return nullptr;
}

Item* List::find(std::string_view key) {
  return const_cast<Item*>(static_cast<const List*>(this)->find(key));
}

std::optional<std::string> List::get_str(std::string_view key) const {
  const Item* item = find(key);
  if (!item) return std::nullopt;
  if (const Str* s = std::get_if<Str>(&item->value)) return lossy_utf8(s->bytes);
  return std::nullopt;
}

void List::set(std::string_view key, Value value) {
  // The existing key keeps its spelling, and later duplicates stay untouched.
  if (Item* item = find(key)) {
    item->value = std::move(value);
    return;
  }
  items.push_back(Item{std::string(key), std::move(value)});
}

Result<List> parse(std::string_view bytes) {
  Reader reader(bytes);
  List top;
  if (!reader.list(top, 0)) return err(reader.error());
  // Reached when a marker closed the top list early: 08 08 stops at byte 1.
  if (reader.pos() != bytes.size()) {
    return err("binary VDF: data after the end at byte " + std::to_string(reader.pos()));
  }
  return top;
}

void write_list(std::string& out, const List& list) {
  for (const Item& item : list.items) {
    const Value& v = item.value;
    uint8_t type = 0;
    if (std::holds_alternative<List>(v)) type = 0x00;
    else if (std::holds_alternative<Str>(v)) type = 0x01;
    else if (std::holds_alternative<Int>(v)) type = 0x02;
    else if (std::holds_alternative<WStr>(v)) type = 0x05;
    else type = std::get<Other>(v).type;
    out += static_cast<char>(type);
    put_cstr(out, item.key);
    if (const List* l = std::get_if<List>(&v)) {
      write_list(out, *l);
    } else if (const Str* s = std::get_if<Str>(&v)) {
      put_cstr(out, s->bytes);
    } else if (const Int* n = std::get_if<Int>(&v)) {
      const uint32_t u = static_cast<uint32_t>(n->value);
      for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
    } else if (const WStr* w = std::get_if<WStr>(&v)) {
      // Rounds down, so an odd last byte is dropped.
      size_t units = w->bytes.size() / 2;
      for (size_t i = 0; i < units; ++i) {
        if (w->bytes[2 * i] == '\0' && w->bytes[2 * i + 1] == '\0') break;
        out += w->bytes[2 * i];
        out += w->bytes[2 * i + 1];
      }
      out.append(2, '\0');
    } else {
      // The payload length has to equal other_width(type), because a reader skips to the next item
      // by that width.
      out += std::get<Other>(v).bytes;
    }
  }
  if (list.end != End::None) out += static_cast<char>(list.end);
}

}  // namespace tor::formats::vdf
