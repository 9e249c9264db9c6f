#include "raw/codecs/raf_stripes.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "base/format.h"
#include "base/parallel.h"
#include "io/bit_reader.h"
#include "io/byte_cursor.h"
#include "raw/codecs/internal/raf_stripe_model.h"

namespace osprane::raw::vendor::rafc {
namespace {

RawError corrupt(std::string_view reason) {
  return RawError::corrupt(base::format("Fujifilm compressed RAF: {}", reason));
}

// Reads residual codes from a stripe's bits, most significant bit first.
class BitDecoder {
 public:
  explicit BitDecoder(io::Bytes data) : reader_(data), data_bits_(std::uint64_t{data.size()} * 8) {}

  bool code(unsigned k, const Level& lv, std::int32_t, bool, const model::Place&, std::uint32_t& out) {
    const std::uint64_t start = reader_.consumed_bits();
    const std::uint32_t escape = static_cast<std::uint32_t>(lv.escape);
    std::uint32_t zeros = 0;
    for (;;) {
      const std::uint32_t word = reader_.peek(32);
      if (word != 0) {
        const auto run = static_cast<unsigned>(std::countl_zero(word));
        zeros += run;
        reader_.skip(run + 1);
        break;
      }
      zeros += 32;
      reader_.skip(32);
      if (zeros > escape) break;
    }
    if (zeros > escape) {
      // Only a run made of real data is a bad escape; zeros read past the
      // end mean the stream stopped early.
      return fail(start + escape + 1 <= data_bits_ ? corrupt("invalid residual escape")
                                                   : corrupt("truncated entropy stream"));
    }
    std::uint32_t code;
    if (zeros == escape) {
      code = reader_.get(static_cast<unsigned>(lv.raw)) + 1;
    } else {
      code = (zeros << k) + (k ? reader_.get(k) : 0);
    }
    if (reader_.consumed_bits() > data_bits_) return fail(corrupt("truncated entropy stream"));
    if (code > static_cast<std::uint32_t>(lv.total)) {
      return fail(corrupt(base::format("residual {} outside sample range {} (k={}, prefix={}, bits={}, position={})",
                                       code, lv.total, k, zeros, lv.raw, start)));
    }
    out = code;
    return true;
  }

  std::optional<RawError> error;

 private:
  bool fail(RawError e) {
    error = std::move(e);
    return false;
  }

  io::BitReader<io::MsbBits> reader_;
  std::uint64_t data_bits_;
};

}  // namespace

Level level(std::int32_t q, std::uint32_t bits) {
  Level lv;
  const std::int32_t maxval = static_cast<std::int32_t>((std::uint32_t{1} << bits) - 1);
  lv.q = q;
  lv.step = 2 * q + 1;
  lv.total = (maxval + 2 * q) / lv.step + 1;
  lv.raw = static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(lv.total - 1)));
  lv.escape = 4 * static_cast<std::int32_t>(bits) - 1 - lv.raw;
  lv.t1 = 3 * q + 18;
  lv.t2 = 5 * q + 67;
  lv.t3 = 7 * q + 276;
  lv.seed = std::max<std::uint32_t>(2, (static_cast<std::uint32_t>(lv.total) + 32) >> 6);
  return lv;
}

