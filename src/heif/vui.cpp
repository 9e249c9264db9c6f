#include "heif/vui.h"

#include <algorithm>

namespace osprane::heif::vui {
namespace {

// Field limits of the SPS syntax that keep the walk aligned.
constexpr std::uint32_t kMaxSubLayersMinus1 = 6;
constexpr std::uint32_t kMaxLog2PocLsbMinus4 = 12;
constexpr std::uint32_t kMaxShortTermSets = 64;
constexpr std::uint32_t kMaxDeltaPocs = 32;
constexpr std::uint32_t kMaxLongTermPics = 32;

constexpr std::uint8_t kSpsType = 33;

std::optional<io::Bytes> first_sps(std::span<const io::Bytes> nal_units) {
  for (const io::Bytes nal : nal_units) {
    if (nal.empty()) continue;
    if ((nal[0] & 0x7E) == (kSpsType << 1)) return nal;
  }
  return std::nullopt;
}

// The SPS payload and a reader placed after profile_tier_level.
struct SpsStart {
  std::vector<std::uint8_t> payload;
  std::uint32_t max_sub_layers_minus1 = 0;
  std::size_t start_bit = 0;
};

std::optional<SpsStart> sps_start(std::span<const io::Bytes> nal_units) {
  const auto sps = first_sps(nal_units);
  if (!sps || sps->size() <= 2) return std::nullopt;
  SpsStart start;
  start.payload = unescape(*sps);
  const auto& p = start.payload;
  if (p.empty()) return std::nullopt;
  start.max_sub_layers_minus1 = (p[0] >> 1) & 7;
  if (start.max_sub_layers_minus1 > kMaxSubLayersMinus1 || p.size() < 13) return std::nullopt;
  // The first byte, then the 96 bits of the general profile and level.
  std::size_t bit = 104;
  const std::uint32_t n = start.max_sub_layers_minus1;
  if (n > 0) {
    if (p.size() < 14 + (n > 4 ? 1u : 0u)) return std::nullopt;
    Bits flags(p);
    if (!flags.skip(104)) return std::nullopt;
    std::uint32_t profile_present[8] = {};
    std::uint32_t level_present[8] = {};
    for (std::uint32_t i = 0; i < n; ++i) {
      profile_present[i] = *flags.bit();
      level_present[i] = *flags.bit();
    }
    bit += 16;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (profile_present[i]) bit += 88;
      if (level_present[i]) bit += 8;
    }
    if (bit > p.size() * 8) return std::nullopt;
  }
  start.start_bit = bit;
  return start;
}

// sps_seq_parameter_set_id up to the picture size, leaving the reader after
// pic_height_in_luma_samples.
std::optional<PictureSize> read_size(Bits& bits) {
  if (!bits.ue()) return std::nullopt;  // sps_seq_parameter_set_id
  const auto chroma = bits.ue();
  if (!chroma) return std::nullopt;
  if (*chroma == 3 && !bits.skip(1)) return std::nullopt;
  const auto width = bits.ue();
  const auto height = bits.ue();
  if (!width || !height) return std::nullopt;
  return PictureSize{*width, *height};
}

std::optional<Signal> walk(const SpsStart& start) {
  Bits bits(start.payload);
  if (!bits.skip(start.start_bit)) return std::nullopt;
  if (!read_size(bits)) return std::nullopt;
  const auto window = bits.bit();
  if (!window) return std::nullopt;
  if (*window) {
    for (int i = 0; i < 4; ++i)
      if (!bits.ue()) return std::nullopt;
  }
  if (!bits.ue() || !bits.ue()) return std::nullopt;  // bit depths
  const auto log2_poc = bits.ue();
  if (!log2_poc || *log2_poc > kMaxLog2PocLsbMinus4) return std::nullopt;
  const auto ordering = bits.bit();
  if (!ordering) return std::nullopt;
  const std::uint32_t n = start.max_sub_layers_minus1;
  for (std::uint32_t i = *ordering ? 0 : n; i <= n; ++i)
    for (int k = 0; k < 3; ++k)
      if (!bits.ue()) return std::nullopt;
  for (int k = 0; k < 6; ++k)
    if (!bits.ue()) return std::nullopt;
  const auto scaling = bits.bit();
  if (!scaling) return std::nullopt;
  if (*scaling) {
    const auto present = bits.bit();
    if (!present) return std::nullopt;
    if (*present && !scaling_list_data(bits)) return std::nullopt;
  }
  if (!bits.skip(2)) return std::nullopt;  // amp, sample adaptive offset
  const auto pcm = bits.bit();
  if (!pcm) return std::nullopt;
  if (*pcm) {
    if (!bits.skip(8) || !bits.ue() || !bits.ue() || !bits.skip(1)) return std::nullopt;
  }
  const auto sets = bits.ue();
  if (!sets || *sets > kMaxShortTermSets) return std::nullopt;
  std::vector<std::uint32_t> delta_pocs;
  for (std::uint32_t i = 0; i < *sets; ++i) {
    const auto count = st_ref_pic_set(bits, i, delta_pocs);
    if (!count) return std::nullopt;
    delta_pocs.push_back(*count);
  }
  const auto long_term = bits.bit();
  if (!long_term) return std::nullopt;
  if (*long_term) {
    const auto count = bits.ue();
    if (!count || *count > kMaxLongTermPics) return std::nullopt;
    if (!bits.skip(std::size_t{*count} * (*log2_poc + 4 + 1))) return std::nullopt;
  }
  if (!bits.skip(2)) return std::nullopt;
  const auto vui_present = bits.bit();
  if (!vui_present) return std::nullopt;
  Signal signal;
  if (!*vui_present) return signal;
  const auto aspect = bits.bit();
  if (!aspect) return std::nullopt;
  if (*aspect) {
    const auto idc = bits.u();
    if (!idc) return std::nullopt;
    if (*idc == 255 && !bits.skip(32)) return std::nullopt;
  }
  const auto overscan = bits.bit();
  if (!overscan) return std::nullopt;
  if (*overscan && !bits.skip(1)) return std::nullopt;
  const auto signal_type = bits.bit();
  if (!signal_type) return std::nullopt;
  if (!*signal_type) return signal;
  if (!bits.skip(3)) return std::nullopt;
  const auto full = bits.bit();
  const auto described = bits.bit();
  if (!full || !described) return std::nullopt;
  signal.full_range = static_cast<std::uint8_t>(*full);
  if (!*described) return signal;
  const auto primaries = bits.u();
  const auto transfer = bits.u();
  const auto matrix = bits.u();
  if (!primaries || !transfer || !matrix) return std::nullopt;
  signal.primaries = *primaries;
  signal.transfer = *transfer;
  signal.matrix = *matrix;
  return signal;
}

}  // namespace

