#include "gpu/kernels.h"

#include <charconv>

#include "base/format.h"
#include "color/perceptual.h"
#include "gpu/params.h"

namespace osprane::gpu::kernels {
namespace {

// Helpers shared by every module, each the twin of a processor routine.
// Sums that must match the processor's are `precise`, so that the compiler
// neither fuses nor reorders them.
constexpr std::string_view kHeader = R"(
uint pu(uint i) { return P[i]; }
float pf(uint i) { return uintBitsToFloat(P[i]); }
uint lin_index(uvec3 g, uvec3 n) { return g.x + g.y * n.x * 256u; }
// NaN tests on the bits: the compiler may assume floats are never NaN.
bool nanb(float x) { return (floatBitsToUint(x) & 0x7fffffffu) > 0x7f800000u; }
float unit(float t) { return nanb(t) ? 0.0 : clamp(t, 0.0, 1.0); }
float sstep(float e0, float e1, float x) {
  precise float t = unit((x - e0) / (e1 - e0));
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
void dark_k() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float r = a[3u * i], g = a[3u * i + 1u], b = a[3u * i + 2u];
  // fmin: a NaN channel yields to the others.
  float m = nanb(r) ? g : (nanb(g) ? r : min(r, g));
  m = nanb(m) ? b : (nanb(b) ? m : min(m, b));
  dst[i] = m;
}
void wb_k() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  vec3 col = vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]);
  if (P[1] != 0u) {
    vec3 m[3] = vec3[3](vec3(pf(2u), pf(3u), pf(4u)), vec3(pf(5u), pf(6u), pf(7u)), vec3(pf(8u), pf(9u), pf(10u)));
    precise vec3 r = vec3(m[0].x * col.x + m[0].y * col.y + m[0].z * col.z, m[1].x * col.x + m[1].y * col.y + m[1].z * col.z,
                          m[2].x * col.x + m[2].y * col.y + m[2].z * col.z);
    col = r;
  }
  // Positive part: a NaN becomes 0.
  dst[3u * i] = col.x > 0.0 ? col.x : 0.0;
  dst[3u * i + 1u] = col.y > 0.0 ? col.y : 0.0;
  dst[3u * i + 2u] = col.z > 0.0 ? col.z : 0.0;
}
void nr_lum() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float g = exp2((c[i] - b[i]) * pf(1u));
  dst[3u * i] = a[3u * i] * g;
  dst[3u * i + 1u] = a[3u * i + 1u] * g;
  dst[3u * i + 2u] = a[3u * i + 2u] * g;
}
void chroma_k() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  vec3 v = vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]);
  float y = lum2020(v);
  y = y > 1e-6 ? y : 1e-6;
  dst[3u * i] = v.x / y;
  dst[3u * i + 1u] = v.y / y;
  dst[3u * i + 2u] = v.z / y;
}
void nr_col() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float t = pf(1u);
  float y = lum2020(vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]));
  for (uint k = 0u; k < 3u; ++k) {
    float k0 = b[3u * i + k], kb = c[3u * i + k];
    precise float v = y * (k0 + t * (kb - k0));
    dst[3u * i + k] = v > 0.0 ? v : 0.0;
  }
}
void subsample() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  dst[i] = a[i * P[1]];
}
void redeye_k() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  uint w = max(P[1], 1u);
  float px = float(i % w) + 0.5, py = float(i / w) + 0.5;
  vec3 col = vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]);
  uint n = P[2];
  for (uint e = 0u; e < n; ++e) {
    uint o = 3u + EYE_WORDS * e;
    float dx = px - pf(o), dy = py - pf(o + 1u);
    float rho = sqrt(dx * dx + dy * dy) / pf(o + 2u);
    float darken = pf(o + 3u);
    if (pf(o + 4u) != 0.0) {
      float m = 1.0 - sstep(0.95, 1.2, rho);
      if (m > 0.0) {
        float y = 0.2627 * col.x + 0.678 * col.y + 0.0593 * col.z;
        float k = min(y, 0.04) * (1.0 - 0.85 * darken);
        col = col + (vec3(k) - col) * m;
      }
    } else {
      float m = 1.0 - sstep(1.0, 1.35, rho);
      if (m > 0.0) {
        float red = (col.x - max(col.y, col.z)) / max(col.x, 1e-6);
        float am = m * sstep(0.25, 0.5, red);
        float k = 0.5 * (col.y + col.z) * (1.0 - 0.9 * darken);
        col = col + (vec3(k) - col) * am;
      }
    }
    if (pf(o + 5u) != 0.0) {
      float cx = px - pf(o + 6u), cy = py - pf(o + 7u);
      float mc = 1.0 - sstep(0.5, 1.0, sqrt(cx * cx + cy * cy) / pf(o + 8u));
      if (mc > 0.0) col = col + (vec3(0.9) - col) * mc;
    }
  }
  dst[3u * i] = col.x;
  dst[3u * i + 1u] = col.y;
  dst[3u * i + 2u] = col.z;
}
void xguided_pre() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float g = a[i], p = b[i];
  if (P[1] == 0u) {
    dst[2u * i] = g;
    dst[2u * i + 1u] = p;
  } else {
    precise float gp = g * p;
    precise float gg = g * g;
    dst[2u * i] = gp;
    dst[2u * i + 1u] = gg;
  }
}
void xguided_ab() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  float eps = pf(1u);
  float mg = a[2u * i], mp = a[2u * i + 1u], mgp = b[2u * i], mgg = b[2u * i + 1u];
  precise float v = mgg - mg * mg;
  v = max(v, 0.0);
  precise float k = (mgp - mg * mp) / (v + eps);
  precise float bb = mp - k * mg;
  dst[2u * i] = k;
  dst[2u * i + 1u] = bb;
}
void xguided_apply() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  if (i >= P[0]) return;
  precise float q = b[2u * i] * a[i] + b[2u * i + 1u];
  dst[i] = max(c[i], clamp(q, 0.0, 1.0));
}
)";

