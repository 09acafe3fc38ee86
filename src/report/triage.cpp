#include "report/triage.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "common/numbers.hpp"
#include "common/text.hpp"

namespace tor::report {

namespace {

enum Output : uint8_t { kError = 1, kWarning = 2, kFps = 4 };

constexpr std::string_view kFpsMarker = "[RSX FPS] display=";
// Distinct problems followed at most (about 200 bytes each), so triage memory stays bounded.
constexpr size_t kMaxTitles = 20000;

// One automaton (Aho-Corasick, with ASCII letters folded) finds every keyword and the frame-rate
// marker in a single walk over a line. States with an output are numbered last, so the hot loop
// needs one table load and one comparison per byte.
class Matcher {
 public:
  Matcher() {
    struct Node {
      std::array<int, 256> next;
      int fail = 0;
      uint8_t out = 0;
    };
    std::vector<Node> nodes(1);
    nodes[0].next.fill(-1);
    auto add = [&](std::string_view word, uint8_t out) {
      int s = 0;
      for (char ch : word) {
        auto c = static_cast<uint8_t>(ch);
        if (nodes[s].next[c] < 0) {
          nodes[s].next[c] = static_cast<int>(nodes.size());
          nodes.push_back({});
          nodes.back().next.fill(-1);
        }
        s = nodes[s].next[c];
      }
      nodes[s].out |= out;
    };
    for (auto w : {"error", "fail", "fatal", "abort", "panic", "exception", "crash", "assert"})
      add(w, kError);
    for (auto w : {"warn", "stub", "unimplemented", "missing", "unresolved", "not found"})
      add(w, kWarning);
    add("[rsx fps] display=", kFps);

    // Breadth first: failure links and the complete transition table.
    std::deque<int> queue;
    for (int c = 0; c < 256; ++c) {
      int t = nodes[0].next[c];
      if (t < 0) {
        nodes[0].next[c] = 0;
      } else {
        nodes[t].fail = 0;
        queue.push_back(t);
      }
    }
    std::vector<int> order = {0};
    while (!queue.empty()) {
      int s = queue.front();
      queue.pop_front();
      order.push_back(s);
      nodes[s].out |= nodes[nodes[s].fail].out;
      for (int c = 0; c < 256; ++c) {
        int t = nodes[s].next[c];
        if (t < 0) {
          nodes[s].next[c] = nodes[nodes[s].fail].next[c];
        } else {
          nodes[t].fail = nodes[nodes[s].fail].next[c];
          queue.push_back(t);
        }
      }
    }
    // Bytes that appear in no pattern all behave alike: one class. With letters folded, a
    // handful of classes remain, and the table (states x classes) stays in the first-level cache.
    class_.fill(0);
    int classes = 1;
    std::array<int, 256> class_of_folded;
    class_of_folded.fill(0);
    for (auto w :
         {"error", "fail", "fatal", "abort", "panic", "exception", "crash", "assert", "warn",
          "stub", "unimplemented", "missing", "unresolved", "not found", "[rsx fps] display="})
      for (const char* c = w; *c; ++c) {
        auto b = static_cast<uint8_t>(*c);
        if (!class_of_folded[b]) class_of_folded[b] = classes++;
      }
    for (int c = 0; c < 256; ++c) {
      int folded = (c >= 'A' && c <= 'Z') ? c + 32 : c;
      class_[c] = static_cast<uint8_t>(class_of_folded[folded]);
    }
    std::array<int, 256> sample_byte;  // one byte of each class, to read the full table with
    sample_byte.fill(0);
    sample_byte[0] = 0x01;
    for (int c = 255; c >= 0; --c) sample_byte[class_of_folded[c]] = c;
    sample_byte[0] = 0x01;

    // Renumber: states without output first (the start state stays 0).
    std::vector<int> id(nodes.size());
    int n = 0;
    for (int s : order)
      if (!nodes[s].out) id[s] = n++;
    first_output_ = static_cast<uint16_t>(n);
    for (int s : order)
      if (nodes[s].out) id[s] = n++;
    table_.assign(nodes.size() * kClasses, 0);
    out_.assign(nodes.size(), 0);
    for (size_t s = 0; s < nodes.size(); ++s) {
      out_[id[s]] = nodes[s].out;
      for (int k = 0; k < classes; ++k)
        table_[id[s] * kClasses + k] = static_cast<uint16_t>(id[nodes[s].next[sample_byte[k]]]);
    }
  }

