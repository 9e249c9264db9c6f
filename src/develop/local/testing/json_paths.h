// Test support: one JSON document read through all three reader paths, and
// one record written to every writer target.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::develop::settings::testing {

// One document read on each of the three paths.
template <class T>
struct ThreePaths {
  json::Result<T> text;
  json::Result<T> tree;
  json::Result<T> buffered;
};

// Each path's result; a document that does not parse gives the parse error
// on the tree and buffered paths.
template <class T>
ThreePaths<T> read_three_paths(std::string_view document) {
  ThreePaths<T> out{json::from_text<T>(document), std::unexpected(json::Error{}),
                    std::unexpected(json::Error{})};
  auto tree = json::parse(document);
  if (tree) out.tree = json::from_value<T>(*tree);
  else out.tree = std::unexpected(tree.error());
  auto content = json::parse_content(document);
  if (content) out.buffered = json::from_content<T>(*content);
  else out.buffered = std::unexpected(content.error());
  return out;
}

// Reads `document` as text, as a parsed value tree and as buffered content.
// The document itself must be well-formed JSON.
template <class T>
ThreePaths<T> read_three(std::string_view document) {
  const json::Error not_parsed{json::ErrorKind::Syntax, "<not parsed>", 0, 0};
  ThreePaths<T> out{json::from_text<T>(document), std::unexpected(not_parsed), std::unexpected(not_parsed)};
  const auto tree = json::parse(document);
  const auto content = json::parse_content(document);
  EXPECT_TRUE(tree.has_value()) << document;
  EXPECT_TRUE(content.has_value()) << document;
  if (tree) out.tree = json::from_value<T>(*tree);
  if (content) out.buffered = json::from_content<T>(*content);
  return out;
}

template <class T>
std::string error_text(const json::Result<T>& r) {
  return r.has_value() ? std::string("<no error>") : r.error().message;
}

// Writes `value` to the string, stream, hashing and value-tree targets and
// checks they agree: the same bytes, the hash of those bytes, and a tree
// that holds the same members (read back from the tree, the record writes
// the same text). Returns the compact text.
template <class T>
std::string write_all_targets(const T& value, const json::WriteOptions& options = {}) {
  const std::string text = json::to_text(value, options);
  std::ostringstream stream;
  EXPECT_TRUE(json::write_stream(stream, value, options).has_value());
  EXPECT_EQ(stream.str(), text);
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file) {
    EXPECT_TRUE(json::write_file(file, value, options).has_value());
    std::string from_file(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(from_file.data(), 1, from_file.size(), file), from_file.size());
    std::fclose(file);
    EXPECT_EQ(from_file, text);
  }
  base::Fnv hasher;
  json::write_text(hasher, value, options);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(text)) << text;
  auto from_tree = json::from_value<T>(json::to_value(value, options));
  EXPECT_TRUE(from_tree.has_value()) << text << " : " << from_tree.error().display();
  if (from_tree) {
    EXPECT_EQ(json::to_text(*from_tree, options), text);
  }
  return text;
}

}  // namespace osprane::develop::settings::testing

namespace osprane::develop::settings::testing {

// A document every path refuses; `text`, `tree` and `buffered` are the
// messages (without position) of each path; an empty tree or buffered
// message means "the same as the text path".
struct Refusal {
  std::string_view document;
  std::string_view text;
  std::string_view tree = {};
  std::string_view buffered = {};
};

template <class T>
void expect_refusals(std::initializer_list<Refusal> cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.document));
    const auto r = read_three<T>(c.document);
    EXPECT_EQ(error_text(r.text), c.text) << "text path";
    EXPECT_EQ(error_text(r.tree), c.tree.empty() ? c.text : c.tree) << "tree path";
    EXPECT_EQ(error_text(r.buffered), c.buffered.empty() ? c.text : c.buffered) << "buffered path";
    if (r.text) continue;
    EXPECT_TRUE(r.text.error().has_position()) << "text errors carry a position";
  }
}

// Reads `document` on all three paths, checks they agree, and returns the
// record (default-constructed after a failure, which is also reported).
template <class T>
T read_agreeing(std::string_view document) {
  const auto r = read_three<T>(document);
  EXPECT_TRUE(r.text.has_value()) << document << " : " << error_text(r.text);
  EXPECT_TRUE(r.tree.has_value()) << document << " : " << error_text(r.tree);
  EXPECT_TRUE(r.buffered.has_value()) << document << " : " << error_text(r.buffered);
  if (!r.text || !r.tree || !r.buffered) return T{};
  EXPECT_EQ(json::to_text(*r.text), json::to_text(*r.tree)) << document;
  EXPECT_EQ(json::to_text(*r.text), json::to_text(*r.buffered)) << document;
  return *r.text;
}

}  // namespace osprane::develop::settings::testing
