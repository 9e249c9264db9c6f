// Raw photos turned into DNG files beside them. The DNG holds the raw's
// own samples (losslessly compressed), is decoded again and compared
// sample for sample before it gets a name, and never replaces a file; the
// catalog points the photos (and their virtual copies) at the new files in
// one undo step. The raw files are never touched.
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "catalog/safe_file.h"
#include "engine/camera_preview/starting_colour_tags.h"
#include "engine/cmd/convert.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/files.h"
#include "engine/session.h"
#include "engine/sidecar/write.h"
#include "raw/decode.h"
#include "raw/dng/dng_writer.h"

namespace osprane::engine::cmd::convert {

namespace {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::model::MediaKind;
using catalog::model::PhotoId;

constexpr std::string_view kConvertId = "photo.convertToDng";
// The tile side of the lossless encoding, the one lossless DNG exports use.
constexpr std::uint32_t kDngTile = 256;

// Same sample type, count and layout, and every sample equal bit for bit.
bool dng_same_raw(const raw::RawImage& a, const raw::RawImage& b) {
  if (a.width != b.width || a.height != b.height || a.samples_per_pixel != b.samples_per_pixel) return false;
  if (a.data.size() != b.data.size()) return false;
  if (const auto* x = a.data.u16()) {
    const auto* y = b.data.u16();
    return y != nullptr && std::memcmp(x->data(), y->data(), x->size() * sizeof(std::uint16_t)) == 0;
  }
  const auto* x = a.data.f32();
  const auto* y = b.data.f32();
  return x != nullptr && y != nullptr && std::memcmp(x->data(), y->data(), x->size() * sizeof(float)) == 0;
}

std::string dng_file_name(const std::string& path) {
  const fs::path p(path);
  return p.has_filename() ? base::utf8_lossy(p.filename().native()) : std::string();
}

}  // namespace

fs::path DngNames::next() {
  const std::uint64_t n = n_++;
  if (n == 1) return folder_ / (stem_ + ".dng");
  return folder_ / base::format("{}-{}.dng", stem_, n);
}

DngNames dng_names(const fs::path& raw_path) {
  std::string stem = raw_path.has_stem() ? base::utf8_lossy(raw_path.stem().native()) : std::string();
  if (stem.empty()) stem = "photo";
  return DngNames(raw_path.parent_path(), std::move(stem));
}

std::expected<std::string, std::string> write_dng_with(const OriginalReader* reader, const std::string& raw_path,
                                                       std::string xmp) {
  auto bytes = reader != nullptr && *reader ? (*reader)(raw_path) : files::read_file(raw_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = raw::decode(io::Bytes(*bytes));
  if (!decoded) return std::unexpected(base::format("{}: {}", raw_path, decoded.error().message()));
  raw::RawImage image = std::move(*decoded);
  camera_preview::with_starting_colour(image, *bytes);
  std::vector<std::uint8_t>().swap(*bytes);

  raw::dngwrite::DngWriteOptions options;
  options.encoding = raw::dngwrite::Lossless{kDngTile};
  if (!xmp.empty()) options.xmp = std::move(xmp);
  auto written = raw::dngwrite::write_dng(image, options);
  if (!written) return std::unexpected(written.error().message());

  {
    auto again = raw::decode(io::Bytes(*written));
    if (!again) {
      return std::unexpected(base::format("{}: the DNG written for it doesn't decode ({}); the raw is kept", raw_path,
                                          again.error().message()));
    }
    if (!dng_same_raw(image, *again)) {
      return std::unexpected(
          base::format("{}: the DNG written for it doesn't hold the same raw data; the raw is kept", raw_path));
    }
  }
  image = raw::RawImage();

  DngNames names = dng_names(fs::path(raw_path));
  auto candidate = [&]() -> std::optional<fs::path> { return names.next(); };
  const std::string_view view(reinterpret_cast<const char*>(written->data()), written->size());
  auto stored = catalog::write_new_unique(candidate, view);
  if (!stored) {
    return std::unexpected(
        base::format("{}: could not write its DNG ({}); the raw is kept", raw_path, stored.error().display()));
  }
  return base::utf8_lossy(stored->native());
}

namespace {

CommandResult convert_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  json::Value converted = json::Value::array();
  json::Value skipped = json::Value::array();
  std::vector<Op> records;
  std::size_t count = 0;
  const auto skip = [&](PhotoId id, std::string reason) {
    json::Value entry = json::Value::array();
    entry.push_back(id);
    entry.push_back(std::move(reason));
    skipped.push_back(std::move(entry));
  };
  for (const PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo) continue;
    const std::string* path = photo->source.path();
    if (path == nullptr) {
      skip(id, "not a file");
      continue;
    }
    if (photo->kind != MediaKind::Raw) {
      skip(id, "not a raw photo");
      continue;
    }
    if (photo->copy_of) {
      skip(id, "a virtual copy");
      continue;
    }
    if (base::equals_ignoring_ascii_case(photo->format, "dng")) {
      skip(id, "already a DNG");
      continue;
    }
    std::string packet = sidecar::sidecar_packet_with(*photo, session.catalog, false);
    auto written = write_dng_with(nullptr, *path, std::move(packet));
    if (!written) {
      skip(id, std::move(written.error()));
      continue;
    }
    const std::string name = dng_file_name(*written);
    for (const auto& [copy_id, copy] : session.catalog.photos()) {
      if (copy->copy_of != id) continue;
      records.emplace_back(
          catalog::ops::Relink{copy_id, name, catalog::model::Source::file(*written), std::string("DNG")});
    }
    records.emplace_back(catalog::ops::Relink{id, name, catalog::model::Source::file(*written), std::string("DNG")});
    json::Value entry = json::Value::object();
    entry.insert("id", id);
    entry.insert("path", *written);
    entry.insert("original", *path);
    converted.push_back(std::move(entry));
    ++count;
  }
  if (!records.empty()) {
    const std::string label = base::format("Convert {} Photo{} to DNG", count, count == 1 ? "" : "s");
    if (auto done = session.commit(label, Op(catalog::ops::Batch{std::move(records)})); !done) {
      return std::unexpected(bad(kConvertId, done.error().display()));
    }
  }
  json::Value out = json::Value::object();
  out.insert("converted", std::move(converted));
  out.insert("skipped", std::move(skipped));
  return out;
}

}  // namespace

}  // namespace osprane::engine::cmd::convert

namespace osprane::engine::cmd {

void bind_convert_dng(Binder& binder) { binder.bind("photo.convertToDng", convert::convert_command); }

}  // namespace osprane::engine::cmd
