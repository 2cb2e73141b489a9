#include "IntelQuantizerWrapper.h"

#include <cstring>

#include "../../core/Memory.h"
#include "IntelHooks.h"

namespace {

QuantTable* Create()
{
    return reinterpret_cast<QuantTable*>(Mem_Calloc(1, sizeof(MmxQuantTable)));
}

void Fill(const int32_t* weights, QuantTable* table, int32_t k)
{
    auto* t = reinterpret_cast<MmxQuantTable*>(table);
    memcpy(t->weights, weights, sizeof t->weights);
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

void IntelQuantizerWrapper_Install(VantoHooks* h, IntelLevel level)
{
    if (level != kLevelMMX)
        return;
    KELO_HOOK(h, QuantTableIntra_Create, QuantTableIntra_Create_MMX);
    KELO_HOOK(h, QuantTableInter_Create, QuantTableInter_Create_MMX);
    KELO_HOOK(h, QuantTableIntra_Fill, QuantTableIntra_Fill_MMX);
    KELO_HOOK(h, QuantTableInter_Fill, QuantTableInter_Fill_MMX);
    KELO_HOOK(h, QuantTableIntra_Free, QuantTableIntra_Free_MMX);
    KELO_HOOK(h, QuantTableInter_Free, QuantTableInter_Free_MMX);
}