// Geometry: orientation by an integer map and affine bilinear sampling
// (the processor's sample_bilinear, pixel centres at +0.5).
constexpr std::string_view kGeometry = R"(
vec3 at(uint w, uint h, int x, int y) {
  uint xx = uint(clamp(x, 0, int(w) - 1)), yy = uint(clamp(y, 0, int(h) - 1));
  uint j = 3u * (yy * w + xx);
  return vec3(src[j], src[j + 1u], src[j + 2u]);
}
vec3 bilinear(uint w, uint h, float x, float y) {
  float fx = (nanb(x) ? x : clamp(x, -1.0, float(w) + 1.0)) - 0.5;
  float fy = (nanb(y) ? y : clamp(y, -1.0, float(h) + 1.0)) - 0.5;
  float flx = floor(fx), fly = floor(fy);
  int x0 = nanb(flx) ? 0 : int(flx);
  int y0 = nanb(fly) ? 0 : int(fly);
  float tx = fx - flx, ty = fy - fly;
  vec3 p00 = at(w, h, x0, y0), p10 = at(w, h, x0 + 1, y0), p01 = at(w, h, x0, y0 + 1), p11 = at(w, h, x0 + 1, y0 + 1);
  precise vec3 top = (p10 - p00) * tx + p00;
  precise vec3 bottom = (p11 - p01) * tx + p01;
  precise vec3 r = (bottom - top) * ty + top;
  return r;
}
void put3(uint i, vec3 v) {
  dst[3u * i] = v.x;
  dst[3u * i + 1u] = v.y;
  dst[3u * i + 2u] = v.z;
}
void orient() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint sw = P[0], sh = P[1], ow = P[2], oh = P[3];
  if (x >= ow || y >= oh) return;
  int m0 = int(P[4]), m1 = int(P[5]), m2 = int(P[6]), m3 = int(P[7]), m4 = int(P[8]), m5 = int(P[9]);
  int sx = m0 * int(x) + m1 * int(y) + m2, sy = m3 * int(x) + m4 * int(y) + m5;
  put3(y * ow + x, at(sw, sh, sx, sy));
}
// The lens and perspective warp of the processor's Warp: inverse
// perspective, the manual radial term, the lens maker's rectilinear model,
// lateral chromatic aberration, and the manual and the maker's vignetting
// gains. Coverage comes decided per pixel by the processor. A staged model
// never reaches this kernel: the processor samples it in double precision.
vec2 maker_warp(vec2 p, uint ch, float W, float H) {
  uint o = 30u + 6u * min(ch, 2u);
  vec2 q = vec2(pf(48u) * W, pf(49u) * H);
  float t = max(max(W, H) * pf(50u), 1e-9);
  precise vec2 u = (p - q) / t;
  precise float uxx = u.x * u.x;
  precise float uyy = u.y * u.y;
  precise float uxy = u.x * u.y;
  precise float r2 = uxx + uyy;
  precise float radial = ((r2 * pf(o + 3u) + pf(o + 2u)) * r2 + pf(o + 1u)) * r2 + pf(o);
  float p1 = pf(o + 4u), p2 = pf(o + 5u);
  precise float dx = (radial * u.x + uxy * (2.0 * p1)) + (r2 + uxx * 2.0) * p2;
  precise float dy = (radial * u.y + (r2 + uyy * 2.0) * p1) + uxy * (2.0 * p2);
  precise vec2 s = vec2(dx, dy) * t + q;
  return s;
}
vec2 corrected_to_source(vec2 q, uint ch, vec2 ctr, float hd, float W, float H) {
  float k1 = pf(24u);
  if (k1 != 0.0) {
    vec2 d = q - ctr;
    float rho2 = (d.x * d.x + d.y * d.y) / (hd * hd);
    float f = rho2 * k1 + 1.0;
    q = d * f + ctr;
  }
  float ld = pf(28u);
  if (ld != 0.0 && P[29] != 0u) {
    precise vec2 m = q + (maker_warp(q, ch, W, H) - q) * ld;
    q = m;
  }
  float k = pf(25u + ch);
  if (k != 0.0) q = (q - ctr) * (1.0 + k) + ctr;
  return q;
}
// The maker's vignetting polynomial less one, at source point s.
float maker_vignette(vec2 s, float W, float H) {
  vec2 d = s - vec2(pf(60u) * W, pf(61u) * H);
  float scale = max(max(W, H) * pf(62u), 1e-9);
  precise float r2 = (d.x * d.x + d.y * d.y) / (scale * scale);
  precise float v = r2 * (pf(55u) + r2 * (pf(56u) + r2 * (pf(57u) + r2 * (pf(58u) + r2 * pf(59u)))));
  return v;
}
void sample_warp() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint bw = P[0], bh = P[1], w = P[2], h = P[3];
  if (x >= w || y >= h) return;
  uint i = y * w + x;
  uint words = (w + 31u) / 32u;
  if ((coverage[y * words + x / 32u] & (1u << (x % 32u))) == 0u) {
    put3(i, vec3(BLANK_R, BLANK_G, BLANK_B));
    return;
  }
  float px = float(x) + 0.5, py = float(y) + 0.5;
  vec2 t = vec2(pf(4u) * px + pf(6u) * py + pf(8u), pf(5u) * px + pf(7u) * py + pf(9u));
  float W = pf(12u), H = pf(13u);
  vec2 ctr = vec2(W / 2.0, H / 2.0);
  vec2 c = t;
  if (P[14] != 0u) {
    float l = max(W, H) / 2.0;
    vec2 q = (t - ctr) / l;
    float dw = (q.x * pf(21u) + q.y * pf(22u)) + pf(23u);
    if (abs(dw) < 1e-30) dw = 1e-30;
    vec2 r = vec2(((q.x * pf(15u) + q.y * pf(16u)) + pf(17u)) / dw, ((q.x * pf(18u) + q.y * pf(19u)) + pf(20u)) / dw);
    c = r * l + ctr;
  }
  float hd = max(sqrt(W * W + H * H) / 2.0, 1e-9);
  vec2 s = corrected_to_source(c, 1u, ctr, hd, W, H);
  vec3 v = bilinear(bw, bh, s.x * pf(10u), s.y * pf(11u));
  if (P[63] != 0u) {
    vec2 sr = corrected_to_source(c, 0u, ctr, hd, W, H);
    vec2 sb = corrected_to_source(c, 2u, ctr, hd, W, H);
    v.x = bilinear(bw, bh, sr.x * pf(10u), sr.y * pf(11u)).x;
    v.z = bilinear(bw, bh, sb.x * pf(10u), sb.y * pf(11u)).z;
  }
  if (P[64] != 0u) {
    float stops = pf(51u);
    float g = 1.0;
    if (stops != 0.0) {
      float rho = length(s - ctr) / hd;
      g = exp2(pow(min(rho, 1.5), pf(52u)) * stops);
    }
    float lv = pf(53u);
    if (lv != 0.0 && P[54] != 0u) g *= 1.0 + lv * maker_vignette(s, W, H);
    v = v * g;
  }
  put3(i, v);
}
void sample_affine() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint bw = P[0], bh = P[1], w = P[2], h = P[3];
  if (x >= w || y >= h) return;
  float px = float(x) + 0.5, py = float(y) + 0.5;
  precise float sx = pf(4u) * px + pf(6u) * py + pf(8u);
  precise float sy = pf(5u) * px + pf(7u) * py + pf(9u);
  put3(y * w + x, bilinear(bw, bh, sx, sy));
}
)";

