// Writing XMP sidecars for 10,000 JPEGs: photo.saveMetadataToFile through
// the session against `exiftool -o %d%f.xmp`, which makes a sidecar from
// each JPEG's own XMP. Same input: every JPEG carries the rating, label,
// title and keywords the library holds for it. Same output (checked): the
// sidecars of both sides give exiftool the same rating, label, title and
// keywords. Both sides run on one thread (the command writes its sidecars
// one after another; exiftool is one process). Each side writes into a
// folder of its own without sidecars; after a warm-up round the sides
// alternate for five rounds and the medians are printed with ours/peer.
// Ours flushes every sidecar to disk (the crash-safe write); exiftool
// does not.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/model/photo.h"
#include "engine/session.h"
#include "json/value.h"
#include "peer_process.h"

namespace fs = std::filesystem;
using namespace osprane;

namespace {

constexpr int kPhotos = 10'000;
constexpr int kWarmup = 1;
constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void remove_sidecars(const fs::path& dir) {
  std::vector<fs::path> gone;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".xmp") gone.push_back(e.path());
  }
  for (const auto& p : gone) fs::remove(p);
}

std::string fields_of(const fs::path& sidecar) {
  std::string out;
  bench::run("exiftool -s3 -f -XMP:Rating -XMP:Label -XMP-dc:Title -XMP-dc:Subject '" + sidecar.native() + "'",
             &out);
  return out;
}

}  // namespace

int main() {
  if (!bench::have("exiftool") || !bench::have("cjpeg")) {
    std::printf("SKIPPED: exiftool or cjpeg is not installed\n");
    return 0;
  }
  const fs::path root = fs::temp_directory_path() / ("osprane_sidecar_compare_" + std::to_string(::getpid()));
  const fs::path ours_dir = root / "ours", peer_dir = root / "peer";
  fs::create_directories(ours_dir);
  fs::create_directories(peer_dir);

  // One small JPEG carrying the metadata, copied 10,000 times per side.
  const fs::path templ = root / "template.jpg";
  // cjpeg (libjpeg-turbo) makes a small grey JPEG from a PGM.
  {
    std::ofstream pgm(root / "template.pgm", std::ios::binary);
    pgm << "P5 16 16 255\n" << std::string(256, '\x80');
  }
  if (bench::run("cjpeg -outfile '" + templ.native() + "' '" + (root / "template.pgm").native() + "'") < 0 ||
      bench::run("exiftool -q -overwrite_original -XMP:Rating=3 -XMP:Label=Green '-XMP-dc:Title=Harbour at dawn' "
                 "-XMP-dc:Subject=boats -XMP-dc:Subject=sea '" +
                 templ.native() + "'") < 0) {
    std::printf("could not make the template JPEG\n");
    return 1;
  }
  engine::Session session;
  for (int i = 1; i <= kPhotos; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    fs::copy_file(templ, ours_dir / name);
    fs::copy_file(templ, peer_dir / name);
    auto photo = catalog::model::Photo::make(static_cast<engine::PhotoId>(i), catalog::model::Source::file((ours_dir / name).native()),
                                             name, "jpeg", 1, 1, "2024-01-01T00:00:00");
    photo.rating = 3;
    photo.label = catalog::model::ColorLabel::Green;
    photo.meta.title = "Harbour at dawn";
    photo.meta.keywords = {"boats", "sea"};
    (void)session.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))}));
    session.selection.ids.push_back(static_cast<engine::PhotoId>(i));
  }
  session.selection.active = 1;
  json::Value params = json::Value::object();

  auto ours = [&]() -> double {
    remove_sidecars(ours_dir);
    const auto start = std::chrono::steady_clock::now();
    auto result = session.execute("photo.saveMetadataToFile", params);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || result->find("written")->if_array()->size() != kPhotos) return -1.0;
    return s;
  };
  auto peer = [&]() -> double {
    remove_sidecars(peer_dir);
    return bench::run("exiftool -q -o %d%f.xmp '" + peer_dir.native() + "'");
  };

  std::vector<double> ours_times, peer_times;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    const double a = ours(), b = peer();
    if (a < 0 || b < 0) {
      std::printf("a side failed (ours %.3f, exiftool %.3f)\n", a, b);
      return 1;
    }
    if (round >= kWarmup) {
      ours_times.push_back(a);
      peer_times.push_back(b);
    }
  }
  const std::string ours_fields = fields_of(ours_dir / "IMG_77.xmp");
  const std::string peer_fields = fields_of(peer_dir / "IMG_77.xmp");
  std::size_t ours_count = 0, peer_count = 0;
  for (const auto& e : fs::directory_iterator(ours_dir)) ours_count += e.path().extension() == ".xmp";
  for (const auto& e : fs::directory_iterator(peer_dir)) peer_count += e.path().extension() == ".xmp";
  const bool same = ours_fields == peer_fields && ours_count == kPhotos && peer_count == kPhotos;
  std::printf("output: %s (%zu and %zu sidecars; fields of one: %s)\n", same ? "same fields" : "DIFFERS", ours_count,
              peer_count, ours_fields.c_str());
  std::printf("machine: shared and loaded with other builds; one thread each side; medians of %d alternated rounds\n",
              kRounds);
  const double o = median(ours_times), p = median(peer_times);
  std::printf("%-44s ours %9.2f ms  peer %9.2f ms  ratio %.3f\n", "10,000 sidecars (saveMetadataToFile / exiftool)",
              o * 1e3, p * 1e3, o / p);
  fs::remove_all(root);
  return same ? 0 : 1;
}
