#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Info and load inputs are four control bytes (read chunk limit, failing call)
followed by a file; save inputs are thirteen control bytes (format, depth,
options, width, height, colour count, failing call, palette size) followed by
the palette and the pixels. fuzz/fuzz_harness.cpp reads them. Host inputs
are one byte that chooses the form to convert to, followed by a file
(fuzz/fuzz_host.cpp). Inputs for paths are two control bytes (scanner and
chunk length, then row size or first pixel) followed by ASCII pixel text;
fuzz/fuzz_paths.cpp reads them.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CLEAN = bytes(4)


def sample(x, y, s):
    return (x * 53 + y * 29 + s * 101 + 7) % 256


def pnm(kind, width, height, maximum=255, sep=b" ", eol=b"\n"):
    head = b"P%d" % kind + sep + b"%d" % width + sep + b"%d" % height
    spp = {1: 0, 2: 1, 3: 3, 4: 0, 5: 1, 6: 3}[kind]
    head += (sep + b"%d" % maximum if spp else b"") + eol
    body = bytearray()
    for y in range(height):
        if spp == 0:
            bits = [sample(x, y, 0) & 1 for x in range(width)]
            if kind == 1:
                body += b" ".join(b"%d" % bit for bit in bits) + b"\n"
            else:
                row = bytearray((width + 7) // 8)
                for x, bit in enumerate(bits):
                    row[x // 8] |= bit << (7 - x % 8)
                body += row
        else:
            values = [sample(x, y, s) % (maximum + 1) for x in range(width) for s in range(spp)]
            if kind in (2, 3):
                body += b" ".join(b"%d" % v for v in values) + b"\n"
            else:
                body += bytes(values)
    return head + bytes(body)


def read_inputs():
    files = {}
    for kind in range(1, 7):
        files["p%d_3x2" % kind] = CLEAN + pnm(kind, 3, 2)
        files["p%d_narrow" % kind] = CLEAN + pnm(kind, 1, 3)
        files["p%d_no_rows" % kind] = CLEAN + pnm(kind, 4, 0)
        files["p%d_truncated" % kind] = CLEAN + pnm(kind, 5, 3)[:-4]
    files["p4_width10"] = CLEAN + pnm(4, 10, 2)
    files["p5_max15_crlf"] = CLEAN + pnm(5, 3, 2, maximum=15, eol=b"\r\n")
    files["p2_comments_255"] = CLEAN + b"P2\xff# grey\n2 #w\n2\t9\n1 2\r\n3\xff9 "
    files["p3_chunked_reads"] = bytes([0x82, 0, 0, 0]) + pnm(3, 4, 2, sep=b"\n")
    files["p6_row_read_fails"] = bytes([0, 8, 10, 0]) + pnm(6, 2, 2)
    files["p1_sink_refuses"] = bytes([0, 14, 0, 0xFD]) + pnm(1, 8, 2)
    files["bad_magic"] = CLEAN + b"GIF89a\x01\x00"
    files["one_byte"] = CLEAN + b"P"
    files["stray_letter"] = CLEAN + b"P6 64x48 255\n"
    files["huge_width"] = CLEAN + b"P6 2147483647 1 255\n\x00\x00\x00"
    files["huge_height"] = CLEAN + b"P4 1 500000000\n\x00\x01\x02"
    files["max_256"] = CLEAN + b"P5 1 1 256\n\x01\x00"
    files["twenty_digits"] = CLEAN + b"P2 99999999999999999999 1 255\n1 "
    files["p2_hash_in_row"] = CLEAN + b"P2 3 1 255\n1 # 2 3\n"
    files["p2_no_last_separator"] = CLEAN + b"P2 2 1 255\n7 9"
    return files


def save_input(fmt, depth_index, width, height, colors, palette=(), pixels=b"",
               options=0, fault=(0, 0, 0)):
    head = struct.pack("<BBBHHhBBBB", fmt - 100, depth_index, options, width, height, colors,
                       fault[0], fault[1], fault[2], len(palette))
    return head + b"".join(bytes(entry) for entry in palette) + pixels


def save_inputs():
    grey = [(17 * i, 17 * i, 17 * i, 0) for i in range(16)]
    pixels = bytes(sample(i, 0, 0) for i in range(97))
    pairs = {102: 0, 103: 0, 104: 1, 105: 1, 106: 2, 107: 2}
    files = {}
    for fmt, depth in pairs.items():
        files["f%d_3x2" % fmt] = save_input(fmt, depth, 3, 2, 16, grey, pixels)
        files["f%d_narrow_bottom_up" % fmt] = save_input(fmt, depth, 1, 3, 16, grey, pixels, options=1)
    files["f105_no_rows"] = save_input(105, 1, 4, 0, 16, grey, pixels)
    files["f104_300_colours"] = save_input(104, 1, 2, 2, 300, grey, pixels)
    files["f105_negative_colours"] = save_input(105, 1, 2, 2, -5, grey, pixels)
    files["f107_depth8"] = save_input(107, 1, 2, 2, 0, (), pixels)
    files["f101"] = save_input(101, 0, 2, 2, 2, (), pixels)
    files["f107_huge_width"] = save_input(107, 2, 0xF802, 1, 0, (), pixels)
    files["f106_short_write"] = save_input(106, 2, 4, 2, 0, (), pixels, fault=(8, 2, 3))
    files["f103_prepare_refuses"] = save_input(103, 0, 9, 2, 2, (), pixels, fault=(14, 0, 0))
    return files


def paths_inputs():
    separators = [b" ", b"\n", b"\r\n", b"\t", b"\xff", b"  "]
    numbers = b"".join(b"%d" % ((i * 389) % (1000 if i % 11 else 100000)) + separators[i % 6]
                       for i in range(150))
    bits = b"".join(b"%d" % ((i * 7 + i // 5) % 2) for i in range(600))
    lines = b"\n".join(bits[i:i + 70] for i in range(0, len(bits), 70))
    return {
        "samples_whole": bytes([0, 60]) + numbers,
        "samples_chunks_of_37": bytes([37 << 1, 200]) + numbers,
        "samples_stray": bytes([5 << 1, 30]) + numbers[:200] + b"#" + numbers[200:],
        "pixels_short_lines": bytes([1, 5]) + lines,
        "pixels_one_line": bytes([(64 << 1) | 1, 0]) + b" ".join(bits[i:i + 1] for i in range(300)) + b" ",
        "pixels_noise": bytes([(9 << 1) | 1, 13]) + b"01x1#0 \r\n1" * 30,
    }


def write(target, files):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in sorted(files.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def info_inputs():
    # The header is all fltInfo reads: no rows, no faults beyond the header's.
    skip = ("truncated", "no_rows", "chunked", "fails", "refuses", "in_row", "last_separator")
    return {name: data for name, data in read_inputs().items() if not any(s in name for s in skip)}


def host_inputs():
    # Every well-formed file to every form, and the damaged ones to their own.
    files = {}
    forms = ["p1", "p2", "p3", "p4", "p5", "p6"]
    for name, data in read_inputs().items():
        if data[:4] != CLEAN:
            continue
        if name.endswith("_3x2"):
            for index, form in enumerate(forms):
                files["%s_to_%s" % (name, form)] = bytes([index]) + data[4:]
        else:
            files[name] = bytes([0]) + data[4:]
    return files


def main():
    write("info", info_inputs())
    write("load", read_inputs())
    write("save", save_inputs())
    write("host", host_inputs())
    write("paths", paths_inputs())


if __name__ == "__main__":
    main()
