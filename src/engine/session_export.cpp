// The render job of an exported photo: the framed full-quality job at the
// export size, in the export's output space and depth.
#include "engine/render_jobs.h"
#include "engine/session.h"

namespace osprane::engine {

std::expected<media::RenderJob, std::string> Session::export_job(PhotoId id, std::uint64_t width,
                                                                 std::uint64_t height, std::uint8_t space,
                                                                 std::uint8_t depth) {
  auto job = build_job(id, width, height, false, true, std::nullopt);
  if (!job) return std::unexpected(std::string(render_jobs::NO_SUCH_PHOTO));
  const auto spaces = pipeline::output::ALL_OUTPUT_SPACES;
  job->options.space = space < spaces.size() ? spaces[space] : pipeline::output::OutputSpace::Srgb;
  job->options.kind = depth <= 3 ? static_cast<pipeline::RenderKind>(depth) : pipeline::RenderKind::Rgba8;
  const std::uint64_t s = static_cast<std::uint8_t>(space + 1);
  const std::uint64_t d = static_cast<std::uint8_t>(depth + 1);
  job->key ^= (s * 0xa0761d6478bd642full) ^ (d * 0xe7037ed1a0b428dbull);
  return std::move(*job);
}

}  // namespace osprane::engine
