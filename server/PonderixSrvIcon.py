#!/usr/bin/env python3
# Draws the program icon (a balance scale on a blue disc) at 16 and 32 pixels and writes
# PonderixSrv.ico beside this script. Run it again only to change the picture.
import os
import struct


def draw(n):
    s = n / 32.0
    px = [[(0, 0, 0, 0)] * n for _ in range(n)]

    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < n and 0 <= y < n:
                    px[y][x] = c

    blue, dark, gold = (40, 90, 220, 255), (30, 30, 60, 255), (250, 200, 40, 255)
    for y in range(n):                       # disc
        for x in range(n):
            dx, dy = x + 0.5 - n / 2, y + 0.5 - n / 2
            if dx * dx + dy * dy <= (n / 2 - 0.5) ** 2:
                px[y][x] = blue
    rect(15, 6, 17, 26, dark)                # column
    rect(9, 25, 23, 27, dark)                # foot
    rect(5, 8, 27, 10, dark)                 # beam
    rect(6, 10, 7, 17, dark)                 # left string
    rect(25, 10, 26, 17, dark)               # right string
    rect(3, 17, 11, 19, gold)                # left pan
    rect(21, 17, 29, 19, gold)               # right pan
    return px


def image(n):
    px = draw(n)
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b''.join(bytes(v for (r, g, b, a) in px[y] for v in (b, g, r, a)) for y in reversed(range(n)))
    mask_row = ((n + 31) // 32) * 4
    return header + rows + b'\0' * (mask_row * n)


images = [image(16), image(32)]
out = struct.pack('<HHH', 0, 1, len(images))
offset = 6 + 16 * len(images)
for n, data in zip((16, 32), images):
    out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
out += b''.join(images)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'PonderixSrv.ico'), 'wb') as f:
    f.write(out)
