// The browser shell's request parser. The first bytes pick small limits and the sizes of the
// pieces the input arrives in; the parser must read the same requests (and refuse with the same
// status) however the bytes are cut. A second mode sends one payload as a Content-Length body and
// as a chunked body: both must give the payload (or both refuse it as too large), and a request
// pipelined behind either must come out whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_parser.hpp"

using tor::shell::HttpParseLimits;
using tor::shell::HttpRequest;
using tor::shell::HttpRequestParser;
using Step = HttpRequestParser::Step;

namespace {

constexpr size_t kHeaderLimits[8] = {0, 1, 8, 32, 64, 128, 512, 4096};
constexpr size_t kBodyLimits[16] = {0,   1,    2,    3,     5,     8,  16, 31, 64, 100, 255,
                                    256, 1000, 4096, 65536, std::numeric_limits<size_t>::max()};

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                      \
    }                                                                    \
  } while (0)

struct Reader {
  explicit Reader(std::string_view d) : data(d) {}
  std::string_view data;
  uint8_t byte() {
    if (data.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(data[0]);
    data.remove_prefix(1);
    return b;
  }
};

// Everything the server acts on, in order: heads, whole requests and the refusal.
struct Outcome {
  std::string transcript;
  std::vector<HttpRequest> requests;
  int error = 0;
  bool operator==(const Outcome& o) const { return transcript == o.transcript; }
};

std::string describe(const HttpRequest& r) {
  std::string s = "R[" + r.method + "|" + r.path + "|" + r.query + "|";
  for (const auto& [k, v] : r.headers) s += k + ":" + v + ";";
  s += "|" + std::to_string(r.body.size()) + ":" + r.body + "]";
  return s;
}

// Runs the input through one parser, fed in pieces of the given sizes (cycled; none: all at once).
Outcome run(std::string_view input, const HttpParseLimits& limits, const std::vector<size_t>& pieces) {
  HttpRequestParser p(limits);
  Outcome out;
  size_t fed = 0, piece = 0;
  auto drain = [&]() -> bool {
    for (;;) {
      Step s = p.next();
      CHECK(p.buffered() <= fed);
      switch (s) {
        case Step::more: return true;
        case Step::head: {
          out.transcript += "H";
          if (p.expects_continue()) out.transcript += "C";
          out.transcript += p.keep_alive() ? "k" : "c";
          size_t head_bytes = 0;
          for (const auto& [k, v] : p.current().headers) head_bytes += k.size() + v.size();
          CHECK(head_bytes <= limits.max_header_bytes);
          break;
        }
        case Step::request: {
          CHECK(p.next() == Step::request);  // stays ready until taken
          HttpRequest r = p.take();
          CHECK(r.body.size() <= limits.max_body_bytes);
          if (r.has("content-length")) CHECK(r.body.size() == std::stoull(r.header("content-length")));
          out.transcript += describe(r);
          out.requests.push_back(std::move(r));
          break;
        }
        case Step::error:
          CHECK(p.error_status() >= 400 && p.error_status() < 600);
          CHECK(!p.error_text().empty());
          CHECK(p.next() == Step::error);  // a refusal is final
          out.error = p.error_status();
          out.transcript += "E" + std::to_string(out.error) + p.error_text();
          return false;
      }
    }
  };
  while (fed < input.size()) {
    size_t n = pieces.empty() ? input.size() : pieces[piece++ % pieces.size()];
    n = std::min(n, input.size() - fed);
    p.feed(input.substr(fed, n));
    fed += n;
    if (!drain()) return out;
  }
  if (input.empty()) drain();
  return out;
}

std::string hex(size_t n, bool upper, int zeros) {
  char buf[32];
  std::snprintf(buf, sizeof buf, upper ? "%zX" : "%zx", n);
  return std::string(static_cast<size_t>(zeros), '0') + buf;
}

void raw(Reader in, const HttpParseLimits& limits, const std::vector<size_t>& pieces) {
  Outcome whole = run(in.data, limits, {});
  Outcome cut = run(in.data, limits, pieces);
  if (!(whole == cut)) {
    std::fprintf(stderr, "whole: %s\ncut:   %s\n", whole.transcript.c_str(), cut.transcript.c_str());
    std::abort();
  }
}

void same_body(Reader in, HttpParseLimits limits, const std::vector<size_t>& pieces) {
  // Heads of these requests are small; the limit under test is the body's.
  limits.max_header_bytes = 4096;
  uint8_t style = in.byte();
  bool lf_only = style & 1, extensions = style & 2, trailer = style & 4, expect = style & 8;
  bool upper = style & 16;
  int zeros = (style >> 5) & 3;
  std::vector<size_t> sizes;
  for (int n = in.byte() & 7; n > 0; --n) sizes.push_back(in.byte() + 1u);
  if (sizes.empty()) sizes.push_back(std::numeric_limits<size_t>::max());
  std::string payload(in.data);
  const char* eol = lf_only ? "\n" : "\r\n";
  std::string next_request = "GET /next?after=body HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string common = std::string("POST /invoke/x HTTP/1.1") + eol + "Host: x" + eol +
                       (expect ? std::string("Expect: 100-continue") + eol : "");

  std::string by_length = common + "Content-Length: " + std::to_string(payload.size()) + eol + eol +
                          payload + next_request;
  std::string by_chunks = common + "Transfer-Encoding: chunked" + eol + eol;
  for (size_t at = 0, i = 0; at < payload.size(); ++i) {
    size_t n = std::min(sizes[i % sizes.size()], payload.size() - at);
    by_chunks += hex(n, upper, zeros) + (extensions ? ";name=\"v\"" : "") + eol;
    by_chunks += payload.substr(at, n) + eol;
    at += n;
  }
  by_chunks += std::string("0") + eol + (trailer ? std::string("X-Sum: 1") + eol : "") + eol;
  by_chunks += next_request;

  Outcome a = run(by_length, limits, pieces);
  Outcome b = run(by_chunks, limits, pieces);
  if (payload.size() > limits.max_body_bytes) {
    CHECK(a.error == 413);
    CHECK(b.error == 413);
    return;
  }
  CHECK(a.error == 0 && b.error == 0);
  CHECK(a.requests.size() == 2 && b.requests.size() == 2);
  CHECK(a.requests[0].body == payload);
  CHECK(b.requests[0].body == payload);
  CHECK(a.requests[0].method == "POST" && b.requests[0].path == "/invoke/x");
  for (const Outcome* o : {&a, &b}) {
    const HttpRequest& r = o->requests[1];
    CHECK(r.method == "GET" && r.path == "/next" && r.param("after") == "body" && r.body.empty());
  }
  // 100 Continue is only asked for when there is a body to wait for.
  CHECK((a.transcript.rfind("HC", 0) == 0) == (expect && !payload.empty()));
  CHECK((b.transcript.rfind("HC", 0) == 0) == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(std::string_view(reinterpret_cast<const char*>(data), size));
  uint8_t mode = in.byte();
  HttpParseLimits limits{.max_header_bytes = kHeaderLimits[(mode >> 1) & 7],
                         .max_body_bytes = kBodyLimits[mode >> 4]};
  std::vector<size_t> pieces;
  for (int n = in.byte() & 15; n > 0; --n) pieces.push_back(in.byte() + 1u);
  if (mode & 1)
    same_body(in, limits, pieces);
  else
    raw(in, limits, pieces);
  return 0;
}
