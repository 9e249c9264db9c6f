#!/usr/bin/env python3
"""Prints the rows of the built-in camera colour table (src/raw/develop/
camera_table_data.cpp) from public colour data.

For a camera with only a D65 colour matrix (XYZ to camera, as the public
DNG converter tables give it, found in rawspeed's cameras.xml) that matrix
serves both calibrations: scaled so that the white of each illuminant
(standard illuminant A, D65) maps to a camera neutral whose largest
component is 1, with forward matrices derived so that each maps (1, 1, 1)
to the D50 white: FM = Bradford(illuminant -> D50) . CM^-1 . diag(neutral).
Values keep six significant digits. Rows whose numbers are measured in
full are given here as they are.

Usage: scripts/camera_table_rows.py path/to/cameras.xml > rows.inc
"""
import sys
import xml.etree.ElementTree as ET

import numpy as np

BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
A = (0.44757, 0.40745)
D65 = (0.3127, 0.3290)
D50 = (0.3457, 0.3585)

# (make, model, ID make and model in cameras.xml or full matrices)
FULL = {
    ("Canon", "Digital Rebel XTi"): [
        [0.984721, -0.317618, -0.03823, -0.536205, 1.41139, 0.499196, -0.019493, 0.0898, 0.993219],
        [0.654378, -0.152128, -0.077165, -0.504141, 1.17532, 0.279049, -0.071499, 0.132862, 0.672873],
        [0.735947, 0.130604, 0.097745, 0.271991, 0.870186, -0.142177, -0.013289, -0.229681, 1.06808],
        [0.693623, 0.247958, 0.022715, 0.295094, 0.978904, -0.273998, 0.00951, -0.117049, 0.932644]],
    ("Fujifilm", "GFX 100"): [
        [1.37208, -0.633889, 0.081365, -0.430548, 1.32101, 0.427017, -0.039908, 0.114944, 0.782345],
        [0.834968, -0.233255, -0.07589, -0.475844, 1.18948, 0.241344, -0.126239, 0.194812, 0.541708],
        [0.673446, 0.25104, 0.039809, 0.200798, 0.950696, -0.151494, 0.031013, -0.340478, 1.13457],
        [0.679917, 0.304542, -0.020163, 0.261808, 1.00662, -0.268426, 0.044444, -0.214012, 0.994673]],
    ("Sony", "ILCE-7M3"): [
        [0.759047, -0.22787, 0.042531, -0.502563, 1.37732, 0.491076, -0.066877, 0.150947, 0.900094],
        [0.482867, -0.070899, -0.024574, -0.489531, 1.16667, 0.274244, -0.123988, 0.201218, 0.610148],
        [0.787201, 0.113043, 0.064052, 0.265374, 0.902211, -0.167585, 0.052744, -0.364541, 1.1369],
        [0.840001, 0.174345, -0.05005, 0.340881, 0.981246, -0.322127, 0.039232, -0.209817, 0.995689]],
}

