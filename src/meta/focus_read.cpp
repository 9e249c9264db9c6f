#include "meta/focus_read.h"

#include <algorithm>
#include <string_view>

#include "io/byte_cursor.h"
#include "meta/exif.h"
#include "tiff/tags.h"

namespace osprane::meta::focus_read {
namespace {

IoError over_budget() { return IoError{"focus data larger than a header", true}; }

// Bytes per element of a TIFF type code; 0 for codes that do not exist.
std::uint64_t unit_size(std::uint16_t type) {
  const auto known = tiff::type_from_code(type);
  return known ? tiff::element_size(*known) : 0;
}

// A number of 1 to 8 bytes of the sparse copy; 0 where it does not fit.
std::uint64_t read_uint(const std::vector<std::uint8_t>& b, std::uint64_t at, std::uint64_t width, tiff::ByteOrder o) {
  return io::ByteCursor(b, o).uint_at(at, static_cast<unsigned>(width)).value_or(0);
}

using io::starts_with;

enum class Outcome { NoPoint, Parse, Fetch };

namespace tag = tiff::tag;
namespace sony = tiff::sony_note_tag;

constexpr std::uint16_t kFocusTags[] = {sony::FocusMode,     sony::AfAreaModeSetting, sony::AfTracking,
                                        sony::FocusLocation, sony::FocusFrameSize,    sony::AfInfoEnciphered};

Outcome analyse(const std::vector<std::uint8_t>& copy, const Loaded& loaded, Want& w, std::uint64_t len) {
  auto sniffed = tiff::Tiff::sniff(copy);
  if (!sniffed || sniffed->second) return Outcome::NoPoint;
  if (len < 8) return Outcome::NoPoint;
  const tiff::ByteOrder order = sniffed->first;
  w.order = order;
  auto fetch_or_parse = [&] { return w.wanted.empty() ? Outcome::Parse : Outcome::Fetch; };

  auto ifd0 = w.table(read_uint(copy, 4, 4, order));
  if (!ifd0) return fetch_or_parse();
  std::optional<std::uint64_t> exif_pointer;
  bool seen_pointer = false;
  for (const DirEntry& e : *ifd0) {
    if (e.tag == tag::Make || e.tag == tag::Model || e.tag == tag::Orientation || e.tag == tag::UniqueCameraModel) {
      w.want(e.start, std::min(e.end, len));
    } else if (e.tag == tag::ExifIfd && !seen_pointer) {
      seen_pointer = true;
      if (loaded.covers(e.start, e.end)) {
        exif_pointer = read_uint(copy, e.start, unit_size(e.type), order);
      } else {
        w.want(e.start, e.end);
      }
    }
  }
  if (!w.wanted.empty()) return Outcome::Fetch;
  if (!exif_pointer || *exif_pointer == 0) return Outcome::NoPoint;

  auto exif = w.table(*exif_pointer);
  if (!exif) return fetch_or_parse();
  const DirEntry* note = nullptr;
  for (const DirEntry& e : *exif) {
    if (e.tag == tag::MakerNote) {
      note = &e;
      break;
    }
  }
  if (note == nullptr) return Outcome::NoPoint;
  const std::uint64_t s = note->start, e = note->end;
  const std::uint64_t head_end = std::min(e, s + 12);
  if (!w.want(s, head_end)) return Outcome::Fetch;
  const std::uint64_t h = head_end - s;
  const std::span<const std::uint8_t> head(copy.data() + s, h);

  std::uint64_t dir = s;
  static constexpr std::string_view kVhab("VHAB     \0", 10);
  if ((h >= 4 && starts_with(head, "SONY")) || (h >= 10 && starts_with(head, kVhab))) {
    dir = s + 12;
    auto t = w.table(dir);
    if (t && t->empty()) dir = s;
  } else {
    static constexpr std::string_view kOthers[] = {
        std::string_view("AOC\0", 4),        std::string_view("Nikon\0", 6),     "FUJIFILM",
        "GENERALE",                          std::string_view("OLYMPUS\0", 8),   std::string_view("OM SYSTEM\0", 10),
        std::string_view("OLYMP\0", 6),      std::string_view("EPSON\0", 6),     std::string_view("MINOL\0", 6),
        std::string_view("CAMER\0", 6),      std::string_view("SANYO\0", 6),     std::string_view("Panasonic\0", 10),
        std::string_view("PENTAX \0", 8),
    };
    for (std::string_view m : kOthers) {
      if (h >= m.size() && starts_with(head, m)) return Outcome::NoPoint;
    }
  }
  if (!w.wanted.empty()) return Outcome::Fetch;

  auto entries = w.table(dir);
  if (!entries) return fetch_or_parse();
  for (const DirEntry& d : *entries) {
    if (std::find(std::begin(kFocusTags), std::end(kFocusTags), d.tag) != std::end(kFocusTags)) {
      w.want(d.start, d.end);
    }
  }
  return fetch_or_parse();
}

}  // namespace

std::expected<std::vector<std::uint8_t>, IoError> Reader::fetch(std::uint64_t start, std::uint64_t end) {
  end = std::min(end, file_len);
  if (start >= end) return std::vector<std::uint8_t>{};
  const std::uint64_t length = end - start;
  if (fetched + length > kByteBudget) return std::unexpected(over_budget());
  std::vector<std::uint8_t> buffer(length);
  if (auto r = source(start, buffer); !r) return std::unexpected(std::move(r.error()));
  fetched += length;
  return buffer;
}

void Loaded::insert(std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  out.reserve(ranges.size() + 1);
  for (const auto& r : ranges) {
    if (r.second < start || r.first > end) {
      out.push_back(r);
    } else {
      start = std::min(start, r.first);
      end = std::max(end, r.second);
    }
  }
  out.emplace_back(start, end);
  std::sort(out.begin(), out.end());
  ranges = std::move(out);
}

bool Loaded::covers(std::uint64_t start, std::uint64_t end) const {
  if (start >= end) return true;
  for (const auto& r : ranges) {
    if (r.first <= start && end <= r.second) return true;
  }
  return false;
}

bool Want::want(std::uint64_t start, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, copy.size());
  if (start >= end || loaded.covers(start, end)) return true;
  wanted.emplace_back(start, end);
  return false;
}

