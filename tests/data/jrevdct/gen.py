# Builds the coefficient blocks of the integer-IDCT fixture and packs them with
# a decoder's output (see make.sh).
#
#   gen.py blocks <out.jpg> <out.blocks>       write the blocks as a JPEG
#   gen.py pack <blocks> <decoded.gray> <out>  pack blocks and decoded samples
#
# Record format of the packed file, repeated: uint8 n, then n times (uint8
# natural position, int16 little-endian value), then 64 uint8 decoded samples
# in raster order. The values are the inverse transform's input, the DC
# including the decoder's +1024 level shift.
import random
import struct
import sys

from jpeg_blocks import write_jpeg

BLOCKS_PER_ROW = 64
ODD = [1, 3, 5, 7]
# Odd-part constants (13-bit fixed point): tmp j as a sum over d1, d3, d5, d7,
# for each set of nonzero odd inputs (bit 0 d1 .. bit 3 d7). They only steer
# the choice of blocks to ones near a rounding step; the expected samples are
# the decoder's.
ODD_GENERAL = [[2260, -6436, 9633, -11363], [6437, -11362, 2261, 9633],
               [9633, -2259, -11362, -6436], [11363, 9633, 6437, 2260]]
ODD_ADJUST = {0x1: [(1, 0, -1)], 0x2: [(1, 1, -1), (2, 1, -1)],
              0x3: [(0, 0, 1), (1, 0, -1), (1, 1, -1), (2, 1, -1)],
              0x4: [(1, 2, -1), (2, 2, -1), (3, 2, -1)],
              0x5: [(1, 0, -1), (1, 2, -1), (3, 0, -1), (3, 2, -1)],
              0x6: [(1, 1, -1), (1, 2, -1), (2, 1, -2), (2, 2, -1)],
              0x9: [(3, 0, -1)], 0xA: [(0, 3, 1), (2, 1, -1)], 0xC: [(0, 3, 1)]}


def odd_constants(mask):
    c = [row[:] for row in ODD_GENERAL]
    for j, k, delta in ODD_ADJUST.get(mask, []):
        c[j][k] += delta
    return c


OUT_TMP = [3, 2, 1, 0, 0, 1, 2, 3]
SIGN = [1, 1, 1, 1, -1, -1, -1, -1]


def rand_val(rng, bits):
    m = int(round(2 ** rng.uniform(0, bits)))
    return m if rng.random() < 0.5 else -m


def one_d_sums(d):
    """Pre-descale sums of one 8-point pass, and for each
    output how the sum moves per unit change of each constant it uses: a map
    from (part, tmp, input) to the derivative."""
    tmp2 = 4433 * d[2] + (-10704 if d[2] else -10703) * d[6]
    tmp3 = 10703 * d[2] + 4433 * d[6]
    odd = odd_constants(sum(1 << k for k in range(4) if d[ODD[k]]))
    tmp0 = (d[0] + d[4]) * 8192
    tmp1 = (d[0] - d[4]) * 8192
    even = [tmp0 + tmp3, tmp1 + tmp2, tmp1 - tmp2, tmp0 - tmp3]
    # Outputs 0, 7 and 3, 4 hold tmp3 with signs +, +, -, -; outputs 1, 6 and 2, 5 hold tmp2 with +, +, -, -.
    even_tmp = [(3, 1), (2, 1), (2, -1), (3, -1), (3, -1), (2, -1), (2, 1), (3, 1)]
    even += even[::-1]
    sums, slopes = [], []
    for o in range(8):
        j = OUT_TMP[o]
        sums.append(even[o] + SIGN[o] * sum(odd[j][k] * d[ODD[k]] for k in range(4)))
        slope = {('odd', j, k): SIGN[o] * d[ODD[k]] for k in range(4) if d[ODD[k]]}
        et, es = even_tmp[o]
        for inp in (2, 6):
            if d[inp]:
                slope[('even', et, inp)] = es * d[inp]
        slopes.append(slope)
    return sums, slopes