  struct Found {
    uint8_t kinds = 0;
    size_t fps_end = std::string_view::npos;  // just after the first exact frame-rate marker
  };

  // Positions (the last byte of a match) of every keyword or marker match in the runs
  // [from[k], from[k+1]) of the text; each run begins at a line start. Lines end every match, so
  // the runs may walk side by side.
  void mark(const char* text, const size_t* from, int runs, std::vector<size_t>& hits) const {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const uint16_t* t = table_.data();
    const uint8_t* cls = class_.data();
    const uint16_t limit = first_output_;
    size_t common = SIZE_MAX;
    for (int k = 0; k < runs; ++k) common = std::min(common, from[k + 1] - from[k]);
    std::vector<std::vector<size_t>> found(static_cast<size_t>(runs));
    if (runs == 4) {
      uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      const uint8_t *p0 = p + from[0], *p1 = p + from[1], *p2 = p + from[2], *p3 = p + from[3];
      for (size_t i = 0; i < common; ++i) {
        s0 = t[s0 * kClasses + cls[p0[i]]];
        s1 = t[s1 * kClasses + cls[p1[i]]];
        s2 = t[s2 * kClasses + cls[p2[i]]];
        s3 = t[s3 * kClasses + cls[p3[i]]];
        if ((s0 >= limit) | (s1 >= limit) | (s2 >= limit) | (s3 >= limit)) [[unlikely]] {
          if (s0 >= limit) found[0].push_back(from[0] + i);
          if (s1 >= limit) found[1].push_back(from[1] + i);
          if (s2 >= limit) found[2].push_back(from[2] + i);
          if (s3 >= limit) found[3].push_back(from[3] + i);
        }
      }
      // Each run goes on alone from where the common part ended.
      uint32_t states[4] = {s0, s1, s2, s3};
      for (int k = 0; k < 4; ++k) {
        uint32_t s = states[k];
        for (size_t i = from[k] + common; i < from[k + 1]; ++i) {
          s = t[s * kClasses + cls[p[i]]];
          if (s >= limit) [[unlikely]]
            found[static_cast<size_t>(k)].push_back(i);
        }
      }
    } else {
      for (int k = 0; k < runs; ++k) {
        uint32_t s = 0;
        for (size_t i = from[k]; i < from[k + 1]; ++i) {
          s = t[s * kClasses + cls[p[i]]];
          if (s >= limit) [[unlikely]]
            found[static_cast<size_t>(k)].push_back(i);
        }
      }
    }
    for (auto& f : found) hits.insert(hits.end(), f.begin(), f.end());
  }

  Found scan(std::string_view line) const {
    Found f;
    const auto* p = reinterpret_cast<const uint8_t*>(line.data());
    const uint16_t* t = table_.data();
    const uint8_t* cls = class_.data();
    const uint16_t limit = first_output_;
    uint32_t s = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      s = t[s * kClasses + cls[p[i]]];
      if (s >= limit) [[unlikely]] {
        uint8_t o = out_[s];
        if (o & kFps) {
          // The marker is matched with its letter case.
          size_t end = i + 1;
          if (f.fps_end == std::string_view::npos &&
              line.substr(end - kFpsMarker.size(), kFpsMarker.size()) == kFpsMarker)
            f.fps_end = end;
          o &= static_cast<uint8_t>(~kFps);
        }
        f.kinds |= o;
      }
    }
    return f;
  }

