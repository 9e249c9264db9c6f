#include "tiff/makernote.h"

#include <optional>
#include <string_view>

#include "io/byte_cursor.h"
#include "tiff/reader.h"

namespace osprane::tiff::makernote {
namespace {

struct Candidate {
  std::uint64_t directory;
  std::uint64_t base;
  ByteOrder order;
  MakerNoteKind kind;
};

// The note's own bytes; header tests never look past them.
class Note {
 public:
  explicit Note(io::ByteCursor bytes) : bytes_(bytes) {}

  // True when the note's first bytes are `prefix` (which may contain NULs).
  bool starts(std::string_view prefix) const { return bytes_.matches(0, prefix); }
  // The byte order named by two equal bytes at k ("II" or "MM").
  std::optional<ByteOrder> named_order(std::uint64_t k) const {
    if (bytes_.matches(k, "II")) return ByteOrder::Little;
    if (bytes_.matches(k, "MM")) return ByteOrder::Big;
    return std::nullopt;
  }
  // That, or `parent`.
  ByteOrder order_at(std::uint64_t k, ByteOrder parent) const { return named_order(k).value_or(parent); }
  std::optional<std::uint32_t> u32_at(std::uint64_t k, ByteOrder order) const {
    const auto v = bytes_.at<std::uint32_t>(k, order);
    if (!v) return std::nullopt;
    return *v;
  }

 private:
  io::ByteCursor bytes_;
};

using namespace std::string_view_literals;

std::optional<MakerNote> read(Bytes bytes, const Candidate& c) {
  const auto r = reader::parse_ifd_at(bytes, c.directory, c.order, c.base, false, TiffLimits::maker_note());
  if (!r || r->ifd.entries.empty()) return std::nullopt;
  return MakerNote{std::move(r->ifd), c.base, c.order, c.kind};
}

}  // namespace

std::optional<MakerNote> parse_makernote(Bytes bytes, std::uint64_t offset, std::uint64_t length, ByteOrder parent) {
  std::uint64_t end;
  if (__builtin_add_overflow(offset, length, &end) || offset > bytes.size()) return std::nullopt;
  const std::uint64_t p = offset;
  const std::uint64_t n = std::min<std::uint64_t>(end, bytes.size()) - p;
  const Note note(*io::ByteCursor(bytes).sub(p, n));
  const Candidate plain{p, 0, parent, MakerNoteKind::Plain};
  const Candidate sony{p + 12, 0, parent, MakerNoteKind::Sony};

  std::optional<Candidate> chosen;
  if ((n == 4 || n == 5) && note.starts("AOC\0"sv)) {
    chosen = Candidate{p + 6, 0, parent, MakerNoteKind::PentaxAoc};
  } else if ((n == 4 || n == 5) && note.starts("SONY"sv)) {
    chosen = sony;
  } else if (n < 6) {
    chosen = plain;
  } else if (note.starts("Nikon\0"sv)) {
    if (n == 6) return std::nullopt;
    if (note.starts("Nikon\0\1"sv)) {
      chosen = Candidate{p + 8, 0, parent, MakerNoteKind::NikonOld};
    } else {
      // An embedded TIFF header at 10 names the order; its magic is ignored.
      const auto order = note.named_order(10);
      if (!order) return std::nullopt;
      const auto first = note.u32_at(14, *order);
      if (!first) return std::nullopt;
      const std::uint64_t base = p + 10;
      chosen = Candidate{base + *first, base, *order, MakerNoteKind::NikonTiff};
    }
  } else if (n >= 8 && (note.starts("FUJIFILM"sv) || note.starts("GENERALE"sv))) {
    const auto first = note.u32_at(8, ByteOrder::Little);
    if (!first) return std::nullopt;
    chosen = Candidate{p + *first, p, ByteOrder::Little, MakerNoteKind::Fujifilm};
  } else if (n >= 8 && note.starts("OLYMPUS\0"sv)) {
    chosen = Candidate{p + 12, p, n >= 10 ? note.order_at(8, parent) : parent, MakerNoteKind::Olympus};
  } else if (n >= 10 && note.starts("OM SYSTEM\0"sv)) {
    chosen = Candidate{p + 16, p, n >= 14 ? note.order_at(12, parent) : parent, MakerNoteKind::Olympus};
  } else if (note.starts("OLYMP\0"sv) || note.starts("EPSON\0"sv) || note.starts("MINOL\0"sv) ||
             note.starts("CAMER\0"sv) || note.starts("SANYO\0"sv)) {
    chosen = Candidate{p + 8, 0, parent, MakerNoteKind::OlympusOld};
  } else if (n >= 10 && note.starts("Panasonic\0"sv)) {
    chosen = Candidate{p + 12, 0, parent, MakerNoteKind::Panasonic};
  } else if (note.starts("AOC\0"sv)) {
    chosen = Candidate{p + 6, 0, note.order_at(4, parent), MakerNoteKind::PentaxAoc};
  } else if (n >= 8 && note.starts("PENTAX \0"sv)) {
    chosen = Candidate{p + 10, p, n >= 10 ? note.order_at(8, parent) : parent, MakerNoteKind::Pentax};
  } else if (note.starts("SONY"sv) || (n >= 10 && note.starts("VHAB     \0"sv))) {
    chosen = sony;
  } else {
    chosen = plain;
  }

  if (auto result = read(bytes, *chosen)) return result;
  if (chosen->kind == MakerNoteKind::Sony) return read(bytes, plain);
  return std::nullopt;
}

}  // namespace osprane::tiff::makernote