def flips(d, offset, entry, direction):
    """True when changing the constant of entry by one unit in direction
    would move some unclipped output sample."""
    sums, slopes = one_d_sums(d)
    for t, slope in zip(sums, slopes):
        g = slope.get(entry, 0)
        x = t + offset
        if g and 0 < (x >> 16) < 255 and (x >> 16) != ((x + direction * g) >> 16):
            return True
    return False


def one_d_probes(rng):
    """Blocks whose only nonzero coefficients lie in row 0 (the row pass sees
    them, each column holds only a DC) or in column 0 (the reverse). For every
    set of nonzero odd inputs, or of nonzero d2/d6, and every constant that set
    uses, there is a block where that constant being a unit higher, and one
    where it being a unit lower, would change a sample."""
    groups = [(mask, None) for mask in range(1, 16)] + [(0, even) for even in (1, 2, 3)]
    blocks = []
    for in_row in (True, False):
        # Both ways a sample is (sum + offset) >> 16 of the pass's sums.
        offset = 33792 if in_row else 32768
        for mask, even in groups:
            if even is None:
                entries = [('odd', j, k) for j in range(4) for k in range(4) if mask >> k & 1]
            else:
                entries = [('even', j, i) for j in (2, 3) for bit, i in ((1, 2), (2, 6)) if even & bit]
            for entry in entries:
                for direction in (1, -1):
                    while True:
                        d = [0] * 8
                        d[0] = 1024 + rng.randint(-400, 400)
                        d[4] = rand_val(rng, 9) if rng.random() < 0.5 else 0
                        ev = even if even is not None else rng.randrange(4)
                        if ev & 1:
                            d[2] = rand_val(rng, 9.9)
                        if ev & 2:
                            d[6] = rand_val(rng, 9.9)
                        for k in range(4):
                            if mask >> k & 1:
                                d[ODD[k]] = rand_val(rng, 9.9)
                        if flips(d, offset, entry, direction):
                            break
                    b = [0] * 64
                    for i in range(8):
                        b[i if in_row else 8 * i] = d[i]
                    blocks.append(b)
    return blocks


def sparse_2d(rng, count):
    blocks = []
    for n in range(count):
        density = (0.04, 0.08, 0.15, 0.3)[n % 4]
        bits = (9.5, 8.5, 7.5, 6.5)[n % 4]
        b = [0] * 64
        b[0] = 1024 + rng.randint(-500, 500)
        for k in range(1, 64):
            if rng.random() < density:
                b[k] = rand_val(rng, bits)
        blocks.append(b)
    return blocks


def main():
    if sys.argv[1] == 'blocks':
        rng = random.Random(20240611)
        blocks = one_d_probes(rng) + sparse_2d(rng, 256)
        while len(blocks) % BLOCKS_PER_ROW:
            blocks.append([1024] + [0] * 63)
        write_jpeg(sys.argv[2], blocks, BLOCKS_PER_ROW)
        with open(sys.argv[3], 'w') as f:
            for b in blocks:
                f.write(' '.join(map(str, b)) + '\n')
    elif sys.argv[1] == 'pack':
        blocks = [list(map(int, line.split())) for line in open(sys.argv[2])]
        img = open(sys.argv[3], 'rb').read()
        width = 8 * BLOCKS_PER_ROW
        out = bytearray()
        for i, b in enumerate(blocks):
            bx, by = i % BLOCKS_PER_ROW, i // BLOCKS_PER_ROW
            nz = [(k, v) for k, v in enumerate(b) if v]
            out.append(len(nz))
            for k, v in nz:
                out += struct.pack('<Bh', k, v)
            for y in range(8):
                row = (8 * by + y) * width + 8 * bx
                out += img[row:row + 8]
        open(sys.argv[4], 'wb').write(out)


if __name__ == '__main__':
    main()
