# Writes a baseline greyscale JPEG whose dequantised coefficient blocks are
# exactly the given ones (quantiser 1 everywhere), so a JPEG decoder's output is
# clamp(IDCT(block)) with the level shift carried by the DC (+1024).
import struct

def zigzag():
    order = []
    for s in range(15):
        rows = range(max(0, s - 7), min(s, 7) + 1)
        rows = list(rows) if s % 2 else list(reversed(rows))
        for r in rows:
            order.append(8 * r + (s - r))
    return order

ZZ = zigzag()

class BitWriter:
    def __init__(self):
        self.out = bytearray(); self.acc = 0; self.n = 0
    def put(self, code, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((code >> i) & 1); self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF: self.out.append(0)
                self.acc = 0; self.n = 0
    def flush(self):
        while self.n: self.put(1, 1)

def category(v):
    v = abs(v); s = 0
    while v: s += 1; v >>= 1
    return s

def vbits(v, s):
    return v if v >= 0 else v + (1 << s) - 1

# Flat code tables: DC categories 0..11 as 4-bit codes, all AC symbols as 8-bit codes.
DC_SYMS = list(range(12))
AC_SYMS = [0x00, 0xF0] + [(r << 4) | s for r in range(16) for s in range(1, 11)]

def dht(cls, ident, length, syms):
    bits = [0] * 16; bits[length - 1] = len(syms)
    body = bytes([(cls << 4) | ident]) + bytes(bits) + bytes(syms)
    return b'\xff\xc4' + struct.pack('>H', len(body) + 2) + body

def write_jpeg(path, blocks, bw):
    """blocks: list of 64-int lists (IDCT input, natural order, DC including +1024)."""
    bh = len(blocks) // bw
    assert bw * bh == len(blocks)
    dc_code = {s: i for i, s in enumerate(DC_SYMS)}
    ac_code = {s: i for i, s in enumerate(AC_SYMS)}
    bw_ = BitWriter(); pred = 0
    for b in blocks:
        dc = b[0] - 1024
        diff = dc - pred; pred = dc
        s = category(diff); assert s <= 11
        bw_.put(dc_code[s], 4); bw_.put(vbits(diff, s), s)
        run = 0
        last = max([k for k in range(1, 64) if b[ZZ[k]] != 0], default=0)
        for k in range(1, last + 1):
            v = b[ZZ[k]]
            if v == 0:
                run += 1; continue
            while run > 15:
                bw_.put(ac_code[0xF0], 8); run -= 16
            s = category(v); assert 1 <= s <= 10, v
            bw_.put(ac_code[(run << 4) | s], 8); bw_.put(vbits(v, s), s)
            run = 0
        if last < 63:
            bw_.put(ac_code[0x00], 8)
    bw_.flush()
    out = bytearray(b'\xff\xd8')
    out += b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + bytes([1] * 64)
    out += b'\xff\xc0' + struct.pack('>HBHHB', 11, 8, 8 * bh, 8 * bw, 1) + b'\x01\x11\x00'
    out += dht(0, 0, 4, DC_SYMS) + dht(1, 0, 8, AC_SYMS)
    out += b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00' + b'\x00\x3f\x00'
    out += bw_.out + b'\xff\xd9'
    open(path, 'wb').write(out)
