// The bit readers against a bit-by-bit model of each policy: the first byte
// picks the policy and how many bytes of the input are data, the following
// bytes form the data and then a list of reads. Any difference in the bits
// returned or in the counts is a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "io/bit_reader.h"

using namespace osprane::io;

namespace {

// The stream bits of the data as each policy defines them, and how many of
// them come from the data rather than from padding.
struct Model {
  std::vector<bool> bits;
  std::uint64_t real = 0;
};

Model msb_bytes(const std::vector<std::uint8_t>& bytes) {
  Model m;
  for (std::uint8_t b : bytes) {
    for (int i = 7; i >= 0; --i) m.bits.push_back(((b >> i) & 1) != 0);
  }
  m.real = m.bits.size();
  return m;
}

template <class Policy>
Model model(Bytes data) {
  if constexpr (std::is_same_v<Policy, LsbBits>) {
    Model m;
    for (std::uint8_t b : data) {
      for (int i = 0; i < 8; ++i) m.bits.push_back(((b >> i) & 1) != 0);
    }
    m.real = m.bits.size();
    return m;
  } else if constexpr (std::is_same_v<Policy, JpegBits>) {
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] != 0xFF || i + 1 == data.size()) {
        plain.push_back(data[i]);
      } else if (data[i + 1] == 0) {
        plain.push_back(0xFF);
        ++i;
      } else {
        break;  // a marker ends the data
      }
    }
    return msb_bytes(plain);
  } else if constexpr (std::is_same_v<Policy, MsbBits>) {
    return msb_bytes({data.begin(), data.end()});
  } else {
    constexpr std::size_t word = Policy::kUnitBits / 8;
    std::vector<std::uint8_t> swapped(data.begin(), data.end());
    swapped.resize((data.size() + word - 1) / word * word, 0);
    for (std::size_t i = 0; i < swapped.size(); i += word) {
      for (std::size_t k = 0; k < word / 2; ++k) std::swap(swapped[i + k], swapped[i + word - 1 - k]);
    }
    Model m = msb_bytes(swapped);
    m.real = data.size() * 8;
    return m;
  }
}

template <class Policy>
void run(Bytes data, Bytes ops) {
  const Model m = model<Policy>(data);
  BitReader<Policy> r(data);
  std::uint64_t at = 0;
  auto bit = [&](std::uint64_t i) { return i < m.bits.size() && m.bits[i]; };
  for (std::uint8_t op : ops) {
    const unsigned n = op % 33;
    std::uint32_t want = 0;
    for (unsigned i = 0; i < n; ++i) {
      if constexpr (Policy::kLsbFirst) {
        want |= static_cast<std::uint32_t>(bit(at + i)) << i;
      } else {
        want = (want << 1) | static_cast<std::uint32_t>(bit(at + i));
      }
    }
    switch (op / 33 % 3) {
      case 0:
        if (r.get(n) != want) std::abort();
        at += n;
        break;
      case 1:
        if (r.peek(n) != want) std::abort();
        break;
      default:
        r.skip(n);
        at += n;
        break;
    }
    if (r.consumed_bits() != at) std::abort();
    const std::uint64_t overrun = at > m.real ? at - m.real : 0;
    if (r.overrun_bits() != overrun) std::abort();
    if (r.at_end() != (at >= m.real)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> input(bytes, size);
  const std::uint8_t head = input[0];
  const std::size_t data_length = std::min<std::size_t>(input[1], size - 2);
  // Copies of exactly their length, so that the sanitizer sees any read
  // beyond them.
  const std::vector<std::uint8_t> data(input.begin() + 2, input.begin() + 2 + static_cast<std::ptrdiff_t>(data_length));
  const std::vector<std::uint8_t> ops(input.begin() + 2 + static_cast<std::ptrdiff_t>(data_length), input.end());
  switch (head % 5) {
    case 0: run<MsbBits>(data, ops); break;
    case 1: run<LsbBits>(data, ops); break;
    case 2: run<Word16LeBits>(data, ops); break;
    case 3: run<Word32LeBits>(data, ops); break;
    default: run<JpegBits>(data, ops); break;
  }
  return 0;
}
