// A writer of the older native format ('KEL1') for tests, and a direct model
// of the pictures a decoder should rebuild from what was written.
//
// A picture is described by what the decoder must end up with: per
// macroblock its kind, dquant, vector and the final quantised levels of its
// six blocks (raster order, intra DC level at index 0, after AC prediction).
// The writer derives every coded difference (DC, AC prediction, vector) from
// its own copy of the prediction rules and writes the bits; the model rebuilds
// the picture from the description alone: dequantisation with the default
// matrices, the integer inverse DCT, and the format's half-pel prediction.
// Neither shares code with the decoder; code words and scans come from the
// library's copies of the standard's tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/CodecTypes.h"
#include "core/DctFast.h"
#include "core/QuantTables.h"
#include "core/VLCTables.h"
#include "core/ZigZag.h"

namespace kel1 {

// --- bits ---------------------------------------------------------------------------

struct Bits {
    std::string s;  // one '0' or '1' per bit

    void Put(const char* code) { s += code; }
    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            s += ((value >> i) & 1) ? '1' : '0';
    }
    // Packed, the last byte padded with zero bits; nothing after it.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out((s.size() + 7) / 8, 0);
        for (size_t i = 0; i < s.size(); i++)
            if (s[i] == '1')
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
};

// --- the format's code words --------------------------------------------------------

// MCBPC code words: [group][cb * 2 + cr]; I-VOP groups 0 intra, 1 intra+dquant;
// P-VOP groups 0 inter, 1 inter+dquant, 2 four vectors, 3 intra, 4 intra+dquant.
inline const char* const kIntraMcbpc[2][4] = {{"1", "001", "010", "011"}, {"0001", "000001", "000010", "000011"}};
inline const char* const kInterMcbpc[5][4] = {
    {"1", "0011", "0010", "000101"},
    {"011", "0000111", "0000110", "000000101"},
    {"010", "0000101", "0000100", "00000101"},
    {"00011", "00000100", "00000011", "0000011"},
    {"000100", "000000100", "000000011", "000000010"},
};

// CBPY in its intra meaning, bit b for luma block b.
inline void PutCbpy(Bits& bits, int pattern)
{
    bits.Put(uint32_t(cbpy_put[pattern].value), cbpy_put[pattern].length);
}

// A motion-vector difference -32..32.
inline void PutMvd(Bits& bits, int d)
{
    const int m = std::abs(d);
    bits.Put(mvtab[m][0], mvtab[m][1]);
    if (m)
        bits.Put(d < 0 ? 1 : 0, 1);
}

// An intra DC differential -511..511 with the format's sign rule.
inline void PutDCDiff(Bits& bits, int block, int diff)
{
    const int m = std::abs(diff);
    int size = 0;
    while ((1 << size) <= m)
        size++;
    const uint8_t* code = block < 4 ? dc_lum_size_tab[size] : dc_chrom_size_tab[size];
    bits.Put(code[0], code[1]);
    if (size == 0)
        return;
    const int t = 1 << (size - 1);
    bits.Put(uint32_t(diff > 0 ? diff : m - t), size);
}

// Coefficient code words of one meaning (intra or inter), looked up by
// (last, run, level); LMAX and RMAX taken from the same table.
struct CoeffCodes {
    const VLCInfo* info;

    const VLCInfo* Find(int last, int run, int level) const
    {
        for (int i = 0; i < kCoeffCodes; i++)
            if (info[i].last == last && info[i].run == run && info[i].level == level)
                return &info[i];
        return nullptr;
    }
    int MaxLevel(int last, int run) const
    {
        int m = 0;
        for (int i = 0; i < kCoeffCodes; i++)
            if (info[i].last == last && info[i].run == run && info[i].level > m)
                m = info[i].level;
        return m;
    }
    int MaxRun(int last, int level) const
    {
        int m = -1;
        for (int i = 0; i < kCoeffCodes; i++)
            if (info[i].last == last && info[i].level == level && info[i].run > m)
                m = info[i].run;
        return m;
    }
};

