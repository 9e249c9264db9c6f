#include "heif/container.h"

#include <algorithm>
#include <cstring>
#include "base/format.h"
#include <string_view>

#include "heif/vui.h"
#include "io/byte_cursor.h"
#include "io/checked_cursor.h"

namespace osprane::heif {

// Returns the error of a ContainerResult expression, or binds its value.
#define HEIF_TRY(var, expr)                                             \
  auto var##_result = (expr);                                           \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)
// The same for a ContainerResult<void>.
#define HEIF_CHECK(expr)                                                \
  if (auto check_result = (expr); !check_result) return std::unexpected(std::move(check_result.error()))

namespace {

bool is(const FourCC& code, const char (&name)[5]) { return std::memcmp(code.data(), name, 4) == 0; }

std::string_view text_of(const FourCC& code) { return std::string_view(code.data(), 4); }

// A reader of one structure inside a box, big-endian; every failure names
// the box.
class Reader : public io::CheckedCursor<ContainerError> {
 public:
  Reader(io::ByteCursor cursor, std::string_view what)
      : CheckedCursor(big_endian(cursor), ContainerError::truncated(what)) {}

  ContainerResult<FourCC> fourcc() {
    auto four = bytes(4);
    if (!four) return std::unexpected(four.error());
    FourCC code;
    std::memcpy(code.data(), four->data(), 4);
    return code;
  }
  // A NUL-terminated string (the terminator may be missing at the end).
  std::string string() {
    std::string out;
    while (!at_end()) {
      const auto c = *u8();
      if (c == 0) break;
      out.push_back(static_cast<char>(c));
    }
    return out;
  }

