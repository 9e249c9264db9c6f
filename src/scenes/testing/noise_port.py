#!/usr/bin/env python3
"""Recomputes the scene hash and noise functions with NumPy (uint32 and
float32 arithmetic) from the inputs the test binary writes, and compares:
hashes exactly, noise, fbm and ridged within 1e-6."""
import os
import subprocess
import sys

try:
    import numpy as np
except ImportError:
    print("numpy is not installed: skipping the NumPy comparison")
    sys.exit(77)

F = np.float32
U = np.uint32


def hash_bits(seed, ix, iy):
    with np.errstate(over="ignore"):
        h = (seed * U(0xCB1AB31F)) ^ (ix * U(0x8DA6B343)) ^ (iy * U(0xD8163841))
        h = h ^ (h >> U(13))
        h = h * U(0x5BD1E995)
        return h ^ (h >> U(15))


def unit(h):
    return (h & U(0xFFFFFF)).astype(F) * F(2.0 ** -24)


def saturate(f):
    g = np.where(np.isnan(f), 0.0, np.clip(f.astype(np.float64), -2.0 ** 31, 2.0 ** 31 - 1))
    return g.astype(np.int64).astype(np.int32).view(U)


def noise(seed, x, y):
    fx0 = np.floor(x)
    fy0 = np.floor(y)
    ix = saturate(fx0)
    iy = saturate(fy0)
    fx = x - fx0
    fy = y - fy0
    one = F(1)

    def corner(cx, cy, dx, dy):
        a = unit(hash_bits(seed, cx, cy)) * F(6.2831855)
        return np.cos(a) * dx + np.sin(a) * dy

    with np.errstate(over="ignore"):
        ix1 = ix + U(1)
        iy1 = iy + U(1)
    n00 = corner(ix, iy, fx, fy)
    n10 = corner(ix1, iy, fx - one, fy)
    n01 = corner(ix, iy1, fx, fy - one)
    n11 = corner(ix1, iy1, fx - one, fy - one)

    def fade(t):
        return ((F(6) * t - F(15)) * t + F(10)) * (t * t * t)

    def lerp(a, b, t):
        return a + (b - a) * t

    sx = fade(fx)
    sy = fade(fy)
    return lerp(lerp(n00, n10, sx), lerp(n01, n11, sx), sy)


def fractal(seed, x, y, octaves, step, ratio, shape, scale):
    total = np.zeros_like(x)
    weights = np.zeros_like(x)
    amp = F(1)
    freq = F(1)
    for k in range(int(octaves.max())):
        on = octaves > k
        with np.errstate(over="ignore"):
            s = seed + U(step * k)
        total = np.where(on, total + amp * shape(noise(s, x * freq, y * freq)), total)
        weights = np.where(on, weights + amp, weights)
        amp = F(amp * F(0.5))
        freq = F(freq * F(ratio))
    return total / weights * F(scale) if scale != 1 else total / weights


def ridge(n):
    r = F(1) - np.abs(F(1.4) * n)
    return r * r


def main():
    binary, dump = sys.argv[1], sys.argv[2]
    env = dict(os.environ, OSPRANE_SCENES_NOISE_DUMP=dump)
    subprocess.run([binary, "--gtest_filter=NoiseDump.*", "--gtest_brief=1"], env=env, check=True)
    raw = open(dump, "rb").read()
    counts = np.frombuffer(raw, dtype=U, count=2)
    hash_type = np.dtype([("seed", U), ("ix", np.int32), ("iy", np.int32), ("hash", U), ("unit", F)])
    noise_type = np.dtype([("seed", U), ("x", F), ("y", F), ("octaves", U), ("n", F), ("f", F), ("r", F)])
    hashes = np.frombuffer(raw, dtype=hash_type, count=int(counts[0]), offset=8)
    noises = np.frombuffer(raw, dtype=noise_type, count=int(counts[1]), offset=8 + hashes.nbytes)
    failures = 0

    h = hash_bits(hashes["seed"], hashes["ix"].view(U), hashes["iy"].view(U))
    bad = np.nonzero(h != hashes["hash"])[0]
    bad_unit = np.nonzero(unit(h) != hashes["unit"])[0]
    print(f"lattice_hash: {len(hashes)} inputs, {len(bad)} differ; hash01: {len(bad_unit)} differ")
    failures += len(bad) + len(bad_unit)

    seed, x, y = noises["seed"], noises["x"], noises["y"]
    octaves = noises["octaves"].astype(np.int64)
    expected = {
        "noise": noise(seed, x, y),
        "fbm": fractal(seed, x, y, octaves, 101, 2.03, lambda n: n, 1.4),
        "ridged": fractal(seed, x, y, np.minimum(octaves, 4), 131, 2.1, ridge, 1),
    }
    for name, column in (("noise", "n"), ("fbm", "f"), ("ridged", "r")):
        diff = np.abs(expected[name].astype(np.float64) - noises[column].astype(np.float64))
        worst = float(diff.max())
        over = int(np.count_nonzero(~(diff <= 1e-6)))
        print(f"{name}: {len(noises)} inputs, largest difference {worst:.3g}, {over} beyond 1e-6")
        failures += over
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
