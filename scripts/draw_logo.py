#!/usr/bin/env python3
"""Draws the search page's 88x31 logo (the LogoImageFile option's default
image, 88x31_logo_white.gif) as a GIF file: "Tolvex" over a small mass
spectrum on white.

    draw_logo.py OUTPUT.gif
"""
import sys

WIDTH, HEIGHT = 88, 31
# Palette: white, border grey, text blue, peak orange.
PALETTE = [(255, 255, 255), (150, 160, 175), (20, 60, 140), (230, 120, 20)]
WHITE, BORDER, TEXT, PEAK = range(4)

# 5x7 letters, one string per row, '#' set.
FONT = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "l": [".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".####"],
    "x": [".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"],
}
# Peak heights of the spectrum, left to right, one bar every other column.
PEAKS = [2, 1, 4, 2, 7, 3, 1, 5, 9, 4, 2, 6, 3, 1, 8, 2, 4, 1, 3, 5, 2, 1, 6, 2, 3, 1, 2, 4, 1, 2, 3]


def draw():
    pixels = [[WHITE] * WIDTH for _ in range(HEIGHT)]
    for x in range(WIDTH):
        pixels[0][x] = pixels[HEIGHT - 1][x] = BORDER
    for y in range(HEIGHT):
        pixels[y][0] = pixels[y][WIDTH - 1] = BORDER
    scale, gap, top = 2, 2, 3
    text = "Tolvex"
    width = len(text) * 5 * scale + (len(text) - 1) * gap
    left = (WIDTH - width) // 2
    for i, letter in enumerate(text):
        for row, line in enumerate(FONT[letter]):
            for col, cell in enumerate(line):
                if cell != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        pixels[top + row * scale + dy][left + i * (5 * scale + gap) + col * scale + dx] = TEXT
    base = HEIGHT - 3
    start = (WIDTH - (2 * len(PEAKS) - 1)) // 2
    for i, height in enumerate(PEAKS):
        for y in range(base - height + 1, base + 1):
            pixels[y][start + 2 * i] = PEAK
    return pixels


def lzw(indices, min_code_size):
    """GIF's variable-width LZW of the pixel indices, packed little-endian."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    run = (indices[0],)
    for index in indices[1:]:
        grown = run + (index,)
        if grown in table:
            run = grown
            continue
        emit(table[run], size)
        if next_code == 4096:
            emit(clear, size)
            table, next_code, size = reset()
        else:
            table[grown] = next_code
            if next_code == 1 << size and size < 12:
                size += 1
            next_code += 1
        run = (index,)
    emit(table[run], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(pixels):
    colours = b"".join(bytes(c) for c in PALETTE)
    head = b"GIF89a" + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    head += bytes([0x80 | 0x10 | 1, 0, 0])  # global table of 4 colours, 2 bits each
    image = b"," + (0).to_bytes(4, "little") + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little") + b"\0"
    data = lzw([p for row in pixels for p in row], 2)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return head + colours + image + bytes([2]) + blocks + b"\0;"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: draw_logo.py OUTPUT.gif")
    with open(sys.argv[1], "wb") as out:
        out.write(gif(draw()))