 private:
  static io::ByteCursor big_endian(io::ByteCursor cursor) {
    cursor.set_order(io::ByteOrder::Big);
    return cursor;
  }
};

struct Box {
  FourCC type{};
  io::Bytes body;
};

// The boxes of `data`, one after another.
ContainerResult<std::vector<Box>> boxes(io::Bytes data, std::string_view what) {
  std::vector<Box> out;
  io::ByteCursor cursor(data);
  while (!cursor.at_end()) {
    Reader header(cursor.sub_from_here(cursor.remaining()).value(), what);
    HEIF_TRY(size32, header.read<std::uint32_t>());
    HEIF_TRY(type, header.fourcc());
    std::uint64_t size = size32;
    std::uint64_t header_size = 8;
    if (size32 == 1) {
      HEIF_TRY(large, header.read<std::uint64_t>());
      size = large;
      header_size = 16;
    } else if (size32 == 0) {
      size = cursor.remaining();
    }
    if (size < header_size) return std::unexpected(ContainerError::malformed(base::format("box `{}` is shorter than its header", text_of(type))));
    if (size > cursor.remaining())
      return std::unexpected(ContainerError::implausible_size(text_of(type), size));
    const io::Bytes box = *cursor.bytes(size);
    out.push_back({type, box.subspan(header_size)});
  }
  return out;
}

// The version byte and 24 flag bits of a full box.
struct FullHeader {
  std::uint8_t version = 0;
  std::uint32_t flags = 0;
};
ContainerResult<FullHeader> full_header(Reader& reader) {
  HEIF_TRY(word, reader.read<std::uint32_t>());
  return FullHeader{static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFFu};
}

ContainerResult<HevcConfig> parse_hvcc(io::Bytes body) {
  Reader r(io::ByteCursor(body), "hvcC");
  HevcConfig config;
  HEIF_TRY(head, r.bytes(22));
  config.chroma_format = head[16] & 3;
  config.bit_depth_luma = static_cast<std::uint8_t>((head[17] & 7) + 8);
  config.length_size = static_cast<std::uint8_t>((head[21] & 3) + 1);
  HEIF_TRY(arrays, r.read<std::uint8_t>());
  for (unsigned a = 0; a < arrays; ++a) {
    HEIF_TRY(kind, r.read<std::uint8_t>());
    (void)kind;
    HEIF_TRY(count, r.read<std::uint16_t>());
    HEIF_CHECK(r.expect(count, 2));
    for (unsigned i = 0; i < count; ++i) {
      HEIF_TRY(length, r.read<std::uint16_t>());
      HEIF_TRY(unit, r.bytes(length));
      if (config.parameter_sets.size() >= kMaxParameterSets)
        return std::unexpected(ContainerError::malformed("hvcC lists too many parameter sets"));
      config.parameter_sets.push_back(unit);
    }
  }
  return config;
}

}  // namespace

struct ContainerParser {
  static ContainerResult<void> meta(Container& c, io::Bytes body);
  static ContainerResult<void> iinf(Container& c, io::Bytes body);
  static ContainerResult<void> iloc(Container& c, io::Bytes body);
  static ContainerResult<void> iref(Container& c, io::Bytes body);
  static ContainerResult<void> iprp(Container& c, io::Bytes body);
  static Container::Item& item_of(Container& c, std::uint32_t id) {
    for (auto& it : c.items_)
      if (it.id == id) return it;
    c.items_.push_back({});
    c.items_.back().id = id;
    return c.items_.back();
  }
};

ContainerResult<void> ContainerParser::iinf(Container& c, io::Bytes body) {
  Reader r(io::ByteCursor(body), "iinf");
  HEIF_TRY(head, full_header(r));
  HEIF_TRY(count, head.version == 0 ? r.uint(2) : r.uint(4));
  if (count > kMaxItems) return std::unexpected(ContainerError::malformed(base::format("{} items is more than this reader accepts", count)));
  HEIF_CHECK(r.expect(count, 12));
  HEIF_TRY(children, boxes(r.rest(), "iinf"));
  for (const auto& box : children) {
    if (!is(box.type, "infe")) continue;
    Reader e(io::ByteCursor(box.body), "infe");
    HEIF_TRY(eh, full_header(e));
    if (eh.version < 2) continue;
    HEIF_TRY(id, eh.version == 2 ? e.uint(2) : e.uint(4));
    HEIF_TRY(protection, e.read<std::uint16_t>());
    (void)protection;
    HEIF_TRY(type, e.fourcc());
    e.string();  // name
    if (c.items_.size() >= kMaxItems) return std::unexpected(ContainerError::malformed("too many items"));
    auto& item = item_of(c, static_cast<std::uint32_t>(id));
    item.type = type;
    if (is(type, "mime")) item.content_type = e.string();
  }
  return {};
}

ContainerResult<void> ContainerParser::iloc(Container& c, io::Bytes body) {
  Reader r(io::ByteCursor(body), "iloc");
  HEIF_TRY(head, full_header(r));
  if (head.version > 2) return std::unexpected(ContainerError::unsupported(base::format("`iloc` version {}", head.version)));
  HEIF_TRY(sizes, r.read<std::uint16_t>());
  const unsigned offset_size = sizes >> 12, length_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15;
  const unsigned index_size = head.version >= 1 ? (sizes & 15) : 0;
  for (const unsigned width : {offset_size, length_size, base_size, index_size})
    if (width != 0 && width != 4 && width != 8)
      return std::unexpected(ContainerError::malformed("iloc field width other than 0, 4 or 8 bytes"));
  HEIF_TRY(count, head.version < 2 ? r.uint(2) : r.uint(4));
  if (count > kMaxItems) return std::unexpected(ContainerError::malformed(base::format("{} item locations is more than this reader accepts", count)));
  HEIF_CHECK(r.expect(count, 4));
  for (std::uint64_t i = 0; i < count; ++i) {
    HEIF_TRY(id, head.version < 2 ? r.uint(2) : r.uint(4));
    std::uint8_t construction = 0;
    if (head.version >= 1) {
      HEIF_TRY(method, r.read<std::uint16_t>());
      construction = method & 15;
    }
    HEIF_TRY(reference, r.read<std::uint16_t>());
    HEIF_TRY(base, r.uint(base_size));
    HEIF_TRY(extents, r.read<std::uint16_t>());
    if (extents > kMaxExtents) return std::unexpected(ContainerError::malformed("too many extents in one item"));
    HEIF_CHECK(r.expect(extents, index_size + offset_size + length_size));
    auto& item = ContainerParser::item_of(c, static_cast<std::uint32_t>(id));
    if (c.items_.size() > kMaxItems) return std::unexpected(ContainerError::malformed("too many items"));
    item.located = true;
    item.construction = reference != 0 ? 255 : construction;
    item.base_offset = base;
    item.extents.clear();
    for (unsigned e = 0; e < extents; ++e) {
      HEIF_TRY(index, r.uint(index_size));
      (void)index;
      HEIF_TRY(offset, r.uint(offset_size));
      HEIF_TRY(length, r.uint(length_size));
      item.extents.push_back({offset, length});
    }
  }
  return {};
}

ContainerResult<void> ContainerParser::iref(Container& c, io::Bytes body) {
  Reader r(io::ByteCursor(body), "iref");
  HEIF_TRY(head, full_header(r));
  HEIF_TRY(children, boxes(r.rest(), "iref"));
  for (const auto& box : children) {
    Reader e(io::ByteCursor(box.body), text_of(box.type));
    Reference reference;
    reference.type = box.type;
    HEIF_TRY(from, head.version == 0 ? e.uint(2) : e.uint(4));
    reference.from = static_cast<std::uint32_t>(from);
    HEIF_TRY(count, e.read<std::uint16_t>());
    HEIF_CHECK(e.expect(count, head.version == 0 ? 2 : 4));
    for (unsigned i = 0; i < count; ++i) {
      HEIF_TRY(to, head.version == 0 ? e.uint(2) : e.uint(4));
      reference.to.push_back(static_cast<std::uint32_t>(to));
    }
    if (c.references_.size() >= kMaxReferences) return std::unexpected(ContainerError::malformed("too many item references"));
    c.references_.push_back(std::move(reference));
  }
  return {};
}

ContainerResult<void> ContainerParser::iprp(Container& c, io::Bytes body) {
  HEIF_TRY(children, boxes(body, "iprp"));
  bool have_ipco = false;
  for (const auto& box : children) {
    if (is(box.type, "ipco")) {
      if (have_ipco) continue;
      have_ipco = true;
      HEIF_TRY(props, boxes(box.body, "ipco"));
      if (props.size() > kMaxProperties) return std::unexpected(ContainerError::malformed("too many item properties"));
      for (const auto& p : props) c.properties_.push_back({p.type, p.body});
    } else if (is(box.type, "ipma")) {
      Reader r(io::ByteCursor(box.body), "ipma");
      HEIF_TRY(head, full_header(r));
      HEIF_TRY(count, r.read<std::uint32_t>());
      HEIF_CHECK(r.expect(count, head.version < 1 ? 3 : 5));
      for (std::uint32_t i = 0; i < count; ++i) {
        HEIF_TRY(id, head.version < 1 ? r.uint(2) : r.uint(4));
        HEIF_TRY(n, r.read<std::uint8_t>());
        auto& item = ContainerParser::item_of(c, static_cast<std::uint32_t>(id));
        if (c.items_.size() > kMaxItems) return std::unexpected(ContainerError::malformed("too many items"));
        for (unsigned a = 0; a < n; ++a) {
          std::uint16_t index;
          if (head.flags & 1) {
            HEIF_TRY(v, r.read<std::uint16_t>());
            index = v & 0x7FFF;
          } else {
            HEIF_TRY(v, r.read<std::uint8_t>());
            index = v & 0x7F;
          }
          if (item.associations.size() >= kMaxAssociations * 4)
            return std::unexpected(ContainerError::malformed("too many property associations"));
          item.associations.push_back(index);
        }
      }
    }
  }
  if (!have_ipco) return std::unexpected(ContainerError::missing_box("ipco"));
  return {};
}

ContainerResult<void> ContainerParser::meta(Container& c, io::Bytes body) {
  Reader r(io::ByteCursor(body), "meta");
  HEIF_TRY(head, full_header(r));
  (void)head;
  HEIF_TRY(children, boxes(r.rest(), "meta"));
  bool have_pitm = false, have_iinf = false, have_iloc = false, have_iprp = false;
  for (const auto& box : children) {
    if (is(box.type, "pitm") && !have_pitm) {
      Reader p(io::ByteCursor(box.body), "pitm");
      HEIF_TRY(ph, full_header(p));
      HEIF_TRY(id, ph.version == 0 ? p.uint(2) : p.uint(4));
      c.primary_ = static_cast<std::uint32_t>(id);
      have_pitm = true;
    } else if (is(box.type, "iinf") && !have_iinf) {
      HEIF_CHECK(iinf(c, box.body));
      have_iinf = true;
    } else if (is(box.type, "iloc") && !have_iloc) {
      HEIF_CHECK(iloc(c, box.body));
      have_iloc = true;
    } else if (is(box.type, "iref")) {
      HEIF_CHECK(iref(c, box.body));
    } else if (is(box.type, "iprp") && !have_iprp) {
      HEIF_CHECK(iprp(c, box.body));
      have_iprp = true;
    } else if (is(box.type, "idat")) {
      c.idat_ = box.body;
    }
  }
  if (!have_pitm) return std::unexpected(ContainerError::missing_box("pitm"));
  if (!have_iinf) return std::unexpected(ContainerError::missing_box("iinf"));
  if (!have_iloc) return std::unexpected(ContainerError::missing_box("iloc"));
  if (!have_iprp) return std::unexpected(ContainerError::missing_box("iprp"));
  return {};
}

ContainerResult<Container> Container::open(io::Bytes file) {
  Container c;
  c.file_ = file;
  HEIF_TRY(top, boxes(file, "the top-level boxes"));
  const auto meta = std::find_if(top.begin(), top.end(), [](const Box& b) { return is(b.type, "meta"); });
  if (meta == top.end()) return std::unexpected(ContainerError::missing_box("meta"));
  HEIF_CHECK(ContainerParser::meta(c, meta->body));
  if (!c.has_item(c.primary_)) return std::unexpected(ContainerError::missing_item(c.primary_));
  return c;
}

const Container::Item* Container::find(std::uint32_t id) const {
  for (const auto& item : items_)
    if (item.id == id && (item.type != FourCC{} || item.located)) return &item;
  return nullptr;
}

std::optional<FourCC> Container::item_type(std::uint32_t id) const {
  const Item* item = find(id);
  if (!item) return std::nullopt;
  return item->type;
}

std::vector<std::uint32_t> Container::referring(std::uint32_t id, const char (&type)[5]) const {
  std::vector<std::uint32_t> out;
  for (const auto& reference : references_)
    if (is(reference.type, type) && std::find(reference.to.begin(), reference.to.end(), id) != reference.to.end())
      out.push_back(reference.from);
  return out;
}

ContainerResult<ItemProperties> Container::properties(std::uint32_t id) const {
  const Item* item = find(id);
  if (!item) return std::unexpected(ContainerError::missing_item(id));
  ItemProperties props;
  for (const std::uint16_t index : item->associations) {
    if (index == 0) continue;
    if (index > properties_.size())
      return std::unexpected(ContainerError::malformed(base::format("item {} names property {} of {}", id, index, properties_.size())));
    const Property& p = properties_[index - 1];
    Reader r(io::ByteCursor(p.body), text_of(p.type));
    if (is(p.type, "hvcC")) {
      if (props.hvcc) continue;
      HEIF_TRY(config, parse_hvcc(p.body));
      props.hvcc = std::move(config);
    } else if (is(p.type, "ispe")) {
      HEIF_TRY(head, full_header(r));
      (void)head;
      HEIF_TRY(w, r.read<std::uint32_t>());
      HEIF_TRY(h, r.read<std::uint32_t>());
      if (!props.ispe) props.ispe = orient::Size{w, h};
    } else if (is(p.type, "pixi")) {
      HEIF_TRY(head, full_header(r));
      (void)head;
      HEIF_TRY(channels, r.read<std::uint8_t>());
      if (channels > 0) {
        HEIF_TRY(bits, r.read<std::uint8_t>());
        if (!props.pixi_bits) props.pixi_bits = bits;
      }
    } else if (is(p.type, "colr")) {
      HEIF_TRY(kind, r.fourcc());
      if (is(kind, "nclx")) {
        HEIF_TRY(primaries, r.read<std::uint16_t>());
        HEIF_TRY(transfer, r.read<std::uint16_t>());
        HEIF_TRY(matrix, r.read<std::uint16_t>());
        HEIF_TRY(range, r.read<std::uint8_t>());
        if (!props.nclx) props.nclx = Cicp{primaries, transfer, matrix, (range & 0x80) != 0};
      } else if (is(kind, "prof") || is(kind, "rICC")) {
        if (!props.icc) props.icc = r.rest();
      }
    } else if (is(p.type, "irot")) {
      HEIF_TRY(angle, r.read<std::uint8_t>());
      props.transforms.push_back(Rotate{static_cast<std::uint8_t>(angle & 3)});
    } else if (is(p.type, "imir")) {
      HEIF_TRY(axis, r.read<std::uint8_t>());
      props.transforms.push_back(Mirror{static_cast<std::uint8_t>(axis & 1)});
    } else if (is(p.type, "clap")) {
      std::uint32_t v[8];
      for (auto& value : v) {
        HEIF_TRY(field, r.read<std::uint32_t>());
        value = field;
      }
      props.transforms.push_back(CleanAperture{v[0], v[1], v[2], v[3], static_cast<std::int32_t>(v[4]), v[5],
                                               static_cast<std::int32_t>(v[6]), v[7]});
    } else if (is(p.type, "auxC")) {
      HEIF_TRY(head, full_header(r));
      (void)head;
      if (!props.aux_type) props.aux_type = r.string();
    }
  }
  return props;
}

ContainerResult<std::optional<Grid>> Container::grid(std::uint32_t id) const {
  const Item* item = find(id);
  if (!item) return std::unexpected(ContainerError::missing_item(id));
  if (is(item->type, "iovl"))
    return std::unexpected(ContainerError::unsupported("`iovl` overlay derivation is not implemented; only `grid` is"));
  if (!is(item->type, "grid")) return std::optional<Grid>{};
  HEIF_TRY(data, item_data(id));
  Reader r(io::ByteCursor(data.bytes), "grid");
  HEIF_TRY(version, r.read<std::uint8_t>());
  (void)version;
  HEIF_TRY(flags, r.read<std::uint8_t>());
  HEIF_TRY(rows, r.read<std::uint8_t>());
  HEIF_TRY(columns, r.read<std::uint8_t>());
  HEIF_TRY(width, r.uint((flags & 1) ? 4 : 2));
  HEIF_TRY(height, r.uint((flags & 1) ? 4 : 2));
  Grid grid;
  grid.rows = rows + 1u;
  grid.columns = columns + 1u;
  grid.output_width = static_cast<std::uint32_t>(width);
  grid.output_height = static_cast<std::uint32_t>(height);
  for (const auto& reference : references_) {
    if (is(reference.type, "dimg") && reference.from == id) {
      grid.tiles = reference.to;
      break;
    }
  }
  if (grid.tiles.empty()) return std::optional<Grid>(std::move(grid));
  if (grid.tiles.size() != std::size_t{grid.rows} * grid.columns)
    return std::unexpected(ContainerError::malformed(
        base::format("grid of {}×{} tiles lists {} tiles", grid.columns, grid.rows, grid.tiles.size())));
  for (const std::uint32_t tile : grid.tiles) {
    const Item* t = find(tile);
    if (!t) return std::unexpected(ContainerError::missing_item(tile));
    if (tile == id || is(t->type, "grid") || is(t->type, "iden") || is(t->type, "iovl"))
      return std::unexpected(ContainerError::derivation_cycle(tile));
    for (const auto& reference : references_)
      if (is(reference.type, "dimg") && reference.from == tile) return std::unexpected(ContainerError::derivation_cycle(tile));
  }
  return std::optional<Grid>(std::move(grid));
}

ContainerResult<ItemData> Container::item_data(std::uint32_t id) const {
  const Item* item = find(id);
  if (!item) return std::unexpected(ContainerError::missing_item(id));
  if (!item->located) return std::unexpected(ContainerError::malformed(base::format("item {} has no location", id)));
  io::Bytes source;
  if (item->construction == 0) source = file_;
  else if (item->construction == 1) source = idat_;
  else return std::unexpected(ContainerError::unsupported("item data in another item or file"));
  const std::string what = base::format("the data of item {}", id);
  ItemData data;
  std::vector<io::Bytes> parts;
  std::uint64_t total = 0;
  for (const auto& extent : item->extents) {
    std::uint64_t start;
    if (__builtin_add_overflow(item->base_offset, extent.offset, &start) || start > source.size())
      return std::unexpected(ContainerError::truncated(what));
    const std::uint64_t length = extent.length == 0 ? source.size() - start : extent.length;
    if (length > source.size() - start) return std::unexpected(ContainerError::truncated(what));
    parts.push_back(source.subspan(start, length));
    total += length;
  }
  if (parts.size() == 1) {
    data.bytes = parts[0];
  } else {
    data.owned.reserve(total);
    for (const auto part : parts) data.owned.insert(data.owned.end(), part.begin(), part.end());
    data.bytes = data.owned;
  }
  return data;
}

ContainerResult<orient::Size> Container::coded_size(std::uint32_t id, const ItemProperties& props) const {
  if (props.ispe) return *props.ispe;
  HEIF_TRY(g, grid(id));
  if (g) return orient::Size{g->output_width, g->output_height};
  if (props.hvcc) {
    if (const auto size = vui::picture_size(props.hvcc->parameter_sets)) return orient::Size{size->width, size->height};
  }
  return std::unexpected(ContainerError::missing_box("ispe"));
}

std::optional<std::uint32_t> Container::alpha_item(std::uint32_t id) const {
  for (const std::uint32_t from : referring(id, "auxl")) {
    const auto props = properties(from);
    if (!props || !props->aux_type) continue;
    const std::string& type = *props->aux_type;
    if (type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha") return from;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> Container::exif(std::uint32_t id) const {
  for (const std::uint32_t from : referring(id, "cdsc")) {
    const Item* item = find(from);
    if (!item || !is(item->type, "Exif")) continue;
    const auto data = item_data(from);
    if (!data) continue;
    io::ByteCursor cursor(data->bytes);
    const auto offset = cursor.u32be();
    if (!offset || !cursor.skip(*offset)) continue;
    const io::Bytes tiff = cursor.rest();
    if (tiff.size() < 2 || !((tiff[0] == 'M' && tiff[1] == 'M') || (tiff[0] == 'I' && tiff[1] == 'I'))) continue;
    return std::vector<std::uint8_t>(tiff.begin(), tiff.end());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Container::xmp_item(std::uint32_t id) const {
  for (const std::uint32_t from : referring(id, "cdsc")) {
    const Item* item = find(from);
    if (item && is(item->type, "mime") && item->content_type == "application/rdf+xml") return from;
  }
  return std::nullopt;
}

ContainerResult<orient::Size> transformed_size(orient::Size size, const std::vector<TransformStep>& steps) {
  const auto out = orient::transformed_size(size, steps);
  if (!out) return std::unexpected(ContainerError::malformed("clap selects an impossible rectangle"));
  return *out;
}

ContainerResult<std::vector<io::Bytes>> split_nal_units(io::Bytes data, unsigned length_size) {
  if (length_size < 1 || length_size > 4)
    return std::unexpected(ContainerError::malformed(base::format("NAL length size of {} bytes", length_size)));
  std::vector<io::Bytes> units;
  Reader r(io::ByteCursor(data), "a NAL unit");
  while (!r.at_end()) {
    HEIF_TRY(length, r.uint(length_size));
    HEIF_TRY(unit, r.bytes(length));
    if (!unit.empty()) units.push_back(unit);
  }
  return units;
}

ContainerResult<QuickProbe> quick_probe(io::Bytes file) {
  HEIF_TRY(c, Container::open(file));
  const std::uint32_t id = c.primary();
  HEIF_TRY(props, c.properties(id));
  HEIF_TRY(coded, c.coded_size(id, props));
  HEIF_TRY(shown, transformed_size(coded, props.transforms));
  QuickProbe probe;
  probe.coded_width = coded.width;
  probe.coded_height = coded.height;
  probe.width = shown.width;
  probe.height = shown.height;
  std::optional<ItemProperties> first_tile;
  if (!props.pixi_bits && !props.hvcc) {
    HEIF_TRY(g, c.grid(id));
    if (g && !g->tiles.empty()) {
      HEIF_TRY(tile_props, c.properties(g->tiles[0]));
      first_tile = std::move(tile_props);
    }
  }
  if (props.pixi_bits) probe.bit_depth = *props.pixi_bits;
  else if (props.hvcc) probe.bit_depth = props.hvcc->bit_depth_luma;
  else if (first_tile && first_tile->pixi_bits) probe.bit_depth = *first_tile->pixi_bits;
  else if (first_tile && first_tile->hvcc) probe.bit_depth = first_tile->hvcc->bit_depth_luma;
  probe.has_alpha = c.alpha_item(id).has_value();
  return probe;
}

#undef HEIF_TRY
#undef HEIF_CHECK

}  // namespace osprane::heif