inline CoeffCodes IntraCodes() { return CoeffCodes{intra_coeff_info.data()}; }
inline CoeffCodes InterCodes() { return CoeffCodes{inter_coeff_info.data()}; }

enum class Escape { Auto, Mode1, Mode2, Fixed };

constexpr const char* kEscapeCode = "0000011";

// How an event was written.
enum EventForm { kFailed = -1, kDirect, kEscape1, kEscape2, kEscapeFixed };

// One (last, run, level) event. Auto takes the direct code word when there is
// one, else mode 1, mode 2 or the fixed form, the first that can carry it; a
// forced form must be able to carry it.
inline EventForm PutEvent(Bits& bits, const CoeffCodes& codes, int last, int run, int level, Escape form)
{
    const int m = std::abs(level);
    const uint32_t sign = level < 0 ? 1 : 0;
    auto putCode = [&](const VLCInfo* c) {
        bits.Put(uint32_t(c->code), c->length);
        bits.Put(sign, 1);
    };
    if (form == Escape::Auto) {
        if (const VLCInfo* c = codes.Find(last, run, m)) {
            putCode(c);
            return kDirect;
        }
    }
    if (form == Escape::Auto || form == Escape::Mode1) {
        const int lmax = codes.MaxLevel(last, run);
        const VLCInfo* c = lmax > 0 && m > lmax ? codes.Find(last, run, m - lmax) : nullptr;
        if (c) {
            bits.Put(kEscapeCode);
            bits.Put("1");
            putCode(c);
            return kEscape1;
        }
        if (form == Escape::Mode1)
            return kFailed;
    }
    if (form == Escape::Auto || form == Escape::Mode2) {
        const int rmax = codes.MaxRun(last, m);
        const VLCInfo* c = rmax >= 0 && run > rmax ? codes.Find(last, run - rmax - 1, m) : nullptr;
        if (c) {
            bits.Put(kEscapeCode);
            bits.Put("01");
            putCode(c);
            return kEscape2;
        }
        if (form == Escape::Mode2)
            return kFailed;
    }
    if (level < -2048 || level > 2047 || run > 63)
        return kFailed;
    bits.Put(kEscapeCode);
    bits.Put("00");
    bits.Put(uint32_t(last), 1);
    bits.Put(uint32_t(run), 6);
    bits.Put(uint32_t(level) & 0xFFF, 12);
    return kEscapeFixed;
}

// --- pictures ---------------------------------------------------------------------------

enum class MbKind { Skip, Inter, Intra };

struct MbSpec {
    MbKind kind = MbKind::Intra;
    int dquant = -1;  // dquant code 0..3, or -1 for none
    bool acPred = false;
    Motion mv = {0, 0};
    int16_t level[6][64] = {};
    Escape escape = Escape::Auto;  // the form of every event that is not a direct code word
    std::string raw;               // when not empty, written in place of the whole macroblock
};

struct PictureSpec {
    int codingType = VOP_I;  // VOPMODE of the header: 1 I, 2 P, 3 B, 4 S
    bool coded = true;
    int qp = 8;
    int rounding = 0;
    std::vector<MbSpec> mbs;  // row by row
};

inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int ApplyDQuant(int q, int code)
{
    static const int kStep[4] = {-1, -2, 1, 2};
    return code < 0 ? q : Clamp(q + kStep[code], 1, 31);
}

// --- the writer -----------------------------------------------------------------------

class Writer {
public:
    Writer(int mbWidth, int mbHeight) : mbw_(mbWidth), mbh_(mbHeight) {}

