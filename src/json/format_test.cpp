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
#include "base/testing/values.h"
#include "json/codec.h"

namespace osprane::json {
namespace {

using osprane::testing::kInf;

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

// A float is written with its own shortest digits (0.1f as 0.1), and its
// plain range is -6..12 for the exponent of its first digit, not the
// double's -5..15: 1e-6f is 0.000001 although 1e-6 is 1e-6, and 1e13f is
// 1e+13 although 1e13 is 10000000000000.0.
TEST(NumberForm, F32UsesTheFloatsShortestDigitsAndRange) {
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
      {123456.79f, "123456.79"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.17549435e-38f, "1.1754944e-38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      // Exponent -5 and -6: plain.
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},
      {-1e-6f, "-0.000001"},
      {1.5e-6f, "0.0000015"},
      {3e-6f, "0.000003"},
      {1.0000001e-6f, "0.0000010000001"},  // the float just above 1e-6
      // Exponent -7: scientific.
      {9.999999e-7f, "9.999999e-7"},  // the float just below 1e-6
      {5e-7f, "5e-7"},
      {1e-7f, "1e-7"},
      {-1.0000001e-7f, "-1.0000001e-7"},
      // Exponent 12: plain.
      {1e12f, "1000000000000.0"},
      {-1e12f, "-1000000000000.0"},
      {1.00000006e12f, "1000000060000.0"},
      {1.2345678e12f, "1234567800000.0"},
      {9.999999e12f, "9999999000000.0"},  // the float just below 1e13
      // Exponent 13: scientific.
      {1e13f, "1e+13"},
      {-1e13f, "-1e+13"},
      {1.2345678e13f, "1.2345678e+13"},
      {8.765432e13f, "8.765432e+13"},
      // Subnormals.
      {1e-45f, "1e-45"},
      {-1e-45f, "-1e-45"},
      {1.1754942e-38f, "1.1754942e-38"},  // the largest
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

// Every writer target that takes a float list (brush pressures) writes the
// float form, so the stored bytes of such a list are the float's digits.
TEST(NumberForm, FloatListsAreWrittenInTheFloatForm) {
  const std::vector<float> pressure = {1e-6f, 0.5f, 1e13f, 1e12f, 1e-7f};
  EXPECT_EQ(to_text(pressure), "[0.000001,0.5,1e+13,1000000000000.0,1e-7]");
  EXPECT_EQ(to_pretty_text(pressure), "[\n  0.000001,\n  0.5,\n  1e+13,\n  1000000000000.0,\n  1e-7\n]");
  const std::vector<double> same_as_doubles = {1e-6, 1e13};
  EXPECT_EQ(to_text(same_as_doubles), "[1e-6,10000000000000.0]");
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
// by each type's own plain range. The floats cover every exponent (random
// bit patterns), subnormals, the decimal powers and their neighbours, and
// dense samples at the edges of the float's plain range.
TEST(NumberForm, MatchesPythonShortestDigitsOnRandomValues) {
  OSPRANE_REQUIRE_TOOL("/usr/bin/python3");
  int has_numpy = 0;
  osprane::testing::run_command("/usr/bin/python3 -c 'import numpy' 2>/dev/null", &has_numpy);
  if (has_numpy != 0) GTEST_SKIP() << "numpy is not installed for /usr/bin/python3";
  std::mt19937_64 rng(20261216);
  std::vector<double> doubles;
  std::vector<float> floats;
  while (doubles.size() < 3000) {
    double d = std::bit_cast<double>(rng());
    if (doubles.size() % 3 == 0) d = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
    if (std::isfinite(d)) doubles.push_back(d);
  }
  auto add_float = [&](float f) {
    if (std::isfinite(f)) floats.push_back(f);
  };
  // Random bit patterns: every exponent alike.
  for (int i = 0; i < 12000; ++i) add_float(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  // Subnormals, with either sign.
  for (int i = 0; i < 3000; ++i) {
    const auto bits = static_cast<std::uint32_t>(rng());
    add_float(std::bit_cast<float>(bits & 0x807fffffu));
  }
  // First-digit exponents -8..-5 and 11..14 with random digits.
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int e : {-8, -7, -6, -5, 11, 12, 13, 14}) {
    for (int i = 0; i < 1000; ++i) {
      const double m = mantissa(rng);
      add_float(static_cast<float>((rng() & 1 ? -m : m) * std::pow(10.0, e)));
    }
  }
  // Decimal powers and the floats on either side of them.
  for (int e = -45; e <= 38; ++e) {
    const float p = static_cast<float>(std::pow(10.0, e));
    add_float(p);
    add_float(std::nextafter(p, 0.0f));
    add_float(std::nextafter(p, std::numeric_limits<float>::infinity()));
  }
  ASSERT_GE(floats.size(), 10000u);
  osprane::testing::TempDir dir;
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
def layout(text, plain_min, plain_max):
    neg = text.startswith('-')
    t = Decimal(text.lstrip('-')).as_tuple()
    digits = ''.join(map(str, t.digits)).rstrip('0') or '0'
    if digits == '0':
        return ('-' if neg else '') + '0.0'
    n = len(''.join(map(str, t.digits)))
    e = t.exponent + n - 1
    if plain_min <= e <= plain_max:
        if e >= 0:
            ip = (digits + '0' * (e + 1))[:e + 1]
            fp = digits[e + 1:] or '0'
            s = ip + '.' + fp
        else:
            s = '0.' + '0' * (-e - 1) + digits
    else:
        s = digits[0] + ('.' + digits[1:] if len(digits) > 1 else '') + 'e' + ('-' if e < 0 else '+') + str(abs(e))
    return ('-' if neg else '') + s
out = []
for line in open(sys.argv[1]):
    kind, bits = line.split()
    if kind == 'd':
        v = struct.unpack('<d', struct.pack('<Q', int(bits)))[0]
        out.append(layout(repr(v), -5, 15))
    else:
        v = np.frombuffer(struct.pack('<I', int(bits)), dtype=np.float32)[0]
        out.append(layout(np.format_float_scientific(v, unique=True, trim='-'), -6, 12))
print('\n'.join(out))
)PY";
  }
  int status = 0;
  const std::string out =
      osprane::testing::run_command("/usr/bin/python3 " + script.string() + " " + input.string(), &status);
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
