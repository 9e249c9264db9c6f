// Test support for the section records: every writer target, every reader
// path, and random records generated from the records' own declarations.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "develop/local/testing/json_paths.h"
#include "geom/geom_json.h"
#include "json/codec.h"
#include "json/describe.h"

namespace osprane::develop::settings::testing {

// The value tree of a record printed as compact text. Kept out of line:
// inlined into large test bodies, GCC 12 reports the tree's variant as
// maybe-uninitialized.
template <class T>
[[gnu::noinline]] std::string printed_tree(const T& v) {
  return json::print(json::to_value(v));
}

// The compact text, and a check that every other target agrees with it:
// the stream and the hashing sink byte for byte, the value tree as the tree
// parsed from that text (printed, so that -0.0 and 0.0 differ).
template <class T>
std::string text_of_every_target(const T& v) {
  const std::string text = json::to_text(v);
  std::ostringstream stream;
  EXPECT_TRUE(json::write_stream(stream, v).has_value());
  EXPECT_EQ(stream.str(), text);
  base::Fnv hasher;
  json::write_text(hasher, v);
  EXPECT_EQ(hasher.finish(), base::fnv1a64(text)) << text;
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  if (parsed) {
    EXPECT_EQ(printed_tree(v), json::print(*parsed)) << text;
  }
  return text;
}

// Reads the document on all three paths and expects the same record.
template <class T>
T read_everywhere(std::string_view document) {
  auto r = read_three_paths<T>(document);
  EXPECT_TRUE(r.text.has_value()) << document << ": " << (r.text ? "" : r.text.error().display());
  EXPECT_TRUE(r.tree.has_value()) << document << ": " << (r.tree ? "" : r.tree.error().display());
  EXPECT_TRUE(r.buffered.has_value()) << document << ": " << (r.buffered ? "" : r.buffered.error().display());
  if (!r.text || !r.tree || !r.buffered) return T{};
  EXPECT_EQ(json::to_text(*r.text), json::to_text(*r.tree)) << document;
  EXPECT_EQ(json::to_text(*r.text), json::to_text(*r.buffered)) << document;
  return *r.text;
}

// One refused document and the message of each path. `text` is the text
// path's message without its position (which it must carry). The tree
// path's kSameAsText repeats the text message; the buffered path's repeats
// the tree's, or the text's when the tree reads the document. kReads means
// the path reads the document (a tree keeps the last of a repeated key).
inline constexpr std::string_view kSameAsText = "=";
inline constexpr std::string_view kReads = "";

struct ErrorCase {
  std::string_view document;
  std::string_view text;
  std::string_view tree = kSameAsText;
  std::string_view buffered = kSameAsText;
};

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    auto r = read_three_paths<T>(c.document);
    ASSERT_FALSE(r.text.has_value()) << c.document;
    EXPECT_EQ(r.text.error().message, c.text) << c.document;
    EXPECT_TRUE(r.text.error().has_position()) << c.document;
    const std::string_view want_tree = c.tree == kSameAsText ? c.text : c.tree;
    const std::string_view want_buffered =
        c.buffered != kSameAsText ? c.buffered : (want_tree.empty() ? c.text : want_tree);
    if (want_tree.empty()) {
      EXPECT_TRUE(r.tree.has_value()) << "tree: " << c.document;
    } else {
      ASSERT_FALSE(r.tree.has_value()) << "tree: " << c.document;
      EXPECT_EQ(r.tree.error().display(), want_tree) << "tree: " << c.document;
    }
    if (want_buffered.empty()) {
      EXPECT_TRUE(r.buffered.has_value()) << "buffered: " << c.document;
    } else {
      ASSERT_FALSE(r.buffered.has_value()) << "buffered: " << c.document;
      EXPECT_EQ(r.buffered.error().display(), want_buffered) << "buffered: " << c.document;
    }
  }
}

// ---- Random records from the declarations -----------------------------

