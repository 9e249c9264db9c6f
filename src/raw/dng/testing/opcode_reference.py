#!/usr/bin/env python3
"""An independent numpy reading of the DNG opcodes that change pixels.

Reads cases.json from the folder given as the only argument: for each case
the buffer geometry, the opcode's parameters and the names of the raw
float32 input and output files the C++ side wrote. Prints one line per case,
"<name> <max abs difference> <tolerance>", and exits 0.
"""
import json
import math
import sys
from pathlib import Path

import numpy as np


def area_mask(shape, area):
    h, w, spp = shape
    top, left, bottom, right, plane, planes, row_pitch, col_pitch = area
    planes = planes or 1
    rows = np.arange(top, min(bottom, h), max(row_pitch, 1))
    cols = np.arange(left, min(right, w), max(col_pitch, 1))
    pls = np.arange(plane, min(plane + planes, spp))
    return rows, cols, pls


def map_table(buf, fs, op):
    rows, cols, pls = area_mask(buf.shape, op["area"])
    table = np.array(op["table"], dtype=np.float64)
    sub = buf[np.ix_(rows, cols, pls)].astype(np.float64)
    idx = sub / fs * 65535.0
    idx = np.where(idx >= 0, np.floor(idx + 0.5), np.ceil(idx - 0.5))
    idx = np.clip(idx, 0, len(table) - 1).astype(np.int64)
    buf[np.ix_(rows, cols, pls)] = table[idx] / 65535.0 * fs


def map_polynomial(buf, fs, op):
    rows, cols, pls = area_mask(buf.shape, op["area"])
    t = buf[np.ix_(rows, cols, pls)].astype(np.float64) / fs
    value = np.polynomial.polynomial.polyval(t, np.array(op["coefficients"]))
    buf[np.ix_(rows, cols, pls)] = value * fs


def gain_map(buf, fs, op):
    h, w, _ = buf.shape
    rows, cols, pls = area_mask(buf.shape, op["area"])
    pv, ph, mp = op["points_v"], op["points_h"], op["map_planes"]
    gains = np.array(op["gains"], dtype=np.float64).reshape(pv, ph, mp)
    for y in rows:
        fv = (y / h - op["origin_v"]) / op["spacing_v"] if op["spacing_v"] > 0 else 0.0
        fv = min(max(fv, 0.0), pv - 1)
        for x in cols:
            fu = (x / w - op["origin_h"]) / op["spacing_h"] if op["spacing_h"] > 0 else 0.0
            fu = min(max(fu, 0.0), ph - 1)
            r0, c0 = int(math.floor(fv)), int(math.floor(fu))
            r1, c1 = min(r0 + 1, pv - 1), min(c0 + 1, ph - 1)
            for p in pls:
                q = min(p - op["area"][4], mp - 1)
                upper = gains[r0, c0, q] + (gains[r0, c1, q] - gains[r0, c0, q]) * (fu - c0)
                lower = gains[r1, c0, q] + (gains[r1, c1, q] - gains[r1, c0, q]) * (fu - c0)
                buf[y, x, p] *= upper + (lower - upper) * (fv - r0)


def per_line(buf, fs, op, along_rows, add):
    rows, cols, pls = area_mask(buf.shape, op["area"])
    top, left, pitch_r, pitch_c = op["area"][0], op["area"][1], max(op["area"][6], 1), max(op["area"][7], 1)
    values = op["values"]
    for y in rows:
        for x in cols:
            i = (y - top) // pitch_r if along_rows else (x - left) // pitch_c
            if i >= len(values):
                continue
            for p in pls:
                buf[y, x, p] = buf[y, x, p] + values[i] * fs if add else buf[y, x, p] * values[i]


def vignette(buf, fs, op):
    h, w, _ = buf.shape
    cx, cy = op["center_x"] * w, op["center_y"] * h
    rmax = max(math.hypot(cx, cy), math.hypot(w - cx, cy), math.hypot(cx, h - cy), math.hypot(w - cx, h - cy))
    ys, xs = np.mgrid[0:h, 0:w]
    r2 = ((xs + 0.5 - cx) ** 2 + (ys + 0.5 - cy) ** 2) / rmax ** 2
    gain = 1 + sum(k * r2 ** (i + 1) for i, k in enumerate(op["k"]))
    buf *= gain[:, :, None]


