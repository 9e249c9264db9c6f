#include "gpu/kernels.h"

#include <charconv>

#include "base/format.h"
#include "color/perceptual.h"

namespace osprane::gpu::kernels {
namespace {

// Helpers shared by every module, each the twin of a processor routine.
// Sums that must match the processor's are `precise`, so that the compiler
// neither fuses nor reorders them.
constexpr std::string_view kHeader = R"(
uint pu(uint i) { return P[i]; }
float pf(uint i) { return uintBitsToFloat(P[i]); }
uint lin_index(uvec3 g, uvec3 n) { return g.x + g.y * n.x * 256u; }
float sstep(float e0, float e1, float x) {
  precise float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  precise float r = t * t * (3.0 - 2.0 * t);
  return r;
}
// GLSL's mod floors; the remainder here truncates like the processor's, then
// turns non-negative.
float rem_euclid(float a, float b) {
  precise float r = a - b * trunc(a / b);
  return r < 0.0 ? r + b : r;
}
const float PI = 3.14159265358979323846;
const float TAU = 6.28318530717958647692;
const float GREY = 0.18;
float wrap_angle(float a) { return rem_euclid(a + PI, TAU) - PI; }
float lum2020(vec3 c) {
  precise float y = 0.2627 * c.x + 0.6780 * c.y + 0.0593 * c.z;
  return y;
}
float log_lum(vec3 c) { return log2(max(lum2020(c), 1e-7) / GREY); }
vec3 mul3(vec3 m[3], vec3 v) {
  precise vec3 r = vec3(dot(m[0], v), dot(m[1], v), dot(m[2], v));
  return r;
}
float cbrt(float x) { return sign(x) * pow(abs(x), 1.0 / 3.0); }
vec3 oklab(vec3 c) {
  vec3 lms = mul3(OK_TO_LMS, c);
  return mul3(OK_TO_LAB, vec3(cbrt(lms.x), cbrt(lms.y), cbrt(lms.z)));
}
vec3 oklab_inv(vec3 lab) {
  vec3 l = mul3(OK_FROM_LAB, lab);
  return mul3(OK_FROM_LMS, l * l * l);
}
)";

// Box passes and separable medians over images of nc <= 3 interleaved
// channels (the medians over planes).
constexpr std::string_view kBoxMedian = R"(
vec3 px(uint i, uint nc) {
  vec3 v = vec3(0.0);
  v.x = src[i * nc];
  if (nc > 1u) v.y = src[i * nc + 1u];
  if (nc > 2u) v.z = src[i * nc + 2u];
  return v;
}
void put(uint i, uint nc, vec3 v) {
  dst[i * nc] = v.x;
  if (nc > 1u) dst[i * nc + 1u] = v.y;
  if (nc > 2u) dst[i * nc + 2u] = v.z;
}
void box_h() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = P[0], h = P[1], nc = P[2];
  int r = int(P[3]);
  if (x >= w || y >= h) return;
  precise vec3 acc = vec3(0.0);
  for (int k = -r; k <= r; ++k) {
    int xx = clamp(int(x) + k, 0, int(w) - 1);
    acc += px(y * w + uint(xx), nc);
  }
  precise vec3 mean = acc * (1.0 / float(2 * r + 1));
  put(y * w + x, nc, mean);
}
void box_v() {
  uint x = gl_GlobalInvocationID.x;
  uint w = P[0], h = P[1], nc = P[2], ch = P[4];
  int r = int(P[3]);
  uint y0 = gl_GlobalInvocationID.y * ch;
  if (x >= w || y0 >= h) return;
  int last = int(h) - 1;
  precise vec3 acc = vec3(0.0);
  for (int k = -r; k <= r; ++k) acc += px(uint(clamp(int(y0) + k, 0, last)) * w + x, nc);
  float inv = 1.0 / float(2 * r + 1);
  uint y1 = min(y0 + ch, h);
  for (uint y = y0; y < y1; ++y) {
    precise vec3 mean = acc * inv;
    put(y * w + x, nc, mean);
    vec3 enter = px(uint(min(int(y) + r + 1, last)) * w + x, nc);
    vec3 leave = px(uint(max(int(y) - r, 0)) * w + x, nc);
    acc = (acc + enter) - leave;
  }
}
float median_of(inout float win[49], int r) {
  for (int i = 0; i <= r; ++i) {
    int m = i;
    for (int j = i + 1; j <= 2 * r; ++j) {
      if (win[j] < win[m]) m = j;
    }
    float t = win[i];
    win[i] = win[m];
    win[m] = t;
  }
  return win[r];
}
void median_h() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = P[0], h = P[1];
  int r = int(min(P[3], 24u));
  if (x >= w || y >= h) return;
  float win[49];
  for (int k = -r; k <= r; ++k) win[k + r] = src[y * w + uint(clamp(int(x) + k, 0, int(w) - 1))];
  dst[y * w + x] = median_of(win, r);
}
void median_v() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = P[0], h = P[1];
  int r = int(min(P[3], 24u));
  if (x >= w || y >= h) return;
  float win[49];
  for (int k = -r; k <= r; ++k) win[k + r] = src[uint(clamp(int(y) + k, 0, int(h) - 1)) * w + x];
  dst[y * w + x] = median_of(win, r);
}
)";

