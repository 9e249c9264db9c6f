#include "json/writer.h"

#include <ostream>

#include "base/contract.h"
#include "json/codec.h"

namespace osprane::json {

StreamSink::~StreamSink() { drain(); }

void StreamSink::drain() {
  if (buffer_.empty()) return;
  if (!failed_) {
    if (os_ != nullptr) {
      os_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
      if (!*os_) failed_ = true;
    } else if (file_ != nullptr) {
      if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    }
  }
  buffer_.clear();
}

Status StreamSink::flush() {
  drain();
  if (!failed_) {
    if (os_ != nullptr) {
      os_->flush();
      if (!*os_) failed_ = true;
    } else if (file_ != nullptr && std::fflush(file_) != 0) {
      failed_ = true;
    }
  }
  if (failed_) return std::unexpected(Error{ErrorKind::Io, "failed to write JSON output", 0, 0});
  return {};
}

void ValueWriter::null() { place(Value()); }
void ValueWriter::boolean(bool b) { place(Value(b)); }
void ValueWriter::u64(std::uint64_t v) { place(Value(v)); }
void ValueWriter::i64(std::int64_t v) { place(Value(v)); }
void ValueWriter::f64(double v) { place(Value(v)); }
void ValueWriter::f32(float v) { place(Value(static_cast<double>(v))); }
void ValueWriter::string(std::string_view s) { place(Value(s)); }

void ValueWriter::place(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  Value& top = stack_.back().container;
  if (Value::Array* a = top.if_array()) {
    a->push_back(std::move(v));
  } else {
    top.insert(std::move(pending_key_), std::move(v));
    pending_key_.clear();
  }
}

void ValueWriter::begin_object() {
  Frame& f = stack_.emplace_back();
  f.container = Value::object();
  f.key.swap(pending_key_);
  pending_key_.clear();
}

void ValueWriter::key(std::string_view k) { pending_key_.assign(k); }

void ValueWriter::end_object() {
  base::require(!stack_.empty() && stack_.back().container.is_object(), "json: end_object without begin_object");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  pending_key_ = std::move(f.key);
  place(std::move(f.container));
}

void ValueWriter::begin_array() {
  Frame& f = stack_.emplace_back();
  f.container = Value::array();
  f.key.swap(pending_key_);
  pending_key_.clear();
}

void ValueWriter::end_array() {
  base::require(!stack_.empty() && stack_.back().container.is_array(), "json: end_array without begin_array");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  pending_key_ = std::move(f.key);
  place(std::move(f.container));
}

namespace {

template <class Node>
void emit_node(Writer& w, const Node& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(*v.if_bool()); break;
    case Kind::UInt: w.u64(*v.if_u64()); break;
    case Kind::Int: w.i64(*v.if_i64()); break;
    case Kind::Float: w.f64(*v.if_f64()); break;
    case Kind::String: w.string(*v.if_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const Node& e : *v.if_array()) emit_node(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : *v.if_object()) {
        w.key(k);
        emit_node(w, e);
      }
      w.end_object();
      break;
  }
}

}  // namespace

void emit(Writer& w, const Value& v) { emit_node(w, v); }
void emit(Writer& w, const Content& c) { emit_node(w, c); }

namespace internal {

void report_sanitised(const WriteOptions& options, std::string_view key) {
  if (options.on_sanitised) options.on_sanitised(key);
}

}  // namespace internal

Status Codec<Value>::read(TextReader& r, Value& out) {
  auto v = r.read_value();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

Status Codec<Content>::read(TextReader& r, Content& out) {
  auto v = r.read_content();
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace osprane::json
