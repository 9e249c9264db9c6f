// The JSON-lines wire format of the control channel and the windowless
// driver: one request object per line in, one reply object per line out.
// Request lines are outside input: every limit below is checked before the
// bytes are kept, and a line that breaks the protocol is answered with a
// protocol error, after which the connection is closed.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "json/value.h"

namespace osprane::engine::wire {

// Longest request line, not counting its line feed (a carriage return
// before the line feed counts).
inline constexpr std::size_t kMaxRequestLine = 4194304;
// Bytes taken from the stream per read.
inline constexpr std::size_t kReadBuffer = 8192;
// Deepest nesting of arrays and objects in a request (the JSON reader's).
inline constexpr std::size_t kMaxRequestNesting = 128;

// One request: `method` is required; `params` defaults to an empty object
// (a null stays null); `id` is echoed in the reply, null when absent.
struct Request {
  json::Value id;
  std::string method;
  json::Value params;
};

// The protocol errors' texts.
std::string line_too_long_text();
std::string invalid_utf8_text();
std::string bad_json_text(std::string_view reader_error);
std::string not_an_object_text();
std::string missing_method_text();

// One line, without its line feed and the carriage return before it: none
// for a blank line (nothing is answered), else the request, or the text of
// the protocol error.
std::expected<std::optional<Request>, std::string> parse_request(std::string_view line);

// Reply lines, compact, keys in byte order, without the line feed.
// {"id":…,"ok":true,"result":…}
std::string success_reply(const json::Value& id, json::Value result);
// {"error":…,"id":…,"ok":false}
std::string failure_reply(const json::Value& id, std::string_view error);
// {"error":…,"ok":false}: no id; the connection closes after it.
std::string protocol_error_reply(std::string_view error);
// A reply object built elsewhere (the UI's) with the request's id put in
// place of any `id` it holds; a reply that is no object is written as it is.
std::string finish_reply(json::Value reply, const json::Value& id);
// success_reply or failure_reply of an outcome.
std::string reply(const json::Value& id, const std::expected<json::Value, std::string>& outcome);

// Splits a byte stream into request lines: up to and including the next
// line feed, at most kMaxRequestLine + 1 bytes. One line buffer serves the
// whole stream.
class LineReader {
 public:
  // Reads into the buffer; answers the byte count, 0 at the end of the
  // stream, or -1 with the error's text in *error.
  using Source = std::function<ssize_t(char* buffer, std::size_t size, std::string* error)>;

  explicit LineReader(Source source);
  // Reads a file descriptor (retrying interrupted reads).
  static LineReader from_fd(int fd);

  enum class Status {
    Line,     // line() holds the next line
    End,      // the stream ended with no more bytes
    TooLong,  // no line feed within kMaxRequestLine + 1 bytes
    Error,    // the read failed; error() says why
  };
  Status next();
  std::string_view line() const { return line_; }
  const std::string& error() const { return error_; }

 private:
  Source source_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  std::string line_;
  std::string error_;
};

// How serve ended.
enum class Ended {
  StreamEnd,      // the peer closed the stream
  ProtocolError,  // a protocol error was answered
  WriteFailed,    // a reply could not be written
};

// The request loop: reads lines, answers each request with handle's
// outcome and its id, skips blank lines, and stops at the end of the
// stream or after answering a protocol error. `write` takes one reply line
// (with its line feed) and answers false when it could not be written.
Ended serve(LineReader& reader, const std::function<std::expected<json::Value, std::string>(Request&)>& handle,
            const std::function<bool(std::string_view)>& write);

}  // namespace osprane::engine::wire
