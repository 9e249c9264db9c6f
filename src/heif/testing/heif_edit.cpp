#include "heif/testing/heif_edit.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace osprane::heif::testing {
namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& f, std::size_t at) {
  if (at + 4 > f.size()) throw std::runtime_error("heif_edit: read past the end");
  return std::uint32_t{f[at]} << 24 | std::uint32_t{f[at + 1]} << 16 | std::uint32_t{f[at + 2]} << 8 | f[at + 3];
}
std::uint16_t be16(const std::vector<std::uint8_t>& f, std::size_t at) {
  if (at + 2 > f.size()) throw std::runtime_error("heif_edit: read past the end");
  return static_cast<std::uint16_t>(f[at] << 8 | f[at + 1]);
}
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

struct Span {
  std::size_t start = 0;  // of the header
  std::size_t body = 0;   // of the body
  std::size_t end = 0;
};

// The first child box of that type between begin and end (32-bit sizes).
std::optional<Span> child(const std::vector<std::uint8_t>& f, std::size_t begin, std::size_t end, std::string_view type) {
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = be32(f, at);
    if (size < 8 || at + size > end) throw std::runtime_error("heif_edit: bad box size");
    if (std::memcmp(&f[at + 4], type.data(), 4) == 0) return Span{at, at + 8, at + size};
    at += size;
  }
  return std::nullopt;
}

Span need(std::optional<Span> span, std::string_view type) {
  if (!span) throw std::runtime_error("heif_edit: missing box " + std::string(type));
  return *span;
}

}  // namespace

std::vector<std::uint8_t> property_box(std::string_view type, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> box;
  append32(box, static_cast<std::uint32_t>(8 + body.size()));
  box.insert(box.end(), type.begin(), type.end());
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

std::vector<std::uint8_t> rotation(std::uint8_t angle) { return property_box("irot", {angle}); }
std::vector<std::uint8_t> mirror(std::uint8_t axis) { return property_box("imir", {axis}); }

std::vector<std::uint8_t> clean_aperture(std::uint32_t width_n, std::uint32_t width_d, std::uint32_t height_n,
                                         std::uint32_t height_d, std::int32_t horizontal_n, std::uint32_t horizontal_d,
                                         std::int32_t vertical_n, std::uint32_t vertical_d) {
  std::vector<std::uint8_t> body;
  for (const std::uint32_t v : {width_n, width_d, height_n, height_d, static_cast<std::uint32_t>(horizontal_n),
                                horizontal_d, static_cast<std::uint32_t>(vertical_n), vertical_d})
    append32(body, v);
  return property_box("clap", body);
}

std::vector<std::uint8_t> add_primary_properties(std::vector<std::uint8_t> f,
                                                 const std::vector<std::vector<std::uint8_t>>& boxes) {
  const Span meta = need(child(f, 0, f.size(), "meta"), "meta");
  const std::size_t meta_children = meta.body + 4;
  const Span pitm = need(child(f, meta_children, meta.end, "pitm"), "pitm");
  const std::uint32_t primary = f[pitm.body] == 0 ? be16(f, pitm.body + 4) : be32(f, pitm.body + 4);
  const Span iloc = need(child(f, meta_children, meta.end, "iloc"), "iloc");
  const Span iprp = need(child(f, meta_children, meta.end, "iprp"), "iprp");
  const Span ipco = need(child(f, iprp.body, iprp.end, "ipco"), "ipco");
  const Span ipma = need(child(f, iprp.body, iprp.end, "ipma"), "ipma");
  if (ipma.start < ipco.start) throw std::runtime_error("heif_edit: ipma before ipco");

  std::size_t growth = 0;
  for (const auto& box : boxes) growth += box.size() + 1;

  // Item data behind `meta` moves by the growth.
  const std::uint8_t iloc_version = f[iloc.body];
  const std::uint16_t sizes = be16(f, iloc.body + 4);
  const unsigned offset_size = sizes >> 12, length_size = (sizes >> 8) & 15, base_size = (sizes >> 4) & 15;
  const unsigned index_size = iloc_version >= 1 ? (sizes & 15) : 0;
  if ((offset_size != 4 && offset_size != 0) || (base_size != 4 && base_size != 0) || iloc_version == 2)
    throw std::runtime_error("heif_edit: unexpected iloc layout");
  // Moves the 32-bit offset at `at` when it points behind `meta`; true when moved.
  const auto shift = [&](std::size_t at) {
    if (be32(f, at) < meta.end) return false;
    put32(f, at, static_cast<std::uint32_t>(be32(f, at) + growth));
    return true;
  };
  std::size_t at = iloc.body + 6;
  const std::uint16_t items = be16(f, at);
  at += 2;
  for (unsigned i = 0; i < items; ++i) {
    at += 2;  // item id
    std::uint16_t method = 0;
    if (iloc_version >= 1) {
      method = be16(f, at) & 15;
      at += 2;
    }
    at += 2;  // data reference index
    const bool base_moved = base_size == 4 && method == 0 && shift(at);
    at += base_size;
    const std::uint16_t extents = be16(f, at);
    at += 2;
    for (unsigned e = 0; e < extents; ++e) {
      at += index_size;
      if (offset_size == 4 && method == 0 && !base_moved) shift(at);
      at += offset_size + length_size;
    }
  }

  // The new associations go at the end of the primary item's ipma entry.
  const std::uint32_t ipma_head = be32(f, ipma.body);
  if ((ipma_head >> 24) != 0 || (ipma_head & 1)) throw std::runtime_error("heif_edit: unexpected ipma layout");
  std::size_t properties = 0;
  for (std::size_t p = ipco.body; p < ipco.end; p += be32(f, p)) ++properties;
  at = ipma.body + 8;
  const std::uint32_t entries = be32(f, ipma.body + 4);
  std::optional<std::size_t> insert_at, count_at;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint16_t id = be16(f, at);
    const std::uint8_t n = f[at + 2];
    if (id == primary) {
      count_at = at + 2;
      insert_at = at + 3 + n;
    }
    at += 3 + n;
  }
  if (!insert_at) throw std::runtime_error("heif_edit: the primary item has no properties");
  std::vector<std::uint8_t> indices;
  for (std::size_t i = 0; i < boxes.size(); ++i) indices.push_back(static_cast<std::uint8_t>(properties + 1 + i));
  f[*count_at] = static_cast<std::uint8_t>(f[*count_at] + boxes.size());
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(*insert_at), indices.begin(), indices.end());
  std::vector<std::uint8_t> joined;
  for (const auto& box : boxes) joined.insert(joined.end(), box.begin(), box.end());
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(ipco.end), joined.begin(), joined.end());

  // Box sizes, outermost last; ipma lies behind ipco, so its header moved.
  put32(f, ipco.start, be32(f, ipco.start) + static_cast<std::uint32_t>(joined.size()));
  const std::size_t ipma_start = ipma.start + joined.size();
  put32(f, ipma_start, be32(f, ipma_start) + static_cast<std::uint32_t>(indices.size()));
  put32(f, iprp.start, be32(f, iprp.start) + static_cast<std::uint32_t>(growth));
  put32(f, meta.start, be32(f, meta.start) + static_cast<std::uint32_t>(growth));
  return f;
}

void rename_fourcc(std::vector<std::uint8_t>& file, std::string_view from, std::string_view to) {
  for (std::size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::memcmp(&file[i], from.data(), 4) == 0) std::memcpy(&file[i], to.data(), 4);
}

}  // namespace osprane::heif::testing
