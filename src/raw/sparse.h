// Partial-read plans: which byte ranges of a large raw file to read for its
// metadata and embedded preview, so that a 60 MB file is shown from a few
// hundred kilobytes. The caller keeps a buffer as long as the file with the
// bytes read so far at their own offsets, and asks pass after pass; every
// read here is preceded by a check that its bytes are present.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/bytes.h"

namespace osprane::raw::sparse {

// Raw sample data of at least this many bytes is skipped ...
inline constexpr std::uint64_t kSkipAtLeast = 262'144;
// ... except its first bytes, which stay in the plan.
inline constexpr std::uint64_t kKeptHead = 65'536;
inline constexpr std::uint32_t kMaxDirectories = 1024;
inline constexpr std::uint64_t kMaxEntries = 8192;
inline constexpr std::uint32_t kMaxSubIfdPointers = 4096;
inline constexpr std::uint32_t kMaxBoxes = 4096;

// A set of byte ranges: half-open intervals in ascending order, disjoint and
// never touching; empty intervals are never stored.
class Ranges {
 public:
  using Interval = std::pair<std::uint64_t, std::uint64_t>;

  Ranges() = default;
  Ranges(std::initializer_list<Interval> intervals) {
    for (const auto& [s, e] : intervals) insert(s, e);
  }

  // Adds [start, end), merging with every interval it overlaps or touches.
  void insert(std::uint64_t start, std::uint64_t end);
  // Bytes covered, saturating.
  std::uint64_t total() const;
  // The parts of this set outside `other`.
  Ranges minus(const Ranges& other) const;
  // [start, end) lies inside one interval.
  bool covers(std::uint64_t start, std::uint64_t end) const;
  // Some byte lies in both sets.
  bool overlaps(const Ranges& other) const;

  bool empty() const { return intervals_.empty(); }
  const std::vector<Interval>& intervals() const { return intervals_; }

  friend bool operator==(const Ranges&, const Ranges&) = default;

 private:
  std::vector<Interval> intervals_;
};

// One planning pass: what it asks for, what is present, the file's length.
class Want {
 public:
  Want(const Ranges& present, std::uint64_t file_length) : present_(present), length_(file_length) {}

  // True when [start, min(end, length)) is empty or present; otherwise the
  // missing parts are asked for and the answer is false.
  bool want(std::uint64_t start, std::uint64_t end);
  // What this pass asks for, when anything.
  std::optional<Ranges> into_plan() const;
  const Ranges& wanted() const { return wanted_; }
  std::uint64_t file_length() const { return length_; }

 private:
  Ranges wanted_;
  const Ranges& present_;
  std::uint64_t length_;
};

struct Need {
  Ranges ranges;
  friend bool operator==(const Need&, const Need&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Whole {
  std::string_view reason;  // one of the fixed texts
  friend bool operator==(const Whole&, const Whole&) = default;
};
// Read these ranges and ask again; the present bytes suffice; or read the
// whole file, for the reason given.
using ReadPlan = std::variant<Need, Ready, Whole>;

// The plan for a file's preview and metadata, from the bytes present.
ReadPlan preview_plan(io::Bytes buffer, std::uint64_t file_length, const Ranges& present);

// The metadata ranges (header, directory tables, out-of-line values) of the
// TIFF structure whose `length` bytes start at `base` of the buffer, asking
// for what the walk needs next; or the reason the bytes are no TIFF.
std::expected<Ranges, std::string_view> walk_tiff(Want& want, io::Bytes buffer, std::uint64_t base,
                                                  std::uint64_t length, std::optional<std::uint16_t> extra_tag,
                                                  bool follow_extra);

// The last step of a TIFF or RAF plan: everything but the skipped sample
// data, unless a skipped range holds metadata. `tiff_buffer` is given for
// TIFF files (whose format decides Ready), not for RAF files.
ReadPlan finish(std::uint64_t file_length, const Ranges& present, const Ranges& skipped, const Ranges& metadata,
                std::optional<io::Bytes> tiff_buffer);

}  // namespace osprane::raw::sparse
