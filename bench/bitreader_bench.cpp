// Bits per second of each bit-reader policy, with the access patterns of the
// raw codecs: a 16-bit Huffman lookahead followed by a code of 1 to 16 bits,
// and fixed-width samples of 12 and 14 bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "io/bit_reader.h"

namespace {

using namespace osprane;

constexpr std::size_t kDataBytes = 4 << 20;

// Random bytes; with byte stuffing, every FF is followed by 00 as an encoder
// writes it.
std::vector<std::uint8_t> data(bool stuffed) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> out;
  out.reserve(kDataBytes + kDataBytes / 128);
  for (std::size_t i = 0; i < kDataBytes; ++i) {
    const auto b = static_cast<std::uint8_t>(rng());
    out.push_back(b);
    if (stuffed && b == 0xFF) out.push_back(0);
  }
  return out;
}

template <class Policy>
const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = data(Policy::kStuffed);
  return bytes;
}

void report(benchmark::State& state, std::uint64_t bits) {
  state.counters["bits/s"] = benchmark::Counter(static_cast<double>(bits), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bits / 8));
}

// Huffman-style: look 16 bits ahead, consume a code of 1 to 16 bits chosen
// by the bits themselves.
template <class Policy>
void peek_skip(benchmark::State& state) {
  const auto& bytes = input<Policy>();
  const std::uint64_t limit = std::uint64_t{kDataBytes} * 8 - 64;
  std::uint64_t bits = 0;
  for (auto _ : state) {
    io::BitReader<Policy> r{io::Bytes(bytes)};
    std::uint32_t sum = 0;
    while (r.consumed_bits() < limit) {
      const std::uint32_t v = r.peek(16);
      sum += v;
      r.skip((v & 15) + 1);
    }
    benchmark::DoNotOptimize(sum);
    bits += r.consumed_bits();
  }
  report(state, bits);
}

// Fixed-width samples.
template <class Policy>
void get_n(benchmark::State& state) {
  const auto& bytes = input<Policy>();
  const auto n = static_cast<unsigned>(state.range(0));
  const std::uint64_t count = (std::uint64_t{kDataBytes} * 8 - 64) / n;
  std::uint64_t bits = 0;
  for (auto _ : state) {
    io::BitReader<Policy> r{io::Bytes(bytes)};
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < count; ++i) sum += r.get(n);
    benchmark::DoNotOptimize(sum);
    bits += count * n;
  }
  report(state, bits);
}

BENCHMARK(peek_skip<io::MsbBits>)->Name("peek16_skip/msb")->Unit(benchmark::kMillisecond);
BENCHMARK(peek_skip<io::LsbBits>)->Name("peek16_skip/lsb")->Unit(benchmark::kMillisecond);
BENCHMARK(peek_skip<io::Word16LeBits>)->Name("peek16_skip/word16le")->Unit(benchmark::kMillisecond);
BENCHMARK(peek_skip<io::Word32LeBits>)->Name("peek16_skip/word32le")->Unit(benchmark::kMillisecond);
BENCHMARK(peek_skip<io::JpegBits>)->Name("peek16_skip/jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(get_n<io::MsbBits>)->Name("get/msb")->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(get_n<io::LsbBits>)->Name("get/lsb")->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(get_n<io::Word16LeBits>)->Name("get/word16le")->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(get_n<io::Word32LeBits>)->Name("get/word32le")->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);
BENCHMARK(get_n<io::JpegBits>)->Name("get/jpeg")->Arg(12)->Arg(14)->Unit(benchmark::kMillisecond);

}  // namespace
