#!/usr/bin/python3
"""Draws the application icon and writes it as PNG, ICNS and ICO into app/icons/.

Run by hand when the icon changes; the outputs are committed. Standard library only:
PNG chunks are zlib-compressed, ICNS and ICO entries carry PNG data.
"""
import os
import struct
import sys
import zlib


def pixel(x, y, size):
    """RGBA of the icon at pixel centre (x, y): a rounded dark tile, a film strip and a play mark."""
    u = (x + 0.5) / size
    v = (y + 0.5) / size
    # Rounded tile with a margin.
    m, r = 0.06, 0.18
    cx = min(max(u, m + r), 1 - m - r)
    cy = min(max(v, m + r), 1 - m - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # Sprocket holes along the top and bottom edges.
    for band in (0.16, 0.84):
        if abs(v - band) < 0.045 and (u * 8) % 1 < 0.5 and 0.12 < u < 0.88:
            return (250, 250, 250, 255)
    # Play triangle in the middle.
    if 0.36 <= u <= 0.70:
        half = (0.70 - u) * 0.62
        if abs(v - 0.5) <= half:
            return (255, 196, 64, 255)
    return (40, 44, 60, 255)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type None
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    px = pixel(x * samples + sx, y * samples + sy, size * samples)
                    a = px[3]
                    for i in range(3):
                        acc[i] += px[i] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(round(alpha))
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(render(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    p32, p128, p256 = png(32), png(128), png(256)
    files = {
        "32x32.png": p32,
        "128x128.png": p128,
        "128x128@2x.png": p256,
        "icon.icns": icns([(b"icp5", p32), (b"ic07", p128), (b"ic08", p256)]),
        "icon.ico": ico([(32, p32), (256, p256)]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
