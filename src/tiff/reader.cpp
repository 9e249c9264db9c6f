#include "tiff/reader.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "base/numbers.h"
#include "base/text.h"
#include "io/byte_cursor.h"
#include "tiff/tags.h"

namespace osprane::tiff {
namespace reader {
namespace {

template <io::FixedWidth U>
std::optional<U> read_at(Bytes bytes, std::uint64_t position, ByteOrder order) {
  const auto v = io::ByteCursor(bytes, order).at<U>(position);
  if (!v) return std::nullopt;
  return *v;
}

std::uint64_t default_budget(std::size_t length) {
  const auto eight = base::checked_mul<std::uint64_t>(length, 8);
  if (!eight) return std::numeric_limits<std::uint64_t>::max();
  return base::checked_add<std::uint64_t>(*eight, kDefaultBudgetExtra).value_or(std::numeric_limits<std::uint64_t>::max());
}

// The state of one read: the directories opened so far and the budget left.
class Ctx {
 public:
  Ctx(Bytes bytes, const TiffLimits& limits, ByteOrder order, bool bigtiff)
      : bytes_(bytes),
        limits_(limits),
        order_(order),
        bigtiff_(bigtiff),
        budget_(limits.byte_budget.value_or(default_budget(bytes.size()))) {}

  Result<ParsedIfd> ifd(std::uint64_t offset, std::uint64_t base, std::uint64_t level);

 private:
  std::unique_ptr<Ifd> child(std::uint64_t offset, std::uint64_t base, std::uint64_t level) {
    auto r = ifd(offset, base, level);
    if (!r) return nullptr;
    return std::make_unique<Ifd>(std::move(r->ifd));
  }
  void open_children(Ifd& ifd, std::uint64_t base, std::uint64_t level);

  Bytes bytes_;
  const TiffLimits& limits_;
  ByteOrder order_;
  bool bigtiff_;
  std::uint64_t budget_;
  std::unordered_set<std::uint64_t> opened_;
};

Result<ParsedIfd> Ctx::ifd(std::uint64_t offset, std::uint64_t base, std::uint64_t level) {
  if (level > limits_.max_depth) return std::unexpected(TiffError::limit("IFD nesting depth"));
  if (opened_.size() >= limits_.max_ifds) return std::unexpected(TiffError::limit("IFD count"));
  if (!opened_.insert(offset).second) {
    return std::unexpected(TiffError::invalid("IFD loop at " + std::to_string(offset)));
  }
  auto head = directory_entries(bytes_, offset, order_, bigtiff_, limits_.max_entries);
  if (!head) return std::unexpected(head.error());

  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(head->entries));
  for (std::uint64_t i = 0; i < head->entries; ++i) {
    const std::uint64_t position = head->first_entry + i * head->entry_size;
    const auto span = entry_span(bytes_, position, order_, bigtiff_, base);
    if (!span) continue;
    // An entry also costs its own directory bytes: directories that overlap
    // (each read at its own offset) could otherwise repeat thousands of
    // empty values without spending any budget.
    const std::uint64_t cost = span->length + head->entry_size;
    if (span->length > budget_ || cost > budget_) continue;
    budget_ -= cost;
    const Bytes value_bytes = bytes_.subspan(static_cast<std::size_t>(span->offset), static_cast<std::size_t>(span->length));
    entries.push_back(Entry{span->tag, decode(order_, span->type, value_bytes), span->offset});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
                entries.end());
  if (entries.size() < entries.capacity() / 2) entries.shrink_to_fit();

  std::uint64_t next = 0;
  if (head->entries == head->declared) {
    const std::uint64_t position = head->first_entry + head->declared * head->entry_size;
    const auto raw = bigtiff_ ? read_u64(bytes_, position, order_)
                              : std::optional<std::uint64_t>(read_u32(bytes_, position, order_));
    if (raw && *raw != 0) next = base::checked_add(*raw, base).value_or(0);
  }