std::optional<std::vector<DirEntry>> Want::table(std::uint64_t a) {
  const std::uint64_t n_len = copy.size();
  if (a == 0 || a >= n_len) return std::vector<DirEntry>{};
  if (a + 2 > n_len) return std::nullopt;
  if (!loaded.covers(a, a + 2)) {
    want(a, a + 2);
    return std::nullopt;
  }
  const std::uint64_t c = read_uint(copy, a, 2, order);
  const std::uint64_t n = std::min({c, (n_len - a - 2) / 12, std::uint64_t{8192}});
  const std::uint64_t need = std::min(n_len, n == c ? a + 2 + 12 * n + 4 : a + 2 + 12 * n);
  if (!loaded.covers(a, need)) {
    want(a, need);
    return std::nullopt;
  }
  std::vector<DirEntry> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = a + 2 + 12 * i;
    const auto tag = static_cast<std::uint16_t>(read_uint(copy, at, 2, order));
    const auto type = static_cast<std::uint16_t>(read_uint(copy, at + 2, 2, order));
    const std::uint64_t count = read_uint(copy, at + 4, 4, order);
    const std::uint64_t unit = unit_size(type);
    if (unit == 0) continue;
    const std::uint64_t size = count * unit;  // count < 2^32, unit <= 8: no overflow
    std::uint64_t start = at + 8;
    if (size > 4) {
      start = read_uint(copy, at + 8, 4, order);
      if (start > n_len) continue;
    }
    const std::uint64_t end = start + size;
    if (end < start || end > n_len) continue;
    out.push_back(DirEntry{start, end, tag, type});
  }
  return out;
}

