// Test-only writer of DivX 3 pictures, from the format's syntax, with random
// content under options that pick the table choices and flags of each
// picture. It keeps only the state the syntax needs to stay valid (the
// coded-block map of I pictures and the scan position of each block); what
// the pictures decode to is for an independent decoder (FFmpeg) to say.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/BitStream.h"
#include "core/Div3Tables.h"

namespace div3test {

struct PictureOptions {
    bool intra = false;
    int q = 5;
    int sliceCode = 23;  // I pictures: slice height = MB rows / (code - 22)
    int acLuma = 0;      // I: luminance table; P: the one table
    int acChroma = 0;    // I pictures only
    int dcTable = 0;
    int mvTable = 0;     // P pictures only
    bool skipCodes = false;
    bool flipFlop = false;  // trailer of I pictures
    int intraPercent = 15;  // P pictures: intra macroblocks
    int skipPercent = 20;   // P pictures with skip codes
    bool extremeVectors = false;  // escape vectors with raw components 0 or 63
};

class Div3Writer {
public:
    Div3Writer(int width, int height, uint32_t seed)
        : mbw_((width + 15) / 16), mbh_((height + 15) / 16), rng_(seed),
          map_(size_t(2 * mbw_ + 2) * size_t(2 * mbh_ + 2), 0)
    {
    }

    std::vector<uint8_t> Picture(const PictureOptions& o)
    {
        std::vector<uint8_t> buf(size_t(mbw_ * mbh_) * 1200 + 64);
        BitStream_OpenWriter(&bs_, buf.data(), uint32_t(buf.size()));
        o_ = o;
        Put(o.intra ? 0 : 1, 2);
        Put(uint32_t(o.q), 5);
        if (o.intra) {
            Put(uint32_t(o.sliceCode), 5);
            Put012(o.acChroma);
            Put012(o.acLuma);
            Put(uint32_t(o.dcTable), 1);
        } else {
            Put(o.skipCodes, 1);
            Put012(o.acLuma);
            Put(uint32_t(o.dcTable), 1);
            Put(uint32_t(o.mvTable), 1);
        }
        for (int mby = 0; mby < mbh_; mby++)
            for (int mbx = 0; mbx < mbw_; mbx++)
                MacroBlock(mbx, mby);
        if (o.intra) {
            Put(25, 5);
            Put(600, 11);
            Put(o.flipFlop, 1);
        }
        BitStream_Flush(&bs_);
        buf.resize((bs_.offset + 7) / 8);
        return buf;
    }

private:
    int Rand(int n) { return int(rng_() % uint32_t(n)); }
    void Put(uint32_t v, int n) { BitStream_PutBits(&bs_, v, n); }
    void Put012(int i) { i == 0 ? Put(0, 1) : Put(i == 1 ? 2 : 3, 2); }

    void MacroBlock(int mbx, int mby)
    {
        bool intra = o_.intra;
        int pattern = Rand(64);
        if (o_.intra) {
            int written = pattern & 3;
            for (int b = 0; b < 4; b++) {
                uint8_t* m = &map_[size_t((2 * mby + 1 + (b >> 1)) * (2 * mbw_ + 2) + 2 * mbx + 1 + (b & 1))];
                const int stride = 2 * mbw_ + 2;
                const uint8_t predicted = m[-stride - 1] == m[-stride] ? m[-1] : m[-stride];
                *m = uint8_t((pattern >> (5 - b)) & 1);
                written |= (*m ^ predicted) << (5 - b);
            }
            Put(table_mb_intra[written][0], table_mb_intra[written][1]);
        } else {
            if (o_.skipCodes) {
                const bool skip = Rand(100) < o_.skipPercent;
                Put(skip, 1);
                if (skip)
                    return;
            }
            intra = Rand(100) < o_.intraPercent;
            const int symbol = (intra ? 0 : 0x40) | pattern;
            Put(table_mb_non_intra[symbol][0], int(table_mb_non_intra[symbol][1]));
        }
        if (intra)
            Put(uint32_t(Rand(2)), 1);  // ac_pred_flag
        else
            Vector();
        for (int b = 0; b < 6; b++) {
            if (intra)
                DC(b);
            if ((pattern >> (5 - b)) & 1) {
                const RLTable* rl = !intra ? &rl_table[3 + o_.acLuma]
                                           : b < 4 ? &rl_table[o_.acLuma] : &rl_table[3 + (o_.intra ? o_.acChroma : o_.acLuma)];
                Block(rl, intra ? 1 : 0, intra ? 0 : 1);
            }
        }
    }