# Table order. The source names the camera whose D65 matrix is used; the
# EOS RP shares the colour of the EOS 6D Mark II. None: no public numbers.
ROWS = [
    ("ARRI", "D21", None),
    ("Arashi Vision", "Insta360 X5", None),
    ("Canon", "Digital Rebel XTi", "full"),
    ("Canon", "EOS-1D X Mark II", ("Canon", "EOS-1D X Mark II")),
    ("Canon", "EOS-1Ds Mark III", ("Canon", "EOS-1Ds Mark III")),
    ("Canon", "EOS-1Ds Mark II", ("Canon", "EOS-1Ds Mark II")),
    ("Canon", "EOS 100D", ("Canon", "EOS 100D")),
    ("Canon", "EOS 200D", ("Canon", "EOS 200D")),
    ("Canon", "EOS 200D II", None),
    ("Canon", "EOS 5DS", ("Canon", "EOS 5DS")),
    ("Canon", "EOS 5D", ("Canon", "EOS 5D")),
    ("Canon", "EOS 5D Mark III", ("Canon", "EOS 5D Mark III")),
    ("Canon", "EOS 5D Mark II", ("Canon", "EOS 5D Mark II")),
    ("Canon", "EOS 5D Mark IV", ("Canon", "EOS 5D Mark IV")),
    ("Canon", "EOS 600D", ("Canon", "EOS 600D")),
    ("Canon", "EOS M", ("Canon", "EOS M")),
    ("Canon", "EOS R10", None),
    ("Canon", "EOS R5", None),
    ("Canon", "EOS R5m2", None),
    ("Canon", "EOS R6", None),
    ("Canon", "EOS R6m2", None),
    ("Canon", "EOS RP", ("Canon", "EOS 6D Mark II")),
    ("Canon", "EOS R", None),
    ("Canon", "PowerShot S90", ("Canon", "PowerShot S90")),
    ("Fujifilm", "GFX 100", "full"),
    ("Fujifilm", "X-T3", ("Fujifilm", "X-T3")),
    ("Fujifilm", "X-T4", ("Fujifilm", "X-T4")),
    ("Hasselblad", "L1D-20c", None),
    ("Hasselblad", "L2D-20c", None),
    ("Nikon", "D200", ("Nikon", "D200")),
    ("Nikon", "D3300", ("Nikon", "D3300")),
    ("Nikon", "D5100", ("Nikon", "D5100")),
    ("Nikon", "D5300", ("Nikon", "D5300")),
    ("Nikon", "D7000", ("Nikon", "D7000")),
    ("Nikon", "D700", ("Nikon", "D700")),
    ("Nikon", "D70", ("Nikon", "D70")),
    ("Nikon", "D800E", ("Nikon", "D800E")),
    ("Nikon", "D810", ("Nikon", "D810")),
    ("Nikon", "D850", ("Nikon", "D850")),
    ("Nikon", "Z f", ("Nikon", "Z f")),
    ("Panasonic", "DC-GX9", ("Panasonic", "DC-GX9")),
    ("Sony", "DSC-RX100M4", ("Sony", "DSC-RX100M4")),
    ("Sony", "ILCE-6400", ("Sony", "ILCE-6400")),
    ("Sony", "ILCE-7CM2", ("Sony", "ILCE-7CM2")),
    ("Sony", "ILCE-7M3", "full"),
    ("Sony", "ILCE-7M4", ("Sony", "ILCE-7M4")),
    ("Sony", "ILCE-7RM2", ("Sony", "ILCE-7RM2")),
    ("Sony", "ILCE-7RM3", ("Sony", "ILCE-7RM3")),
    ("Sony", "ILCE-7RM4", ("Sony", "ILCE-7RM4")),
    ("Sony", "ILCE-7SM2", ("Sony", "ILCE-7SM2")),
    ("Sony", "ILCE-7SM3", ("Sony", "ILCE-7SM3")),
    ("Sony", "ILCE-9", ("Sony", "ILCE-9")),
]


def xyz(c):
    x, y = c
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def adapt(src, dst):
    s = BRADFORD @ xyz(src)
    d = BRADFORD @ xyz(dst)
    return np.linalg.inv(BRADFORD) @ np.diag(d / s) @ BRADFORD


def d65_matrices(root):
    found = {}
    for camera in root.iter("Camera"):
        ident = camera.find("ID")
        matrix = camera.find("ColorMatrices/ColorMatrix")
        if ident is None or matrix is None:
            continue
        rows = [[int(v) for v in r.text.split()] for r in matrix.findall("ColorMatrixRow")]
        key = (ident.get("make"), ident.get("model"))
        value = np.array(rows, dtype=float) / 10000.0
        if key in found and not np.array_equal(found[key], value):
            sys.exit("conflicting matrices for %s %s" % key)
        found[key] = value
    return found


def six(v):
    return float("%.6g" % v)


def derived(d65):
    out = []
    for white in (A, D65):
        cm = d65 / (d65 @ xyz(white)).max()
        cm = np.vectorize(six)(cm)
        out.append(cm)
    fms = []
    for white, cm in zip((A, D65), out):
        neutral = cm @ xyz(white)
        fm = adapt(white, D50) @ np.linalg.inv(cm) @ np.diag(neutral)
        fms.append(np.vectorize(six)(fm))
    return [m.flatten().tolist() for m in out + fms]


def cxx(values):
    return "{{" + ", ".join("{" + ", ".join(repr(six(v)) for v in values[r * 3:r * 3 + 3]) + "}" for r in range(3)) + "}}"


def main():
    matrices = d65_matrices(ET.parse(sys.argv[1]).getroot())
    missing = []
    for make, model, source in ROWS:
        if source is None:
            missing.append("%s %s" % (make, model))
            continue
        rows = FULL[(make, model)] if source == "full" else derived(matrices[source])
        print('    {"%s", "%s",' % (make, model))
        print(",\n".join("     Mat3{%s}" % cxx(m) for m in rows) + "},")
    print("// No public numbers: " + ", ".join(missing), file=sys.stderr)


if __name__ == "__main__":
    main()