    // The picture from the VOP header field after vop_time_increment's marker.
    // Fails the calling test when a difference cannot be coded.
    Bits Write(const PictureSpec& pic)
    {
        Bits bits;
        const bool p = pic.codingType != VOP_I;
        bits.Put(pic.coded ? 1 : 0, 1);
        if (!pic.coded)
            return bits;
        if (pic.codingType == VOP_P)
            bits.Put(uint32_t(pic.rounding), 1);
        bits.Put("000");  // intra_dc_vlc_thr
        bits.Put(uint32_t(pic.qp), 5);
        if (p)
            bits.Put("001");
        if (pic.codingType == VOP_B)
            bits.Put("001");

        EXPECT_EQ(pic.mbs.size(), size_t(mbw_ * mbh_));
        done_.assign(size_t(mbw_ * mbh_), Done{});
        int q = pic.qp;
        mbStart_.clear();
        for (int i = 0; i < mbw_ * mbh_; i++) {
            mbStart_.push_back(bits.s.size());
            if (!pic.mbs[size_t(i)].raw.empty())
                bits.Put(pic.mbs[size_t(i)].raw.c_str());
            else
                WriteMacroBlock(bits, pic.mbs[size_t(i)], i % mbw_, i / mbw_, p, q);
        }
        return bits;
    }

    // Bit offset of each macroblock in the last picture written.
    const std::vector<size_t>& MacroBlockStarts() const { return mbStart_; }

    // What the writer has written so far: macroblocks by MbKind, events by
    // EventForm, and intra macroblocks with AC prediction.
    struct Usage {
        int kinds[3] = {};
        int forms[4] = {};
        int acPredicted = 0;
    };
    const Usage& Used() const { return used_; }

private:
    // What an earlier macroblock of this picture left for prediction.
    struct Done {
        bool intra = false;
        int q = 0;
        int16_t dc[6] = {128, 128, 128, 128, 128, 128};
        const MbSpec* spec = nullptr;
        Motion mv = {0, 0};
    };

    const Done* At(int x, int y) const
    {
        return x < 0 || y < 0 || x >= mbw_ ? nullptr : &done_[size_t(y * mbw_ + x)];
    }

    // (macroblock, block) of the left, above and above-left neighbours of block b.
    struct Nb {
        int dx, dy, block;
    };
    static Nb Left(int b) { return b == 1 || b == 3 ? Nb{0, 0, b - 1} : Nb{-1, 0, b < 4 ? b + 1 : b}; }
    static Nb Above(int b) { return b == 2 || b == 3 ? Nb{0, 0, b - 2} : Nb{0, -1, b < 4 ? b + 2 : b}; }
    static Nb AboveLeft(int b)
    {
        static const Nb k[6] = {{-1, -1, 3}, {0, -1, 2}, {-1, 0, 1}, {0, 0, 0}, {-1, -1, 4}, {-1, -1, 5}};
        return k[b];
    }

    int16_t DCOf(int x, int y, Nb n, const Done& self) const
    {
        const Done* d = n.dx == 0 && n.dy == 0 ? &self : At(x + n.dx, y + n.dy);
        return d ? d->dc[n.block] : 128;
    }