def bad_pixels(buf, fs, op):
    h, w, spp = buf.shape
    bad = {(c, r) for r, c in op["points"] if c < w and r < h}
    for top, left, bottom, right in op["rects"]:
        bad |= {(x, y) for y in range(top, min(bottom, h)) for x in range(left, min(right, w))}
    s = op["step"]
    src = buf.copy()
    for x, y in bad:
        for p in range(spp):
            vals = [src[y + dy, x + dx, p] for dx, dy in ((-s, 0), (s, 0), (0, -s), (0, s), (-s, -s), (s, s), (-s, s), (s, -s))
                    if 0 <= x + dx < w and 0 <= y + dy < h and (x + dx, y + dy) not in bad]
            if vals:
                buf[y, x, p] = sum(vals) / len(vals)


def bilinear(img, x, y):
    h, w, _ = img.shape
    fx = min(max(x, -1.0), w + 1.0) - 0.5
    fy = min(max(y, -1.0), h + 1.0) - 0.5
    x0, y0 = math.floor(fx), math.floor(fy)
    tx, ty = fx - x0, fy - y0
    xa, xb = min(max(x0, 0), w - 1), min(max(x0 + 1, 0), w - 1)
    ya, yb = min(max(y0, 0), h - 1), min(max(y0 + 1, 0), h - 1)
    top = img[ya, xa] + (img[ya, xb] - img[ya, xa]) * tx
    bottom = img[yb, xa] + (img[yb, xb] - img[yb, xa]) * tx
    return top + (bottom - top) * ty


def warp_rectilinear(buf, fs, op):
    h, w, _ = buf.shape
    src = buf.copy()
    cx, cy = op["center_x"] * (w - 1), op["center_y"] * (h - 1)
    rmax = max(math.hypot(cx, cy), math.hypot(w - 1 - cx, cy), math.hypot(cx, h - 1 - cy), math.hypot(w - 1 - cx, h - 1 - cy))
    planes = op["planes"]
    for y in range(h):
        for x in range(w):
            dx, dy = (x - cx) / rmax, (y - cy) / rmax
            r2 = dx * dx + dy * dy
            for c in range(3):
                kr0, kr1, kr2, kr3, kt0, kt1 = planes[min(c, len(planes) - 1)]
                f = kr0 + kr1 * r2 + kr2 * r2 ** 2 + kr3 * r2 ** 3
                sx = f * dx + 2 * kt0 * dx * dy + kt1 * (r2 + 2 * dx * dx)
                sy = f * dy + 2 * kt1 * dx * dy + kt0 * (r2 + 2 * dy * dy)
                buf[y, x, c] = bilinear(src, sx * rmax + cx + 0.5, sy * rmax + cy + 0.5)[c]


KINDS = {
    "MapTable": map_table,
    "MapPolynomial": map_polynomial,
    "GainMap": gain_map,
    "DeltaPerRow": lambda b, fs, op: per_line(b, fs, op, True, True),
    "DeltaPerColumn": lambda b, fs, op: per_line(b, fs, op, False, True),
    "ScalePerRow": lambda b, fs, op: per_line(b, fs, op, True, False),
    "ScalePerColumn": lambda b, fs, op: per_line(b, fs, op, False, False),
    "FixVignetteRadial": vignette,
    "FixBadPixelsList": bad_pixels,
    "WarpRectilinear": warp_rectilinear,
}


def main():
    folder = Path(sys.argv[1])
    for case in json.loads((folder / "cases.json").read_text()):
        shape = (case["height"], case["width"], case["spp"])
        buf = np.fromfile(folder / case["input"], dtype=np.float32).astype(np.float64).reshape(shape)
        ours = np.fromfile(folder / case["output"], dtype=np.float32).astype(np.float64).reshape(shape)
        KINDS[case["kind"]](buf, case["full_scale"], case["op"])
        diff = float(np.max(np.abs(buf - ours)))
        tolerance = case["tolerance"] * max(1.0, float(np.max(np.abs(buf))))
        print(case["name"], diff, tolerance)


if __name__ == "__main__":
    main()
