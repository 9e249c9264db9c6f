// Geotagging 1,000 JPEGs from a 100,000-point track, ours beside
// `exiftool -geotag` with the same maximum gap (600 s both ways). Both sides
// read the same track file. Two rows: ours storing the positions in the
// catalog (photo.autoTagTracklog), and ours also writing them to XMP
// sidecars on disk (then photo.saveMetadataToFile, each sidecar flushed to
// disk), against exiftool writing them into the JPEGs (one Perl process, one
// thread, no flush). Ours runs on the session's one thread.
// exiftool is a program, not a library, so it runs as a child process.
// The outputs are checked equal (1e-6 degrees) before timing. Sides
// alternate after one warm-up each; medians of 5; ours/peer printed.
//
//   geotag_compare [JPEG] (default: the shared test data's small JPEG)
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "alternate.h"
#include "catalog/dates.h"
#include "catalog/model/photo.h"
#include "engine/session.h"
#include "json/value.h"

namespace {

namespace fs = std::filesystem;
using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;

constexpr int kPhotos = 1000;
constexpr std::int64_t kStart = 1'700'000'000;

std::string track_text() {
  std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\"><trk><trkseg>\n";
  char line[200];
  for (int i = 0; i < 100'000; ++i) {
    std::snprintf(line, sizeof line, "<trkpt lat=\"%.7f\" lon=\"%.7f\"><time>%sZ</time></trkpt>\n",
                  46.0 + 1e-5 * (i % 977), 14.0 + 1e-5 * (i % 1231),
                  osprane::catalog::dates::civil(kStart + static_cast<std::int64_t>(i) * 5 + (i / 1000) * 700).c_str());
    gpx += line;
  }
  return gpx + "</trkseg></trk></gpx>\n";
}

std::int64_t photo_time(int i) { return kStart + static_cast<std::int64_t>(i) * 571 + 1; }

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

Session ours_session(const fs::path& folder) {
  Session s = Session::with_fs(Session());
  for (int i = 1; i <= kPhotos; ++i) {
    const fs::path file = folder / ("IMG_" + std::to_string(i) + ".jpg");
    auto photo = osprane::catalog::model::Photo::make(
        static_cast<osprane::catalog::model::PhotoId>(i), osprane::catalog::model::Source::file(file.string()),
        file.filename().string(), "jpeg", 10, 10, "2026-01-01T00:00:00");
    photo.captured = osprane::catalog::dates::civil(photo_time(i));
    (void)s.catalog.apply(Op(ops::AddPhoto{osprane::catalog::model::PhotoPtr::make(std::move(photo))}));
    s.selection.ids.push_back(static_cast<osprane::catalog::model::PhotoId>(i));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path jpeg = argc > 1 ? fs::path(argv[1]) : fs::path("../shared/data/images/jpeg/ljt_testimgint.jpg");
  if (!fs::exists(jpeg)) {
    std::printf("SKIP: %s is absent\n", jpeg.c_str());
    return 0;
  }
  if (std::system("exiftool -ver > /dev/null 2>&1") != 0) {
    std::printf("SKIP: exiftool is not installed\n");
    return 0;
  }
  const fs::path root = fs::temp_directory_path() / ("osprane-geotag-compare-" + std::to_string(::getpid()));
  const fs::path mine = root / "ours", theirs = root / "exiftool";
  fs::create_directories(mine);
  fs::create_directories(theirs);
  const fs::path track = root / "track.gpx";
  std::ofstream(track) << track_text();
  std::ofstream args(root / "times.args");
  for (int i = 1; i <= kPhotos; ++i) {
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    fs::copy_file(jpeg, mine / name);
    fs::copy_file(jpeg, theirs / name);
    std::string when = osprane::catalog::dates::civil(photo_time(i));
    for (char& c : when) c = c == '-' ? ':' : c == 'T' ? ' ' : c;
    args << "-DateTimeOriginal=" << when << "\n-overwrite_original\n" << (theirs / name).string() << "\n-execute\n";
  }
  args.close();
  (void)std::system(("TZ=UTC exiftool -q -@ " + (root / "times.args").string() + " > /dev/null 2>&1").c_str());
  const std::string peer_command = "TZ=UTC exiftool -q -q -overwrite_original -geotag " + track.string() +
                                   " -api GeoMaxIntSecs=600 -api GeoMaxExtSecs=600 " + theirs.string() + " > /dev/null 2>&1";

  osprane::json::Value tag = osprane::json::Value::object();
  tag.insert("path", track.string());
  tag.insert("maxGap", 600);
  std::vector<Session> sessions, tag_sessions;
  for (int i = 0; i < 8; ++i) sessions.push_back(ours_session(mine));
  for (int i = 0; i < 8; ++i) tag_sessions.push_back(ours_session(mine));
  std::size_t next = 0, tag_next = 0;
  auto ours_tag = [&] {
    if (!tag_sessions.at(tag_next++).execute("photo.autoTagTracklog", tag)) std::abort();
  };
  auto ours = [&] {
    Session& s = sessions.at(next++);
    auto tagged = s.execute("photo.autoTagTracklog", tag);
    auto saved = s.execute("photo.saveMetadataToFile", osprane::json::Value::object());
    if (!tagged || !saved) std::abort();
  };
  auto peer = [&] { (void)std::system(peer_command.c_str()); };

  // Same output first: every photo's position on both sides.
  ours();
  peer();
  const std::string exif = run_output("exiftool -q -q -n -p '$FileName $GPSLatitude $GPSLongitude' " + theirs.string());
  std::map<std::string, std::pair<double, double>> theirs_at;
  char name[64];
  double lat, lon;
  for (const char* p = exif.c_str(); std::sscanf(p, "%63s %lf %lf", name, &lat, &lon) == 3;) {
    theirs_at[name] = {lat, lon};
    p = std::strchr(p, '\n');
    if (!p) break;
    ++p;
  }
  std::size_t same = 0;
  for (int i = 1; i <= kPhotos; ++i) {
    auto photo = sessions[0].catalog.photo(static_cast<osprane::catalog::model::PhotoId>(i));
    const auto found = theirs_at.find("IMG_" + std::to_string(i) + ".jpg");
    const bool both = photo->meta.gps && found != theirs_at.end();
    if (both && std::fabs(photo->meta.gps->first - found->second.first) <= 1e-6 &&
        std::fabs(photo->meta.gps->second - found->second.second) <= 1e-6) {
      ++same;
    } else if (!both && !photo->meta.gps && found == theirs_at.end()) {
      ++same;
    }
  }
  std::printf("outputs: %zu of %d photos agree (position within 1e-6 degrees, or untagged on both sides)\n", same, kPhotos);
  if (same != static_cast<std::size_t>(kPhotos)) return 1;

  next = 1;
  std::printf("threads: ours 1 (the session's thread), exiftool 1 (one process)\n");
  osprane::bench::compare("geotag 1,000 photos into the catalog", 5, ours_tag, peer);
  osprane::bench::compare("geotag 1,000 photos, XMP sidecars written", 5, ours, peer);
  fs::remove_all(root);
  return 0;
}