// Separable resampling with tap tables: per destination index (first source
// index, tap count, word offset of its weights), weights as float bits.
constexpr std::string_view kResample = R"(
void resize_h() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint sw = P[0], h = P[1], dw = P[2], nc = P[3];
  if (x >= dw || y >= h) return;
  uint first = table[3u * x], count = table[3u * x + 1u], off = table[3u * x + 2u];
  for (uint c = 0u; c < nc; ++c) {
    precise float s = 0.0;
    for (uint k = 0u; k < count; ++k) s += src[(y * sw + first + k) * nc + c] * uintBitsToFloat(table[off + k]);
    dst[(y * dw + x) * nc + c] = s;
  }
}
void resize_v() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = P[0], sh = P[1], dh = P[2], nc = P[3];
  if (x >= w || y >= dh) return;
  uint first = table[3u * y], count = table[3u * y + 1u], off = table[3u * y + 2u];
  for (uint c = 0u; c < nc; ++c) {
    precise float s = 0.0;
    for (uint k = 0u; k < count; ++k) s += src[((first + k) * w + x) * nc + c] * uintBitsToFloat(table[off + k]);
    dst[(y * w + x) * nc + c] = s;
  }
}
)";

// Element-wise kernels: one invocation per pixel on a 2-D grid of 256-wide
// groups; P[0] the pixel count.
constexpr std::string_view kElementwise = R"(
void log_lum_k() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  dst[i] = log_lum(vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]));
}
void guided_pre() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float p = a[i];
  precise float sq = p * p;
  dst[2u * i] = p;
  dst[2u * i + 1u] = sq;
}
void guided_ab() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float eps = pf(1u);
  float m = a[2u * i], corr = a[2u * i + 1u];
  precise float v = corr - m * m;
  v = max(v, 0.0);
  precise float k = v / (eps + v);
  precise float b = m - k * m;
  dst[2u * i] = k;
  dst[2u * i + 1u] = b;
}
void guided_apply() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  precise float r = b[2u * i] * a[i] + b[2u * i + 1u];
  dst[i] = r;
}
)";

std::string vec_row(const std::array<float, 3>& r) {
  return base::format("vec3({}, {}, {})", float_text(r[0]), float_text(r[1]), float_text(r[2]));
}

}  // namespace

std::string float_text(float value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos && s.find_first_of("ni") == std::string::npos) s += ".0";
  return s;
}

const std::vector<Module>& modules() {
  static const std::vector<Module> table = {
      {"box and median", kBoxMedian, {{"src", "float", false}, {"dst", "float", true}},
       {{"box_h", 64, 4}, {"box_v", 64, 4}, {"median_h", 16, 16}, {"median_v", 16, 16}}},
      {"resample", kResample, {{"src", "float", false}, {"table", "uint", false}, {"dst", "float", true}},
       {{"resize_h", 16, 16}, {"resize_v", 16, 16}}},
      {"element-wise", kElementwise,
       {{"a", "float", false}, {"b", "float", false}, {"c", "float", false}, {"dst", "float", true}},
       {{"log_lum_k", 256, 1}, {"guided_pre", 256, 1}, {"guided_ab", 256, 1}, {"guided_apply", 256, 1}}},
  };
  return table;
}

std::string prelude() {
  std::string out = "#version 450\n";
  const auto m = color::oklab_matrices();
  const std::pair<const char*, const std::array<std::array<float, 3>, 3>*> mats[] = {
      {"OK_TO_LMS", &m.to_lms}, {"OK_FROM_LMS", &m.from_lms}, {"OK_TO_LAB", &m.to_lab}, {"OK_FROM_LAB", &m.from_lab}};
  for (const auto& [name, rows] : mats) {
    out += base::format("const vec3 {}[3] = vec3[3]({}, {}, {});\n", name, vec_row((*rows)[0]), vec_row((*rows)[1]),
                        vec_row((*rows)[2]));
  }
  const std::pair<const char*, float> floats_a[] = {{"TONE_MIN_EV", -14.0f}, {"TONE_MAX_EV", 10.0f}};
  for (const auto& [n, v] : floats_a) out += base::format("const float {} = {};\n", n, float_text(v));
  out += "const uint TONE_N = 4096u;\nconst uint CHROMA_N = 8u;\n";
  out += base::format("const float TONE_MIN_GAIN = {};\n", float_text(6.1035156e-5f));
  for (const char* n : {"BLANK_R", "BLANK_G", "BLANK_B"}) out += base::format("const float {} = {};\n", n, float_text(0.55f));
  out += "const uint SRGB_N = 4096u;\nconst uint CURVE_N = 1024u;\nconst uint MASK_TERMS = 21u;\nconst uint MASK_SUMS = 17u;\n";
  out += "const uint POINT_WORDS = 10u;\nconst uint EYE_WORDS = 9u;\n";
  out += base::format("const float AUTO_TOL_EV = {};\nconst float AUTO_TOL_CHROMA = {};\nconst float SHADOW_TINT_K = {};\n",
                      float_text(0.5f), float_text(0.25f), float_text(0.3f));
  const std::uint32_t grain[] = {2376512323u, 3625334849u, 3407524639u, 1540483477u};
  for (int i = 0; i < 4; ++i) out += base::format("const uint GRAIN_H{} = {}u;\n", i, grain[i]);
  return out;
}

std::string entry_source(const Module& module, const EntryPoint& entry) {
  std::string out = prelude();
  out += "layout(std430, binding = 0) readonly buffer P_words { uint P[]; };\n";
  for (std::size_t i = 0; i < module.bindings.size(); ++i) {
    const Binding& b = module.bindings[i];
    out += base::format("layout(std430, binding = {}) {}buffer {}_words {{ {} {}[]; }};\n", i + 1,
                        b.writable ? "" : "readonly ", b.name, b.type, b.name);
  }
  out += kHeader;
  out += module.source;
  out += base::format("layout(local_size_x = {}, local_size_y = {}, local_size_z = 1) in;\nvoid main() {{ {}(); }}\n", entry.wx,
                      entry.wy, entry.name);
  return out;
}

}  // namespace osprane::gpu::kernels
