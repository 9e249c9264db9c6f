#include "pipeline/testing/numpy.h"

#include <filesystem>
#include <fstream>

#include "base/testing/shared_data.h"

namespace osprane::pipeline::testing {

const char* const kNumpyPrelude = R"(
import numpy as np

def box(a, r, axis):
    if r == 0:
        return a
    n = a.shape[axis]
    idx = np.clip(np.arange(n)[:, None] + np.arange(-r, r + 1)[None, :], 0, n - 1)
    taken = np.take(a, idx, axis=axis)
    return taken.sum(axis=axis + 1) / (2 * r + 1)

def gauss(a, radii):
    for axis in (1, 0):
        for r in radii:
            a = box(a, r, axis)
    return a
)";

std::optional<std::string> numpy_missing() {
  if (!std::filesystem::exists("/usr/bin/python3")) return "/usr/bin/python3 is absent";
  int status = 0;
  osprane::testing::run_command("/usr/bin/python3 -c 'import numpy' 2>/dev/null", &status);
  if (status != 0) return "numpy is not installed for /usr/bin/python3";
  return std::nullopt;
}

std::optional<std::vector<float>> run_numpy(
    const std::string& body, const std::vector<std::pair<std::string, const raster::Image<float>*>>& planes,
    const std::vector<std::pair<std::string, const raster::Image<raster::Rgb>*>>& images) {
  osprane::testing::TempDir dir;
  std::string script = kNumpyPrelude;
  const auto save = [&](const std::string& name, const void* data, std::size_t bytes, std::size_t h, std::size_t w,
                        int channels) {
    const auto path = dir.path() / (name + ".f32");
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    script += name + " = np.fromfile('" + path.string() + "', dtype=np.float32).astype(np.float64).reshape(" +
              std::to_string(h) + ", " + std::to_string(w) + (channels > 1 ? ", 3" : "") + ")\n";
  };
  for (const auto& [name, plane] : planes)
    save(name, plane->pixels.data(), plane->pixels.size() * sizeof(float), plane->height, plane->width, 1);
  for (const auto& [name, image] : images)
    save(name, image->pixels.data(), image->pixels.size() * sizeof(raster::Rgb), image->height, image->width, 3);
  const auto out_path = dir.path() / "out.f32";
  script += body + "\nnp.asarray(out, dtype=np.float32).tofile('" + out_path.string() + "')\n";
  const auto script_path = dir.path() / "script.py";
  std::ofstream(script_path) << script;
  int status = 0;
  osprane::testing::run_command("/usr/bin/python3 '" + script_path.string() + "' 2>&1", &status);
  if (status != 0) return std::nullopt;
  std::ifstream in(out_path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto bytes = static_cast<std::size_t>(in.tellg());
  std::vector<float> out(bytes / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

}  // namespace osprane::pipeline::testing
