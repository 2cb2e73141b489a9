/*
 * Builds the MMX level's quantiser tables, whose 31 rows of premultiplied factors follow a copy of
 * the weights, and checks the processor-specific MPEG dequantisers against the portable ones. A
 * table from Create is zeroed and must go through Fill before a dequantiser reads it; Free
 * releases it. Each check fills a table on the stack from the same weights the portable routine
 * receives, runs both routines on separate buffers and reports the first coefficient where they
 * disagree. Install puts the create, fill and free routines into the hook table at the MMX level
 * only.
 */
#include "IntelQuantizerWrapper.h"

#include <cstring>

#include "../../core/Memory.h"
#include "../../core/Quantizer.h"
#include "IntelHooks.h"
#include "IntelQuantizer.h"

namespace {

QuantTable* Create()
{
    // Zeroed, 4224 bytes: the factor rows stay zero until Fill runs.
    return reinterpret_cast<QuantTable*>(Mem_Calloc(1, sizeof(MmxQuantTable)));
}

void Fill(const int32_t* weights, QuantTable* table, int32_t k)
{
    auto* t = reinterpret_cast<MmxQuantTable*>(table);
    memcpy(t->weights, weights, sizeof t->weights);
    // The product is formed in unsigned 32-bit arithmetic, so any wrap is defined, and only its
    // low 16 bits are kept. For example, intra with q = 31 and weight 255 gives 2 * 31 * 255 =
    // 15810, which fits.
    for (int32_t q = 1; q <= 31; q++)
        for (int j = 0; j < 64; j++)
            t->factors[q - 1][j] = int16_t(uint16_t(uint32_t(k * q) * uint32_t(weights[j])));
}

}  // namespace

QuantTable* QuantTableIntra_Create_MMX()
{
    return Create();
}

QuantTable* QuantTableInter_Create_MMX()
{
    return Create();
}

void QuantTableIntra_Fill_MMX(const int32_t* weights, QuantTable* table)
{
    // Intra rows carry the factor 2 and inter rows carry 1, matching the k the checks pass to
    // CheckTable.
    Fill(weights, table, 2);
}

void QuantTableInter_Fill_MMX(const int32_t* weights, QuantTable* table)
{
    Fill(weights, table, 1);
}

void QuantTableIntra_Free_MMX(QuantTable* table)
{
    Mem_Free(table);
}

void QuantTableInter_Free_MMX(QuantTable* table)
{
    Mem_Free(table);
}

namespace {

DequantCheckDifference FirstDifference(const int16_t* simd, const int16_t* portable)
{
    // Compares in raster order, so the lowest differing index is the one reported.
    for (int32_t k = 0; k < 64; k++)
        if (simd[k] != portable[k])
            return {k, simd[k], portable[k]};
    return {-1, 0, 0};
}

// A table of the processor-specific kind on the stack: a check allocates
// nothing, so it cannot fail for want of memory.
struct CheckTable {
    MmxQuantTable table;
    CheckTable(const int32_t* weights, int32_t k) { Fill(weights, Table(), k); }
    QuantTable* Table() { return reinterpret_cast<QuantTable*>(&table); }
};

}  // namespace

DequantCheckDifference DequantMPEG_Intra_MMX_Check(const int16_t* levels, int32_t q, int32_t blockIndex,
                                                   int32_t lumaDcScaler, int32_t chromaDcScaler,
                                                   const int32_t* weights, DequantIntraFn kernel)
{
    CheckTable table(weights, 2);
    int16_t simd[64], portable[64];
    // Each routine dequantises its own copy in place, which leaves levels untouched for the other.
    memcpy(simd, levels, sizeof simd);
    memcpy(portable, levels, sizeof portable);
    kernel(simd, q, blockIndex, lumaDcScaler, chromaDcScaler, table.Table());
    DequantMPEG_Intra(portable, q, blockIndex, lumaDcScaler, chromaDcScaler, weights);
    return FirstDifference(simd, portable);
}

DequantCheckDifference DequantMPEG_IntraCopy_MMX_Check(const int16_t* levels, int32_t q, int32_t blockIndex,
                                                       int32_t lumaDcScaler, int32_t chromaDcScaler,
                                                       const int32_t* weights, DequantIntraCopyFn kernel)
{
    CheckTable table(weights, 2);
    int16_t simd[64], portable[64];
    // The copy forms read levels and write into separate arrays, so nothing is copied first.
    kernel(levels, simd, q, blockIndex, lumaDcScaler, chromaDcScaler, table.Table());
    DequantMPEG_IntraCopy(levels, portable, q, blockIndex, lumaDcScaler, chromaDcScaler, weights);
    return FirstDifference(simd, portable);
}

DequantCheckDifference DequantMPEG_Inter_MMX_Check(const int16_t* levels, int32_t q, const int32_t* weights)
{
    CheckTable table(weights, 1);
    int16_t simd[64], portable[64];
    memcpy(simd, levels, sizeof simd);
    memcpy(portable, levels, sizeof portable);
    DequantMPEG_Inter_MMX(simd, q, table.Table());
    DequantMPEG_Inter(portable, q, weights);
    return FirstDifference(simd, portable);
}

DequantCheckDifference DequantMPEG_InterCopy_MMX_Check(const int16_t* levels, int32_t q, const int32_t* weights)
{
    CheckTable table(weights, 1);
    int16_t simd[64], portable[64];
    DequantMPEG_InterCopy_MMX(levels, simd, q, table.Table());
    DequantMPEG_InterCopy(levels, portable, q, weights);
    return FirstDifference(simd, portable);
}

void IntelQuantizerWrapper_Install(VantoHooks* h, IntelLevel level)
{
    // At any other level this returns without changing the hooks.
    if (level != kLevelMMX)
        return;
    KELO_HOOK(h, QuantTableIntra_Create, QuantTableIntra_Create_MMX);
    KELO_HOOK(h, QuantTableInter_Create, QuantTableInter_Create_MMX);
    KELO_HOOK(h, QuantTableIntra_Fill, QuantTableIntra_Fill_MMX);
    KELO_HOOK(h, QuantTableInter_Fill, QuantTableInter_Fill_MMX);
    KELO_HOOK(h, QuantTableIntra_Free, QuantTableIntra_Free_MMX);
    KELO_HOOK(h, QuantTableInter_Free, QuantTableInter_Free_MMX);
}
