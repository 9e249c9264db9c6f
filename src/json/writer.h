// The one writer and its targets: compact text into any byte sink (a
// string, a buffered stream, a file, a hasher such as base::Fnv) or a value
// tree. Every target receives the same events, so all of them carry the
// same keys, order and values.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/error.h"
#include "json/format.h"
#include "json/value.h"

namespace osprane::json {

// Anything that takes bytes one at a time or in runs.
template <class S>
concept ByteSink = requires(S& s, char c, std::string_view v) {
  s.put(c);
  s.write(v);
};

struct WriteOptions {
  // Stored documents must read back, and a NaN or an infinity is written as
  // null, which no number field accepts. With this set, a record's non-
  // finite f64/f32 field is written as that field's value in the record's
  // default, an absent-able (optional) one as null, and a non-finite element
  // of a list or array as 0.0. Off by default: the byte form of everything
  // else (the settings hash) does not change.
  bool sanitise_non_finite = false;
  // Told the key of each number replaced (the element's list key for list
  // elements), for the caller's log.
  std::function<void(std::string_view key)> on_sanitised;
};

// Appends to a std::string.
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void write(std::string_view v) { out.append(v); }
};

// Buffers bytes for a std::ostream or a FILE*; the first failure is kept
// and later writes are dropped. flush() pushes the buffer out and reports.
class StreamSink {
 public:
  explicit StreamSink(std::ostream& os) : os_(&os) {}
  explicit StreamSink(std::FILE* file) : file_(file) {}
  ~StreamSink();
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kBufferSize) drain();
  }
  void write(std::string_view v) {
    buffer_.append(v);
    if (buffer_.size() >= kBufferSize) drain();
  }
  // Writes out what is buffered; an error when any output failed.
  Status flush();
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  void drain();
  std::ostream* os_ = nullptr;
  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool failed_ = false;
};

// Compact text into a byte sink: no white space, members in the order
// given. Commas and colons are placed by the writer.
template <ByteSink S>
class TextWriter {
 public:
  explicit TextWriter(S& sink, const WriteOptions& options = default_options())
      : sink_(sink), options_(options) {}

  void null() { before_value(); sink_.write("null"); }
  void boolean(bool b) { before_value(); sink_.write(b ? "true" : "false"); }
  void u64(std::uint64_t v) {
    before_value();
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
    sink_.write(std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  void i64(std::int64_t v) {
    if (v >= 0) { u64(static_cast<std::uint64_t>(v)); return; }
    before_value();
    sink_.put('-');
    after_key_ = true;  // the digits follow without a comma
    u64(0 - static_cast<std::uint64_t>(v));
  }
  void f64(double v) {
    before_value();
    number_buf_.clear();
    append_f64(number_buf_, v);
    sink_.write(number_buf_);
  }
  void f32(float v) {
    before_value();
    number_buf_.clear();
    append_f32(number_buf_, v);
    sink_.write(number_buf_);
  }
  void string(std::string_view s) {
    before_value();
    sink_.put('"');
    write_escaped(sink_, s);
    sink_.put('"');
  }
  void begin_object() { before_value(); sink_.put('{'); need_comma_ = false; }
  void key(std::string_view k) {
    if (need_comma_) sink_.put(',');
    sink_.put('"');
    write_escaped(sink_, k);
    sink_.write("\":");
    after_key_ = true;
  }
  void end_object() { sink_.put('}'); need_comma_ = true; }
  void begin_array() { before_value(); sink_.put('['); need_comma_ = false; }
  void end_array() { sink_.put(']'); need_comma_ = true; }

  // Forgets the separator state: the next value is written without a comma.
  void restart() {
    need_comma_ = false;
    after_key_ = false;
  }

  const WriteOptions& options() const { return options_; }
  static const WriteOptions& default_options() {
    static const WriteOptions none;
    return none;
  }

 private:
  void before_value() {
    if (!after_key_ && need_comma_) sink_.put(',');
    after_key_ = false;
    need_comma_ = true;
  }
  S& sink_;
  const WriteOptions& options_;
  bool need_comma_ = false;
  bool after_key_ = false;
  std::string number_buf_;
};

// Indented text for files people read: two spaces per level, "key": value,
// empty containers as [] and {}; members in the order given. Numbers and
// strings have the compact form's bytes.
template <ByteSink S>
class PrettyTextWriter {
 public:
  explicit PrettyTextWriter(S& sink, const WriteOptions& options = TextWriter<S>::default_options())
      : sink_(sink), options_(options), compact_(sink, options) {}

  void null() { before_value(); compact_.null(); }
  void boolean(bool b) { before_value(); compact_.boolean(b); }
  void u64(std::uint64_t v) { before_value(); compact_.u64(v); }
  void i64(std::int64_t v) { before_value(); compact_.i64(v); }
  void f64(double v) { before_value(); compact_.f64(v); }
  void f32(float v) { before_value(); compact_.f32(v); }
  void string(std::string_view s) { before_value(); compact_.string(s); }
  void begin_object() { before_value(); sink_.put('{'); open_.push_back(false); }
  void key(std::string_view k) {
    sink_.write(open_.back() ? ",\n" : "\n");
    open_.back() = true;
    indent();
    compact_.restart();
    compact_.string(k);
    sink_.write(": ");
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array() { before_value(); sink_.put('['); open_.push_back(false); }
  void end_array() { close(']'); }

  const WriteOptions& options() const { return options_; }

 private:
  // Scalars go through the compact writer, restarted each time so that it
  // never adds a comma of its own; this writer places commas and breaks.
  void before_value() {
    compact_.restart();
    if (after_key_ || open_.empty()) {
      after_key_ = false;
      return;
    }
    sink_.write(open_.back() ? ",\n" : "\n");
    open_.back() = true;
    indent();
  }
  void close(char c) {
    const bool had_members = open_.back();
    open_.pop_back();
    if (had_members) {
      sink_.put('\n');
      indent();
    }
    sink_.put(c);
  }
  void indent() {
    for (std::size_t i = 0; i < open_.size(); ++i) sink_.write("  ");
  }
  S& sink_;
  const WriteOptions& options_;
  TextWriter<S> compact_;
  std::vector<bool> open_;  // per open container: has a member been written
  bool after_key_ = false;
};

// Builds a value tree from the same events: objects sort their keys, f64
// and f32 values become floats (non-finite ones null), integers become
// unsigned or negative integers.
class ValueWriter {
 public:
  explicit ValueWriter(const WriteOptions& options = TextWriter<StringSink>::default_options())
      : options_(options) {}

  // Out of line: inlined into callers, the tree's variant moves set off
  // a false may-be-uninitialised warning in GCC 12.
  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const WriteOptions& options() const { return options_; }
  // The finished value (null when nothing was written).
  Value take() { return std::move(root_); }

 private:
  void place(Value v);
  struct Frame {
    Value container;
    std::string key;
  };
  const WriteOptions& options_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  Value root_;
};

// Writes a tree or buffered content as events (keys in the tree's sorted
// order, content members in document order).
template <class W, class Node>
  requires(std::is_same_v<Node, Value> || std::is_same_v<Node, Content>)
void emit(W& w, const Node& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(*v.if_bool()); break;
    case Kind::UInt: w.u64(*v.if_u64()); break;
    case Kind::Int: w.i64(*v.if_i64()); break;
    case Kind::Float: w.f64(*v.if_f64()); break;
    case Kind::String: w.string(*v.if_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const Node& e : *v.if_array()) emit(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : *v.if_object()) {
        w.key(k);
        emit(w, e);
      }
      w.end_object();
      break;
  }
}

}  // namespace osprane::json