 private:
  static constexpr int kClasses = 32;
  std::array<uint8_t, 256> class_;
  std::vector<uint16_t> table_;
  std::vector<uint8_t> out_;
  uint16_t first_output_ = 0;
};

const Matcher& matcher() {
  static const Matcher m;
  return m;
}

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
bool hex_digit(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "[  12.34] rest" gives "rest": the session stamp in front of every line is not part of it.
std::string_view without_stamp(std::string_view line) {
  if (line.empty() || line[0] != '[') return line;
  size_t i = 1;
  while (i < line.size() && ascii_space(line[i])) ++i;
  size_t digits_from = i;
  while (i < line.size() && (digit(line[i]) || line[i] == '.')) ++i;
  if (i == digits_from || i + 1 >= line.size() || line[i] != ']' || line[i + 1] != ' ') return line;
  return line.substr(i + 2);
}

// The first word after the marker as a frame rate.
std::optional<double> fps_sample(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && (ascii_space(rest[i]) || rest[i] == '\n')) ++i;
  size_t j = i;
  while (j < rest.size() && !ascii_space(rest[j]) && rest[j] != '\n') ++j;
  std::string_view word = rest.substr(i, j - i);
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty() || word[0] == '-' || word[0] == '+') return std::nullopt;
  std::optional<double> v = read_double(word);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

void escape_cell(std::string& out, std::string_view title) {
  for (char c : title) {
    if (c == '|')
      out += "\\|";
    else if (c == '`')
      out += '\'';
    else
      out += c;
  }
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

std::string normalise(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool number_hash = false;  // the last thing written was a "#" standing for a number
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      out += '#';
      i += 2;
      while (i < s.size() && hex_digit(s[i])) ++i;
      number_hash = true;
    } else if (digit(c)) {
      if (!number_hash) out += '#';
      number_hash = true;
      ++i;
    } else {
      out += c;
      number_hash = false;
      ++i;
    }
  }
  return first_chars(trim(out), kTitleChars);
}

struct TriageScan::State {
  Triage t;
  std::vector<Issue> issues;
  std::unordered_map<std::string, size_t> by_title;
  // The frame rate as running figures over the usable samples (above 0.5 fps), added in log
  // order: a log of any length costs the same.
  double fps_sum = 0, fps_min = 0;
  uint64_t fps_count = 0;
  uint64_t lines = 0;  // lines before the current piece
  std::vector<size_t> hits;

  void line(std::string_view line, uint64_t number) {
    line = without_stamp(line);
    if (line.empty()) return;
    auto found = matcher().scan(line);
    if (found.fps_end != std::string_view::npos) {
      if (auto v = fps_sample(line.substr(found.fps_end)); v && *v > 0.5) {
        fps_min = fps_count == 0 ? *v : std::min(fps_min, *v);
        fps_sum += *v;
        ++fps_count;
      }
      return;
    }
    bool error = found.kinds & kError;
    if (!error && !(found.kinds & kWarning)) return;
    (error ? t.errors : t.warnings) += 1;
    std::string title = valid_utf8(line) ? normalise(line) : normalise(lossy_utf8(line));
    auto it = by_title.find(title);
    if (it == by_title.end()) {
      // A log of endless distinct problems keeps the first kMaxTitles of them; every line still
      // counts as an error or a warning.
      if (issues.size() >= kMaxTitles) return;
      it = by_title.emplace(std::move(title), issues.size()).first;
      issues.push_back({error ? "error" : "warning", it->first, 0, number});
    }
    ++issues[it->second].count;
  }
};

TriageScan::TriageScan() : s_(std::make_unique<State>()) {}
TriageScan::~TriageScan() = default;

void TriageScan::feed(std::string_view text) {
  // Most lines hold nothing of interest. A first walk with four independent runs of the automaton
  // (the table lookups of one do not wait for another's) only notes where something matched; the
  // lines around those places are then examined one by one.
  const char* base = text.data();
  const size_t n = text.size();
  constexpr int kRuns = 4;
  size_t from[kRuns + 1];
  from[0] = 0;
  for (int k = 1; k < kRuns; ++k) {
    size_t want = std::max(from[k - 1], n * static_cast<size_t>(k) / kRuns);
    const void* nl = want < n ? std::memchr(base + want, '\n', n - want) : nullptr;
    from[k] = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) + 1 : n;
  }
  from[kRuns] = n;
  auto& hits = s_->hits;
  hits.clear();
  matcher().mark(base, from, kRuns, hits);

  // Line numbers come from counting line feeds up to each examined line.
  uint64_t number = s_->lines;
  size_t counted = 0, done = 0;
  for (size_t at : hits) {
    if (at < done) continue;  // that line was examined already
    size_t begin = at;        // lines before `done` are behind us: the start is not before it
    while (begin > done && base[begin - 1] != '\n') --begin;
    number += static_cast<uint64_t>(std::count(base + counted, base + begin, '\n'));
    counted = begin;
    const void* nl = std::memchr(base + at, '\n', n - at);
    size_t stop = nl ? static_cast<size_t>(static_cast<const char*>(nl) - base) : n;
    std::string_view line(base + begin, stop - begin);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    s_->line(line, number + 1);
    done = stop + 1;
  }
  number += static_cast<uint64_t>(std::count(base + counted, base + n, '\n'));
  if (n > 0 && base[n - 1] != '\n') ++number;  // a last line without a line feed
  s_->lines = number;
}

