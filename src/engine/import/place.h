// Putting a photo file into a library folder without ever overwriting
// anything: verified copies that appear under their final name only when
// complete, moves in two phases (a second name now, the original removed
// only after the commit is on disk), sidecars carried along, and the undo
// of a placement.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "preview/hash.h"

namespace osprane::engine::import_move {

// An operating-system error, or one of our own with a text.
struct IoError {
  std::error_code code;
  std::string text;
  bool exists() const { return code == std::errc::file_exists; }
  std::string message() const { return text.empty() ? code.message() : text; }
};
template <class T>
using IoResult = std::expected<T, IoError>;

struct PlacedSidecar {
  std::filesystem::path source;
  std::filesystem::path dest;
  // This placement made dest (an identical file already there: false).
  bool created = false;
  // IMG_1.xmp for IMG_1.CR3 (true), IMG_1.CR3.xmp (false).
  bool stem_named = false;
};

struct Placed {
  std::filesystem::path source;
  std::filesystem::path dest;
  std::vector<PlacedSidecar> sidecars;
};

// Comparisons and re-reads work in chunks of this size.
inline constexpr std::size_t kChunk = 1u << 20;
// The highest counter of a numbered free name.
inline constexpr std::uint32_t kMaxCounter = 99'999;

// Same size and same bytes (links followed).
IoResult<bool> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);
// Reads until the buffer is full or the file ends; the count read.
IoResult<std::size_t> fill(int fd, std::span<std::uint8_t> buffer);
// A hard link at dest (never of a symbolic link), else a verified copy.
IoResult<void> link_or_copy(const std::filesystem::path& source, const std::filesystem::path& dest);
// A verified copy at dest, created new: written under a hidden partial
// name beside it, flushed, its time set, verified (against `expected` or
// byte for byte), then linked to dest. An existing dest fails with the
// already-exists error and is left alone.
IoResult<void> copy_verified(const std::filesystem::path& source, const std::filesystem::path& dest,
                             std::optional<preview::Hash128> expected);
// When a partial copy reaches stable storage: before it is returned, or
// with the others of its batch (writing out starts at once; the caller
// flushes with flush_staged before naming them).
enum class Flush { Now, Later };
// Makes the folder and its parents where missing; the message otherwise.
std::expected<void, std::string> make_folder(const std::filesystem::path& folder);
// A complete, verified copy under a hidden partial name in the (existing)
// folder, which no walk looks at.
IoResult<std::filesystem::path> stage_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           std::string_view name, std::optional<preview::Hash128> expected,
                                           Flush flush);
// Flushes staged copies: one flush per file system they lie on, each file
// on its own where that fails. Per copy: none, or why it is not on disk.
std::vector<std::optional<IoError>> flush_staged(std::span<const std::filesystem::path> partials);
// Gives a flushed partial copy the first free name of name, name-1, ...
// in its folder; the partial is gone afterwards either way.
std::expected<std::filesystem::path, std::string> publish_staged(const std::filesystem::path& partial,
                                                                 const std::filesystem::path& source,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view name);
// The message of a copy that failed: what happened, and that nothing was
// imported from the original.
std::string copy_failure(const std::filesystem::path& source, const IoError& error);
// A verified copy under a free name in the folder; the path written, or a
// message for the user.
std::expected<std::filesystem::path, std::string> copy_new(const std::filesystem::path& source,
                                                           const std::filesystem::path& folder, std::string_view name,
                                                           std::optional<preview::Hash128> expected);
// The first phase of a move: a second name for the file in the folder,
// with its sidecars beside it.
std::expected<Placed, std::string> place(const std::filesystem::path& source, const std::filesystem::path& folder,
                                         std::string_view name);
// The XMP sidecars beside a photo, sorted by path, with stem_named.
std::vector<std::pair<std::filesystem::path, bool>> sidecars_of(const std::filesystem::path& photo);
// The second phase: removes the original (and sidecars) once the placed
// file is checked; notes (sidecar, note) about sidecars left behind.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> finish(const Placed& placed);
// Removes what the placement made: created sidecars, then the placed file.
IoResult<void> rollback(const Placed& placed);
// The path lies in the root, by components or after resolving both.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root);
// The (stem, suffix) a free-name search numbers: a.b.jpg gives (a.b, .jpg).
std::pair<std::string, std::string> split_free_name(std::string_view name);
// Flushes a folder's entries to stable storage.
IoResult<void> sync_folder(const std::filesystem::path& folder);

// Whether a file name is one of our partial copies:
// ".{name}.qv-partial-{pid}-{n}", with the writing process's id.
std::optional<long> partial_writer(std::string_view file_name);
// Removes the partial copies that processes which are gone left in the
// tree (an import killed mid-copy): only files of that exact pattern,
// never links or folders, never those of a running process. The number
// removed.
std::uint64_t tidy_partials(const std::filesystem::path& root);

}  // namespace osprane::engine::import_move