// Mask planes: the drawn shapes (the processor's linear, radial, range and
// brush rasterisers), merging one component plane into a mask plane, and
// the mask's inversion and amount.
constexpr std::string_view kMasks = R"(

vec3 chroma_at(uint j) {
  vec3 v = vec3(img[3u * j], img[3u * j + 1u], img[3u * j + 2u]);
  float y = lum2020(v);
  y = y > 1e-6 ? y : 1e-6;
  return vec3(v.x / y, v.y / y, v.z / y);
}
float auto_similarity(uint i, uint j) {
  float dl = log_l[i] - log_l[j];
  vec3 dk3 = chroma_at(i) - chroma_at(j);
  float dk = sqrt(dk3.x * dk3.x + dk3.y * dk3.y + dk3.z * dk3.z);
  float D = sqrt((dl / AUTO_TOL_EV) * (dl / AUTO_TOL_EV) + (dk / AUTO_TOL_CHROMA) * (dk / AUTO_TOL_CHROMA));
  return 1.0 - sstep(0.5, 1.0, D);
}
void shape() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
  uint w = P[0], h = P[1];
  if (x >= w || y >= h) return;
  uint i = y * w + x;
  uint kind = P[2];
  float px = float(x) + 0.5, py = float(y) + 0.5;
  float qx = pf(4u) * px + pf(6u) * py + pf(8u);
  float qy = pf(5u) * px + pf(7u) * py + pf(9u);
  float v = 0.0;
  if (kind == 0u) {
    float t = ((qx - pf(10u)) * pf(12u) + (qy - pf(11u)) * pf(13u)) / pf(14u);
    v = 1.0 - sstep(0.0, 1.0, t);
  } else if (kind == 1u) {
    float ux = qx - pf(10u), uy = qy - pf(11u);
    float ca = pf(12u), sa = -pf(13u);
    float xr = (ux * ca + uy * sa) / pf(14u), yr = (uy * ca - ux * sa) / pf(15u);
    float r = sqrt(xr * xr + yr * yr);
    float inner = 1.0 - max(pf(16u), 0.01);
    v = 1.0 - sstep(0.0, 1.0, (r - inner) / (1.0 - inner));
    if (P[17] != 0u) v = 1.0 - v;
  } else if (kind == 2u) {
    float lo = pf(10u), hi = pf(11u), lof = pf(12u), hif = pf(13u);
    float t = unit((log_l[i] + pf(14u) + 8.0) / 12.0);
    v = sstep(0.0, 1.0, (t - (lo - lof)) / lof) * (1.0 - sstep(0.0, 1.0, (t - hi) / hif));
  } else if (kind == 3u) {
    float tol = pf(10u), gain = pf(11u);
    uint ns = P[12];
    vec3 col3 = vec3(img[3u * i], img[3u * i + 1u], img[3u * i + 2u]);
    vec3 g = col3 * gain;
    vec3 lab = oklab(g / (g + vec3(1.0)));
    float best = 3.4028235e38;
    for (uint k = 0u; k < ns; ++k) {
      float dl = lab.x - aux[3u * k], da = lab.y - aux[3u * k + 1u], db = lab.z - aux[3u * k + 2u];
      float d = sqrt(0.25 * dl * dl + da * da + db * db);
      if (d < best) best = d;
    }
    float half_ = tol / 2.0;
    v = 1.0 - sstep(0.0, 1.0, (best - half_) / half_);
  } else if (kind == 4u) {
    uint strokes = P[10];
    for (uint k = 0u; k < strokes; ++k) {
      uint o = 12u * k;
      if (px < aux[o + 7u] || py < aux[o + 8u] || px > aux[o + 9u] || py > aux[o + 10u]) continue;
      uint first = uint(aux[o]), count = uint(aux[o + 1u]);
      float radius = aux[o + 2u], hard = aux[o + 3u], flow = aux[o + 4u], density = aux[o + 5u];
      bool erase = aux[o + 6u] != 0.0, automask = aux[o + 11u] != 0.0;
      float s = 0.0;
      for (uint j = 0u; j < count; ++j) {
        uint dj = first + 4u * j;
        float cx = aux[dj], cy = aux[dj + 1u];
        float dx = px - cx, dy = py - cy;
        float d = sqrt(dx * dx + dy * dy);
        if (d > radius) continue;
        float falloff = d <= hard ? 1.0 : 1.0 - sstep(0.0, 1.0, (d - hard) / (radius - hard));
        if (automask) {
          uint rx = uint(min(aux[dj + 2u], float(w - 1u)));
          uint ry = uint(min(aux[dj + 3u], float(h - 1u)));
          falloff *= auto_similarity(i, ry * w + rx);
        }
        s = s + (1.0 - s) * falloff * flow;
        if (s > density) s = density;
      }
      v = erase ? v * (1.0 - s) : (s > v ? s : v);
    }
  }
  if (P[3] != 0u) v = 1.0 - v;
  c[i] = v;
}
void combine() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  uint n = P[0];
  if (i >= n) return;
  uint j = P[2] * n + i;
  float av = c[i], pv = alpha[j];
  uint op = P[3];
  float r = av;
  if (op == 1u) r = av > pv ? av : pv;
  else if (op == 2u) r = pv * (1.0 - av);
  else if (op == 3u) r = pv * av;
  alpha[j] = r;
}
void finalize() {
  uint i = lin_index(gl_GlobalInvocationID, gl_NumWorkGroups);
  uint n = P[0];
  if (i >= n) return;
  uint j = P[2] * n + i;
  float v = alpha[j];
  if (P[3] != 0u) v = 1.0 - v;
  float amount = pf(4u);
  if (abs(amount - 1.0) > 1e-6) v = v * amount;
  alpha[j] = v;
}
)";

