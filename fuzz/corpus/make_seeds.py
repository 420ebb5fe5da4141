#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into this directory.

    make_seeds.py BUILD_DIR

The targets read their records with libFuzzer's FuzzedDataProvider, which takes integers from the
end of the data (most significant byte first), byte runs from the front, and strings from the
front up to a backslash followed by another character (a doubled backslash is one backslash).
The seeds are ordinary host calls in that encoding, plus the small exemplar database and model
bundle that BUILD_DIR's tools write from ae_seed.txt and bundle_seed/.
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    """Builds data in the order a FuzzedDataProvider consumes it."""

    def __init__(self):
        self.front = b""
        self.back = []  # bytes in the order they are consumed from the end

    def uint(self, value, size):
        self.back += list(value.to_bytes(size, "big"))

    def int32(self, value):  # ConsumeIntegral<int32_t>: the offset from INT32_MIN
        self.uint(value + 2**31, 4)

    def float(self, value):  # the fuzz targets' Float: the raw bits as a uint32
        self.uint(struct.unpack("<I", struct.pack("<f", value))[0], 4)

    def small(self, value):  # ConsumeIntegralInRange(0, 8): one byte
        self.uint(value, 1)

    def bool(self, value):
        self.uint(int(value), 1)

    def string(self, data):  # ConsumeRandomLengthString
        self.front += data.replace(b"\\", b"\\\\") + b"\\n"

    def data(self, tail=b""):
        return self.front + tail + bytes(reversed(self.back))


def metadata(p, faces, areas):
    for v in (2.0, 1.0, 10.0, 100.0, 0.0, 1.0, 0.0, 1.0, 0.0):  # gains, time, ISO, crop, EV
        p.float(v)
    for rects in (faces, areas):
        p.small(len(rects))
        for r in rects:
            for v in r:
                p.float(v)


def stats_seed(width, height, faces):
    p = Provider()
    p.int32(4000)
    p.int32(3000)
    p.float(8.0)
    metadata(p, faces, [(0.1, 0.4, 0.1, 0.4)])
    for v in (2.0, 1.0, 1.0, 1.8, 1, 0, 0, 0, 1, 0, 0, 0, 1):  # gains, identity ccm
        p.float(v)
    p.int32(255)
    p.int32(width)
    p.int32(height)
    blocks = bytearray()
    for y in range(height):
        for x in range(width):
            level = 20 + (200 * x * y) // (width * height)
            blocks += bytes((level, level, level // 2, level, 255 if level > 200 else 0))
    return p.data(bytes(blocks))


def yuv_seed(width, height, faces):
    p = Provider()
    p.float(8.0)
    metadata(p, faces, [])
    for v in (width, height, width, height, width, width // 2, height // 2, width):
        p.bool(False)  # a small extent: ConsumeIntegralInRange(-2, 16500), two bytes
        p.uint(v + 2, 2)
    p.uint(2**32 - 1, 4)  # the luma plane has data
    pixels = bytes((16 + (x * 7 + y * 3) % 220) for y in range(8) for x in range(64))
    return p.data(pixels)


def bundle_seed(files):
    p = Provider()
    p.string(files["metadata.pb"])
    p.string(files["guide_coeffs.pb"])
    return p.data(files["frozen_graph.pb"])


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as f:
        f.write(data)


def main():
    build = sys.argv[1]
    write("kelp_ae_stats_fuzzer", "grid_16x12", stats_seed(16, 12, []))
    write("kelp_ae_stats_fuzzer", "grid_32x24_face", stats_seed(32, 24, [(0.4, 0.6, 0.3, 0.5)]))
    write("kelp_ae_yuv_fuzzer", "nv12_64x48", yuv_seed(64, 48, []))
    write("kelp_ae_yuv_fuzzer", "nv12_160x120_face", yuv_seed(160, 120, [(0.4, 0.6, 0.3, 0.5)]))
    tmp = os.path.join(build, "fuzz_seeds")
    os.makedirs(os.path.join(tmp, "bundle"), exist_ok=True)
    subprocess.run([os.path.join(build, "build_tools", "ae_training_db"),
                    os.path.join(HERE, "ae_seed.txt"), os.path.join(tmp, "db.dat")], check=True)
    with open(os.path.join(tmp, "db.dat"), "rb") as f:
        write("training_database_fuzzer", "three_per_type", f.read())
    subprocess.run([os.path.join(build, "tools", "lumagrid_bundle"),
                    os.path.join(HERE, "bundle_seed", "tiny.txt"), os.path.join(tmp, "bundle")],
                   check=True)
    files = {}
    for name in ("frozen_graph.pb", "guide_coeffs.pb", "metadata.pb"):
        with open(os.path.join(tmp, "bundle", name), "rb") as f:
            files[name] = f.read()
    write("bundle_fuzzer", "tiny_bundle", bundle_seed(files))
    write("graph_weights_fuzzer", "tiny_graph", files["frozen_graph.pb"])


if __name__ == "__main__":
    main()
