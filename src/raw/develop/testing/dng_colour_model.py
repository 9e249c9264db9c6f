"""An independent computation of a DNG's camera colour, straight from the
DNG colour model, for the tests: the file's tags read by exiftool, the
maths in numpy.

Prints, one value per line group: the as-shot white x y, camera RGB to XYZ
(D50) row by row, the white-balance multipliers, and the white-balanced
camera RGB to linear Rec.2020 matrix scaled so that (1, 1, 1) maps to
(1, 1, 1).

Usage: python3 dng_colour_model.py file.dng   (needs exiftool and numpy)
"""
import json
import subprocess
import sys

import numpy as np

BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
D50 = (0.3457, 0.3585)
D65 = (0.3127, 0.3290)
REC2020 = ((0.708, 0.292), (0.170, 0.797), (0.131, 0.046), D65)


def xyz(c):
    x, y = c
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def adapt(src, dst):
    s = BRADFORD @ xyz(src)
    d = BRADFORD @ xyz(dst)
    return np.linalg.inv(BRADFORD) @ np.diag(d / s) @ BRADFORD


def rgb_to_xyz(space):
    primaries = np.column_stack([xyz(p) for p in space[:3]])
    scale = np.linalg.solve(primaries, xyz(space[3]))
    return primaries * scale


def tags(path):
    out = subprocess.run(["exiftool", "-j", "-n", "-IFD0:all", path], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)[0]


def numbers(value):
    return [float(v) for v in str(value).split()]


def main():
    t = tags(sys.argv[1])
    cm = np.array(numbers(t["ColorMatrix1"])).reshape(3, 3)
    ab = np.diag(numbers(t.get("AnalogBalance", "1 1 1")))
    xyz_to_camera = ab @ cm
    if "AsShotWhiteXY" in t:
        white = tuple(numbers(t["AsShotWhiteXY"]))
    else:
        neutral = np.array(numbers(t["AsShotNeutral"]))
        # With one calibration the matrix does not depend on the white, so
        # the white is the chromaticity of the neutral's XYZ.
        v = np.linalg.solve(xyz_to_camera, neutral)
        white = tuple(np.clip(v[:2] / v.sum(), 0.1, 0.7))
    camera_to_xyz = adapt(white, D50) @ np.linalg.inv(xyz_to_camera)
    n = xyz_to_camera @ xyz(white)
    n = n / n.max()
    mult = 1.0 / n
    mult = mult / mult.min()
    to_2020 = np.linalg.inv(rgb_to_xyz(REC2020)) @ adapt(D50, D65) @ camera_to_xyz
    balanced = to_2020 @ np.diag(1.0 / mult)
    balanced = balanced / (balanced.sum() / 3.0)
    print("%.12f %.12f" % white)
    for m in (camera_to_xyz, mult.reshape(1, 3), balanced):
        for row in m:
            print(" ".join("%.12f" % v for v in row))


if __name__ == "__main__":
    main()
