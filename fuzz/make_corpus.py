#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_corpus.py [UVDENOISE]

UVDENOISE is a built uvdenoise tool (default build/host/tools/cli/uvdenoise),
which turns a seed PNG into the JPEG seed; without it the JPEG seed already
in the corpus is kept.

fuzz_entries and fuzz_frame read their parameters with libFuzzer's
FuzzedDataProvider, which takes integers from the end of the input (most
significant byte last in the file) and the content bytes from the front;
Fdp below writes inputs the same way.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")


class Fdp:
    """Builds an input for FuzzedDataProvider: integers in the order the
    target consumes them, then content bytes."""

    def __init__(self):
        self.tail = []

    def integral(self, value, lo, hi):
        """A value of ConsumeIntegralInRange(lo, hi)."""
        span = hi - lo
        assert lo <= value <= hi
        count, offset = 0, 0
        while offset < 64 and (span >> offset) > 0:
            count += 1
            offset += 8
        raw = value - lo
        self.tail += [(raw >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]
        return self

    def u8(self, value):
        return self.integral(value, 0, 0xFF)

    def u32(self, value):
        return self.integral(value, 0, 0xFFFFFFFF)

    def u64(self, value):
        return self.integral(value, 0, 0xFFFFFFFFFFFFFFFF)

    def build(self, content=b""):
        return bytes(content) + bytes(reversed(self.tail))


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- fuzz_entries ----------------------------------------------------------
# entry, width, height, place[, strip_pos], thr12, thr8, thr4, then the
# content: mode (noise mask in bits 0-2, constant pair in bit 3), PRNG
# state, the pair, the bytes cycled through the strip.

def entry_input(entry, width, height, place, thr, mode, content, pair=(64, 192)):
    multiscale = entry == 0
    f = Fdp().integral(entry, 0, 4).integral(width, 0, 640)
    f.integral(height, 0, 120 if multiscale else 80).u8(place)
    for t in thr:
        f.u32(t)
    f.u8(mode).u64(0x0123456789ABCDEF).u8(pair[0]).u8(pair[1])
    return f.build(content)


RAMP = bytes((i * 7) % 256 for i in range(97))
FLAT = bytes(100 + (i % 5) for i in range(64))
EDGES = bytes(40 if (i // 16) % 2 else 200 for i in range(128))


def entries_corpus():
    t = "fuzz_entries"
    write(t, "neon0_inner", entry_input(0, 120, 72, 2, (2, 64, 64), 3, FLAT))
    write(t, "neon0_refused", entry_input(0, 47, 60, 1, (0, 0, 0), 0, RAMP))
    write(t, "neon0_high_threshold_bits", entry_input(0, 98, 50, 4, (0x12340002, 0xFFFF0040, 0x80000040), 5, EDGES))
    write(t, "neon1_top", entry_input(1, 96, 16, 1, (0, 0, 0), 0, RAMP))
    write(t, "neon2_bottom", entry_input(2, 200, 20, 4, (0, 0, 0), 2, EDGES))
    write(t, "neon725_refused_top", entry_input(3, 100, 12, 1, (0, 0, 0), 1, FLAT))
    write(t, "neon730_constant_pair", entry_input(4, 64, 8, 3, (0, 0, 0), 8, b""))


# ---- fuzz_frame ------------------------------------------------------------
# filter, width, height, src and dst stride extras, strip mode and value,
# thresholds, pool (0 none, 1-4 for 1, 2, 3, 8 threads), spoil, placement,
# spoil value, then the content: noise mode, PRNG state, bytes.

def frame_input(filt, width, height, extras, strip, thr, pool, spoil, placement, content,
                spoil_value=12345, noise=3):
    f = Fdp().integral(filt, 0, 4).integral(width, 1, 700).integral(height, 1, 160)
    f.integral(extras[0], 0, 40).integral(extras[1], 0, 40)
    f.u8(strip[0]).u32(strip[1])
    for t in thr:
        f.u32(t)
    f.integral(pool, 0, 4).u8(spoil).u8(placement).u64(spoil_value)
    f.u8(noise).u64(0xFEDCBA9876543210)
    return f.build(content)


def frame_corpus():
    t = "fuzz_frame"
    default = (2, 64, 64)
    write(t, "multiscale_64x48_pool2", frame_input(0, 64, 48, (0, 8), (0, 0), default, 2, 0, 0, FLAT))
    write(t, "bilateral5_333x91_pool8", frame_input(4, 333, 91, (6, 10), (100, 6), default, 4, 0, 0, EDGES))
    write(t, "mean3_47x7", frame_input(1, 47, 7, (0, 0), (0, 0), default, 0, 0, 0, RAMP))
    write(t, "mean5_130x37_touching", frame_input(2, 130, 37, (3, 0), (70, 4), default, 3, 0, 1, FLAT))
    write(t, "bilateral3_201x23_src_after_dst", frame_input(3, 201, 23, (0, 2), (80, 2), default, 1, 0, 2, EDGES))
    # 168 % 13 == 12: dst over src.
    write(t, "overlap_refused", frame_input(0, 64, 16, (0, 0), (0, 0), default, 0, 168, 0, RAMP))
    write(t, "multiscale_tiny_3x5", frame_input(0, 3, 5, (1, 1), (70, 0), (0, 0, 0), 0, 0, 0, RAMP))
    # Strip heights near UINT32_MAX, which mean one strip of the whole frame.
    # On 32-bit builds a strip's rows plus the rows read around it (12 + 12
    # for the multi-scale filter, 2 + 2 for the row filters) once wrapped the
    # size arithmetic: the lowest heights that went wrong for each kind of
    # filter, and UINT32_MAX on the 8-thread pool.
    write(t, "huge_strip_rows_multiscale_padded_src",
          frame_input(0, 64, 48, (4, 0), (224, 2**32 - 23), default, 0, 0, 0, FLAT))
    write(t, "huge_strip_rows_mean5_padded_src_pool3",
          frame_input(2, 130, 37, (3, 0), (224, 2**32 - 4), default, 3, 0, 0, FLAT))
    write(t, "huge_strip_rows_max_bilateral5_pool8",
          frame_input(4, 333, 91, (6, 10), (255, 2**32 - 1), default, 4, 0, 0, EDGES))


# ---- fuzz_cli_parsers ------------------------------------------------------
# First byte: 0 Y4M stream, 1 Y4M header line, 2 --size (and raw frames
# after a newline, in a format the size text's length picks), 3 PNG, 4 JPEG,
# 5 command line (arguments split by NUL).

def samples(values, bits):
    """Bytes of samples: one each at 8 bits, else little-endian words."""
    if bits == 8:
        return bytes(v % 256 for v in values)
    return b"".join(struct.pack("<H", v % (1 << bits)) for v in values)


def y4m_frame(width, height, seed, params=b"", shift_x=1, shift_y=1, mono=False, bits=8):
    step = 1 << (bits - 8)
    low = 1 if bits > 8 else 0  # detail below the 8-bit levels
    luma = samples(((seed + 3 * i) * step + low * i for i in range(width * height)), bits)
    if mono:
        return b"FRAME" + params + b"\n" + luma
    cw, ch = (width + shift_x) >> shift_x, (height + shift_y) >> shift_y
    u = samples(((seed + 50 + i) * step for i in range(cw * ch)), bits)
    v = samples(((seed + 150 + 5 * i) * step + low for i in range(cw * ch)), bits)
    return b"FRAME" + params + b"\n" + luma + u + v


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(width, height, depth, colour, rows, interlace=0, palette=None):
    """rows: the filtered scanlines (each led by its filter byte), already
    in interlaced order when interlace is 1."""
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    if palette:
        out += png_chunk(b"PLTE", palette)
    out += png_chunk(b"IDAT", zlib.compress(rows))
    return out + png_chunk(b"IEND", b"")


def png_rgb_4x3():
    rows = b"".join(b"\x00" + bytes((x * 60 + y * 20 + c * 90) % 256 for x in range(4) for c in range(3))
                    for y in range(3))
    return png(4, 3, 8, 2, rows)


def png_grey16_2x2():
    rows = b"\x00" + struct.pack(">HH", 0, 65535) + b"\x01" + struct.pack(">HH", 4660, 22136)
    return png(2, 2, 16, 0, rows)


def png_rgb16_3x2():
    rows = b"".join(b"\x00" + b"".join(struct.pack(">H", (x * 21000 + y * 9000 + c * 30011) % 65536)
                                       for x in range(3) for c in range(3)) for y in range(2))
    return png(3, 2, 16, 2, rows)


def png_grey_alpha16_2x2():
    rows = b"".join(b"\x00" + b"".join(struct.pack(">HH", x * 40000 + y * 123, 65535 - x * 999)
                                       for x in range(2)) for y in range(2))
    return png(2, 2, 16, 4, rows)


def png_palette_interlaced_3x2():
    # Adam7 on 3x2 at 4 bits a pixel: passes 1, 4 and 6 hold one pixel of
    # row 0 each, pass 7 all of row 1; the other passes are empty.
    rows = b"\x00\x10" + b"\x00\x20" + b"\x00\x30" + b"\x00\x12\x30"
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
    return png(3, 2, 4, 3, rows, interlace=1, palette=palette)


def cli_corpus(uvdenoise):
    t = "fuzz_cli_parsers"
    write(t, "y4m_8x6_two_frames",
          b"\x00YUV4MPEG2 W8 H6 F25:1 Ip A1:1 C420jpeg\n" + y4m_frame(8, 6, 1) +
          y4m_frame(8, 6, 2, b" Ixyz"))
    write(t, "y4m_5x3_odd", b"\x00YUV4MPEG2 C420mpeg2 W5 H3 XYSCSS=420MPEG2\n" + y4m_frame(5, 3, 7))
    write(t, "y4m_7x3_422", b"\x00YUV4MPEG2 W7 H3 C422\n" + y4m_frame(7, 3, 4, shift_y=0))
    write(t, "y4m_5x4_444", b"\x00YUV4MPEG2 W5 H4 C444\n" + y4m_frame(5, 4, 5, shift_x=0, shift_y=0) +
          y4m_frame(5, 4, 6, shift_x=0, shift_y=0))
    write(t, "y4m_6x2_mono", b"\x00YUV4MPEG2 W6 H2 Cmono\n" + y4m_frame(6, 2, 8, mono=True))
    write(t, "y4m_5x3_420p10", b"\x00YUV4MPEG2 W5 H3 C420p10 XYSCSS=420P10\n" +
          y4m_frame(5, 3, 9, bits=10) + y4m_frame(5, 3, 10, b" Ixyz", bits=10))
    write(t, "y4m_7x3_422p10", b"\x00YUV4MPEG2 W7 H3 C422p10\n" + y4m_frame(7, 3, 4, shift_y=0, bits=10))
    write(t, "y4m_4x3_420p12", b"\x00YUV4MPEG2 W4 H3 C420p12\n" + y4m_frame(4, 3, 2, bits=12))
    write(t, "y4m_3x2_444p16", b"\x00YUV4MPEG2 W3 H2 C444p16\n" +
          y4m_frame(3, 2, 11, shift_x=0, shift_y=0, bits=16))
    write(t, "y4m_4x2_mono16", b"\x00YUV4MPEG2 W4 H2 Cmono16\n" + y4m_frame(4, 2, 6, mono=True, bits=16))
    write(t, "y4m_truncated", b"\x00YUV4MPEG2 W16 H16\n" + y4m_frame(16, 16, 3)[:40])
    write(t, "y4m_header_line", b"\x01YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XYSCSS=420JPEG")
    write(t, "y4m_header_10bit", b"\x01YUV4MPEG2 W64 H48 C420p10")
    write(t, "size_64x48", b"\x0264x48")
    write(t, "size_upper_x", b"\x021920X1080")
    write(t, "size_too_large", b"\x0299999999999x1")
    luma, chroma = bytes(range(16)), bytes(range(100, 108))
    write(t, "size_raw_8x2_two_frames", b"\x028x2\n" + (luma + chroma) * 2)
    # The size text's length picks the raw format: 6 nv12, 7 nv21, 8 p010,
    # 3 i010, 4 i210, 5 i416 (lengths modulo 6).
    deep_luma = samples((i * 4099 for i in range(16)), 16)
    write(t, "size_raw_p010_8x2", b"\x02000008x2\n" + deep_luma + samples((i * 1021 for i in range(8)), 16))
    write(t, "size_raw_i210_8x2", b"\x0208x2\n" + samples((i * 61 for i in range(16)), 10) +
          samples((i * 97 for i in range(16)), 10))
    write(t, "size_raw_i416_4x2", b"\x02004x2\n" + samples((i * 7919 for i in range(24)), 16))
    write(t, "png_rgb_4x3", b"\x03" + png_rgb_4x3())
    write(t, "png_grey16_2x2", b"\x03" + png_grey16_2x2())
    write(t, "png_rgb16_3x2", b"\x03" + png_rgb16_3x2())
    write(t, "png_grey_alpha16_2x2", b"\x03" + png_grey_alpha16_2x2())
    write(t, "png_palette_interlaced_3x2", b"\x03" + png_palette_interlaced_3x2())
    write(t, "cmdline_filter_threads", b"\x05--filter\0bilateral5\0--threads\0002\0in.png\0out.jpg")
    write(t, "cmdline_size_stdout", b"\x05--size=64x48\0--thresholds\0004,6,8\0in.nv12\0-")
    write(t, "cmdline_output_dir", b"\x05-n\0--jpeg-quality=80\0--output-dir\0out\0a.png\0in_%03d.jpg")

    if uvdenoise and os.access(uvdenoise, os.X_OK):
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = os.path.join(tmp, "in.png"), os.path.join(tmp, "out.jpg")
            rows = b"".join(b"\x00" + bytes((x * 30 + y * 10 + c * 80) % 256
                                            for x in range(8) for c in range(3)) for y in range(8))
            with open(src, "wb") as f:
                f.write(png(8, 8, 8, 2, rows))
            subprocess.run([uvdenoise, "--quiet", src, dst], check=True)
            with open(dst, "rb") as f:
                write(t, "jpeg_8x8", b"\x04" + f.read())
    elif not os.path.exists(os.path.join(CORPUS, t, "jpeg_8x8")):
        print("no uvdenoise tool: no JPEG seed written", file=sys.stderr)


def main():
    default_tool = os.path.join(ROOT, "..", "build", "host", "tools", "cli", "uvdenoise")
    uvdenoise = sys.argv[1] if len(sys.argv) > 1 else default_tool
    entries_corpus()
    frame_corpus()
    cli_corpus(uvdenoise)


if __name__ == "__main__":
    main()
