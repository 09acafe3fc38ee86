/*
 * Feeds hand-written HTTP requests to the parser and checks the steps it returns, with no socket
 * involved. A helper folds a run into one short string, so a table of requests can be replayed at
 * several read sizes against a single expected text. The other tests call next() by hand: one
 * compares a payload sent with a declared length and in chunks, the other looks at the parser
 * between head and body.
 */
#include "shell/http_parser.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tor::shell {
namespace {

using Step = HttpRequestParser::Step;

// What the server would see: each head, each whole request, the refusal.
std::string outcome(std::string_view bytes, HttpParseLimits limits, size_t piece) {
  HttpRequestParser p(limits);
  std::string out;
  // piece must not be zero, or the loop would never advance.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    p.feed(bytes.substr(at, piece));
    for (Step s = p.next(); s != Step::more; s = p.next()) {
      // A failed parser answers error again on later calls, so this return is what ends the loop.
      if (s == Step::error) return out + "E" + std::to_string(p.error_status());
      if (s == Step::head) {
        out += "H";
        continue;
      }
      // Until take() resets the parser, next() keeps answering request. Taking it also lets a
      // pipelined request already buffered be read in this same loop.
      HttpRequest r = p.take();
      out += "R" + r.method + " " + r.path + " [" + r.body + "]";
    }
  }
  return out;
}

// The caller supplies the closing zero-size chunk and the empty line after it; without them the
// request stays incomplete.
std::string chunked_post(std::string_view chunks) {
  return "POST /invoke/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(chunks);
}

TEST(HttpRequestParser, TheSameBytesGiveTheSameRequestsHoweverTheReadsCutThem) {
  const std::string head15 = "GET /a HTTP/1.1\n\n";  // 15 bytes before the closing line end
  struct Case {
    const char* what;
    std::string bytes;
    HttpParseLimits limits;
    // Shows where a refusal falls: a declared length of 6 over a limit of 5 fails with the head,
    // giving E413, while chunks of 3 and 3 fail after it, giving HE413.
    std::string expected;
  } cases[] = {
      {"two pipelined requests, one with a body",
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /q%20r HTTP/1.0\n\n", {},
       "HRPOST /p [abc]HRGET /q r []"},
      {"a head that fits the limit exactly", head15, {.max_header_bytes = 15}, "HRGET /a []"},
      {"a head that ends with CR LF CR LF right at the limit", "GET /a HTTP/1.1\r\n\r\n",
       {.max_header_bytes = 15}, "HRGET /a []"},
      {"a head one byte over the limit", head15, {.max_header_bytes = 14}, "E431"},
      {"a head that never ends", std::string(100, 'a'), {.max_header_bytes = 64}, "E431"},
      {"a chunk extension longer than a size line may be",
       chunked_post("5;" + std::string(2000, 'x') + "\r\nhello\r\n0\r\n\r\n"), {}, "HE400"},
      {"a chunk extension that fits",
       chunked_post("5;" + std::string(1000, 'x') + "\r\nhello\r\n0\r\n\r\n"), {},
       "HRPOST /invoke/x [hello]"},
      {"a trailer that fills the head limit, then the empty line",
       chunked_post("0\r\nX: " + std::string(59, 'a') + "\r\n\r\n"), {.max_header_bytes = 64},
       "HRPOST /invoke/x []"},
      {"a trailer one byte over", chunked_post("0\r\nX: " + std::string(60, 'a') + "\r\n\r\n"),
       {.max_header_bytes = 64}, "HE431"},
      {"chunks past the body limit", chunked_post("3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n"),
       {.max_body_bytes = 5}, "HE413"},
      {"a declared length past the body limit",
       "POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdef", {.max_body_bytes = 5}, "E413"},
      {"a Content-Length with a sign", "POST / HTTP/1.1\r\nContent-Length: +6\r\n\r\n", {}, "E400"},
      {"a Content-Length with a byte above 0x7f", "POST / HTTP/1.1\r\nContent-Length: \xb9\r\n\r\n", {},
       "E400"},
      {"chunk data not followed by its line end", chunked_post("1\r\nab\r\n0\r\n\r\n"), {}, "HE400"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a:1\r\nHOST: b:2\r\n\r\n", {}, "E400"},
      {"two Host headers of one value", "GET / HTTP/1.1\r\nHost: a:1\r\nhost: a:1\r\n\r\n", {}, "E400"},
      {"two Origin headers", "GET / HTTP/1.1\r\nOrigin: http://a\r\nOrigin: http://b\r\n\r\n", {},
       "E400"},
      {"one Host and one Origin", "GET / HTTP/1.1\r\nHost: a:1\r\nOrigin: http://a:1\r\n\r\n", {},
       "HRGET / []"},
  };
  for (const auto& c : cases) {
    // One byte at a time splits every CR LF pair and chunk size; the last entry delivers
    // everything in one read.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, c.bytes.size()})
      EXPECT_EQ(outcome(c.bytes, c.limits, piece), c.expected) << c.what << ", read " << piece << " at a time";
  }
}

TEST(HttpRequestParser, ChunkedAndDeclaredBodiesOfOnePayloadAreTheSame) {
  std::string payload;
  // 7 is odd, so the values run through all 256 bytes, CR and LF included: chunk data must be
  // taken by count, not by line.
  for (int i = 0; i < 3000; ++i) payload += static_cast<char>(i * 7);
  std::string by_length = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(payload.size()) +
                          "\r\n\r\n" + payload;
  // Sizes in both cases of hex, with leading zeros and extensions, bare LF line ends and a trailer.
  std::string chunks;
  size_t at = 0;
  for (size_t n : {1, 15, 16, 255, 256, 1000}) {
    char size[32];
    // Gives 1, F and FF for the odd sizes, and 0010;a=b for 16.
    std::snprintf(size, sizeof size, n % 2 ? "%zX" : "00%zx;a=b", n);
    chunks += std::string(size) + (n % 3 ? "\r\n" : "\n") + payload.substr(at, n) + "\r\n";
    at += n;
  }
  char rest[32];
  // The loop used 1543 bytes, so the last chunk holds 1457, written as 5b1.
  std::snprintf(rest, sizeof rest, "%zx\n", payload.size() - at);
  chunks += rest + payload.substr(at) + "\n0\r\nX-T: 1\r\n\r\n";
  for (const std::string& req : {by_length, chunked_post(chunks)}) {
    HttpRequestParser p;
    p.feed(req);
    ASSERT_EQ(p.next(), Step::head);
    // One call is enough for the chunked form too, since the parser goes through all buffered
    // chunks before it returns.
    ASSERT_EQ(p.next(), Step::request);
    EXPECT_EQ(p.take().body, payload);
    EXPECT_TRUE(p.idle());
  }
}

TEST(HttpRequestParser, AsksForContinueOnlyWhenABodyIsAwaited) {
  struct Case {
    std::string head;
    bool continue_expected;
  } cases[] = {
      {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    HttpRequestParser p;
    p.feed(c.head);
    ASSERT_EQ(p.next(), Step::head) << c.head;
    // Read before take(), which clears the flag.
    EXPECT_EQ(p.expects_continue(), c.continue_expected) << c.head;
  }
}

}  // namespace
}  // namespace tor::shell