std::expected<HeaderRead, IoError> read_header(std::uint64_t file_len, const ReadFn& read) {
  Reader reader{read, file_len, 0};
  HeaderRead result;
  auto finish = [&](std::optional<FocusPoint> focus) -> std::expected<HeaderRead, IoError> {
    result.focus = std::move(focus);
    result.bytes_read = reader.fetched;
    return result;
  };
  // An over-budget fetch ends the call quietly; other errors are passed on.
  auto failed = [&](const IoError& e) -> std::expected<HeaderRead, IoError> {
    if (e.over_budget) return finish(std::nullopt);
    return std::unexpected(e);
  };

  auto head = reader.fetch(0, std::min(file_len, kHeadSize));
  if (!head) return failed(head.error());

  if (head->size() >= 2 && (*head)[0] == 0xFF && (*head)[1] == 0xD8) {
    std::uint64_t k = 2;
    auto bytes_at = [&](std::uint64_t start, std::uint64_t end) -> std::expected<std::vector<std::uint8_t>, IoError> {
      if (end <= head->size()) return std::vector<std::uint8_t>(head->begin() + start, head->begin() + end);
      return reader.fetch(start, end);
    };
    for (int marker = 0; marker < kMaxJpegMarkers; ++marker) {
      if (k + 4 > file_len) return finish(std::nullopt);
      auto four = bytes_at(k, k + 4);
      if (!four) return failed(four.error());
      if (four->size() < 4 || (*four)[0] != 0xFF) return finish(std::nullopt);
      const std::uint8_t m = (*four)[1];
      if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
        k += 2;
        continue;
      }
      if (m == 0xFF) {
        k += 1;
        continue;
      }
      if (m == 0xD9 || m == 0xDA) return finish(std::nullopt);
      const std::uint64_t length = io::load_be<std::uint16_t>(*four, 2);
      if (length < 2) return finish(std::nullopt);
      const std::uint64_t e = std::min(k + 2 + length, file_len);
      if (m == 0xE1) {
        auto payload = bytes_at(k + 4, e);
        if (!payload) return failed(payload.error());
        if (payload->size() >= 5 && starts_with(*payload, std::string_view("Exif\0", 5))) {
          const std::span<const std::uint8_t> body =
              payload->size() > 6 ? std::span<const std::uint8_t>(*payload).subspan(6) : std::span<const std::uint8_t>{};
          return finish(exif::read_exif(body).focus);
        }
      }
      k = e;
    }
    return finish(std::nullopt);
  }

  auto sniffed = tiff::Tiff::sniff(*head);
  if (!sniffed || sniffed->second) return finish(std::nullopt);
  if (file_len > kMaxSparseFile) return finish(std::nullopt);

  std::vector<std::uint8_t> copy(file_len, 0);
  std::copy(head->begin(), head->end(), copy.begin());
  Loaded loaded;
  loaded.insert(0, head->size());

  int passes = 0;
  while (true) {
    Want w{{}, copy, loaded, sniffed->first};
    const Outcome outcome = analyse(copy, loaded, w, file_len);
    if (outcome == Outcome::NoPoint) return finish(std::nullopt);
    if (outcome == Outcome::Parse) {
      auto m = exif::try_read_exif(copy);
      if (!m) return finish(std::nullopt);
      return finish(m->focus);
    }
    for (const auto& [ws, we] : w.wanted) {
      const std::uint64_t start = ws / kPageSize * kPageSize;
      std::uint64_t end = we > UINT64_MAX - kPageSize ? we : (we + kPageSize - 1) / kPageSize * kPageSize;
      end = std::min(end, file_len);
      // Fetch the gaps of [start, end) that no loaded range covers.
      std::uint64_t at = start;
      while (at < end) {
        auto covering = std::find_if(loaded.ranges.begin(), loaded.ranges.end(),
                                     [&](const auto& r) { return r.first <= at && at < r.second; });
        if (covering != loaded.ranges.end()) {
          at = covering->second;
          continue;
        }
        std::uint64_t gap_end = end;
        for (const auto& r : loaded.ranges) {
          if (r.first > at) {
            gap_end = std::min(gap_end, r.first);
            break;
          }
        }
        auto bytes = reader.fetch(at, gap_end);
        if (!bytes) return failed(bytes.error());
        std::copy(bytes->begin(), bytes->end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        loaded.insert(at, gap_end);
        at = gap_end;
      }
    }
    if (++passes >= kMaxFetchPasses) return finish(std::nullopt);
  }
}

}  // namespace osprane::meta::focus_read