constexpr std::string_view kFinish = R"(
// The finish stage per pixel, the processor's finish_pixel step by step.
float fb(uint f) { return uintBitsToFloat(P[f]); }
float lum709(vec3 e) { return 0.2126 * e.x + 0.7152 * e.y + 0.0722 * e.z; }
vec3 toward(vec3 c, vec3 t, float k) { return c + (t - c) * k; }
float tone_apply(float y) {
  if (!(y > 0.0) || nanb(y)) return 0.0;
  float ev = log2(y / GREY);
  float f = unit((ev - TONE_MIN_EV) / (TONE_MAX_EV - TONE_MIN_EV)) * float(TONE_N - 1u);
  uint j = min(uint(f), TONE_N - 2u);
  float a0 = aux[j], a1 = aux[j + 1u];
  float v = a0 + (a1 - a0) * (f - float(j));
  if (ev < TONE_MIN_EV) v *= y / (GREY * TONE_MIN_GAIN);
  return v;
}
float chroma_scale(float o) {
  float f = unit(o) * float(CHROMA_N - 1u);
  uint j = min(uint(f), CHROMA_N - 2u);
  float a0 = aux[TONE_N + j], a1 = aux[TONE_N + j + 1u];
  return a0 == a1 ? a0 : a0 + (a1 - a0) * (f - float(j));
}
float encode_srgb(float v) {
  float f = unit(v) * float(SRGB_N);
  uint j = min(uint(f), SRGB_N - 1u);
  uint o = P[F_SRGB_OFF];
  float a0 = aux[o + j], a1 = aux[o + j + 1u];
  return a0 + (a1 - a0) * (f - float(j));
}
float curve_at(uint ch, float x) {
  float f = unit(x) * float(CURVE_N - 1u);
  uint j = min(uint(f), CURVE_N - 2u);
  uint o = P[F_CURVE_OFF] + ch * CURVE_N;
  float a0 = aux[o + j], a1 = aux[o + j + 1u];
  return a0 + (a1 - a0) * (f - float(j));
}
// x reduced into [0, 2 pi).
float positive_turn(float x) {
  if (x >= 0.0 && x < TAU) return x;
  if (x < 0.0 && x > -TAU) return x + TAU;
  float r = x - TAU * trunc(x / TAU);
  return r < 0.0 ? r + TAU : r;
}
float wrap_h(float x) { return positive_turn(x + PI) - PI; }
void band_weights(float h, out float w[8]) {
  for (int i = 0; i < 8; ++i) w[i] = 0.0;
  for (uint i = 0u; i < 8u; ++i) {
    uint nx = (i + 1u) % 8u;
    float a0 = fb(F_BANDH + i), b0 = fb(F_BANDH + nx);
    float span = positive_turn(wrap_h(b0 - a0));
    float d = positive_turn(wrap_h(h - a0));
    if (d <= span) {
      float t = d / span;
      float s = 0.5 - 0.5 * cos(PI * t);
      w[i] += 1.0 - s;
      w[nx] += s;
      break;
    }
  }
}
float weighted(float w[8], uint field) {
  float s = 0.0;
  for (uint i = 0u; i < 8u; ++i) s += w[i] * fb(field + i);
  return s;
}
float vibrance_factor(float c, float hue) {
  float v = fb(F_VIBRANCE);
  float low = 1.0 - clamp(c / 0.22, 0.0, 1.0);
  float skin = 1.0;
  if (v > 0.0) {
    float q = wrap_h(hue - fb(F_SKIN)) / 0.35;
    skin = 1.0 - 0.6 * exp(-(q * q));
  }
  return max(1.0 + v * low * low * skin * 1.2, 0.0);
}
vec3 grade(vec3 lab) {
  if (P[F_GRADING] != 0u) {
    float mid = 0.5 - 0.25 * fb(F_BALANCE);
    float width = 0.15 + 0.5 * fb(F_BLENDING);
    float ws = 1.0 - sstep(mid - width, mid + 0.25 * width, lab.x);
    float wh = sstep(mid - 0.25 * width, mid + width, lab.x);
    float wm = max(1.0 - ws - wh, 0.0);
    float wt[4] = float[4](ws, wm, wh, 1.0);
    for (uint k = 0u; k < 4u; ++k) {
      lab.y += wt[k] * fb(F_WHEELS + 3u * k);
      lab.z += wt[k] * fb(F_WHEELS + 3u * k + 1u);
      lab.x += wt[k] * fb(F_WHEELS + 3u * k + 2u);
    }
  }
  return oklab_inv(lab);
}
void point_color(uint k, inout float l, inout float c, inout float h) {
  uint o = F_PC + POINT_WORDS * k;
  float sl = fb(o), sc = fb(o + 1u), sh = fb(o + 2u), dh = fb(o + 3u), ds = fb(o + 4u), dl = fb(o + 5u);
  float vk = fb(o + 6u), hw = fb(o + 7u), cw = fb(o + 8u), lw = fb(o + 9u);
  float wh = 1.0;
  if (!(sc < 0.02)) wh = (1.0 - sstep(0.5 * hw, hw, abs(wrap_h(h - sh)))) * sstep(0.005, 0.025, c);
  if (!(wh > 0.0)) return;
  float wc = 1.0 - sstep(0.5 * cw, cw, abs(c - sc));
  float wl = 1.0 - sstep(0.5 * lw, lw, abs(l - sl));
  float w = wh * wc * wl;
  if (!(w > 0.0)) return;
  float d = wrap_h(h - sh);
  float c0 = c, l0 = l;
  h += w * (vk * d + dh);
  c = max((c0 + w * vk * (c0 - sc)) * (1.0 + w * ds), 0.0);
  l = l0 + w * (vk * (l0 - sl) + dl);
}
vec3 color_ops(vec3 rgb, float lsat, float lhue) {
  bool neutral = P[F_OPS_IDENTITY] != 0u;
  if (neutral && lsat == 0.0 && lhue == 0.0) return rgb;
  bool hue_free = P[F_MIXER] == 0u && P[F_NPC] == 0u && P[F_BW] == 0u;
  vec3 lab = oklab(rgb);
  float l = lab.x, a0 = lab.y, b0 = lab.z;
  float sat = fb(F_SATURATION), vib = fb(F_VIBRANCE);
  bool saturate = sat != 0.0 || lsat != 0.0;
  if (hue_free && lhue == 0.0) {
    float c2 = a0 * a0 + b0 * b0;
    float c = sqrt(c2);
    float sc = c;
    if (vib != 0.0) sc *= vibrance_factor(c, atan(b0, a0));
    if (saturate) sc *= max(1.0 + sat + lsat, 0.0);
    if (c2 > 0.0) {
      float k = sc / c;
      a0 *= k;
      b0 *= k;
    }
    return grade(vec3(l, a0, b0));
  }
  float c = sqrt(a0 * a0 + b0 * b0);
  float h = atan(b0, a0);
  float w[8];
  if (P[F_MIXER] != 0u) {
    band_weights(h, w);
    float dh = weighted(w, F_MIX_HUE), ds = weighted(w, F_MIX_SAT), dl = weighted(w, F_MIX_LUM);
    float k = min(c / 0.12, 1.0);
    h += dh * k;
    c *= max(1.0 + ds, 0.0);
    l += sqrt(max(l, 0.05)) * k * dl;
  }
  uint npc = min(P[F_NPC], 8u);
  for (uint k = 0u; k < npc; ++k) point_color(k, l, c, h);
  if (vib != 0.0) c *= vibrance_factor(c, h);
  if (saturate) c *= max(1.0 + sat + lsat, 0.0);
  h += lhue;
  if (P[F_BW] != 0u) {
    band_weights(h, w);
    float m = weighted(w, F_BW_MIX);
    l = max(l + m * min(c / 0.2, 1.0) * 0.25, 0.0);
    c = 0.0;
  }
  return grade(vec3(l, c * cos(h), c * sin(h)));
}
uint ghash(int i, int j, uint s) {
  uint v = (uint(i) * GRAIN_H0) ^ (uint(j) * GRAIN_H1) ^ (s * GRAIN_H2);
  v ^= v >> 13;
  v *= GRAIN_H3;
  v ^= v >> 15;
  return v;
}
float gvalue(int i, int j, uint s) { return float(ghash(i, j, s) & 0xFFFFu) / 32768.0 - 1.0; }
float grain_noise(float x, float y, uint s) {
  float fx0 = floor(x), fy0 = floor(y);
  int i = nanb(fx0) ? 0 : int(clamp(fx0, -2147483648.0, 2147483520.0));
  int j = nanb(fy0) ? 0 : int(clamp(fy0, -2147483648.0, 2147483520.0));
  float fx = x - fx0, fy = y - fy0;
  float u = fx * fx * (3.0 - 2.0 * fx), w = fy * fy * (3.0 - 2.0 * fy);
  int i1 = int(uint(i) + 1u), j1 = int(uint(j) + 1u);
  float a0 = gvalue(i, j, s), b0 = gvalue(i1, j, s), c0 = gvalue(i, j1, s), d0 = gvalue(i1, j1, s);
  float top = a0 + (b0 - a0) * u, bottom = c0 + (d0 - c0) * u;
  return top + (bottom - top) * w;
}
float srgb_decode(float x) { return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4); }
float out_encode(float e) {
  uint kind = P[F_OUT_TRC];
  if (kind == 0u) return e;
  float l = unit(srgb_decode(unit(e)));
  if (kind == 1u) return pow(l, 1.0 / fb(F_OUT_GAMMA));
  return l < 0.018 ? 4.5 * l : 1.099 * pow(l, 0.45) - 0.099;
}
// Halves up, clamped; a NaN gives 0 as on the processor.
uint enc8(float v) {
  if (nanb(v) || !(v > 0.0)) return 0u;
  float s = min(v, 1.0) * 255.0 + 0.5;
  return min(uint(s), 255u);
}
float max3(vec3 v) { return max(max(v.x, v.y), v.z); }
float min3(vec3 v) { return min(min(v.x, v.y), v.z); }