// Doubles across the whole range: signed zeros, the extremes, subnormals,
// the edges of the fixed and exponent text forms, whole numbers, and
// arbitrary finite bit patterns.
inline double random_f64(std::mt19937_64& rng) {
  static constexpr double kSpecial[] = {
      0.0, -0.0, 1.0, -1.0, 100.0, 0.1, 0.5, 1e15, 9.999999999999999e15, 1e16, 1e-5, 9.99e-6,
      1e21, 1e-7, 1.5e-7, 0.000123, std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      4294967296.0, 123456789012345680.0, 2.5e-308,
  };
  switch (rng() % 5) {
    case 0: return kSpecial[rng() % std::size(kSpecial)];
    case 1: return static_cast<double>(static_cast<std::int64_t>(rng() % 2001) - 1000);
    case 2: return std::uniform_real_distribution<double>(-200.0, 200.0)(rng);
    case 3: {
      const int exponent = static_cast<int>(rng() % 600) - 300;
      return std::uniform_real_distribution<double>(-10.0, 10.0)(rng) * std::pow(10.0, exponent);
    }
    default: {
      double v;
      do v = std::bit_cast<double>(rng());
      while (!std::isfinite(v));
      return v;
    }
  }
}

template <class T>
void fill_random(T& out, std::mt19937_64& rng);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

inline std::string random_text(std::mt19937_64& rng) {
  static constexpr std::string_view kPieces[] = {"qv.color", "a", "\"", "\\", "\t", "\x01", "\x1f",
                                                 "/", "\x7f", "é", "qv.bw.sepia", " ", "\n"};
  std::string s;
  const std::size_t n = rng() % 5;
  for (std::size_t i = 0; i < n; ++i) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

template <class T>
void fill_random(T& out, std::mt19937_64& rng) {
  if constexpr (std::is_same_v<T, double>) {
    out = random_f64(rng);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = (rng() & 1) != 0;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    const std::uint32_t edges[] = {0u, 1u, 4294967295u, static_cast<std::uint32_t>(rng())};
    out = edges[rng() % std::size(edges)];
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = random_text(rng);
  } else if constexpr (json::DescribedEnum<T>) {
    const auto& variants = json::Describe<T>::variants;
    out = variants[rng() % std::size(variants)].value;
  } else if constexpr (std::is_same_v<T, geom::Homography>) {
    fill_random(out.m, rng);
  } else if constexpr (IsVector<T>::value) {
    out.resize(rng() % 4);
    for (auto& e : out) fill_random(e, rng);
  } else if constexpr (IsOptional<T>::value) {
    if (rng() % 3 == 0) {
      out.reset();
    } else {
      out.emplace();
      fill_random(*out, rng);
    }
  } else if constexpr (IsPair<T>::value) {
    fill_random(out.first, rng);
    fill_random(out.second, rng);
  } else if constexpr (IsStdArray<T>::value) {
    for (auto& e : out) fill_random(e, rng);
  } else {
    static_assert(json::DescribedRecord<T>, "no random generator for this type");
    std::apply([&](const auto&... f) { (fill_random(out.*(f.member), rng), ...); },
               json::Describe<T>::fields);
  }
}

template <class T>
T random_record(std::mt19937_64& rng) {
  T v{};
  fill_random(v, rng);
  return v;
}

// Sets every f64 of the record (at any depth) to `value`.
template <class T>
void set_every_f64(T& out, double value) {
  if constexpr (std::is_same_v<T, double>) {
    out = value;
  } else if constexpr (std::is_same_v<T, geom::Homography>) {
    set_every_f64(out.m, value);
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value) {
    for (auto& e : out) set_every_f64(e, value);
  } else if constexpr (IsOptional<T>::value) {
    if (out) set_every_f64(*out, value);
  } else if constexpr (IsPair<T>::value) {
    set_every_f64(out.first, value);
    set_every_f64(out.second, value);
  } else if constexpr (json::DescribedRecord<T>) {
    std::apply([&](const auto&... f) { (set_every_f64(out.*(f.member), value), ...); },
               json::Describe<T>::fields);
  }
}

}  // namespace osprane::develop::settings::testing
