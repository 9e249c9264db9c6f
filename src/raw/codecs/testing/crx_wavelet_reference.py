"""Reference for the CRX inverse wavelet, written straight from its formulas
with numpy, whole lines at a time, for the C++ tests to compare against.

Input file (little-endian int32 throughout): the number of cases, then per
case: band count, width, height, levels, left, right, top, bottom, then per
band: width, height, q (0: the values are used as they are, else the fixed
quantisation parameter), the values row after row.
Output file: per case width x height int32 values, row after row.
"""
import sys

import numpy as np

SCALE = [40, 45, 51, 57, 64, 72]


def step(q):
    return (SCALE[q % 6] * 2 ** (q // 6)) // 64


def low_length(n, trail):
    return n // 2 + (1 if trail or n % 2 else 0)


def high_length(n, lead, trail):
    return n // 2 + lead + trail


def inverse_lines(low, high, n, lead, trail):
    """Rows of `low` and `high` (2-D arrays) to rows of n values."""
    half = n // 2
    assert low.shape[1] == low_length(n, trail) and high.shape[1] == high_length(n, lead, trail)
    out = np.zeros((low.shape[0], n), dtype=np.int64)
    hl = high.shape[1]
    if hl == 0:
        out[:, 0] = low[:, 0]
        return out

    def even(k):
        p = np.clip(lead + k - 1, 0, hl - 1)
        q = np.clip(lead + k, 0, hl - 1)
        return low[:, k] - np.floor_divide(high[:, p] + high[:, q] + 2, 4)

    out[:, 0::2] = even(np.arange(n - half))
    for k in range(half):
        left = out[:, 2 * k]
        if 2 * k + 2 < n:
            right = out[:, 2 * k + 2]
        elif trail:
            right = even(np.array([k + 1]))[:, 0]
        else:
            right = left
        out[:, 2 * k + 1] = high[:, min(lead + k, hl - 1)] + np.floor_divide(left + right, 2)
    assert out.min(initial=0) >= -(2 ** 31) and out.max(initial=0) < 2 ** 31
    return out


def reconstruct(bands, width, height, levels, left, right, top, bottom):
    sizes = [(width, height)]
    for _ in range(levels):
        w, h = sizes[-1]
        sizes.append((low_length(w, right), low_length(h, bottom)))
    image = bands[0]
    for t in range(levels):
        m, n = sizes[levels - 1 - t]
        b1, b2, b3 = bands[3 * t + 1], bands[3 * t + 2], bands[3 * t + 3]
        upper = inverse_lines(image, b1, m, left, right)
        lower = inverse_lines(b2, b3, m, left, right)
        columns = inverse_lines(upper.T, lower.T, n, top, bottom)
        image = columns.T
    assert image.shape == (height, width)
    return image


def main():
    data = np.fromfile(sys.argv[1], dtype="<i4").astype(np.int64)
    images = []
    at = 1
    for _ in range(int(data[0])):
        count, width, height, levels, left, right, top, bottom = (int(v) for v in data[at:at + 8])
        at += 8
        bands = []
        for _ in range(count):
            w, h, q = (int(v) for v in data[at:at + 3])
            at += 3
            values = data[at:at + w * h].reshape(h, w)
            at += w * h
            bands.append(values * step(q) if q else values)
        images.append(reconstruct(bands, width, height, levels, left, right, top, bottom).ravel())
    np.concatenate(images).astype("<i4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
