#include "engine/camera_preview/attempt.h"

#include <cmath>
#include <cstdio>

#include "engine/camera_preview/colour_fit.h"
#include "engine/camera_preview/tone_fit.h"
#include "pipeline/timing.h"

namespace osprane::engine::camera_preview {

namespace attempt_impl {

struct Candidate {
  Mat3 matrix;
  std::optional<HsvTable> table;
};

double gamma_of(double v) { return std::pow(std::max(v, 0.0), 1.0 / 2.2); }

HoldoutScore score(const std::vector<ColourPair>& strict, const Render& render, const ToneMap& map) {
  HoldoutScore s;
  for (std::size_t i = 0; i < strict.size(); i += 3) {
    const Triple d = displayed(render(strict[i].raw), map);
    for (int c = 0; c < 3; ++c) {
      const double e = d[c] - strict[i].jpeg[c];
      const double g = gamma_of(d[c]) - gamma_of(strict[i].jpeg[c]);
      s.linear += e * e;
      s.gamma += g * g;
    }
    s.channels += 3;
  }
  return s;
}

}  // namespace attempt_impl

bool accepts(double fitted_linear, double default_linear, std::size_t channels) {
  return channels > 0 && fitted_linear < kAcceptShare * default_linear &&
         fitted_linear / static_cast<double>(channels) <= kMaxMeanSquare;
}

std::optional<CameraLook> fit_attempt(const Image& raw, const Image& jpeg, const std::optional<PriorLook>& prior,
                                      AttemptOptions options) {
  using namespace attempt_impl;
  const bool keep = options.keep_look() && prior.has_value();
  const auto lists = collect_pairs(raw, jpeg, options.away_from_edges(), options.include_dark(),
                                   keep ? 0.005f : 0.05f, 3.0f);
  if (!lists) return std::nullopt;
  std::vector<Candidate> candidates;
  if (keep) {
    candidates.push_back({prior->matrix, prior->hue_sat});
  } else {
    const auto m = fit_matrix(lists->strict);
    if (!m) return std::nullopt;
    auto table = fit_hue_sat(lists->strict, *m);
    candidates.push_back({*m, table});
    candidates.push_back({*m, std::nullopt});
  }
  const ToneFit mode = options.conditional_median() ? ToneFit::ConditionalMedian : ToneFit::Quantile;
  std::optional<CameraLook> kept;
  HoldoutScore kept_score;
  for (Candidate& candidate : candidates) {
    std::optional<HueSat> hs;
    if (candidate.table) hs = HueSat::make(*candidate.table);
    const HueSat* hsp = hs ? &*hs : nullptr;
    const Mat3 matrix = candidate.matrix;
    const Render render = [&](const Triple& c) { return render_colour(matrix, hsp, c); };
    auto tone = fit_tone_with_shadows(mode, lists->strict, raw, jpeg, options.away_from_edges(), 3.0f, render);
    if (!tone) continue;
    CameraLook look{candidate.matrix, candidate.table, *tone};
    if (auto chroma = fit_chroma(lists->all, look)) look.tone = *chroma;
    const HoldoutScore s = score(lists->strict, render, camera_tone_map(look.tone));
    if (!std::isfinite(s.linear) || !std::isfinite(s.gamma)) continue;
    if (!kept || s.gamma < kept_score.gamma) {
      // The look's table moves with it; the HueSat above borrowed the
      // candidate's copy, which is no longer needed.
      kept = std::move(look);
      kept_score = s;
    }
  }
  if (!kept) return std::nullopt;
  const Render plain = [](const Triple& c) { return c; };
  const HoldoutScore base = score(lists->strict, plain, default_tone_map());
  const std::size_t n = kept_score.channels;
  if (pipeline::profiling()) {
    const double nn = n == 0 ? 1.0 : static_cast<double>(n);
    std::fprintf(stderr, "[profile] camera look holdout RMS %.5f -> %.5f (%zu channels%s%s)\n",
                 std::sqrt(base.linear / nn), std::sqrt(kept_score.linear / nn), n,
                 options.away_from_edges() ? ", away from edges" : "",
                 options.conditional_median() ? ", conditional-median tone" : "");
  }
  if (!accepts(kept_score.linear, base.linear, n)) return std::nullopt;
  return kept;
}

std::vector<std::uint32_t> search_order(bool has_prior) {
  if (!has_prior) return {0x0, 0x10000, 0x1, 0x10001};
  return {0x100, 0x10100, 0x0, 0x10000, 0x101, 0x10101, 0x1, 0x10001};
}

std::optional<std::pair<CameraLook, AttemptOptions>> search_ordered(const Image& raw, const Image& jpeg,
                                                                    const std::optional<PriorLook>& prior) {
  for (const std::uint32_t word : search_order(prior.has_value())) {
    const AttemptOptions options{word};
    if (auto look = fit_attempt(raw, jpeg, prior, options)) return std::pair{std::move(*look), options};
  }
  return std::nullopt;
}

}  // namespace osprane::engine::camera_preview