    void WriteMacroBlock(Bits& bits, const MbSpec& mb, int x, int y, bool p, int& q)
    {
        Done& self = done_[size_t(y * mbw_ + x)];
        if (p)
            bits.Put(mb.kind == MbKind::Skip ? 1 : 0, 1);
        used_.kinds[int(mb.kind)]++;
        if (mb.kind == MbKind::Skip)
            return;
        q = ApplyDQuant(q, mb.dquant);
        const bool intra = mb.kind == MbKind::Intra;

        // Coded values and flags of the six blocks.
        int16_t coded[6][64];
        int dcDiff[6] = {};
        const uint8_t* scan[6];
        int cbp = 0;
        for (int b = 0; b < 6; b++) {
            for (int k = 0; k < 64; k++)
                coded[b][k] = mb.level[b][k];
            scan[b] = zigzag_scan;
            if (intra) {
                const int16_t l = DCOf(x, y, Left(b), self), a = DCOf(x, y, Above(b), self),
                              al = DCOf(x, y, AboveLeft(b), self);
                const bool fromAbove = std::abs(l - al) < std::abs(al - a);
                dcDiff[b] = mb.level[b][0] - (fromAbove ? a : l);
                self.dc[b] = mb.level[b][0];
                if (mb.acPred) {
                    scan[b] = fromAbove ? alt_horiz_scan : alt_vert_scan;
                    SubtractACPrediction(coded[b], x, y, b, fromAbove, q, self, mb);
                }
            }
            bool any = false;
            for (int k = intra ? 1 : 0; k < 64; k++)
                any = any || coded[b][scan[b][k]] != 0;
            cbp |= any << b;
        }
        const int cbpc = ((cbp >> 4) & 1) * 2 + ((cbp >> 5) & 1);
        const int dq = mb.dquant >= 0;
        if (!p)
            bits.Put(kIntraMcbpc[dq][cbpc]);
        else
            bits.Put(kInterMcbpc[intra ? 3 + dq : dq][cbpc]);
        if (intra) {
            bits.Put(mb.acPred ? 1 : 0, 1);
            used_.acPredicted += mb.acPred;
        }
        PutCbpy(bits, intra ? cbp & 15 : (cbp & 15) ^ 15);
        if (dq)
            bits.Put(uint32_t(mb.dquant), 2);
        if (!intra) {
            const Motion pred = PredictVector(x, y);
            PutMvd(bits, VectorDifference(pred.x, mb.mv.x));
            PutMvd(bits, VectorDifference(pred.y, mb.mv.y));
            self.mv = mb.mv;
        }
        for (int b = 0; b < 6; b++) {
            if (intra)
                PutDCDiff(bits, b, dcDiff[b]);
            if (cbp & (1 << b))
                PutBlock(bits, coded[b], scan[b], intra ? 1 : 0, intra && b < 4 ? IntraCodes() : InterCodes(),
                         mb.escape);
        }
        self.intra = intra;
        self.q = q;
        self.spec = &mb;
        if (!intra)
            for (int16_t& d : self.dc)
                d = 128;
    }

    void SubtractACPrediction(int16_t* c, int x, int y, int b, bool fromAbove, int q, const Done& self,
                              const MbSpec& mb) const
    {
        const Nb n = fromAbove ? Above(b) : Left(b);
        const bool inside = n.dx == 0 && n.dy == 0;
        const Done* d = inside ? nullptr : At(x + n.dx, y + n.dy);
        const int qn = inside ? q : (d && d->intra ? d->q : 0);
        if (qn == 0)
            return;
        const int16_t* src = inside ? mb.level[n.block] : d->spec->level[n.block];
        for (int k = 1; k < 8; k++) {
            const int at = fromAbove ? k : 8 * k;
            c[at] = int16_t(c[at] - (src[at] * qn + q / 2) / q);
        }
        (void)self;
    }

    Motion PredictVector(int x, int y) const
    {
        const Motion zero = {0, 0};
        const Motion left = x > 0 ? done_[size_t(y * mbw_ + x - 1)].mv : zero;
        if (y == 0)
            return left;
        const Motion top = done_[size_t((y - 1) * mbw_ + x)].mv;
        const Motion topRight = x + 1 < mbw_ ? done_[size_t((y - 1) * mbw_ + x + 1)].mv : zero;
        auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
        return Motion{int16_t(median(left.x, top.x, topRight.x)), int16_t(median(left.y, top.y, topRight.y))};
    }

    // A difference in -32..32 that the decoder's wrap turns into v.
    static int VectorDifference(int pred, int v)
    {
        int d = v - pred;
        if (d < -32)
            d += 64;
        if (d > 32)
            d -= 64;
        return d;
    }

    void PutBlock(Bits& bits, const int16_t* c, const uint8_t* scan, int first, const CoeffCodes& codes,
                         Escape form)
    {
        int lastPos = -1;
        for (int k = first; k < 64; k++)
            if (c[scan[k]])
                lastPos = k;
        int run = 0;
        for (int k = first; k <= lastPos; k++) {
            const int level = c[scan[k]];
            if (!level) {
                run++;
                continue;
            }
            EventForm used = PutEvent(bits, codes, k == lastPos, run, level, form);
            if (used == kFailed)
                used = PutEvent(bits, codes, k == lastPos, run, level, Escape::Fixed);
            EXPECT_NE(used, kFailed) << "level " << level << " run " << run;
            if (used != kFailed)
                used_.forms[used]++;
            run = 0;
        }
    }