  ParsedIfd out{Ifd{}, next};
  out.ifd.entries = std::move(entries);
  out.ifd.offset = offset;
  if (limits_.children) open_children(out.ifd, base, level + 1);
  return out;
}

void Ctx::open_children(Ifd& ifd, std::uint64_t base, std::uint64_t level) {
  if (const Value* subs = ifd.value(tag::SubIfds)) {
    for (std::uint64_t raw : subs->to_u64_vec()) {
      const auto offset = base::checked_add(raw, base);
      if (!offset) continue;
      auto r = this->ifd(*offset, base, level);
      if (r) ifd.subifds.push_back(std::move(r->ifd));
    }
  }
  auto pointer = [&](std::uint16_t tag) -> std::unique_ptr<Ifd> {
    const Value* v = ifd.value(tag);
    if (!v) return nullptr;
    const auto raw = v->get_u64(0);
    if (!raw) return nullptr;
    const auto offset = base::checked_add(*raw, base);
    if (!offset) return nullptr;
    return child(*offset, base, level);
  };
  ifd.exif = pointer(tag::ExifIfd);
  ifd.gps = pointer(tag::GpsIfd);
  ifd.interop = pointer(tag::InteropIfd);
}

}  // namespace

std::optional<std::uint16_t> read_u16(Bytes bytes, std::uint64_t position, ByteOrder order) {
  return read_at<std::uint16_t>(bytes, position, order);
}

std::optional<std::uint32_t> read_u32(Bytes bytes, std::uint64_t position, ByteOrder order) {
  return read_at<std::uint32_t>(bytes, position, order);
}

std::optional<std::uint64_t> read_u64(Bytes bytes, std::uint64_t position, ByteOrder order) {
  return read_at<std::uint64_t>(bytes, position, order);
}

Result<Header> header_with(Bytes bytes, bool raw_magics) {
  if (bytes.size() < 2) return std::unexpected(TiffError::bad_header());
  ByteOrder order;
  if (bytes[0] == 'I' && bytes[1] == 'I') {
    order = ByteOrder::Little;
  } else if (bytes[0] == 'M' && bytes[1] == 'M') {
    order = ByteOrder::Big;
  } else {
    return std::unexpected(TiffError::bad_header());
  }
  if (bytes.size() < 4) return std::unexpected(TiffError::bad_header());
  const std::uint16_t magic = *read_u16(bytes, 2, order);
  const bool raw = magic == 0x55 || magic == 0x4F52 || magic == 0x5352;
  if (magic == 42 || (raw_magics && raw)) {
    if (bytes.size() < 8) return std::unexpected(TiffError::truncated(4));
    return Header{order, false, *read_u32(bytes, 4, order)};
  }
  if (magic == 43) {
    if (bytes.size() < 6) return std::unexpected(TiffError::truncated(4));
    if (bytes.size() < 8) return std::unexpected(TiffError::truncated(6));
    if (*read_u16(bytes, 4, order) != 8 || *read_u16(bytes, 6, order) != 0) {
      return std::unexpected(TiffError::bad_header());
    }
    if (bytes.size() < 16) return std::unexpected(TiffError::truncated(8));
    return Header{order, true, *read_u64(bytes, 8, order)};
  }
  return std::unexpected(TiffError::bad_header());
}

Result<DirectoryHead> directory_entries(Bytes bytes, std::uint64_t offset, ByteOrder order, bool bigtiff,
                                        std::uint64_t max_entries) {
  const std::uint64_t count_size = bigtiff ? 8 : 2;
  const std::uint64_t entry_size = bigtiff ? 20 : 12;
  std::optional<std::uint64_t> declared;
  if (bigtiff) {
    declared = read_u64(bytes, offset, order);
  } else if (const auto c = read_u16(bytes, offset, order)) {
    declared = *c;
  }
  if (!declared) return std::unexpected(TiffError::truncated(offset));
  if (*declared == 0) return std::unexpected(TiffError::invalid("empty IFD at " + std::to_string(offset)));
  const std::uint64_t first = offset + count_size;  // fits: the count was inside the input
  const std::uint64_t whole = (bytes.size() - first) / entry_size;
  const std::uint64_t n = std::min({*declared, max_entries, whole});
  if (n == 0) return std::unexpected(TiffError::truncated(offset));
  return DirectoryHead{first, n, *declared, entry_size};
}

std::optional<EntrySpan> entry_span(Bytes bytes, std::uint64_t position, ByteOrder order, bool bigtiff,
                                    std::uint64_t base) {
  const auto tag = read_u16(bytes, position, order);
  if (!tag) return std::nullopt;
  const auto code = read_u16(bytes, position + 2, order);
  if (!code) return std::nullopt;
  const auto type = type_from_code(*code);
  if (!type) return std::nullopt;
  const auto count = bigtiff ? read_u64(bytes, position + 4, order)
                             : std::optional<std::uint64_t>(read_u32(bytes, position + 4, order));
  if (!count) return std::nullopt;
  const auto length = base::checked_mul<std::uint64_t>(*count, element_size(*type));
  if (!length) return std::nullopt;
  const std::uint64_t field = position + (bigtiff ? 12 : 8);
  const std::uint64_t field_size = bigtiff ? 8 : 4;
  std::uint64_t start;
  if (*length <= field_size) {
    start = field;
  } else {
    const auto raw = bigtiff ? read_u64(bytes, field, order) : std::optional<std::uint64_t>(read_u32(bytes, field, order));
    if (!raw) return std::nullopt;
    const auto absolute = base::checked_add(*raw, base);
    if (!absolute) return std::nullopt;
    start = *absolute;
  }
  if (!io::fits(bytes.size(), start, *length)) return std::nullopt;
  return EntrySpan{*tag, *code, *count, start, *length};
}

namespace {
template <io::FixedWidth T>
std::vector<T> split(Bytes b, ByteOrder order) {
  std::vector<T> out(b.size() / sizeof(T));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = io::load<T>(b, i * sizeof(T), order);
  return out;
}
}  // namespace

Value decode(ByteOrder order, std::uint16_t code, Bytes b) {
  const auto type = type_from_code(code);
  if (!type) return Value();
  switch (*type) {
    case Type::Byte:
      return Value::byte({b.begin(), b.end()});
    case Type::Undefined:
      return Value::undefined({b.begin(), b.end()});
    case Type::Ascii: {
      const auto zero = std::find(b.begin(), b.end(), std::uint8_t{0});
      const std::string_view raw = io::as_chars(b.first(static_cast<std::size_t>(zero - b.begin())));
      return Value::ascii(base::utf8_lossy(raw));
    }
    case Type::SByte:
      return Value::sbyte(split<std::int8_t>(b, order));
    case Type::Short:
      return Value::short_(split<std::uint16_t>(b, order));
    case Type::SShort:
      return Value::sshort(split<std::int16_t>(b, order));
    case Type::Long:
      return Value::long_(split<std::uint32_t>(b, order));
    case Type::Ifd:
      return Value::ifd(split<std::uint32_t>(b, order));
    case Type::SLong:
      return Value::slong(split<std::int32_t>(b, order));
    case Type::Float:
      return Value::float_(split<float>(b, order));
    case Type::Double:
      return Value::double_(split<double>(b, order));
    case Type::Long8:
      return Value::long8(split<std::uint64_t>(b, order));
    case Type::Ifd8:
      return Value::ifd8(split<std::uint64_t>(b, order));
    case Type::SLong8:
      return Value::slong8(split<std::int64_t>(b, order));
    case Type::Rational: {
      const auto raw = split<std::uint32_t>(b.first(b.size() / 8 * 8), order);
      std::vector<URational> out(raw.size() / 2);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = {raw[2 * i], raw[2 * i + 1]};
      return Value::rational(std::move(out));
    }
    case Type::SRational: {
      const auto raw = split<std::int32_t>(b.first(b.size() / 8 * 8), order);
      std::vector<SRational> out(raw.size() / 2);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = {raw[2 * i], raw[2 * i + 1]};
      return Value::srational(std::move(out));
    }
  }
  return Value();
}

Result<Tiff> parse(Bytes bytes, const TiffLimits& limits) {
  const auto header = header_with(bytes, limits.raw_magics);
  if (!header) return std::unexpected(header.error());
  Ctx ctx(bytes, limits, header->byte_order, header->bigtiff);
  Tiff tiff;
  tiff.byte_order = header->byte_order;
  tiff.bigtiff = header->bigtiff;
  std::uint64_t offset = header->first_offset;
  while (offset != 0) {
    auto r = ctx.ifd(offset, 0, 0);
    if (!r) {
      if (tiff.ifds.empty()) return std::unexpected(r.error());
      break;
    }
    offset = r->next_offset;
    tiff.ifds.push_back(std::move(r->ifd));
  }
  if (tiff.ifds.empty()) return std::unexpected(TiffError::invalid("no IFDs"));
  return tiff;
}

Result<ParsedIfd> parse_ifd_at(Bytes bytes, std::uint64_t offset, ByteOrder order, std::uint64_t base, bool bigtiff,
                               const TiffLimits& limits) {
  Ctx ctx(bytes, limits, order, bigtiff);
  return ctx.ifd(offset, base, 0);
}

}  // namespace reader

Result<Tiff> Tiff::parse(Bytes bytes) { return reader::parse(bytes, TiffLimits::defaults()); }

Result<Tiff> Tiff::parse_with(Bytes bytes, const TiffLimits& limits) { return reader::parse(bytes, limits); }

std::optional<std::pair<ByteOrder, bool>> Tiff::sniff(Bytes bytes) {
  const auto h = reader::header_with(bytes, true);
  if (!h) return std::nullopt;
  return std::pair{h->byte_order, h->bigtiff};
}

}  // namespace osprane::tiff