    void Vector()
    {
        const MVTable& t = mv_tables[o_.intra ? 0 : o_.mvTable];
        if (o_.extremeVectors || Rand(8) == 0) {
            Put(t.codes[t.n], t.lengths[t.n]);
            Put(o_.extremeVectors ? 63u * uint32_t(Rand(2)) : uint32_t(Rand(64)), 6);
            Put(o_.extremeVectors ? 63u * uint32_t(Rand(2)) : uint32_t(Rand(64)), 6);
            return;
        }
        // Mostly short codes (small steps), sometimes any code.
        const int symbol = Rand(4) ? Rand(40) : Rand(t.n);
        Put(t.codes[symbol], t.lengths[symbol]);
    }

    void DC(int b)
    {
        const uint32_t(*table)[2] = b < 4 ? (o_.dcTable ? table1_dc_lum : table0_dc_lum)
                                          : (o_.dcTable ? table1_dc_chroma : table0_dc_chroma);
        const int kind = Rand(16);
        if (kind == 0) {
            Put(table[kDIV3DCEscape][0], int(table[kDIV3DCEscape][1]));
            Put(uint32_t(4 + Rand(8)), 8);
            Put(uint32_t(Rand(2)), 1);
        } else {
            const int magnitude = kind < 5 ? 0 : Rand(4);
            Put(table[magnitude][0], int(table[magnitude][1]));
            if (magnitude)
                Put(uint32_t(Rand(2)), 1);
        }
    }

    // A random symbol of the table that is (or is not) a last coefficient.
    int Symbol(const RLTable* rl, bool last)
    {
        return last ? rl->last + Rand(rl->n - rl->last) : Rand(rl->last);
    }

    void Block(const RLTable* rl, int position, int runExtra)
    {
        const int events = 1 + Rand(4);
        for (int e = 0;; e++) {
            // Non-last coefficients leave room for the last one.
            const bool last = e == events - 1 || position >= 61;
            const int room = (last ? 63 : 61) - position;
            const int form = Rand(8);
            int run = -1;
            if (form <= 4) {
                const int s = Symbol(rl, last);
                if (rl->runs[s] <= room) {
                    Put(rl->codes[s][0], rl->codes[s][1]);
                    Put(uint32_t(Rand(2)), 1);
                    run = rl->runs[s];
                }
            } else if (form == 5 || form == 6) {
                const int s = Symbol(rl, last);
                const int r = form == 5 ? rl->runs[s] : rl->runs[s] + rl->max_run[last][rl->levels[s]] + runExtra;
                if (r <= room) {
                    Put(rl->codes[rl->n][0], rl->codes[rl->n][1]);
                    Put(1, form == 5 ? 1 : 2);  // 1: a longer level; 01: a longer run
                    Put(rl->codes[s][0], rl->codes[s][1]);
                    Put(uint32_t(Rand(2)), 1);
                    run = r;
                }
            }
            if (run < 0) {
                run = Rand(room < 7 ? room + 1 : 8);
                const int level = 1 + Rand(30);
                Put(rl->codes[rl->n][0], rl->codes[rl->n][1]);
                Put(0, 2);
                Put(last, 1);
                Put(uint32_t(run), 6);
                Put(uint32_t(uint8_t(int8_t(Rand(2) ? -level : level))), 8);
            }
            position += run + 1;
            if (last)
                return;
        }
    }

    int mbw_, mbh_;
    std::mt19937 rng_;
    std::vector<uint8_t> map_;
    BitStream bs_{};
    PictureOptions o_;
};

}  // namespace div3test
