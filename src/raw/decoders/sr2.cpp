#include "raw/decoders/sr2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "io/byte_writer.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor {
namespace {

namespace sr2_tag = tiff::sony_sr2_tag;

constexpr std::size_t kWindow = 127;
constexpr std::uint32_t kSeedMultiplier = 0x02E90EDD;
constexpr std::size_t kEntryBytes = 12;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kSShort = 8;

// An entry of the deciphered directory that lies wholly in the block.
struct BlockEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::size_t position = 0;  // of the entry
};

// The first entry with that tag, searching until an entry leaves the block.
std::optional<BlockEntry> find_entry(const sr2::SubIfd& sub, std::uint16_t wanted) {
  const io::Bytes block(sub.bytes);
  if (block.size() < 2) return std::nullopt;
  const std::size_t n = io::load<std::uint16_t>(block, 0, sub.byte_order);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 2 + i * kEntryBytes;
    if (!io::fits(block.size(), at, kEntryBytes)) return std::nullopt;
    if (io::load<std::uint16_t>(block, at, sub.byte_order) != wanted) continue;
    return BlockEntry{io::load<std::uint16_t>(block, at + 2, sub.byte_order),
                      io::load<std::uint32_t>(block, at + 4, sub.byte_order), at};
  }
  return std::nullopt;
}

// Where a 16-bit entry's values lie in the block: in the entry for up to
// two values, else at its offset; nothing when they leave the block.
std::optional<std::size_t> values_at(const sr2::SubIfd& sub, const BlockEntry& entry) {
  if (entry.count <= 2) return entry.position + 8;
  const std::uint64_t offset = io::load<std::uint32_t>(sub.bytes, entry.position + 8, sub.byte_order);
  if (offset < sub.base) return std::nullopt;
  const std::uint64_t at = offset - sub.base;
  if (!io::fits(sub.bytes.size(), at, 2 * std::uint64_t{entry.count})) return std::nullopt;
  return static_cast<std::size_t>(at);
}

// A SHORT or SSHORT entry whose values lie in the block.
std::optional<BlockEntry> short_entry(const sr2::SubIfd& sub, std::uint16_t wanted) {
  const auto entry = find_entry(sub, wanted);
  if (!entry || (entry->type != kShort && entry->type != kSShort) || !values_at(sub, *entry)) return std::nullopt;
  return entry;
}

// The 32-bit key: exactly four bytes of a BYTE, ASCII or UNDEFINED value,
// the first byte lowest.
std::optional<std::uint32_t> key_of(io::Bytes file, const tiff::reader::EntrySpan& entry) {
  constexpr std::uint16_t kByte = 1, kAscii = 2, kUndefined = 7;
  if (entry.type != kByte && entry.type != kAscii && entry.type != kUndefined) return std::nullopt;
  if (entry.length != 4 || !io::fits(file.size(), entry.offset, 4)) return std::nullopt;
  return io::load_le<std::uint32_t>(file, entry.offset);
}

}  // namespace