    int mbw_, mbh_;
    std::vector<Done> done_;
    std::vector<size_t> mbStart_;
    Usage used_;
};

// --- the model --------------------------------------------------------------------------

// A picture of whole macroblocks, visible area only.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;

    Picture() = default;
    Picture(int mbw, int mbh, uint8_t fill = 0)
        : w(16 * mbw), h(16 * mbh), y(size_t(w * h), fill), cb(size_t(w * h / 4), fill), cr(size_t(w * h / 4), fill)
    {
    }
    std::vector<uint8_t>& Plane(int c) { return c == 0 ? y : c == 1 ? cb : cr; }
    const std::vector<uint8_t>& Plane(int c) const { return c == 0 ? y : c == 1 ? cb : cr; }
    // Edge extension: coordinates outside the picture read its nearest edge sample.
    int At(int c, int px, int py) const
    {
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        return Plane(c)[size_t(Clamp(py, 0, ph - 1) * pw + Clamp(px, 0, pw - 1))];
    }
};

inline int DCScaler(int q, int block)
{
    if (q <= 4)
        return 8;
    if (block < 4)
        return q <= 8 ? 2 * q : q <= 24 ? q + 8 : 2 * q - 16;
    return q <= 24 ? (q + 13) >> 1 : q - 6;
}

inline int FloorShift4(int v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); }

// Dequantisation with the default matrices, then the inverse transform.
inline void Reconstruct(const int16_t* level, bool intra, int q, int block, int16_t* out)
{
    for (int k = 0; k < 64; k++) {
        const int c = level[k];
        int v;
        if (intra)
            v = k == 0 ? c * DCScaler(q, block) : FloorShift4(c * 2 * q * gDefaultIntraMatrix[k]);
        else
            v = c == 0 ? 0 : FloorShift4((2 * c + (c > 0 ? 1 : -1)) * q * gDefaultInterMatrix[k]);
        out[k] = int16_t(v);
    }
    IDCT_Fast(out);
}

// Chroma vector component of the format: v / 2 toward zero, plus one unless v
// is a multiple of 4.
inline int ChromaVector(int v)
{
    const int half = v / 2;
    return v % 4 == 0 ? half : half + 1;
}

// Prediction sample of an 8x8 block at half-pel position (hx, hy) of plane c:
// interpolated only when both coordinates are odd, else the full-pel sample
// with the odd coordinate rounded down.
inline int PredictSample(const Picture& ref, int c, int hx, int hy, int i, int j, int rounding)
{
    const int fx = (hx >> 1) + j, fy = (hy >> 1) + i;
    if ((hx & 1) && (hy & 1))
        return (ref.At(c, fx, fy) + ref.At(c, fx + 1, fy) + ref.At(c, fx, fy + 1) + ref.At(c, fx + 1, fy + 1) + 2 -
                rounding) >>
               2;
    return ref.At(c, fx, fy);
}

// The picture a decoder should rebuild from `pic` over the reference `ref`.
inline Picture Model(const PictureSpec& pic, const Picture& ref, int mbw, int mbh)
{
    if (!pic.coded)
        return ref;
    Picture out(mbw, mbh);
    const int rounding = pic.codingType == VOP_P ? pic.rounding : 0;
    int q = pic.qp;
    for (int i = 0; i < mbw * mbh; i++) {
        const MbSpec& mb = pic.mbs[size_t(i)];
        const int mx = i % mbw, my = i / mbw;
        if (mb.kind != MbKind::Skip)
            q = ApplyDQuant(q, mb.dquant);
        const bool intra = mb.kind == MbKind::Intra;
        const Motion mv = mb.kind == MbKind::Inter ? mb.mv : Motion{0, 0};
        for (int b = 0; b < 6; b++) {
            const int c = b < 4 ? 0 : b - 3;
            const int bx = c ? 8 * mx : 16 * mx + 8 * (b & 1);
            const int by = c ? 8 * my : 16 * my + 8 * (b >> 1);
            const int hx = 2 * bx + (c ? ChromaVector(mv.x) : mv.x);
            const int hy = 2 * by + (c ? ChromaVector(mv.y) : mv.y);
            int16_t residual[64] = {};
            if (mb.kind != MbKind::Skip)
                Reconstruct(mb.level[b], intra, q, b, residual);
            const int pw = c ? out.w / 2 : out.w;
            for (int r = 0; r < 8; r++)
                for (int s = 0; s < 8; s++) {
                    const int p = intra ? 0 : PredictSample(ref, c, hx, hy, r, s, rounding);
                    out.Plane(c)[size_t((by + r) * pw + bx + s)] = uint8_t(Clamp(p + residual[8 * r + s], 0, 255));
                }
        }
    }
    return out;
}

