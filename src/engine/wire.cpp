#include "engine/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/text.h"

namespace osprane::engine::wire {

std::string line_too_long_text() {
  return "request line longer than " + std::to_string(kMaxRequestLine) + " bytes; closing the connection";
}
std::string invalid_utf8_text() { return "not a control request (invalid UTF-8); closing the connection"; }
std::string bad_json_text(std::string_view reader_error) {
  return "bad JSON (" + std::string(reader_error) +
         "); expected one JSON request object per line; closing the connection";
}
std::string not_an_object_text() { return "not a control request (expected a JSON object); closing the connection"; }
std::string missing_method_text() {
  return "not a control request (missing string `method`); closing the connection";
}

std::expected<std::optional<Request>, std::string> parse_request(std::string_view line) {
  if (!base::is_valid_utf8(line)) return std::unexpected(invalid_utf8_text());
  std::string_view text = base::trim_white_space(line);
  if (text.empty()) return std::optional<Request>{};
  // The reader refuses nesting deeper than kMaxRequestNesting and anything
  // but JSON white space after the value.
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(bad_json_text(parsed.error().display()));
  json::Value::Object* object = parsed->if_object();
  if (object == nullptr) return std::unexpected(not_an_object_text());
  auto method = object->find("method");
  if (method == object->end() || !method->second.is_string()) return std::unexpected(missing_method_text());
  Request request;
  request.method = std::move(*method->second.if_string());
  if (auto id = object->find("id"); id != object->end()) request.id = std::move(id->second);
  if (auto params = object->find("params"); params != object->end()) {
    request.params = std::move(params->second);
  } else {
    request.params = json::Value::object();
  }
  return request;
}

std::string success_reply(const json::Value& id, json::Value result) {
  json::Value out = json::Value::object();
  out.insert("id", id);
  out.insert("ok", json::Value(true));
  out.insert("result", std::move(result));
  return json::print(out);
}

std::string failure_reply(const json::Value& id, std::string_view error) {
  json::Value out = json::Value::object();
  out.insert("error", json::Value(error));
  out.insert("id", id);
  out.insert("ok", json::Value(false));
  return json::print(out);
}

std::string protocol_error_reply(std::string_view error) {
  json::Value out = json::Value::object();
  out.insert("error", json::Value(error));
  out.insert("ok", json::Value(false));
  return json::print(out);
}

std::string finish_reply(json::Value reply, const json::Value& id) {
  if (reply.is_object()) reply.insert("id", id);
  return json::print(reply);
}

std::string reply(const json::Value& id, const std::expected<json::Value, std::string>& outcome) {
  if (outcome) return success_reply(id, *outcome);
  return failure_reply(id, outcome.error());
}

LineReader::LineReader(Source source) : source_(std::move(source)), buffer_(kReadBuffer, '\0') {}

LineReader LineReader::from_fd(int fd) {
  return LineReader([fd](char* buffer, std::size_t size, std::string* error) -> ssize_t {
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      *error = std::system_category().message(errno);
      return -1;
    }
  });
}

LineReader::Status LineReader::next() {
  line_.clear();
  // A line may hold at most kMaxRequestLine bytes before its line feed.
  constexpr std::size_t kMaxTaken = kMaxRequestLine + 1;
  bool took_any = false;
  for (;;) {
    if (pos_ == end_) {
      if (ended_) break;
      ssize_t n = source_(buffer_.data(), buffer_.size(), &error_);
      if (n < 0) return Status::Error;
      if (n == 0) {
        ended_ = true;
        break;
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    took_any = true;
    const std::size_t room = kMaxTaken - line_.size();
    const std::size_t available = std::min(end_ - pos_, room);
    const char* start = buffer_.data() + pos_;
    const void* lf = std::memchr(start, '\n', available);
    if (lf != nullptr) {
      const std::size_t count = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
      line_.append(start, count);
      pos_ += count + 1;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      return Status::Line;
    }
    line_.append(start, available);
    pos_ += available;
    if (line_.size() >= kMaxTaken) return Status::TooLong;
  }
  // The stream ended without a line feed.
  if (!took_any || line_.empty()) return Status::End;
  if (line_.size() > kMaxRequestLine) return Status::TooLong;
  return Status::Line;
}

Ended serve(LineReader& reader, const std::function<std::expected<json::Value, std::string>(Request&)>& handle,
            const std::function<bool(std::string_view)>& write) {
  auto refuse = [&write](std::string_view text) {
    std::string line = protocol_error_reply(text);
    line.push_back('\n');
    write(line);  // the connection closes whether or not this arrives
    return Ended::ProtocolError;
  };
  for (;;) {
    switch (reader.next()) {
      case LineReader::Status::End: return Ended::StreamEnd;
      case LineReader::Status::Error: return refuse(reader.error());
      case LineReader::Status::TooLong: return refuse(line_too_long_text());
      case LineReader::Status::Line: break;
    }
    auto request = parse_request(reader.line());
    if (!request) return refuse(request.error());
    if (!request->has_value()) continue;
    Request& r = **request;
    std::string line = reply(r.id, handle(r));
    line.push_back('\n');
    if (!write(line)) return Ended::WriteFailed;
  }
}

}  // namespace osprane::engine::wire
