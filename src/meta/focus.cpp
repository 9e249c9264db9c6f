#include "meta/focus.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "io/bytes.h"
#include "tiff/makernote.h"
#include "tiff/tags.h"

namespace osprane::meta::focus {
namespace {

namespace sony = tiff::sony_note_tag;

bool is_supported_model(std::string_view model) {
  return std::find(std::begin(kSupportedModels), std::end(kSupportedModels), model) != std::end(kSupportedModels);
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    char p = prefix[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (c != p) return false;
  }
  return true;
}

// The camera stores byte b (0..248) as b^3 mod 249; 249..255 as they are.
std::uint8_t decipher(std::uint8_t stored) {
  if (stored > 248) return stored;
  for (unsigned b = 0; b <= 248; ++b) {
    if ((b * b * b) % 249 == stored) return static_cast<std::uint8_t>(b);
  }
  return stored;
}

std::optional<std::string> word(std::optional<std::string_view> w) {
  if (!w) return std::nullopt;
  return std::string(*w);
}

std::optional<std::string_view> tracking_name(std::uint8_t code) {
  if (code == 1) return "Face tracking";
  if (code == 2) return "Lock On AF";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> focus_mode_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 8> names = {"Manual", "", "AF-S", "AF-C", "AF-A", "", "DMF", "AF-D"};
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return names[code];
}

std::optional<std::string_view> area_setting_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 14> names = {
      "Wide", "Center", "", "Flexible Spot", "Flexible Spot", "", "", "", "", "Center", "", "Zone",
      "Expanded Flexible Spot", "Custom AF Area"};
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return names[code];
}

std::optional<std::string_view> area_used_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 22> names = {
      "Multi", "Center", "Spot", "Flexible Spot", "", "", "", "", "", "", "", "Zone",
      "Expanded Flexible Spot", "Custom AF Area", "Tracking", "Face Tracking", "", "", "", "",
      "Animal Eye Tracking", "Human Eye Tracking"};
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return names[code];
}

std::optional<std::uint8_t> byte(const tiff::Ifd& dir, std::uint16_t tag) {
  const tiff::Value* v = dir.value(tag);
  if (v == nullptr) return std::nullopt;
  auto n = v->get_u64(0);
  if (!n || *n >= 256) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

std::optional<FocusPoint> decode_sony(const tiff::Ifd& note, tiff::ByteOrder order, geom::Orientation orientation) {
  const tiff::Value* location = note.value(sony::FocusLocation);
  if (location == nullptr) return std::nullopt;
  std::array<std::uint64_t, 4> loc{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = location->get_u64(i);
    if (!v) return std::nullopt;
    loc[i] = *v;
  }
  const auto [w, h, x, y] = loc;
  if (w == 0 || h == 0 || x > w || y > h) return std::nullopt;

  const auto mode = byte(note, sony::FocusMode);
  if (mode && *mode == 0) return std::nullopt;

  bool agrees = false;
  std::uint8_t used = 0;
  if (auto block = note.bytes(sony::AfInfoEnciphered); block && block->size() >= 24) {
    const std::uint8_t b22 = decipher((*block)[22]);
    used = decipher((*block)[23]);
    agrees = mode && *mode == (b22 & 0x7F);
  }
  if (agrees && used == 255) return std::nullopt;

  const auto setting = byte(note, sony::AfAreaModeSetting);
  const auto tracking_code = byte(note, sony::AfTracking);

  if (2 * x == w && 2 * y == h) {
    if (agrees && used == 0) return std::nullopt;
    if (!agrees && setting && *setting == 0 && (!tracking_code || *tracking_code == 0)) return std::nullopt;
  }

  double fw = 0.0, fh = 0.0;
  bool have_frame = false;
  if (auto frame = note.bytes(sony::FocusFrameSize); frame && frame->size() >= 4) {
    const auto& f = *frame;
    const std::uint16_t fw16 = io::load<std::uint16_t>(f, 0, order), fh16 = io::load<std::uint16_t>(f, 2, order);
    const bool tail_ok = f.size() < 6 || f[4] != 0 || f[5] != 0;
    if (tail_ok && fw16 != 0 && fh16 != 0) {
      fw = fw16;
      fh = fh16;
      have_frame = true;
    }
  }
  if (!have_frame) {
    fw = fh = 0.03 * static_cast<double>(std::min(w, h));
  }

  const double W = static_cast<double>(w), H = static_cast<double>(h);
  const double X = static_cast<double>(x), Y = static_cast<double>(y);
  geom::Rect rect{(X - fw / 2) / W, (Y - fh / 2) / H, (X + fw / 2) / W, (Y + fh / 2) / H};
  rect = geom::map_norm_rect(orientation, rect);

  FocusPoint point;
  point.rect = rect;
  if (mode) point.mode = word(focus_mode_name(*mode));
  if (setting) point.area = word(area_setting_name(*setting));
  std::optional<std::string> used_word;
  if (agrees) used_word = word(area_used_name(used));
  if (used_word && *used_word != "Multi" && used_word != point.area) point.tracking = used_word;
  if (!point.tracking && tracking_code) point.tracking = word(tracking_name(*tracking_code));
  return FocusPoint::sanitized(std::move(point));
}

std::optional<FocusPoint> read(std::span<const std::uint8_t> bytes, const tiff::Tiff& stream,
                               const std::optional<std::string>& make, const std::optional<std::string>& model,
                               std::optional<geom::Orientation> orientation) {
  if (!make || !model) return std::nullopt;
  if (!starts_with_ascii_ci(*make, "SONY")) return std::nullopt;
  if (!is_supported_model(base::trim_white_space(*model))) return std::nullopt;
  const tiff::Ifd* exif = stream.exif();
  if (exif == nullptr) return std::nullopt;
  const tiff::Entry* entry = exif->get(tiff::tag::MakerNote);
  if (entry == nullptr) return std::nullopt;
  auto note = tiff::makernote::parse_makernote(bytes, entry->offset, entry->count(), stream.byte_order);
  if (!note) return std::nullopt;
  if (note->kind != tiff::makernote::MakerNoteKind::Plain && note->kind != tiff::makernote::MakerNoteKind::Sony) {
    return std::nullopt;
  }
  return decode_sony(note->ifd, note->byte_order, orientation.value_or(geom::Orientation::Normal));
}

bool camera_supported(std::string_view camera) {
  camera = base::trim_white_space(camera);
  if (camera.size() < 4 || !starts_with_ascii_ci(camera, "sony")) return false;
  const auto space = camera.rfind(' ');
  const std::string_view last = space == std::string_view::npos ? camera : camera.substr(space + 1);
  return is_supported_model(last);
}

std::string decoder_tag() {
  std::string out = "sony-v1:";
  bool first = true;
  for (std::string_view m : kSupportedModels) {
    if (!first) out += ',';
    first = false;
    out += m;
  }
  return out;
}

}  // namespace osprane::meta::focus
