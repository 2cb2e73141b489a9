/*
 * Builds a frame's per-macroblock quantiser map from each macroblock's mean: means below 70 or
 * above 200 raise the QP in steps of 10 or 11, neighbours in raster order are lowered until they
 * differ by at most 2 and clamped to the bounds, and the frame QP becomes the first macroblock's.
 * A frame whose integer average mean lies outside 61..169 with at least 20 macroblocks of mean
 * 26..199 keeps q everywhere.
 */
#include "AdaptiveQuant.h"

#include <algorithm>

#include "../core/VantoPrefs.h"
#include "EncoderState.h"

// frameQuant 10 gives 10..20; 16 or more gives an upper bound of 31; 0 gives 1 and 0, an upper
// bound Compress_AdaptiveQuant raises to the lower one.
void AdaptiveQuant_Bounds(int32_t frameQuant, int32_t* lowerBound, int32_t* upperBound)
{
    *lowerBound = frameQuant == 0 ? 1 : frameQuant;
    *upperBound = frameQuant >= 16 ? 31 : 2 * frameQuant;
}

// Called here only after mbCount is known to be positive.
static double MeanQuant(const MBMode* modes, int32_t mbCount)
{
    double sum = 0.0;
    for (int32_t k = 0; k < mbCount; k++)
        sum += modes[k].qp;
    return sum / mbCount;
}

void Compress_AdaptiveQuant(uint8_t* frameQuant, int32_t lowerBound, int32_t upperBound, const MBStats* stats,
                            MBMode* modes, int32_t mbCount, int32_t /*width*/, int32_t /*height*/,
                            EncoderState* enc)
{
    if (mbCount <= 0)
        return;
    // A QP outside 1..31 has no 5-bit code; the bounds keep every result codable.
    lowerBound = std::clamp(lowerBound, 1, 31);
    upperBound = std::clamp(upperBound, lowerBound, 31);
    const int32_t q = *frameQuant;

    int64_t meanSum = 0;
    int32_t midCount = 0;
    for (int32_t k = 0; k < mbCount; k++) {
        meanSum += stats[k].mean;
        if (stats[k].mean >= 26 && stats[k].mean <= 199)
            midCount++;
    }
    const int64_t average = meanSum / mbCount;
    if ((average < 61 || average > 169) && midCount >= 20) {
        for (int32_t k = 0; k < mbCount; k++)
            modes[k].qp = uint8_t(q);
        enc->meanMbQuant = q;
        return;
    }

    for (int32_t k = 0; k < mbCount; k++) {
        const int32_t m = stats[k].mean;
        int32_t working = q;
        // Mean 25 gives q + 4; mean 255 gives q + 55 / 11 = q + 5; means 70..200 keep q.
        if (m < 70)
            working = q + (70 - m) / 10;
        else if (m > 200)
            working = q + (m - 200) / 11;
        modes[k].scratch = working;
    }

    // Only decrements and clamps are made, so the passes end.
    for (bool changed = mbCount >= 2; changed;) {
        changed = false;
        for (int32_t k = 1; k < mbCount; k++) {
            int32_t& cur = modes[k].scratch;
            int32_t& prev = modes[k - 1].scratch;
            const int32_t d = cur - prev;
            // The higher of a pair drops by one per pass: 10 and 15 reach 10 and 12 after three
            // passes. A pass with no change leaves every pair within 2, the range of one dquant
            // step.
            if (d > 2) {
                cur--;
                changed = true;
            } else if (d < -2) {
                prev--;
                changed = true;
            }
            const int32_t clampedCur = std::clamp(cur, lowerBound, upperBound);
            const int32_t clampedPrev = std::clamp(prev, lowerBound, upperBound);
            changed = changed || clampedCur != cur || clampedPrev != prev;
            cur = clampedCur;
            prev = clampedPrev;
        }
    }

    // The passes clamp every value they visit; a lone macroblock has no pass.
    for (int32_t k = 0; k < mbCount; k++)
        modes[k].qp = uint8_t(std::clamp(modes[k].scratch, lowerBound, upperBound));

    // shift is the truncated mean less q: a mean of 7.6 with q 5 lowers each QP by 2.
    if (enc->mode == TWOPASS_SECOND) {
        // Centre the map on the frame QP; the callers mask this mode out, so
        // the branch only runs for a caller that does not.
        int32_t shift = int32_t(MeanQuant(modes, mbCount)) - q;
        for (int32_t k = 0; k < mbCount; k++) {
            const int32_t shifted = modes[k].qp - shift;
            modes[k].qp = uint8_t(std::clamp(shifted == 0 ? 1 : shifted, 1, 31));
        }
        enc->meanMbQuant = MeanQuant(modes, mbCount);
        // At most two rounds: the first turns every QP of 1 into 2, the second finds none.
        while (enc->meanMbQuant <= 2.4) {
            bool raised = false;
            for (int32_t k = 0; k < mbCount; k++)
                if (modes[k].qp == 1) {
                    modes[k].qp = 2;
                    raised = true;
                }
            enc->meanMbQuant = MeanQuant(modes, mbCount);
            if (!raised)
                break;
        }
    }

    *frameQuant = modes[0].qp;
}
