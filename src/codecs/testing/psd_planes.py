#!/usr/bin/python3
"""Writes the merged image data of a PSD file as psd-tools reads it: the
header's channel count, depth, width and height as one text line, then each
channel's plane (big-endian samples) one after the other.

    psd_planes.py IN.psd OUT.raw

Exits with 3 when psd-tools is not installed."""
import sys

try:
    from psd_tools import PSDImage
except ImportError:
    sys.exit(3)

psd = PSDImage.open(sys.argv[1])
header = psd._record.header
planes = psd._record.image_data.get_data(header)
with open(sys.argv[2], "wb") as out:
    out.write(f"{header.channels} {header.depth} {header.width} {header.height}\n".encode())
    for plane in planes:
        out.write(plane)
