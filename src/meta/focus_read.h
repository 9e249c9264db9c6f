// Reading a file's camera focus point while fetching only the few byte
// ranges that lead to it (the JPEG segment headers up to the EXIF segment,
// or a TIFF file's IFD0, EXIF directory, maker note and focus-tag values),
// within a hard byte budget.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "meta/region.h"
#include "tiff/tiff.h"

namespace osprane::meta::focus_read {

inline constexpr std::uint64_t kByteBudget = 2097152;      // per call, the head included
inline constexpr std::uint64_t kHeadSize = 32768;
inline constexpr std::uint64_t kMaxSparseFile = 1073741824;  // longer TIFF files are not read
inline constexpr std::uint64_t kPageSize = 4096;
inline constexpr int kMaxJpegMarkers = 1024;
inline constexpr int kMaxFetchPasses = 12;

struct IoError {
  std::string message;
  bool over_budget = false;  // the budget stopped the fetch; never leaves read_header
  friend bool operator==(const IoError&, const IoError&) = default;
};

// Fills the whole buffer from the file offset, or fails.
using ReadFn = std::function<std::expected<void, IoError>(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

struct HeaderRead {
  std::optional<FocusPoint> focus;
  std::uint64_t bytes_read = 0;
};

std::expected<HeaderRead, IoError> read_header(std::uint64_t file_len, const ReadFn& read);

// The fetching side, counting every byte against the budget.
struct Reader {
  const ReadFn& source;
  std::uint64_t file_len = 0;
  std::uint64_t fetched = 0;

  std::expected<std::vector<std::uint8_t>, IoError> fetch(std::uint64_t start, std::uint64_t end);
};

// The ranges of the sparse copy that hold file data, sorted and merged.
struct Loaded {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  void insert(std::uint64_t start, std::uint64_t end);
  bool covers(std::uint64_t start, std::uint64_t end) const;
};

struct DirEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
};

// One analysis pass: the ranges it still needs.
struct Want {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;
  const std::vector<std::uint8_t>& copy;
  const Loaded& loaded;
  tiff::ByteOrder order;

  // True when the range is empty or already loaded; else it is wanted.
  bool want(std::uint64_t start, std::uint64_t end);
  // The classic directory at the offset, or nothing until its bytes load.
  std::optional<std::vector<DirEntry>> table(std::uint64_t offset);
};

}  // namespace osprane::meta::focus_read
