// The one writer and its targets: compact text into any byte sink (a
// string, a buffered stream, a file, a hasher such as base::Fnv), indented
// text, or a value tree. Every target receives the same events through one
// interface (Writer), so all of them carry the same keys, order and values,
// and each codec's writer is compiled once for all of them.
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
  // Set by a writer that ignores every event and only asks whether anything
  // is sanitised (a search for non-finite numbers): record fields that are
  // plain numbers are then checked but not written.
  bool scan_only = false;
};

// The events of one JSON document, in document order. Objects take key()
// before each member's value; the writer places commas and colons.
class Writer {
 public:
  explicit Writer(const WriteOptions& options) : options_(&options) {}
  virtual ~Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void u64(std::uint64_t v) = 0;
  virtual void i64(std::int64_t v) = 0;
  virtual void f64(double v) = 0;
  virtual void f32(float v) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  const WriteOptions& options() const { return *options_; }
  // No options: the plain form.
  static const WriteOptions& default_options() {
    static const WriteOptions none;
    return none;
  }

 private:
  const WriteOptions* options_;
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
class TextWriter final : public Writer {
 public:
  explicit TextWriter(S& sink, const WriteOptions& options = default_options())
      : Writer(options), sink_(sink) {}

  void null() override { before_value(); sink_.write("null"); }
  void boolean(bool b) override { before_value(); sink_.write(b ? "true" : "false"); }
  void u64(std::uint64_t v) override {
    before_value();
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v != 0);
    sink_.write(std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  void i64(std::int64_t v) override {
    if (v >= 0) { u64(static_cast<std::uint64_t>(v)); return; }
    before_value();
    sink_.put('-');
    after_key_ = true;  // the digits follow without a comma
    u64(0 - static_cast<std::uint64_t>(v));
  }
  void f64(double v) override {
    before_value();
    number_buf_.clear();
    append_f64(number_buf_, v);
    sink_.write(number_buf_);
  }
  void f32(float v) override {
    before_value();
    number_buf_.clear();
    append_f32(number_buf_, v);
    sink_.write(number_buf_);
  }
  void string(std::string_view s) override {
    before_value();
    sink_.put('"');
    write_escaped(sink_, s);
    sink_.put('"');
  }
  void begin_object() override { before_value(); sink_.put('{'); need_comma_ = false; }
  void key(std::string_view k) override {
    if (need_comma_) sink_.put(',');
    sink_.put('"');
    write_escaped(sink_, k);
    sink_.write("\":");
    after_key_ = true;
  }
  void end_object() override { sink_.put('}'); need_comma_ = true; }
  void begin_array() override { before_value(); sink_.put('['); need_comma_ = false; }
  void end_array() override { sink_.put(']'); need_comma_ = true; }

  // Places members that another compact writer wrote as text ("key":value
  // pairs joined by commas, as a fresh writer writes them) as the next
  // members of the open object: the pieces of one object can be written on
  // several threads and joined in order.
  void members_text(std::string_view text) {
    if (text.empty()) return;
    if (need_comma_) sink_.put(',');
    sink_.write(text);
    need_comma_ = true;
    after_key_ = false;
  }

  // Forgets the separator state: the next value is written without a comma.
  void restart() {
    need_comma_ = false;
    after_key_ = false;
  }

 private:
  void before_value() {
    if (!after_key_ && need_comma_) sink_.put(',');
    after_key_ = false;
    need_comma_ = true;
  }
  S& sink_;
  bool need_comma_ = false;
  bool after_key_ = false;
  std::string number_buf_;
};

// Indented text for files people read: two spaces per level, "key": value,
// empty containers as [] and {}; members in the order given. Numbers and
// strings have the compact form's bytes. `depth` indents the document as
// the value of a member that many levels deep in a larger one (its first
// line is not indented; the caller has written what precedes it).
template <ByteSink S>
class PrettyTextWriter final : public Writer {
 public:
  explicit PrettyTextWriter(S& sink, const WriteOptions& options = default_options(), std::size_t depth = 0)
      : Writer(options), sink_(sink), compact_(sink, options), depth_(depth) {}

  void null() override { before_value(); compact_.null(); }
  void boolean(bool b) override { before_value(); compact_.boolean(b); }
  void u64(std::uint64_t v) override { before_value(); compact_.u64(v); }
  void i64(std::int64_t v) override { before_value(); compact_.i64(v); }
  void f64(double v) override { before_value(); compact_.f64(v); }
  void f32(float v) override { before_value(); compact_.f32(v); }
  void string(std::string_view s) override { before_value(); compact_.string(s); }
  void begin_object() override { before_value(); sink_.put('{'); open_.push_back(false); }
  void key(std::string_view k) override {
    sink_.write(open_.back() ? ",\n" : "\n");
    open_.back() = true;
    indent();
    compact_.restart();
    compact_.string(k);
    sink_.write(": ");
    after_key_ = true;
  }
  void end_object() override { close('}'); }
  void begin_array() override { before_value(); sink_.put('['); open_.push_back(false); }
  void end_array() override { close(']'); }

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
    for (std::size_t i = 0; i < depth_ + open_.size(); ++i) sink_.write("  ");
  }
  S& sink_;
  TextWriter<S> compact_;
  std::size_t depth_;
  std::vector<bool> open_;  // per open container: has a member been written
  bool after_key_ = false;
};

// Builds a value tree from the same events: objects sort their keys, f64
// and f32 values become floats (non-finite ones null), integers become
// unsigned or negative integers.
class ValueWriter final : public Writer {
 public:
  explicit ValueWriter(const WriteOptions& options = default_options()) : Writer(options) {}

  // Out of line: inlined into callers, the tree's variant moves set off
  // a false may-be-uninitialised warning in GCC 12.
  void null() override;
  void boolean(bool b) override;
  void u64(std::uint64_t v) override;
  void i64(std::int64_t v) override;
  void f64(double v) override;
  void f32(float v) override;
  void string(std::string_view s) override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;

  // The finished value (null when nothing was written).
  Value take() { return std::move(root_); }

 private:
  void place(Value v);
  struct Frame {
    Value container;
    std::string key;
  };
  std::vector<Frame> stack_;
  std::string pending_key_;
  Value root_;
};

// Writes a tree or buffered content as events (keys in the tree's sorted
// order, content members in document order).
void emit(Writer& w, const Value& v);
void emit(Writer& w, const Content& c);

}  // namespace osprane::json
