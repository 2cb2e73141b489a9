/*
 * Measures how well blocks match for motion search: sums of absolute differences over 8x8 or 16x16
 * blocks through one templated kernel, and the spread of a 16x16 block around its mean. Each
 * wrapper picks size, strides and step: 0 compares samples directly, 1 averages each reference
 * sample with its right neighbour, the reference stride with the one below.
 */
#include "BlockCompare.h"

#include <cstdlib>

namespace {

// One SAD shape: b's sample j is averaged with the one step further on (the
// half-pel partner) unless step is 0.
template <int Size>
int32_t Sad(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t best, int32_t step,
            int32_t rounding)
{
    int32_t sum = 0;
    for (int r = 0; r < Size; r++) {
        for (int j = 0; j < Size; j++) {
            // With rounding 0, samples 10 and 13 give (23 + 1) >> 1 = 12; with rounding 1, 23 >> 1
            // = 11. b must have one readable column (step 1) or row (step stride) beyond the
            // block.
            int32_t p = step ? (b[j] + b[j + step] + 1 - rounding) >> 1 : b[j];
            sum += std::abs(a[j] - p);
        }
        // A running sum above best cannot win, so the rest of the block is skipped.
        if (sum > best)
            break;
        a += aStride;
        b += bStride;
    }
    return sum;
}

}  // namespace

int32_t BlockSAD16(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best)
{
    return Sad<16>(a, stride, b, stride, best, 0, 0);
}

int32_t BlockSAD8(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t best)
{
    return Sad<8>(a, stride, b, stride, best, 0, 0);
}

int32_t BlockSAD16Packed(const uint8_t* a, const uint8_t* b, int32_t best)
{
    return Sad<16>(a, 16, b, 16, best, 0, 0);
}

int32_t BlockSAD8Packed(const uint8_t* a, const uint8_t* b, int32_t best)
{
    return Sad<8>(a, 8, b, 8, best, 0, 0);
}

int32_t BlockSAD8HalfPelH(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride,
                          int32_t best, uint8_t rounding)
{
    return Sad<8>(cur, curStride, ref, refStride, best, 1, rounding);
}

int32_t BlockSAD8HalfPelV(const uint8_t* cur, const uint8_t* ref, int32_t curStride, int32_t refStride,
                          int32_t best, uint8_t rounding)
{
    return Sad<8>(cur, curStride, ref, refStride, best, refStride, rounding);
}

int32_t BlockDeviation16(const uint8_t* pix, int32_t stride, int32_t* meanOut)
{
    int32_t sum = 0;
    for (int r = 0; r < 16; r++)
        for (int j = 0; j < 16; j++)
            sum += pix[r * stride + j];
    // Shifting by 8 divides by the 256 samples, rounding down: a sum of 32767 gives mean 127.
    int32_t mean = sum >> 8;
    *meanOut = mean;
    int32_t dev = 0;
    for (int r = 0; r < 16; r++)
        for (int j = 0; j < 16; j++)
            dev += std::abs(pix[r * stride + j] - mean);
    return dev;
}
