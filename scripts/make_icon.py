#!/usr/bin/env python3
"""Writes a 32x32, 16-colour Windows icon file, or a PNG of the picture at SIZE x SIZE pixels
(32 when not given) for the desktop's icon theme, from a one-character-per-pixel XPM. The
output's name says which:

    scripts/make_icon.py resources/globe.xpm resources/EARTH.ICO
    scripts/make_icon.py resources/globe.xpm resources/icons/hicolor/48x48/apps/org.example.korven.png 48

Standard library only, and the output depends only on the XPM, so the icon in the
repository can always be rebuilt and compared byte for byte.
"""
import re
import struct
import sys
import zlib


def read_xpm(path):
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', open(path, encoding='ascii').read())
    width, height, ncolours, cpp = (int(v) for v in strings[0].split()[:4])
    if cpp != 1:
        raise SystemExit(f'{path}: only one character per pixel is supported')
    colours = {}
    for line in strings[1:1 + ncolours]:
        key, rest = line[0], line[1:].split()
        value = rest[rest.index('c') + 1]
        if not re.fullmatch(r'#[0-9A-Fa-f]{6}', value):
            raise SystemExit(f'{path}: colour {value!r} is not #RRGGBB (no transparency in an icon)')
        colours[key] = tuple(int(value[i:i + 2], 16) for i in (1, 3, 5))
    rows = strings[1 + ncolours:1 + ncolours + height]
    if len(rows) != height or any(len(r) != width for r in rows):
        raise SystemExit(f'{path}: pixel rows do not match {width}x{height}')
    return width, height, colours, rows


def ico_bytes(width, height, colours, rows):
    if (width, height) != (32, 32):
        raise SystemExit('the icon must be 32x32')
    if len(colours) > 16:
        raise SystemExit('the icon must use at most 16 colours')
    keys = sorted(colours)
    index = {k: i for i, k in enumerate(keys)}
    palette = b''.join(bytes((b, g, r, 0)) for r, g, b in (colours[k] for k in keys))
    palette += b'\0' * (64 - len(palette))
    xor = bytearray()
    for row in reversed(rows):  # DIB rows are stored bottom-up
        for x in range(0, width, 2):
            xor.append(index[row[x]] << 4 | index[row[x + 1]])
    and_mask = b'\0' * (height * 4)  # every pixel opaque; 32 bits per row is already 4-byte aligned
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 4, 0,
                         len(xor) + len(and_mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + and_mask
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', width, height, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


def resample(width, height, colours, rows, size):
    """The picture as rows of RGB triples at size x size. Each new pixel is the average of the
    source area it covers, in exact integers: whole multiples repeat pixels unchanged, smaller
    sizes blend them, and the result never depends on floating point."""
    if size == width == height:
        return [[colours[c] for c in row] for row in rows]

    def spans(n_src, n_out):
        # Source pixel i covers [i * n_out, (i + 1) * n_out) and new pixel o covers
        # [o * n_src, (o + 1) * n_src): the weights are their overlaps.
        out = []
        for o in range(n_out):
            lo, hi = o * n_src, (o + 1) * n_src
            out.append([(i, min(hi, (i + 1) * n_out) - max(lo, i * n_out))
                        for i in range(lo // n_out, (hi - 1) // n_out + 1)])
        return out

    xs, ys = spans(width, size), spans(height, size)
    area = width * height
    picture = []
    for y_weights in ys:
        line = []
        for x_weights in xs:
            total = [0, 0, 0]
            for sy, wy in y_weights:
                for sx, wx in x_weights:
                    rgb = colours[rows[sy][sx]]
                    for k in range(3):
                        total[k] += wy * wx * rgb[k]
            line.append(tuple((2 * t + area) // (2 * area) for t in total))
        picture.append(line)
    return picture


def png_bytes(picture):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\0' + b''.join(bytes(rgb) for rgb in line) for line in picture)
    ihdr = struct.pack('>IIBBBBB', len(picture[0]), len(picture), 8, 2, 0, 0, 0)  # 8-bit RGB, no alpha
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    image = read_xpm(sys.argv[1])
    if sys.argv[2].lower().endswith('.png'):
        size = int(sys.argv[3]) if len(sys.argv) == 4 else image[0]
        if not 1 <= size <= 1024:
            raise SystemExit('SIZE must be 1 to 1024')
        data = png_bytes(resample(*image, size))
    else:
        if len(sys.argv) == 4:
            raise SystemExit('the icon file is always 32x32')
        data = ico_bytes(*image)
    with open(sys.argv[2], 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
