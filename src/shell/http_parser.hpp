#pragma once
// The request side of the browser shell's HTTP/1.1: bytes in, one request (or a refusal) out.
// It holds no socket and no clock, so the server feeds it whatever a read returned and the fuzz
// harness feeds it whatever it likes; the deadlines stay with the connection.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tor::shell {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string query;  // raw, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool has(std::string_view name) const;
  std::string header(std::string_view name) const;  // "" when absent
  std::string param(std::string_view name) const;   // a query parameter, decoded; "" when absent
};

std::string percent_decode(std::string_view s, bool plus_is_space);

struct HttpParseLimits {
  size_t max_header_bytes = 64u << 10;
  size_t max_body_bytes = 64u << 20;
};

// One connection's requests, one after another. Typical use:
//   p.feed(bytes);
//   for (;;) switch (p.next()) { head: ...; request: use p.take(); error: refuse; more: read on }
class HttpRequestParser {
 public:
  enum class Step {
    more,     // nothing complete yet: feed more bytes
    head,     // the head of a request has just been read; its body follows
    request,  // a whole request is ready for take()
    error,    // refused: error_status() and error_text(); the connection should close
  };

  explicit HttpRequestParser(HttpParseLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes) { in_.append(bytes); }
  Step next();
  // The finished request; the parser then starts on the next one (bytes already fed stay).
  HttpRequest take();

  // No request under way and nothing buffered: the connection is idle between requests.
  bool idle() const { return phase_ == Phase::head && buffered() == 0; }
  size_t buffered() const { return in_.size() - pos_; }
  // Bytes fed after a request that turned the connection into something else (an event stream).
  void discard_input();

  // The request being read (after `head`): the method, path and headers are there.
  const HttpRequest& current() const { return req_; }
  bool keep_alive() const { return keep_alive_; }
  // The request said HTTP/1.0: its keep-alive must be confirmed in the answer, and it cannot read
  // a chunked body.
  bool http10() const { return http10_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }
  int error_status() const { return error_status_; }
  const std::string& error_text() const { return error_text_; }

 private:
  enum class Phase { head, body, done, failed };
  enum class Chunk { size, data, data_end, trailer };
  Step fail(int status, std::string text);
  Step parse_head(std::string_view head);
  Step read_body();
  void compact();

  HttpParseLimits limits_;
  std::string in_;
  size_t pos_ = 0;        // bytes of in_ already consumed
  size_t head_scan_ = 0;  // where the search for the head's end resumes
  Phase phase_ = Phase::head;
  HttpRequest req_;
  bool keep_alive_ = true;
  bool http10_ = false;
  bool expects_continue_ = false;
  bool chunked_ = false;
  size_t content_length_ = 0;
  Chunk chunk_ = Chunk::size;
  size_t chunk_left_ = 0;
  size_t trailer_bytes_ = 0;
  int error_status_ = 0;
  std::string error_text_;
};

}  // namespace tor::shell