// --- random pictures ---------------------------------------------------------------------

// Random final levels for one block: mostly small, some beyond the direct
// code words (escapes of every form).
inline void RandomBlock(std::mt19937& rng, int16_t* level, bool intra, int q, int block)
{
    std::uniform_int_distribution<int> pct(0, 99);
    for (int k = 0; k < 64; k++)
        level[k] = 0;
    if (intra)
        level[0] = int16_t(std::uniform_int_distribution<int>(0, 2040 / DCScaler(q, block))(rng));
    if (pct(rng) < 35)
        return;
    const int n = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int e = 0; e < n; e++) {
        const int pos = std::uniform_int_distribution<int>(intra ? 1 : 0, 63)(rng);
        const int kind = pct(rng);
        // Intra levels stay small enough that a level minus its AC
        // prediction still fits the 12-bit escape.
        int m = kind < 70 ? std::uniform_int_distribution<int>(1, 4)(rng)
                : kind < 92 ? std::uniform_int_distribution<int>(5, 40)(rng)
                            : std::uniform_int_distribution<int>(41, intra ? 60 : 400)(rng);
        level[pos] = int16_t(pct(rng) < 50 ? -m : m);
    }
}

inline PictureSpec RandomPicture(std::mt19937& rng, int mbw, int mbh, int codingType)
{
    std::uniform_int_distribution<int> pct(0, 99);
    PictureSpec pic;
    pic.codingType = codingType;
    pic.qp = std::uniform_int_distribution<int>(1, 31)(rng);
    pic.rounding = pct(rng) < 50;
    pic.mbs.resize(size_t(mbw * mbh));
    int q = pic.qp;
    for (MbSpec& mb : pic.mbs) {
        const int k = pct(rng);
        mb.kind = codingType == VOP_I ? MbKind::Intra : k < 20 ? MbKind::Skip : k < 75 ? MbKind::Inter : MbKind::Intra;
        if (mb.kind == MbKind::Skip)
            continue;
        if (pct(rng) < 30)
            mb.dquant = std::uniform_int_distribution<int>(0, 3)(rng);
        q = ApplyDQuant(q, mb.dquant);
        mb.acPred = pct(rng) < 50;
        if (mb.kind == MbKind::Inter && pct(rng) < 85)
            mb.mv = Motion{int16_t(std::uniform_int_distribution<int>(-32, 31)(rng)),
                           int16_t(std::uniform_int_distribution<int>(-32, 31)(rng))};
        if (pct(rng) < 10)
            mb.escape = pct(rng) < 50 ? Escape::Fixed : Escape::Mode2;
        for (int b = 0; b < 6; b++)
            RandomBlock(rng, mb.level[b], mb.kind == MbKind::Intra, q, b);
    }
    return pic;
}

// A chunk as a track carries it: the VOP start code, coding type and time
// stamp (modulo time base 0, increment 0 in the context's bit count), then
// the picture.
inline std::vector<uint8_t> Chunk(const Bits& picture, int codingType, int timeIncrementBits)
{
    Bits b;
    b.Put(0x000001B6, 32);
    b.Put(uint32_t(codingType - 1), 2);
    b.Put("01");
    b.Put(0, timeIncrementBits);
    b.Put("1");
    b.s += picture.s;
    return b.Bytes();
}

}  // namespace kel1