namespace sr2 {

std::vector<std::uint32_t> keystream(std::uint32_t key, std::size_t count) {
  // A ring of 128 words: 127 seeded from the key, then each new word the
  // exclusive or of the words 1 and 65 places on, stored in the slot it
  // leaves.
  std::array<std::uint32_t, 128> pad{};
  for (std::size_t i = 0; i < 4; ++i) pad[i] = key = key * kSeedMultiplier + 1;
  pad[3] = (pad[3] << 1) | ((pad[0] ^ pad[2]) >> 31);
  for (std::size_t i = 4; i < kWindow; ++i) {
    pad[i] = ((pad[i - 4] ^ pad[i - 2]) << 1) | ((pad[i - 3] ^ pad[i - 1]) >> 31);
  }
  std::vector<std::uint32_t> out(count);
  for (std::size_t j = 0, i = kWindow; j < count; ++j, ++i) {
    out[j] = pad[i & 127] = pad[(i + 1) & 127] ^ pad[(i + 65) & 127];
  }
  return out;
}

SubIfd SubIfd::decrypt_keyed(io::Bytes block, std::uint64_t base, io::ByteOrder order, std::uint32_t key) {
  SubIfd sub{std::vector<std::uint8_t>(block.begin(), block.end()), base, order};
  const std::size_t words = block.size() / 4;
  const auto stream = keystream(key, words);
  for (std::size_t i = 0; i < words; ++i) {
    const std::uint32_t v = io::load_be<std::uint32_t>(block, 4 * i) ^ stream[i];
    io::store_uint(sub.bytes.data() + 4 * i, v, 4, io::ByteOrder::Big);
  }
  return sub;
}

std::optional<std::uint64_t> first_number(io::Bytes file, const tiff::reader::EntrySpan& entry, io::ByteOrder order) {
  const auto type = tiff::type_from_code(entry.type);
  if (!type || !io::fits(file.size(), entry.offset, entry.length) || entry.length % tiff::element_size(*type) != 0) {
    return std::nullopt;
  }
  return tiff::reader::decode(order, entry.type, file.subspan(entry.offset, entry.length)).get_u64(0);
}

std::optional<SubIfd> SubIfd::read(io::Bytes file, const tiff::Ifd& ifd0, io::ByteOrder order) {
  const auto pointer = ifd0.bytes(tiff::tag::Sr2Private);
  if (!pointer || pointer->size() < 4) return std::nullopt;
  const std::uint64_t locator = io::load<std::uint32_t>(*pointer, 0, order);
  const auto head = tiff::reader::directory_entries(file, locator, order, false, kMaxLocatorEntries);
  if (!head || head->entry_size != kEntryBytes) return std::nullopt;
  // No locator may make us read more value bytes than the file could hold.
  std::uint64_t budget = base::saturating_add<std::uint64_t>(
      file.size() > std::numeric_limits<std::uint64_t>::max() / 8 ? std::numeric_limits<std::uint64_t>::max()
                                                                   : std::uint64_t{file.size()} * 8,
      kMaxBlockBytes);
  std::optional<std::uint64_t> offset, length;
  std::optional<std::uint32_t> key;
  bool offset_seen = false, length_seen = false, key_seen = false;
  for (std::uint64_t i = 0; i < head->entries; ++i) {
    const auto span = tiff::reader::entry_span(file, head->first_entry + i * kEntryBytes, order, false, 0);
    if (!span || !tiff::type_from_code(span->type) || span->length > budget) continue;
    budget -= span->length;
    if (span->tag == sr2_tag::BlockOffset && !offset_seen) {
      offset_seen = true;
      offset = first_number(file, *span, order);
    } else if (span->tag == sr2_tag::BlockLength && !length_seen) {
      length_seen = true;
      length = first_number(file, *span, order);
    } else if (span->tag == sr2_tag::Key && !key_seen) {
      key_seen = true;
      key = key_of(file, *span);
    }
  }
  if (!offset || !length || !key || *length > kMaxBlockBytes || !io::fits(file.size(), *offset, *length)) {
    return std::nullopt;
  }
  return decrypt_keyed(file.subspan(*offset, *length), *offset, order, *key);
}

std::optional<std::vector<double>> SubIfd::shorts(std::uint16_t wanted) const {
  const auto entry = short_entry(*this, wanted);
  if (!entry) return std::nullopt;
  const std::size_t at = *values_at(*this, *entry);
  std::vector<double> out(entry->count);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint16_t v = io::load<std::uint16_t>(bytes, at + 2 * i, byte_order);
    out[i] = entry->type == kShort ? static_cast<double>(v) : static_cast<double>(static_cast<std::int16_t>(v));
  }
  return out;
}

}  // namespace sr2

namespace arw {

std::optional<float> sr2_black_levels(const sr2::SubIfd& sub) {
  auto entry = short_entry(sub, sr2_tag::BlackLevel);
  if (!entry) entry = short_entry(sub, sr2_tag::BlackLevelOld);
  if (!entry || entry->type != kShort || entry->count != 4) return std::nullopt;
  const std::size_t at = *values_at(sub, *entry);
  std::array<float, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) v[i] = io::load<std::uint16_t>(sub.bytes, at + 2 * i, sub.byte_order);
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  if (*lo < 64 || *lo > 4096 || *hi - *lo > 64) return std::nullopt;
  return (((v[0] + v[1]) + v[2]) + v[3]) * 0.25f;
}

std::optional<Rect> sr2_crop(std::size_t width, std::size_t height, const sr2::SubIfd& sub) {
  const auto values = sub.shorts(sr2_tag::Crop);
  if (!values || values->size() != 4) return std::nullopt;
  std::array<std::uint64_t, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) v[i] = base::saturating_cast<std::uint64_t>((*values)[i]);
  const auto [left, top, right, bottom] = v;
  if (left % 2 != 0 || top % 2 != 0 || right > width || bottom > height || right <= left || bottom <= top) {
    return std::nullopt;
  }
  return Rect{left, top, right - left, bottom - top};
}

std::optional<kelvin_presets::KelvinPresets> sr2_kelvin_presets(const sr2::SubIfd& sub) {
  constexpr std::array<std::pair<float, std::uint16_t>, 5> kPresets = {{
      {2500.0f, sr2_tag::Wb2500},
      {3200.0f, sr2_tag::Wb3200},
      {4500.0f, sr2_tag::Wb4500},
      {6000.0f, sr2_tag::Wb6000},
      {8500.0f, sr2_tag::Wb8500},
  }};
  std::array<kelvin_presets::Entry, 5> entries{};
  for (std::size_t i = 0; i < kPresets.size(); ++i) {
    const auto levels = sub.shorts(kPresets[i].second);
    if (!levels || levels->size() != 3) return std::nullopt;
    entries[i].temperature = kPresets[i].first;
    for (std::size_t c = 0; c < 3; ++c) entries[i].multipliers[c] = static_cast<float>((*levels)[c]);
  }
  return kelvin_presets::KelvinPresets::make(entries);
}

}  // namespace arw
}  // namespace osprane::raw::vendor