RawResult<std::vector<Stripe>> stripes(io::Bytes stream, std::size_t width, std::size_t height, std::uint32_t bits,
                                       bool xtrans) {
  io::ByteCursor in(stream, io::ByteOrder::Big);
  if (stream.size() < kStreamHeaderLength) return std::unexpected(corrupt("truncated header"));
  if (!in.matches(0, "IS")) return std::unexpected(corrupt("missing compression signature"));
  const auto u8 = [&](std::size_t at) -> std::uint32_t { return stream[at]; };
  const auto u16 = [&](std::size_t at) -> std::uint32_t { return *in.at<std::uint16_t>(at); };
  const std::uint32_t lossless = u8(2);
  if (lossless >= 2) return std::unexpected(corrupt("invalid compression flag"));
  if (u8(3) != (xtrans ? 16u : 0u)) return std::unexpected(corrupt("compression sensor type disagrees with CFA"));
  const std::uint32_t stream_bits = u8(4);
  if (stream_bits != 12 && stream_bits != 14 && stream_bits != 16) {
    return std::unexpected(RawError::unsupported(base::format("Fujifilm compressed RAF at {} bits", stream_bits)));
  }
  const std::size_t count = u8(13);
  const std::size_t expected_count = (width + kStripeWidth - 1) / kStripeWidth;
  if (stream_bits != bits || u16(5) != height || height % 6 != 0 || height == 0 || count == 0 ||
      count != expected_count || u16(9) != width || u16(7) != count * kStripeWidth || u16(11) != kStripeWidth ||
      u16(14) != height / 6) {
    return std::unexpected(corrupt("inconsistent compression dimensions"));
  }
  if (std::uint64_t{width} * height > kMaxPixels) return std::unexpected(RawError::limit("image too large"));
  const std::size_t groups = height / 6;
  const std::uint64_t header = kStreamHeaderLength + (count * 4 + 15) / 16 * 16;
  const std::uint64_t table_stride = (groups + 15) / 16 * 16;
  std::uint64_t start = header;
  if (!lossless) {
    start = header + count * table_stride;
    if (start > stream.size()) return std::unexpected(corrupt("truncated quantizer tables"));
  }
  std::vector<Stripe> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto size = in.at<std::uint32_t>(kStreamHeaderLength + 4 * k);
    if (!size) return std::unexpected(corrupt("truncated stripe size table"));
    std::uint64_t end = 0;
    if (__builtin_add_overflow(start, std::uint64_t{*size}, &end)) return std::unexpected(corrupt("stripe size overflow"));
    if (*size == 0 || end > stream.size()) return std::unexpected(corrupt("stripe outside file"));
    Stripe s;
    s.data = stream.subspan(start, *size);
    s.line_groups = groups;
    s.width = std::min(kStripeWidth, width - kStripeWidth * k);
    if (!lossless) {
      const std::uint64_t table = header + k * table_stride;
      if (table + groups > stream.size()) return std::unexpected(corrupt("truncated quantizer table"));
      s.quantisers = stream.subspan(table, groups);
    }
    out.push_back(s);
    start = end;
  }
  return out;
}

RawResult<std::vector<std::uint16_t>> decode_stripe(const Stripe& stripe, std::size_t height, std::uint32_t bits,
                                                    bool xtrans) {
  if (std::uint64_t{stripe.width} * height > kMaxPixels) return std::unexpected(RawError::limit("image too large"));
  if (stripe.width == 0 || stripe.width > kStripeWidth || height != stripe.line_groups * model::kGroupRows ||
      (bits != 12 && bits != 14 && bits != 16)) {
    return std::unexpected(corrupt("inconsistent compression dimensions"));
  }
  std::vector<std::uint16_t> out(stripe.width * height);
  BitDecoder decoder(stripe.data);
  const auto quantiser = [&](std::size_t group) -> std::int32_t {
    if (!stripe.quantisers) return 0;
    return group < stripe.quantisers->size() ? (*stripe.quantisers)[group] : -1;
  };
  const int status = model::run_stripe(stripe.width, stripe.line_groups, bits, xtrans, quantiser, decoder, out);
  if (status == 2) return std::unexpected(corrupt("truncated quantizer table"));
  if (status == 1) return std::unexpected(std::move(*decoder.error));
  return out;
}

RawResult<U16Samples> decode(io::Bytes stream, std::size_t width, std::size_t height, std::uint32_t bits, bool xtrans,
                             bool header_only) {
  auto list = stripes(stream, width, height, bits, xtrans);
  if (!list) return std::unexpected(list.error());
  if (header_only) return U16Samples();
  std::vector<std::vector<std::uint16_t>> decoded(list->size());
  std::mutex guard;
  std::optional<RawError> first_error;
  base::parallel_ranges(list->size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      {
        std::lock_guard lock(guard);
        if (first_error) return;
      }
      auto stripe = decode_stripe((*list)[k], height, bits, xtrans);
      if (!stripe) {
        std::lock_guard lock(guard);
        if (!first_error) first_error = std::move(stripe.error());
        return;
      }
      decoded[k] = std::move(*stripe);
    }
  });
  if (first_error) return std::unexpected(std::move(*first_error));
  U16Samples picture(width * height);
  for (std::size_t k = 0; k < list->size(); ++k) {
    const std::size_t sw = (*list)[k].width;
    if (kStripeWidth * k + sw > width) return std::unexpected(corrupt("invalid stripe placement"));
    for (std::size_t y = 0; y < height; ++y) {
      std::copy_n(decoded[k].data() + y * sw, sw, picture.data() + y * width + kStripeWidth * k);
    }
  }
  return picture;
}

}  // namespace osprane::raw::vendor::rafc
