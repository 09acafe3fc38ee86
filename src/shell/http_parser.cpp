#include "shell/http_parser.hpp"

#include <algorithm>

namespace tor::shell {

namespace {

// A chunk-size line longer than this is no size at all (extensions included).
constexpr size_t kMaxChunkLine = 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True for an empty string too, which is why the Content-Length check tests for that separately.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape counts only with two valid digits after it; otherwise the percent sign is copied
    // as it stands, as in "100%". "%2F" gives 2 * 16 + 15 = 47, a slash. The output is not decoded
    // again, so "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Names are stored in lower case and compared exactly, so callers must ask in lower case. Unlike
// header(), this tells an absent header from an empty one.
bool HttpRequest::has(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return true;
  return false;
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

std::string HttpRequest::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    // Names are compared after decoding and the first match wins. The value starts after the first
    // equals sign, so "k=a=b" gives "a=b".
    if (percent_decode(pair.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    // For the last pair, npos + 1 would wrap to 0 and remove nothing, and the loop would not end.
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return {};
}

HttpRequestParser::Step HttpRequestParser::fail(int status, std::string text) {
  phase_ = Phase::failed;
  error_status_ = status;
  error_text_ = std::move(text);
  return Step::error;
}

void HttpRequestParser::compact() {
  // Consumed bytes go in one move per call, not one per chunk: a body of many tiny chunks would
  // otherwise move the whole buffer once for each of them.
  if (pos_ == in_.size()) {
    in_.clear();
    pos_ = 0;
  } else if (pos_ > 0 && pos_ >= in_.size() / 2) {
    // Waiting until about half the buffer is consumed keeps the bytes moved in proportion to the
    // bytes used. head_scan_ counts from pos_, so it needs no correction here.
    in_.erase(0, pos_);
    pos_ = 0;
  }
}

void HttpRequestParser::discard_input() {
  in_.clear();
  pos_ = 0;
  head_scan_ = 0;
}

// Meant to follow Step::request. keep_alive_ and http10_ keep their values until the next head is
// parsed, so the answer can still depend on them.
HttpRequest HttpRequestParser::take() {
  HttpRequest r = std::move(req_);
  req_ = HttpRequest{};
  phase_ = Phase::head;
  head_scan_ = 0;
  expects_continue_ = false;
  return r;
}

// The head is reported before its body is read, so the caller can look at current() or send a 100
// Continue first. A request without a body still takes a second call, which returns Step::request
// at once.
HttpRequestParser::Step HttpRequestParser::next() {
  Step step = Step::more;
  switch (phase_) {
    case Phase::failed: return Step::error;
    case Phase::done: return Step::request;
    case Phase::head: {
      std::string_view in(in_.data() + pos_, in_.size() - pos_);
      if (in.empty()) break;
      size_t end = in.find("\r\n\r\n", head_scan_);
      size_t skip = 4;
      // Bare line feeds end a head too, and the earlier ending counts. npos is the largest size_t,
      // so the comparison also holds when no CRLF ending was found.
      if (size_t lf = in.find("\n\n", head_scan_); lf != std::string_view::npos && lf < end)
        end = lf, skip = 2;
      if (end == std::string_view::npos) {
        // Refused only once no ending can start within the limit any more: a head that fits
        // must not depend on how its last bytes were cut into reads.
        if (in.size() > limits_.max_header_bytes + 3)
          return fail(431, "the request head is too large");
        // Neither ending can start more than three bytes back: the next search resumes there.
        head_scan_ = in.size() > 3 ? in.size() - 3 : 0;
        break;
      }
      if (end > limits_.max_header_bytes) return fail(431, "the request head is too large");
      std::string head(in.substr(0, end));
      pos_ += end + skip;
      head_scan_ = 0;
      step = parse_head(head);
      if (step == Step::head) phase_ = Phase::body;
      break;
    }
    case Phase::body:
      step = read_body();
      if (step == Step::request) phase_ = Phase::done;
      break;
  }
  if (step != Step::error) compact();
  return step;
}

HttpRequestParser::Step HttpRequestParser::parse_head(std::string_view head) {
  req_ = HttpRequest{};
  size_t eol = head.find('\n');
  std::string_view line = trim_ows(head.substr(0, eol));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return fail(400, "malformed request line");
  req_.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(400, "unsupported HTTP version");
  size_t q = target.find('?');
  req_.path = percent_decode(target.substr(0, q), false);
  if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
  if (auto h = target.find('#'); h != std::string_view::npos && h < q) req_.path.resize(h);

  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 1);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view hl = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!hl.empty() && hl.back() == '\r') hl.remove_suffix(1);
    if (hl.empty()) continue;
    size_t colon = hl.find(':');
    if (colon == std::string_view::npos || colon == 0 || hl[0] == ' ' || hl[0] == '\t')
      return fail(400, "malformed header line");
    req_.headers.emplace_back(lower(trim_ows(hl.substr(0, colon))),
                              std::string(trim_ows(hl.substr(colon + 1))));
  }

  http10_ = version == "HTTP/1.0";
  keep_alive_ = !http10_;
  std::string connection = lower(req_.header("connection"));
  if (connection.find("close") != std::string::npos) keep_alive_ = false;
  if (connection.find("keep-alive") != std::string::npos) keep_alive_ = true;