Triage TriageScan::finish() {
  Triage t = std::move(s_->t);
  t.lines = s_->lines;
  if (const uint64_t n = s_->fps_count; n > 0) {
    t.fps_avg = s_->fps_sum / static_cast<double>(n);
    t.fps_min = s_->fps_min;
    t.fps_samples = n;
  }

  auto& issues = s_->issues;
  auto order = [](const Issue& a, const Issue& b) {
    bool ae = a.severity == "error", be = b.severity == "error";
    if (ae != be) return ae;
    if (a.count != b.count) return a.count > b.count;
    return a.first_line < b.first_line;
  };
  size_t keep = std::min(issues.size(), kTopIssues);
  std::partial_sort(issues.begin(), issues.begin() + static_cast<ptrdiff_t>(keep), issues.end(),
                    order);
  issues.resize(keep);
  t.top = std::move(issues);
  s_ = std::make_unique<State>();
  return t;
}

Triage analyse(std::string_view log) {
  TriageScan scan;
  scan.feed(log);
  return scan.finish();
}

std::string triage_markdown(std::string_view id, const Triage& t) {
  std::string out = "# Session " + std::string(id) + "\n\n";
  out += "- log lines: " + std::to_string(t.lines) + "\n";
  out += "- error lines: " + std::to_string(t.errors) + "\n";
  out += "- warning lines: " + std::to_string(t.warnings) + "\n";
  if (t.fps_avg && t.fps_min)
    out += "- frame rate: " + one_decimal(*t.fps_avg) + " fps on average, " +
           one_decimal(*t.fps_min) + " at the lowest (" + std::to_string(t.fps_samples) +
           " samples)\n";
  out += "\n| severity | count | first line | message |\n|---|---|---|---|\n";
  for (const auto& i : t.top) {
    out += "| " + i.severity + " | " + std::to_string(i.count) + " | " +
           std::to_string(i.first_line) + " | `";
    escape_cell(out, i.title);
    out += "` |\n";
  }
  return out;
}

json triage_json(const Triage& t) {
  json top = json::array();
  for (const auto& i : t.top)
    top.push_back(json{{"severity", i.severity},
                       {"title", i.title},
                       {"count", i.count},
                       {"firstLine", i.first_line}});
  return json{{"errors", t.errors},
              {"warnings", t.warnings},
              {"lines", t.lines},
              {"fpsAvg", or_null(t.fps_avg)},
              {"fpsMin", or_null(t.fps_min)},
              {"stale", t.stale},
              {"md", t.md},
              {"top", top}};
}

std::optional<Triage> parse_triage(std::string_view text) {
  auto j = parse_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  auto count = [&](const json& o, const char* key, uint64_t& into) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return false;
    into = it->get<uint64_t>();
    return true;
  };
  auto number = [&](const char* key, std::optional<double>& into) {
    auto it = j->find(key);
    if (it == j->end()) return false;
    if (it->is_null()) return true;
    if (!it->is_number()) return false;
    into = it->get<double>();
    return true;
  };
  auto text_of = [](const json& o, const char* key, std::string& into) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  Triage t;
  auto stale = j->find("stale");
  auto top = j->find("top");
  if (!count(*j, "errors", t.errors) || !count(*j, "warnings", t.warnings) ||
      !count(*j, "lines", t.lines) || !number("fpsAvg", t.fps_avg) ||
      !number("fpsMin", t.fps_min) || stale == j->end() || !stale->is_boolean() ||
      !text_of(*j, "md", t.md) || top == j->end() || !top->is_array())
    return std::nullopt;
  t.stale = stale->get<bool>();
  for (const auto& e : *top) {
    if (!e.is_object()) return std::nullopt;
    Issue i;
    if (!text_of(e, "severity", i.severity) || !text_of(e, "title", i.title) ||
        !count(e, "count", i.count) || !count(e, "firstLine", i.first_line))
      return std::nullopt;
    t.top.push_back(std::move(i));
  }
  return t;
}

}  // namespace tor::report