std::optional<std::uint32_t> Bits::bit() { return bits(1); }

std::optional<std::uint32_t> Bits::bits(unsigned n) {
  if (n > 32 || n > remaining()) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::size_t p = pos_ + i;
    value = (value << 1) | ((data_[p >> 3] >> (7 - (p & 7))) & 1u);
  }
  pos_ += n;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> Bits::ue() {
  const std::size_t saved = pos_;
  unsigned zeros = 0;
  for (;;) {
    const auto b = bit();
    if (!b) {
      pos_ = saved;
      return std::nullopt;
    }
    if (*b) break;
    if (++zeros > 32) {
      pos_ = saved;
      return std::nullopt;
    }
  }
  const auto rest = bits(zeros);
  if (!rest) {
    pos_ = saved;
    return std::nullopt;
  }
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + *rest;
  if (value > 0xFFFFFFFFu) {
    pos_ = saved;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool Bits::skip(std::size_t n) {
  if (n > remaining()) return false;
  pos_ += n;
  return true;
}

std::vector<std::uint8_t> unescape(io::Bytes nal_unit) {
  std::vector<std::uint8_t> out;
  if (nal_unit.size() <= 2) return out;
  out.reserve(nal_unit.size() - 2);
  unsigned zeros = 0;
  for (std::size_t i = 2; i < nal_unit.size(); ++i) {
    const std::uint8_t b = nal_unit[i];
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::optional<std::uint32_t> st_ref_pic_set(Bits& bits, std::uint32_t index, std::span<const std::uint32_t> earlier) {
  if (index > 0) {
    const auto predicted = bits.bit();
    if (!predicted) return std::nullopt;
    if (*predicted) {
      if (!bits.skip(1) || !bits.ue()) return std::nullopt;
      if (index - 1 >= earlier.size()) return std::nullopt;
      const std::uint32_t reference = earlier[index - 1];
      std::uint32_t count = 0;
      for (std::uint32_t j = 0; j <= reference; ++j) {
        const auto used = bits.bit();
        if (!used) return std::nullopt;
        std::uint32_t use_delta = 0;
        if (!*used) {
          const auto flag = bits.bit();
          if (!flag) return std::nullopt;
          use_delta = *flag;
        }
        if (*used || use_delta) ++count;
      }
      return count;
    }
  }
  const auto negative = bits.ue();
  const auto positive = bits.ue();
  if (!negative || !positive) return std::nullopt;
  const std::uint64_t total = std::uint64_t{*negative} + *positive;
  if (total > kMaxDeltaPocs) return std::nullopt;
  for (std::uint64_t i = 0; i < total; ++i)
    if (!bits.ue() || !bits.skip(1)) return std::nullopt;
  return static_cast<std::uint32_t>(total);
}

bool scaling_list_data(Bits& bits) {
  for (unsigned size_id = 0; size_id < 4; ++size_id) {
    for (unsigned matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      const auto predicted = bits.bit();
      if (!predicted) return false;
      if (!*predicted) {
        if (!bits.ue()) return false;
        continue;
      }
      if (size_id > 1 && !bits.ue()) return false;
      const unsigned coefficients = std::min(64u, 16u << (2 * size_id));
      for (unsigned i = 0; i < coefficients; ++i)
        if (!bits.ue()) return false;
    }
  }
  return true;
}

std::optional<Signal> signal(std::span<const io::Bytes> nal_units) {
  if (nal_units.empty()) return std::nullopt;
  const auto start = sps_start(nal_units);
  if (!start) return std::nullopt;
  return walk(*start);
}

std::optional<PictureSize> picture_size(std::span<const io::Bytes> nal_units) {
  const auto start = sps_start(nal_units);
  if (!start) return std::nullopt;
  Bits bits(start->payload);
  if (!bits.skip(start->start_bit)) return std::nullopt;
  return read_size(bits);
}

}  // namespace osprane::heif::vui
