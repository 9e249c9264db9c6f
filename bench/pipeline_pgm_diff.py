#!/usr/bin/env python3
"""Compares 16-bit PGM mosaics sample for sample: the first file against
each of the others. Prints "equal" or how many samples differ and by how
much at most. A file that is missing or not a PGM is reported as such."""
import sys
from array import array


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P5":
        raise ValueError("not a binary PGM")
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    pos += 1
    size = 2 if maxval > 255 else 1
    body = data[pos:pos + width * height * size]
    samples = array("H" if size == 2 else "B", body)
    if size == 2 and sys.byteorder == "little":
        samples.byteswap()
    return width, height, samples


def main():
    try:
        first = read_pgm(sys.argv[1])
    except (OSError, ValueError) as e:
        print(f"  {sys.argv[1]}: {e}")
        return
    for other_path in sys.argv[2:]:
        try:
            other = read_pgm(other_path)
        except (OSError, ValueError) as e:
            print(f"  {sys.argv[1]} vs {other_path}: cannot read: {e}")
            continue
        if first[:2] != other[:2]:
            print(f"  {sys.argv[1]} vs {other_path}: sizes differ ({first[0]}x{first[1]} vs {other[0]}x{other[1]})")
            continue
        if first[2] == other[2]:
            print(f"  {sys.argv[1]} vs {other_path}: equal ({first[0]}x{first[1]})")
            continue
        diffs = [abs(a - b) for a, b in zip(first[2], other[2]) if a != b]
        if diffs:
            share = 100.0 * len(diffs) / len(first[2])
            print(f"  {sys.argv[1]} vs {other_path}: {len(diffs)} samples differ ({share:.3f} %), at most by {max(diffs)}")


main()
