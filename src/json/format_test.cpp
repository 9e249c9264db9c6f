#include "json/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/shared_data.h"

namespace osprane::json {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberForm, F64Table) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {100.0, "100.0"},
      {6500.0, "6500.0"},
      {0.5, "0.5"},
      {0.3, "0.3"},
      {1234.5678, "1234.5678"},
      {0.00001, "0.00001"},
      {0.000025, "0.000025"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(NumberForm, F32UsesTheFloatsShortestDigits) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {0.3f, "0.3"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"},
      {1.17549435e-38f, "1.1754944e-38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(NumberForm, DescriptiveAndDebugForms) {
  EXPECT_EQ(describe_f64(1.0), "1.0");
  EXPECT_EQ(describe_f64(1e21), "1e21");
  EXPECT_EQ(describe_f64(1.5e-7), "1.5e-7");
  EXPECT_EQ(describe_f64(0.00001), "0.00001");
  std::string out;
  for (double v : {0.0, -0.0, 1e15, 1e16, 0.0001, 0.00001, 2.5, std::nan(""), kInf, -kInf}) {
    append_debug_f64(out, v);
    out += ' ';
  }
  EXPECT_EQ(out, "0.0 -0.0 1000000000000000.0 1e16 0.0001 1e-5 2.5 NaN inf -inf ");
}

TEST(StringForm, Escapes) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀", "\"é€😀\""},
      {"tab\there \"quoted\"", R"("tab\there \"quoted\"")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(StringForm, DebugEscapes) {
  std::string out;
  append_debug_string(out, std::string_view("a\"\\\n\t\r\0\x01\x7f é", 12));
  EXPECT_EQ(out, R"("a\"\\\n\t\r\0\u{1}\u{7f} é")");
}

// The written digits read back exactly and match an independent shortest-
// digit formatter (Python's repr for doubles, NumPy's for floats), laid out
// by the same exponent rule.
TEST(NumberForm, MatchesPythonShortestDigitsOnRandomValues) {
  OSPRANE_REQUIRE_TOOL("/usr/bin/python3");
  int has_numpy = 0;
  testing::run_command("/usr/bin/python3 -c 'import numpy' 2>/dev/null", &has_numpy);
  if (has_numpy != 0) GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
  std::mt19937_64 rng(20261216);
  std::vector<double> doubles;
  std::vector<float> floats;
  while (doubles.size() < 3000) {
    double d = std::bit_cast<double>(rng());
    if (doubles.size() % 3 == 0) d = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
    if (std::isfinite(d)) doubles.push_back(d);
  }
  while (floats.size() < 3000) {
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(f)) floats.push_back(f);
  }
  testing::TempDir dir;
  const auto input = dir.path() / "bits.txt";
  {
    std::ofstream os(input);
    for (double d : doubles) os << "d " << std::bit_cast<std::uint64_t>(d) << '\n';
    for (float f : floats) os << "f " << std::bit_cast<std::uint32_t>(f) << '\n';
  }
  const auto script = dir.path() / "oracle.py";
  {
    std::ofstream os(script);
    os << R"PY(
import struct, sys
from decimal import Decimal
import numpy as np
def layout(text):
    neg = text.startswith('-')
    t = Decimal(text.lstrip('-')).as_tuple()
    digits = ''.join(map(str, t.digits)).rstrip('0') or '0'
    if digits == '0':
        return ('-' if neg else '') + '0.0'
    n = len(''.join(map(str, t.digits)))
    e = t.exponent + n - 1
    # strip leading zeros (Decimal never has them except for 0)
    if -5 <= e <= 15:
        if e >= 0:
            ip = (digits + '0' * (e + 1))[:e + 1]
            fp = digits[e + 1:] or '0'
            s = ip + '.' + fp
        else:
            s = '0.' + '0' * (-e - 1) + digits
    else:
        s = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '') + 'e' + ('-' if e < 0 else '+') + str(abs(e))
    return ('-' if neg else '') + s
for line in open(sys.argv[1]):
    kind, bits = line.split()
    if kind == 'd':
        v = struct.unpack('<d', struct.pack('<Q', int(bits)))[0]
        print(layout(repr(v)))
    else:
        v = np.frombuffer(struct.pack('<I', int(bits)), dtype=np.float32)[0]
        print(layout(np.format_float_scientific(v, unique=True, trim='-')))
)PY";
  }
  int status = 0;
  const std::string out =
      testing::run_command("/usr/bin/python3 " + script.string() + " " + input.string(), &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(out);
  std::string expected;
  int mismatches = 0;
  for (double d : doubles) {
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string ours = format_f64(d);
    if (ours != expected && ++mismatches < 10) ADD_FAILURE() << "f64 " << expected << " written " << ours;
    double back = 0;
    std::from_chars(ours.data(), ours.data() + ours.size(), back);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << ours;
  }
  for (float f : floats) {
    ASSERT_TRUE(std::getline(lines, expected));
    const std::string ours = format_f32(f);
    if (ours != expected && ++mismatches < 10) ADD_FAILURE() << "f32 " << expected << " written " << ours;
    float back = 0;
    std::from_chars(ours.data(), ours.data() + ours.size(), back);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << ours;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace osprane::json
