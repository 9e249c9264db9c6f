// Declares a type's JSON reader and writer as ordinary functions, compiled
// once in the one .cpp that defines them, so that every other file that
// reads or writes the type calls them instead of compiling the record
// machinery again. Light enough for a record's own header.
//
// In the type's header, after the type (at global scope):
//   OSPRANE_JSON_DECLARE(osprane::develop::settings::Light);
// In one .cpp that includes json/record.h (json/tagged.h for variants) and
// the type's Describe<T> declaration:
//   OSPRANE_JSON_DEFINE(osprane::develop::settings::Light);
// Readers and writers of everything that holds the type (lists, optional
// values, other records) then use these functions; json/codec.h has the
// whole-document entry points (from_text, to_text, to_value, ...).
#pragma once

#include <string>

#include "json/error.h"

namespace osprane::json {

class TextReader;
class Value;
class Content;
class Writer;

// How each C++ type is read and written; see json/codec.h.
template <class T, class Enable = void>
struct Codec;

// The entry points of a declared type, one per reader path and one writer
// for every target.
template <class T>
struct DeclaredCodec {
  static Status read(TextReader& r, T& out);
  static Status read(const Value& v, T& out);
  static Status read(const Content& c, T& out);
  static void write(Writer& w, const T& v);
  static void debug(std::string& out, const T& v);
};

}  // namespace osprane::json

#define OSPRANE_JSON_DECLARE(...)                                                         \
  template <>                                                                             \
  struct osprane::json::Codec<__VA_ARGS__> : osprane::json::DeclaredCodec<__VA_ARGS__> {}; \
  extern template struct osprane::json::DeclaredCodec<__VA_ARGS__>

#define OSPRANE_JSON_DEFINE(...) template struct osprane::json::DeclaredCodec<__VA_ARGS__>
