#!/usr/bin/env python3
"""camera_look on the colour-chart DNG: a preview made from the program's
default rendering by a known luminance curve (linear RGB scaled by t(Y)/Y),
and the look fitted against it, measured with CIEDE2000 outside the
program. Needs cjpeg, djpeg and pngcheck; skips (exit 77) without them or
without ../shared/data."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, ctype = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if ctype == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = []
    for line in rows:
        for x in range(width):
            pixels.append(tuple(line[x * channels:x * channels + 3]))
    return width, height, pixels


def read_ppm(data):
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        parts.append(data[start:pos])
    pos += 1
    w, h = int(parts[1]), int(parts[2])
    body = data[pos:pos + w * h * 3]
    return w, h, [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]


def write_ppm(path, w, h, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(v for p in pixels for v in p))


def lin(v):
    e = v / 255.0
    return e / 12.92 if e <= 0.04045 else ((e + 0.055) / 1.055) ** 2.4


def enc(v):
    v = min(max(v, 0.0), 1.0)
    e = 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(round(e * 255))


def lab(p):
    r, g, b = (lin(c) for c in p)
    x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b
    f = lambda t: t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
    fx, fy, fz = f(x / 0.95047), f(y), f(z / 1.08883)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def de2000(l1, l2):
    L1, a1, b1 = l1
    L2, a2, b2 = l2
    c1, c2 = math.hypot(a1, b1), math.hypot(a2, b2)
    cb = (c1 + c2) / 2
    g = 0.5 * (1 - math.sqrt(cb ** 7 / (cb ** 7 + 25 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h = lambda b, a: 0.0 if a == 0 and b == 0 else math.degrees(math.atan2(b, a)) % 360
    h1, h2 = h(b1, a1p), h(b2, a2p)
    dl, dc = L2 - L1, c2p - c1p
    dh = 0.0
    if c1p * c2p != 0:
        dh = h2 - h1
        dh = dh - 360 if dh > 180 else dh + 360 if dh < -180 else dh
    dH = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dh / 2))
    lb, cpb = (L1 + L2) / 2, (c1p + c2p) / 2
    hb = h1 + h2
    if c1p * c2p != 0:
        hb = (h1 + h2) / 2 if abs(h1 - h2) <= 180 else (h1 + h2 + 360) / 2 if h1 + h2 < 360 else (h1 + h2 - 360) / 2
    t = (1 - 0.17 * math.cos(math.radians(hb - 30)) + 0.24 * math.cos(math.radians(2 * hb))
         + 0.32 * math.cos(math.radians(3 * hb + 6)) - 0.20 * math.cos(math.radians(4 * hb - 63)))
    dt = 30 * math.exp(-(((hb - 275) / 25) ** 2))
    rc = 2 * math.sqrt(cpb ** 7 / (cpb ** 7 + 25 ** 7))
    sl = 1 + 0.015 * (lb - 50) ** 2 / math.sqrt(20 + (lb - 50) ** 2)
    sc, sh = 1 + 0.045 * cpb, 1 + 0.015 * cpb * t
    rt = -math.sin(math.radians(2 * dt)) * rc
    return math.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dH / sh) ** 2 + rt * (dc / sc) * (dH / sh))


def mean_de(a, b, step=7):
    total, n = 0.0, 0
    for i in range(0, len(a), step):
        total += de2000(lab(a[i]), lab(b[i]))
        n += 1
    return total / n


def curve(p):
    r, g, b = (lin(c) for c in p)
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    t = 0.0 if y <= 0 else 1.25 * y * y / (y * y + 0.25 * y + 0.01) * 0.8 + 0.2 * math.sqrt(y)
    k = 0.0 if y <= 0 else min(t / y, 4.0)
    return enc(r * k), enc(g * k), enc(b * k)


def main():
    tool = sys.argv[1]
    data = os.environ.get("OSPRANE_SHARED_DATA", "")
    raw = os.path.join(data, "dng", "tinydng_colorchart.dng")
    if not data or not os.path.exists(raw):
        print("skipped: the colour-chart DNG (../shared/data) is absent")
        return SKIP
    for t in ("cjpeg", "djpeg", "pngcheck"):
        if shutil.which(t) is None:
            print("skipped: outside tool %s is not installed" % t)
            return SKIP
    with tempfile.TemporaryDirectory() as d:
        # The developed size of the chart is 1734 x 1156.
        write_ppm(os.path.join(d, "size.ppm"), 1734, 1156, [(0, 0, 0)] * (1734 * 1156))
        subprocess.run(["cjpeg", "-outfile", os.path.join(d, "size.jpg"), os.path.join(d, "size.ppm")], check=True)
        plain = os.path.join(d, "plain.png")
        subprocess.run([tool, "--no-look", raw, os.path.join(d, "size.jpg"), plain], check=True)
        subprocess.run(["pngcheck", "-q", plain], check=True)
        w, h, plain_px = read_png(plain)
        write_ppm(os.path.join(d, "preview.ppm"), w, h, [curve(p) for p in plain_px])
        preview = os.path.join(d, "preview.jpg")
        subprocess.run(["cjpeg", "-quality", "97", "-sample", "1x1", "-outfile", preview,
                        os.path.join(d, "preview.ppm")], check=True)
        fitted = os.path.join(d, "fitted.png")
        subprocess.run([tool, raw, preview, fitted], check=True)
        subprocess.run(["pngcheck", "-q", fitted], check=True)
        fw, fh, fitted_px = read_png(fitted)
        pw, ph, preview_px = read_ppm(subprocess.run(["djpeg", "-ppm", preview], check=True,
                                                     capture_output=True).stdout)
        assert (fw, fh) == (pw, ph) == (w, h), (fw, fh, pw, ph, w, h)
        before, after = mean_de(plain_px, preview_px), mean_de(fitted_px, preview_px)
        print("mean CIEDE2000 to the preview: %.3f by default, %.3f with the fitted look" % (before, after))
        if not (after <= 2.0 and after <= 0.5 * before):
            print("FAILED: the fitted look does not follow the preview")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