  chunked_ = false;
  content_length_ = 0;
  bool has_length = false, has_te = false, has_host = false, has_origin = false;
  for (const auto& [k, v] : req_.headers) {
    // The server decides by the Host and Origin it is given: with two of either, a check of the
    // first could pass while something else reads the second. Refuse rather than pick one.
    if (k == "host" || k == "origin") {
      bool& seen = k == "host" ? has_host : has_origin;
      if (seen) return fail(400, k == "host" ? "more than one Host header" : "more than one Origin header");
      seen = true;
    }
    if (k == "content-length") {
      if (v.empty() || v.size() > 19 || !all_digits(v)) return fail(400, "malformed Content-Length");
      size_t n = std::stoull(v);
      if (has_length && n != content_length_) return fail(400, "conflicting Content-Length headers");
      has_length = true;
      content_length_ = n;
    } else if (k == "transfer-encoding") {
      if (has_te || lower(v) != "chunked")
        return fail(501, "only the chunked transfer encoding is understood");
      has_te = true;
    }
  }
  // Both at once is how requests are smuggled past a proxy: refuse rather than pick one.
  if (has_te && has_length) return fail(400, "both Content-Length and Transfer-Encoding given");
  chunked_ = has_te;
  if (content_length_ > limits_.max_body_bytes) return fail(413, "the request body is too large");
  chunk_ = Chunk::size;
  chunk_left_ = 0;
  trailer_bytes_ = 0;
  expects_continue_ =
      (chunked_ || content_length_ > 0) && lower(req_.header("expect")) == "100-continue";
  req_.body.reserve(std::min<size_t>(content_length_, 1u << 20));
  return Step::head;
}

HttpRequestParser::Step HttpRequestParser::read_body() {
  if (!chunked_) {
    // Bytes past the declared length stay buffered for the next request. With 10 declared, 4 read
    // and 8 waiting, 6 are taken and 2 remain.
    size_t take = std::min(buffered(), content_length_ - req_.body.size());
    req_.body.append(in_, pos_, take);
    pos_ += take;
    return req_.body.size() == content_length_ ? Step::request : Step::more;
  }
  for (;;) {
    std::string_view in(in_.data() + pos_, in_.size() - pos_);
    switch (chunk_) {
      case Chunk::size: {
        size_t nl = in.find('\n');
        // Judged by the line's length whether or not its end has arrived yet, so that the same
        // line is refused or taken however the reads cut it.
        if (std::min(nl, in.size()) > kMaxChunkLine) return fail(400, "malformed chunk size");
        if (nl == std::string_view::npos) return Step::more;
        std::string_view line = in.substr(0, nl);
        if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
        line = trim_ows(line);
        // Fifteen hex digits are 60 bits, so the sum below fits a 64-bit size_t. "1A" gives 1 * 16
        // + 10 = 26.
        if (line.empty() || line.size() > 15) return fail(400, "malformed chunk size");
        size_t n = 0;
        for (char ch : line) {
          int v = hex_value(ch);
          if (v < 0) return fail(400, "malformed chunk size");
          n = n * 16 + static_cast<size_t>(v);
        }
        pos_ += nl + 1;
        // The same limit as a declared length: counted over every chunk, before any is kept.
        if (n > limits_.max_body_bytes - req_.body.size())
          return fail(413, "the request body is too large");
        chunk_left_ = n;
        chunk_ = n == 0 ? Chunk::trailer : Chunk::data;
        break;
      }
      case Chunk::data: {
        size_t take = std::min(in.size(), chunk_left_);
        req_.body.append(in.data(), take);
        pos_ += take;
        chunk_left_ -= take;
        if (chunk_left_ > 0) return Step::more;
        chunk_ = Chunk::data_end;
        break;
      }
      case Chunk::data_end: {
        // A lone CR may be the first half of a CRLF, so it waits for more instead of being
        // refused.
        if (in.empty() || (in.size() == 1 && in[0] == '\r')) return Step::more;
        if (in.starts_with("\r\n"))
          pos_ += 2;
        else if (in[0] == '\n')
          pos_ += 1;
        else
          return fail(400, "malformed chunk");
        chunk_ = Chunk::size;
        break;
      }
      case Chunk::trailer: {
        size_t nl = in.find('\n');
        if (nl == std::string_view::npos) {
          // A lone CR may still become the empty line that ends the trailer, which is never
          // counted against the limit.
          bool may_end = in.size() == 1 && in[0] == '\r';
          if (!may_end && trailer_bytes_ + in.size() > limits_.max_header_bytes)
            return fail(431, "the trailer is too large");
          return Step::more;
        }
        bool end = nl == 0 || (nl == 1 && in[0] == '\r');
        // Trailer lines are counted and dropped; they do not join req_.headers. An unfinished line
        // is measured above without being added, so no byte counts twice.
        trailer_bytes_ += nl + 1;
        pos_ += nl + 1;
        if (end) return Step::request;
        if (trailer_bytes_ > limits_.max_header_bytes) return fail(431, "the trailer is too large");
        break;
      }
    }
  }
}

}  // namespace tor::shell
