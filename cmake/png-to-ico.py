#!/usr/bin/env python3
"""Packs PNG images into one .ico file (PNG-compressed entries, read by Windows Vista and later).

usage: png-to-ico.py OUT.ico IMAGE.png...   Images wider than 256 pixels are left out."""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    return struct.unpack(">II", data[16:24])


def main():
    out, paths = sys.argv[1], sys.argv[2:]
    images = []
    for p in paths:
        data = open(p, "rb").read()
        w, h = png_size(data)
        if w <= 256 and h <= 256:
            images.append((w, h, data))
    if not images:
        raise SystemExit("no icon image of at most 256 pixels")
    images.sort()
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for w, h, data in images:
        # 0 stands for 256 in the one-byte width and height.
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main()