void main_k() {
  uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y + P[F_Y0];
  uint W = P[F_W], H = P[F_H];
  if (x >= W || y >= H) return;
  uint i = y * W + x, n = W * H;
  vec3 raw = vec3(img[3u * i], img[3u * i + 1u], img[3u * i + 2u]);
  float l_pre = log_l[i];
  float gain = fb(F_GAIN), ev = fb(F_EV);
  vec3 c = gain == 1.0 ? raw : raw * gain;

  // 2. Mask sums.
  float lt[17];
  for (int k = 0; k < 17; ++k) lt[k] = 0.0;
  bool wash = false;
  float wa = 0.0, wb = 0.0, wamt = 0.0;
  uint nm = P[F_NMASK], mo = P[F_MASK_OFF];
  for (uint m = 0u; m < nm; ++m) {
    float al = masks[m * n + i];
    if (!(al > 0.0)) continue;
    uint o = mo + MASK_TERMS * m;
    for (uint k = 0u; k < MASK_SUMS; ++k) lt[k] += al * aux[o + k];
    if (aux[o + 17u] > 0.0) {
      wash = true;
      wa = aux[o + 18u];
      wb = aux[o + 19u];
      wamt = al * aux[o + 20u];
    }
  }
  // 3. Local moire and colour noise.
  float mt = clamp(lt[15] + 0.5 * max(lt[14], 0.0), -1.0, 1.0);
  if (mt != 0.0 && P[F_HAS_CHROMA] != 0u) {
    float yy = lum2020(c);
    vec3 ch0 = raw * 1.0 / max(lum2020(raw), 1e-6);
    uint co = nm * n + 3u * i;
    vec3 cb = vec3(masks[co], masks[co + 1u], masks[co + 2u]);
    c = max((ch0 + (cb - ch0) * mt) * yy, vec3(0.0));
  }
  // 4. Local defringe.
  float df = unit(lt[16]);
  if (df > 0.0 && P[F_HAS_TEX] != 0u) {
    float yd = max(lum2020(c), 1e-6);
    float purple = (min(c.x, c.z) - c.y) / yd;
    float green = (c.y - max(c.x, c.z)) / yd;
    float k = df * sstep(0.04, 0.3, abs(l_pre - tex[i])) * max(sstep(0.02, 0.2, purple), sstep(0.02, 0.2, green));
    if (k > 0.0) c = toward(c, vec3(lum2020(c)), k);
  }
  // 5. Dehaze.
  float dz = fb(F_DEHAZE) + lt[10];
  if (dz != 0.0 && P[F_HAS_DARK] != 0u) {
    float d = unit(dark[i] / fb(F_AIR_PRE));
    float air = fb(F_AIR);
    if (dz > 0.0) {
      float t = max(1.0 - 0.95 * min(dz, 1.0) * d, 0.12);
      c = max((c - air * (1.0 - t)) / t, vec3(0.0));
    } else {
      float k = min(-dz, 1.0) * 0.7 * (0.35 + 0.65 * d);
      c = toward(c, vec3(0.9 * air), k);
    }
  }
  // 6. Local exposure and white balance.
  if (lt[0] != 0.0) c = c * exp2(lt[0]);
  if (lt[1] != 0.0 || lt[2] != 0.0) {
    float y0 = lum2020(c);
    c = vec3(c.x * (1.0 + 0.3 * lt[1]), c.y * (1.0 - 0.22 * lt[2]), c.z * max(1.0 - 0.3 * lt[1], 0.0));
    c = c * y0 / max(lum2020(c), 1e-9);
  }
  // 7. Tone changes in log luminance.
  {
    float l0 = l_pre + ev;
    float l1 = (dz != 0.0 || lt[0] != 0.0) ? log_lum(c) : l0;
    float base = base_p[i] + ev + (l1 - l0);
    float delta = 0.0;
    float hh = fb(F_HL) + lt[4], ss = fb(F_SH) + lt[5];
    if (hh != 0.0 || ss != 0.0) {
      float ws = 1.0 - sstep(-4.8, 0.3, base), wh = sstep(-1.0, 2.8, base);
      delta += 1.7 * ss * ws * sqrt(ws) + 1.7 * hh * wh;
    }
    if (lt[6] != 0.0) delta += 0.8 * lt[6] * sstep(0.5, 3.0, l1);
    if (lt[7] != 0.0) delta += 0.8 * lt[7] * (1.0 - sstep(-6.0, -1.5, l1));
    if (lt[3] != 0.0) delta += 0.14 * lt[3] * clamp(l1, -6.0, 4.0);
    float cl = fb(F_CLAR) + lt[9];
    if (cl != 0.0 && P[F_HAS_CLAR] != 0u) {
      float det = clamp(l_pre - clar[i], -2.5, 2.5);
      float q = base / 3.2;
      delta += 0.85 * cl * det * (0.35 + 0.65 * exp(-q * q));
    }
    float tx = fb(F_TEX) + lt[8];
    float sp = 0.6 * lt[13] + fb(F_SHARPEN);
    if ((tx != 0.0 || sp != 0.0) && P[F_HAS_TEX] != 0u) {
      float det = l_pre - tex[i];
      delta += 1.1 * tx * clamp(det, -1.0, 1.0) * (1.0 - 0.6 * sstep(0.4, 1.6, abs(det)));
      if (sp != 0.0) {
        float sm = fb(F_SHARPEN_MASK);
        float mk = sm > 0.0 ? sstep(0.25 * sm, 0.25 * sm + 0.15, abs(det)) : 1.0;
        delta += 1.3 * sp * clamp(det, -0.8, 0.8) * mk;
      }
    }
    if (lt[14] != 0.0 && P[F_HAS_TEX] != 0u) {
      float det = l_pre - tex[i];
      delta -= 0.9 * clamp(lt[14], -1.0, 1.0) * det * (1.0 - sstep(0.1, 0.5, abs(det)));
    }
    if (delta != 0.0) c = c * exp2(delta);
  }
  // 8. Calibration.
  if (P[F_CALIB] != 0u) {
    vec3 r = vec3(fb(F_CALIB_M) * c.x + fb(F_CALIB_M + 1u) * c.y + fb(F_CALIB_M + 2u) * c.z,
                  fb(F_CALIB_M + 3u) * c.x + fb(F_CALIB_M + 4u) * c.y + fb(F_CALIB_M + 5u) * c.z,
                  fb(F_CALIB_M + 6u) * c.x + fb(F_CALIB_M + 7u) * c.y + fb(F_CALIB_M + 8u) * c.z);
    c = max(r, vec3(0.0));
  }
  float st = fb(F_SHADOW_TINT);
  if (st != 0.0) {
    float y0 = lum2020(c);
    float w = 1.0 - sstep(-5.0, -0.5, log2(max(y0, 1e-7) / GREY));
    c.y = c.y * max(1.0 - SHADOW_TINT_K * st * w, 0.0);
    c = c * y0 / max(lum2020(c), 1e-9);
  }
  // 9. Tone map with highlight desaturation.
  float Y = lum2020(c);
  float o = Y > 0.0 ? tone_apply(Y) : 0.0;
  vec3 d = Y > 1e-9 ? c * o / Y : vec3(0.0);
  if (!nanb(o) && abs(o) < 3.4e38) {
    float k = chroma_scale(o);
    if (k != 1.0) d = toward(vec3(o), d, k);
  }
  float mx = max3(d);
  if (mx > 1.0) {
    float t = unit((mx - 1.0) / max(mx - o, 1e-6));
    d = toward(d, vec3(o), t);
  }
  // 10. Colour operators and the colour wash.
  d = color_ops(d, lt[11], lt[12]);
  if (wash) {
    vec3 lab = oklab(d);
    lab.y += 0.08 * wamt * wa;
    lab.z += 0.08 * wamt * wb;
    d = oklab_inv(lab);
  }
  // 11. Vignette in frame coordinates.
  if (P[F_VIG] != 0u) {
    float fw = fb(F_VIG_VIEW + 2u), fh = fb(F_VIG_VIEW + 3u);
    float A = fw / fh;
    float u = (fb(F_VIG_VIEW) + float(x) + 0.5) / fw * 2.0 - 1.0;
    float v = (fb(F_VIG_VIEW + 1u) + float(y) + 0.5) / fh * 2.0 - 1.0;
    float mix_ = fb(F_VIG_ASPECT_MIX);
    float sx = 1.0 + (A - 1.0) * mix_, sy = 1.0 + (1.0 / A - 1.0) * mix_;
    float mxs = max(sx, sy);
    float ax = abs(u * max(sx, 1.0) / mxs), ay = abs(v * max(sy, 1.0) / mxs);
    float p = fb(F_VIG_POWER);
    float dist = pow(pow(ax, p) + pow(ay, p), 1.0 / p);
    float start = fb(F_VIG_START);
    float t = sstep(start, start + fb(F_VIG_WIDTH), dist);
    if (t > 0.0) {
      float amount = fb(F_VIG_AMOUNT);
      if (amount < 0.0) {
        float f = 1.0 + amount * t;
        if (P[F_VIG_STYLE] == 1u) f = f + (1.0 - f) * fb(F_VIG_HL) * sstep(0.4, 1.0, unit(lum2020(d)));
        d = d * f;
      } else {
        d = d + (vec3(1.0) - d) * amount * t * 0.85;
      }
    }
  }
  // 12, 13. Into the output space and its gamut.
  vec3 r = vec3(fb(F_OUT_M) * d.x + fb(F_OUT_M + 1u) * d.y + fb(F_OUT_M + 2u) * d.z,
                fb(F_OUT_M + 3u) * d.x + fb(F_OUT_M + 4u) * d.y + fb(F_OUT_M + 5u) * d.z,
                fb(F_OUT_M + 6u) * d.x + fb(F_OUT_M + 7u) * d.y + fb(F_OUT_M + 8u) * d.z);
  {
    float yy = clamp(fb(F_OUT_Y) * r.x + fb(F_OUT_Y + 1u) * r.y + fb(F_OUT_Y + 2u) * r.z, 0.0, 1.0);
    float tg = 1.0;
    for (int k = 0; k < 3; ++k) {
      float v = r[k];
      if (v < 0.0) tg = min(tg, yy / max(yy - v, 1e-9));
      else if (v > 1.0) tg = min(tg, (1.0 - yy) / max(v - yy, 1e-9));
    }
    if (tg < 1.0) r = toward(vec3(yy), r, tg);
  }
  // 14, 15. Encoding and channel curves.
  vec3 e = vec3(encode_srgb(r.x), encode_srgb(r.y), encode_srgb(r.z));
  if (P[F_CURVES] != 0u) {
    vec3 e0 = e;
    e = vec3(curve_at(0u, e.x), curve_at(1u, e.y), curve_at(2u, e.z));
    float rs = fb(F_REFINE_SAT);
    if (rs < 1.0) {
      float y0 = lum709(e0), y1 = lum709(e);
      float s0 = (max3(e0) - min3(e0)) / max(y0, 1e-4);
      float s1 = (max3(e) - min3(e)) / max(y1, 1e-4);
      if (s0 > 1e-6 && s1 > 1e-6) {
        float k = clamp(pow(s0 / s1, 1.0 - rs), 0.0, 4.0);
        e = toward(vec3(y1), e, k);
      }
    }
  }
  // 16. Grain.
  if (P[F_GRAIN] != 0u) {
    float px = float(x) + 0.5, py = float(y) + 0.5;
    uint A = F_GRAIN_AFF;
    float gx = fb(A) * px + fb(A + 2u) * py + fb(A + 4u);
    float gy = fb(A + 1u) * px + fb(A + 3u) * py + fb(A + 5u);
    float sc = fb(F_GRAIN_SC), rough = fb(F_GRAIN_ROUGH);
    uint seed = P[F_GRAIN_SEED];
    float g1 = grain_noise(gx * sc, gy * sc, seed);
    float g2 = grain_noise(2.3 * gx * sc, 2.3 * gy * sc, seed ^ 0x55u);
    float gv = g1 * (1.0 - 0.5 * rough) + 0.7 * rough * g2;
    float L = lum709(e);
    e += vec3(fb(F_GRAIN_AMT) * gv * (0.35 + 2.6 * L * (1.0 - L)));
  }
  out_px[i] = enc8(out_encode(e.x)) | (enc8(out_encode(e.y)) << 8) | (enc8(out_encode(e.z)) << 16) | (255u << 24);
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
      {"finish", kFinish,
       {{"img", "float", false}, {"log_l", "float", false}, {"base_p", "float", false}, {"clar", "float", false},
        {"tex", "float", false}, {"dark", "float", false}, {"masks", "float", false}, {"aux", "float", false},
        {"out_px", "uint", true}},
       {{"main_k", 16, 16}}},
      {"box and median", kBoxMedian, {{"src", "float", false}, {"dst", "float", true}},
       {{"box_h", 64, 4}, {"box_v", 64, 4}, {"median_h", 16, 16}, {"median_v", 16, 16}}},
      {"resample", kResample, {{"src", "float", false}, {"table", "uint", false}, {"dst", "float", true}},
       {{"resize_h", 16, 16}, {"resize_v", 16, 16}}},
      {"element-wise", kElementwise,
       {{"a", "float", false}, {"b", "float", false}, {"c", "float", false}, {"dst", "float", true}},
       {{"log_lum_k", 256, 1}, {"dark_k", 256, 1}, {"guided_pre", 256, 1}, {"guided_ab", 256, 1},
        {"guided_apply", 256, 1}, {"wb_k", 256, 1}, {"nr_lum", 256, 1}, {"chroma_k", 256, 1}, {"nr_col", 256, 1},
        {"subsample", 256, 1}, {"redeye_k", 256, 1}, {"xguided_pre", 256, 1}, {"xguided_ab", 256, 1},
        {"xguided_apply", 256, 1}}},
      {"masks", kMasks,
       {{"img", "float", false}, {"log_l", "float", false}, {"aux", "float", false}, {"c", "float", true},
        {"alpha", "float", true}},
       {{"shape", 16, 16}, {"combine", 256, 1}, {"finalize", 256, 1}}},
      {"geometry", kGeometry, {{"src", "float", false}, {"dst", "float", true}, {"coverage", "uint", false}},
       {{"orient", 16, 16}, {"sample_affine", 16, 16}, {"sample_warp", 16, 16}}},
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
  out += params::constants_text();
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
