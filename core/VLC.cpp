// Multi-level lookup builder, run-level tables, and the MPEG-4 decoding and
// encoding table sets.
#include "VLC.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Div3Tables.h"
#include "Memory.h"
#include "VLCTables.h"
#include "VantoHooks.h"

// Each flag is set to 1 before its tables are built, because the free functions return early on 0
// and the failure path relies on them to release what was built. Those free functions reset the
// flag to 0.
int32_t gG2TablesInited = 0;
int32_t gG2EncTablesInited = 0;

VLC intra_MCBPC_vlc;
VLC inter_MCBPC_vlc;
VLC mvtab_vlc;
// Wraps the shared coefficient tables. The max_level, max_run, index_run and VLC members start
// empty and are filled by InitRLTable.
RLTable rl_inter_G2 = {kCoeffCodes, kInterFirstLast, inter_vlc2, inter_run_table_G2, inter_level_table_G2,
                       {}, {}, {}, {}};
RLTable rl_intra_G2 = {kCoeffCodes, kIntraFirstLast, intra_vlc_table_G2, intra_run_table_G2,
                       intra_level_table_G2, {}, {}, {}, {}};
VLC dc_lum_size_vlc;
VLC dc_chrom_size_vlc;
VLC mb_type_b_vlc;
VLC sprite_trajectory_vlc;

// Bit cost of a motion difference d under f code f, stored at [f][d + 2048] for d in -2048..2048.
// Row 0 is never filled.
int16_t mv_bit_cost[8][4097];
// The f code for a vector v, at [v + 2048]: the smallest f in 1..7 whose range -(16 << f)..(16 <<
// f) - 1 holds v.
uint8_t fcode_for_mv[4097];
// Complete code words indexed by RLEncode_Index(last, run, level), built by
// VLC_BuildEncodingTables and released by VLC_FreeEncodingTables.
RLEncodeEntry* rl_encode_intra = nullptr;
RLEncodeEntry* rl_encode_inter = nullptr;

namespace {

// Sub-table start indices are stored in int16 symbols.
constexpr int32_t kMaxVLCEntries = 32768;

int32_t ReadElement(const void* base, int32_t stride, int32_t size, int32_t i)
{
    // Element i sits i * stride bytes past base. 1- and 2-byte elements are read unsigned and any
    // other size as a 4-byte signed value, each through memcpy so no alignment is assumed.
    const uint8_t* p = static_cast<const uint8_t*>(base) + size_t(i) * size_t(stride);
    switch (size) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    default: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

[[noreturn]] void BadVLCCodes()
{
    // Codes that overlap, or that form prefixes of one another, stop the process here.
    fprintf(stderr, "bad vlc codes\n");
    exit(1);
}

}  // namespace

int32_t AllocateVLCTable(VLC* vlc, int32_t count)
{
    // Reserves count entries after the used ones and returns their first index, or -1 after
    // freeing the whole VLC. Capacity grows in steps of 1 << bits: with bits 9, size 512 and count
    // 64, size becomes 576 and capacity 1024. Only the used entries are copied to the new arrays.
    int32_t start = vlc->size;
    // The total stays at or below 32768 so that every start index fits the int16 symbols.
    if (count > kMaxVLCEntries - start) {
        FreeVLCTable(vlc);
        return -1;
    }
    vlc->size += count;
    if (vlc->size > vlc->allocated) {
        int32_t allocated = vlc->allocated;
        while (allocated < vlc->size)
            allocated += 1 << vlc->bits;
        int8_t* lengths = static_cast<int8_t*>(Mem_Calloc(size_t(allocated), sizeof(int8_t)));
        int16_t* symbols = static_cast<int16_t*>(Mem_Calloc(size_t(allocated), sizeof(int16_t)));
        if (!lengths || !symbols) {
            Mem_Free(lengths);
            Mem_Free(symbols);
            FreeVLCTable(vlc);
            return -1;
        }
        if (start > 0) {
            memcpy(lengths, vlc->lengths, size_t(start) * sizeof(int8_t));
            memcpy(symbols, vlc->symbols, size_t(start) * sizeof(int16_t));
        }
        Mem_Free(vlc->lengths);
        Mem_Free(vlc->symbols);
        vlc->lengths = lengths;
        vlc->symbols = symbols;
        vlc->allocated = allocated;
    }
    return start;
}

void FreeVLCTable(VLC* vlc)
{
    if (!vlc)
        return;
    Mem_Free(vlc->lengths);
    Mem_Free(vlc->symbols);
    vlc->lengths = nullptr;
    vlc->symbols = nullptr;
    vlc->bits = 0;
    vlc->size = 0;
    vlc->allocated = 0;
}

// Fills one lookup level of tableBits bits for the codes that begin with prefix, which is
// prefixLength bits long. A code ending within the level stores its remaining length and its
// index. Longer codes store a negative length, giving the next level's bits, and that level's
// start index as symbol. Unused entries keep length 0 and symbol -1.
int32_t BuildVLCTable(VLC* vlc, int32_t tableBits, int32_t count,
                      const void* lengths, int32_t lengthStride, int32_t lengthSize,
                      const void* codes, int32_t codeStride, int32_t codeSize,
                      uint32_t prefix, int32_t prefixLength)
{
    const int32_t entries = 1 << tableBits;
    const uint32_t mask = uint32_t(entries - 1);
    int32_t start = AllocateVLCTable(vlc, entries);
    if (start < 0)
        return -1;
    for (int32_t j = 0; j < entries; j++) {
        vlc->lengths[start + j] = 0;
        vlc->symbols[start + j] = -1;
    }

    for (int32_t i = 0; i < count; i++) {
        int32_t len = ReadElement(lengths, lengthStride, lengthSize, i);
        int32_t r = len - prefixLength;
        // Codes of no length, longer than 32 bits, or no longer than the prefix already consumed
        // belong to no entry of this level.
        if (len <= 0 || len > 32 || r <= 0)
            continue;
        uint64_t code = uint32_t(ReadElement(codes, codeStride, codeSize, i));
        // Only codes whose leading prefixLength bits equal prefix continue. At the top level
        // prefix is 0, and the shift leaves 0 for any code that fits its length.
        if ((code >> r) != prefix)
            continue;
        if (r <= tableBits) {
            // A short code fills every entry that starts with it: with tableBits 9, code 101 of
            // length 3 fills entries 320..383. Meeting an entry already filled means two codes
            // overlap.
            uint32_t first = uint32_t(code << (tableBits - r)) & mask;
            for (uint32_t j = first; j < first + (1u << (tableBits - r)); j++) {
                if (vlc->lengths[start + j] != 0)
                    BadVLCCodes();
                vlc->lengths[start + j] = int8_t(r);
                vlc->symbols[start + j] = int16_t(i);
            }
        } else {
            // A long code marks the entry of its first tableBits bits. The negative length keeps
            // the largest remainder seen, for example -3 for a 12-bit code in a 9-bit level.
            uint32_t j = uint32_t(code >> (r - tableBits)) & mask;
            int32_t held = vlc->lengths[start + j];
            // A shorter code already ends here: it is a prefix of this one.
            if (held > 0)
                BadVLCCodes();
            int32_t below = r - tableBits;
            vlc->lengths[start + j] = int8_t(-(below > -held ? below : -held));
        }
    }

    for (int32_t j = 0; j < entries; j++) {
        int32_t held = vlc->lengths[start + j];
        if (held >= 0)
            continue;
        // A sub-level is never wider than this one; codes longer still get a further level inside
        // the recursion.
        int32_t subBits = -held;
        if (subBits > tableBits)
            subBits = tableBits;
        vlc->lengths[start + j] = int8_t(-subBits);
        // The recursive call may reallocate the arrays, so they are reached through vlc again
        // afterwards rather than through saved pointers.
        int32_t sub = BuildVLCTable(vlc, subBits, count, lengths, lengthStride, lengthSize, codes, codeStride,
                                    codeSize, (prefix << tableBits) | uint32_t(j), prefixLength + tableBits);
        if (sub < 0)
            return -1;
        vlc->symbols[start + j] = int16_t(sub);
    }
    return start;
}

int32_t InitVLCTable(VLC* vlc, int32_t bits, int32_t count,
                     const void* lengths, int32_t lengthStride, int32_t lengthSize,
                     const void* codes, int32_t codeStride, int32_t codeSize)
{
    // Expects a VLC holding no arrays, because the pointers are reset without being freed. Returns
    // 0 on success, or 1 on failure with the VLC then freed.
    vlc->bits = bits;
    vlc->symbols = nullptr;
    vlc->lengths = nullptr;
    vlc->size = 0;
    vlc->allocated = 0;
    if (BuildVLCTable(vlc, bits, count, lengths, lengthStride, lengthSize, codes, codeStride, codeSize, 0, 0) < 0) {
        FreeVLCTable(vlc);
        return 1;
    }
    return 0;
}

int32_t InitRLTable(RLTable* rl)
{
    // Codes 0..last-1 form the last-0 half and last..n-1 the last-1 half. Each half gets its own
    // three 65-entry arrays.
    for (int32_t last = 0; last < 2; last++) {
        int32_t begin = last ? rl->last : 0;
        int32_t end = last ? rl->n : rl->last;
        uint8_t indexRun[65];
        int8_t maxLevel[65] = {};
        int8_t maxRun[65] = {};
        // index_run[run] starts at n, meaning no code has that run, so n must fit a byte. It
        // becomes the first code index with that run.
        memset(indexRun, rl->n, sizeof(indexRun));
        for (int32_t i = begin; i < end; i++) {
            int32_t run = rl->runs[i];
            int32_t level = rl->levels[i];
            if (indexRun[run] == rl->n)
                indexRun[run] = uint8_t(i);
            // max_level is indexed by run and max_run by level, each keeping the largest value
            // seen. Entries with no code stay 0.
            if (level > maxLevel[run])
                maxLevel[run] = int8_t(level);
            if (run > maxRun[level])
                maxRun[level] = int8_t(run);
        }
        rl->max_level[last] = static_cast<int8_t*>(Mem_Calloc(65, 1));
        rl->max_run[last] = static_cast<int8_t*>(Mem_Calloc(65, 1));
        rl->index_run[last] = static_cast<uint8_t*>(Mem_Calloc(65, 1));
        if (!rl->max_level[last] || !rl->max_run[last] || !rl->index_run[last]) {
            // Freeing the whole table also releases halves already built, such as the last-0
            // arrays when a last-1 allocation fails.
            FreeRLTable(rl);
            return 1;
        }
        BlockMoveData(maxLevel, rl->max_level[last], 65);
        BlockMoveData(maxRun, rl->max_run[last], 65);
        BlockMoveData(indexRun, rl->index_run[last], 65);
    }
    // n + 1 code words are decoded. Each codes row holds a 16-bit code and then its 16-bit length,
    // hence stride 4, size 2 and the lengths read from column 1.
    if (InitVLCTable(&rl->vlc, 9, rl->n + 1, &rl->codes[0][1], 4, 2, &rl->codes[0][0], 4, 2)) {
        FreeRLTable(rl);
        return 1;
    }
    return 0;
}

void FreeRLTable(RLTable* rl)
{
    if (!rl)
        return;
    for (int32_t last = 0; last < 2; last++) {
        Mem_Free(rl->index_run[last]);
        Mem_Free(rl->max_level[last]);
        Mem_Free(rl->max_run[last]);
        rl->index_run[last] = nullptr;
        rl->max_level[last] = nullptr;
        rl->max_run[last] = nullptr;
    }
    FreeVLCTable(&rl->vlc);
}

// --- MPEG-4 decoding set -------------------------------------------------

int32_t G2_InitDecodingTables()
{
    // Repeated calls do nothing while the tables exist.
    if (gG2TablesInited)
        return 0;
    gG2TablesInited = 1;
    // The tables are built in order, and the first failure stops the chain and frees the set. In
    // the two-column tables each row holds the code and then its length, so lengths are read from
    // column 1 with the row size as stride.
    if (InitVLCTable(&intra_MCBPC_vlc, 6, 8, intra_MCBPC_bits, 1, 1, intra_MCBPC_code, 1, 1) ||
        InitVLCTable(&inter_MCBPC_vlc, 9, 25, inter_MCBPC_bits, 1, 1, inter_MCBPC_code, 1, 1) ||
        InitVLCTable(&mvtab_vlc, 9, 33, &mvtab[0][1], 2, 1, &mvtab[0][0], 2, 1) ||
        InitRLTable(&rl_inter_G2) || InitRLTable(&rl_intra_G2) ||
        InitVLCTable(&dc_lum_size_vlc, 9, 13, &dc_lum_size_tab[0][1], 2, 1, &dc_lum_size_tab[0][0], 2, 1) ||
        InitVLCTable(&dc_chrom_size_vlc, 9, 13, &dc_chrom_size_tab[0][1], 2, 1, &dc_chrom_size_tab[0][0], 2, 1) ||
        InitVLCTable(&mb_type_b_vlc, 4, 4, &mb_type_b_tab[0][1], 2, 1, &mb_type_b_tab[0][0], 2, 1) ||
        InitVLCTable(&sprite_trajectory_vlc, 9, 15, &sprite_trajectory_tab[0][1], 4, 2,
                     &sprite_trajectory_tab[0][0], 4, 2)) {
        G2_FreeDecodingTables();
        return 1;
    }
    return 0;
}

void G2_FreeDecodingTables()
{
    if (!gG2TablesInited)
        return;
    FreeVLCTable(&intra_MCBPC_vlc);
    FreeVLCTable(&inter_MCBPC_vlc);
    FreeVLCTable(&mvtab_vlc);
    FreeRLTable(&rl_inter_G2);
    FreeRLTable(&rl_intra_G2);
    FreeVLCTable(&dc_lum_size_vlc);
    FreeVLCTable(&dc_chrom_size_vlc);
    FreeVLCTable(&mb_type_b_vlc);
    FreeVLCTable(&sprite_trajectory_vlc);
    gG2TablesInited = 0;
}

int32_t G2_GetDCDiffVLC(BitStream* bs, int32_t block)
{
    // Blocks 0..3 use the luma size table and the rest the chroma one.
    int32_t size = VLC_GetSymbol(block < 4 ? &dc_lum_size_vlc : &dc_chrom_size_vlc, bs);
    if (size < 0)
        return -1;
    if (size == 0)
        return 0;
    int32_t v = int32_t(BitStream_GetBits(bs, size));
    if (size > 8)
        BitStream_SkipBits(bs, 1);  // marker
    // A value whose top bit is set is positive as it stands; otherwise it is negative, v - (2^size
    // - 1). With size 3, bits 101 give 5 and bits 010 give 2 - 7 = -5.
    return (v >> (size - 1)) ? v : v - ((1 << size) - 1);
}

// --- MPEG-4 encoding set -------------------------------------------------

namespace {

// The complete bits of one (last, run, level) event from coefficient table
// `t` (0 intra last 0, 1 intra last 1, 2 inter last 0, 3 inter last 1).
RLEncodeEntry EncodeEvent(int32_t t, int32_t last, int32_t run, int32_t level)
{
    // Tries the shortest form first. The order is the direct code, then escape 0 with the level
    // reduced by the largest direct level for this run, then escape 10 with the run reduced by one
    // more than the largest direct run for this level, then the fixed 30-bit form.
    const uint32_t sign = level < 0 ? 1 : 0;
    const int32_t L = level < 0 ? -level : level;
    auto lmax = [t](int32_t r) { return int32_t(max_level[t][r]); };
    // Levels above 255 have no direct code; returning -1 makes every run comparison against them
    // fail.
    auto rmax = [t](int32_t l) { return l <= 255 ? int32_t(max_run[t][l]) : -1; };
    // Code word of (r, l) with the sign bit, under a prefix of prefixBits bits.
    auto withPrefix = [t, sign](uint32_t prefix, int32_t prefixBits, int32_t r, int32_t l) {
        const VLCEntry& c = coeff_vlc[t][r][l - 1];
        RLEncodeEntry e;
        // The table code follows the prefix and the sign bit comes last, 1 for negative, so the
        // length is prefix plus code plus one.
        e.code = (((prefix << c.length) | uint32_t(c.value)) << 1) | sign;
        e.length = uint8_t(prefixBits + c.length + 1);
        return e;
    };

    if (L <= lmax(run) && run <= rmax(L))
        return withPrefix(0, 0, run, L);
    const int32_t L1 = L - lmax(run);
    if (L1 >= 1 && L1 <= lmax(run) && run <= rmax(L1))
        return withPrefix(0x06, 8, run, L1);  // escape, 0
    if (L <= 255) {
        const int32_t run2 = run - 1 - rmax(L);
        // The range check keeps run2 a valid index before lmax reads the table.
        if (run2 >= 0 && run2 <= 63 && L <= lmax(run2) && run2 <= rmax(L))
            return withPrefix(0x0E, 9, run2, L);  // escape, 10
    }
    // escape, 11, last, run, marker, 12-bit level, marker
    RLEncodeEntry e;
    // From the top: 10 bits holding 30 + last, 6 bits of run, the marker at bit 13, the level's
    // low 12 bits in two's complement at bits 1..12, and a marker at bit 0, 30 bits in all. Level
    // -3 is stored as 0xFFD.
    e.code = (uint32_t(30 + last) << 20) | (uint32_t(run) << 14) | 0x2000u | ((uint32_t(level) & 0xFFFu) << 1) | 1u;
    e.length = 30;
    return e;
}

}  // namespace

int32_t VLC_BuildEncodingTables()
{
    // Arrays already present are reused and overwritten. Entries for level 0 stay zeroed. On
    // allocation failure it returns 1, leaving any array that was allocated for the caller to
    // free.
    if (!rl_encode_intra)
        rl_encode_intra = static_cast<RLEncodeEntry*>(Mem_Calloc(kRLEncodeEntries, sizeof(RLEncodeEntry)));
    if (!rl_encode_inter)
        rl_encode_inter = static_cast<RLEncodeEntry*>(Mem_Calloc(kRLEncodeEntries, sizeof(RLEncodeEntry)));
    if (!rl_encode_intra || !rl_encode_inter)
        return 1;
    for (int32_t last = 0; last < 2; last++) {
        for (int32_t level = -2047; level <= 2047; level++) {
            if (level == 0)
                continue;
            for (int32_t run = 0; run < 64; run++) {
                // Table ids 0 and 1 are the intra halves and 2 and 3 the inter halves, chosen by
                // last.
                rl_encode_intra[RLEncode_Index(last, run, level)] = EncodeEvent(last, last, run, level);
                rl_encode_inter[RLEncode_Index(last, run, level)] = EncodeEvent(2 + last, last, run, level);
            }
        }
    }
    return 0;
}

void VLC_FreeEncodingTables()
{
    Mem_Free(rl_encode_intra);
    Mem_Free(rl_encode_inter);
    rl_encode_intra = nullptr;
    rl_encode_inter = nullptr;
}

int32_t G2_InitEncodingTables()
{
    if (gG2EncTablesInited)
        return 0;
    gG2EncTablesInited = 1;

    for (int32_t f = 1; f <= 7; f++) {
        for (int32_t d = -2048; d <= 2048; d++) {
            // A zero difference costs 1 bit. Otherwise the magnitude is scaled down by the f code:
            // f 2 and d 5 give m = (4 >> 1) + 1 = 3, and a cost of 2 plus the length in mvtab row
            // 3. An m above 32 is charged 13.
            int32_t bits = 1;
            if (d != 0) {
                int32_t m = (((d < 0 ? -d : d) - 1) >> (f - 1)) + 1;
                bits = f + (m <= 32 ? mvtab[m][1] : 13);
            }
            mv_bit_cost[f][d + 2048] = int16_t(bits);
        }
    }
    // Running from 7 down lets each smaller f overwrite the values it covers. So v 40 ends at 2
    // (range -64..63) and v 20 at 1 (range -32..31).
    for (int32_t f = 7; f >= 1; f--) {
        int32_t range = 16 << f;
        for (int32_t v = -range; v < range; v++)
            if (v >= -2048 && v <= 2047)
                fcode_for_mv[v + 2048] = uint8_t(f);
    }

    // The flag set above lets G2_FreeEncodingTables release whatever a failed build made.
    if (VLC_BuildEncodingTables()) {
        G2_FreeEncodingTables();
        return 1;
    }
    return 0;
}

void G2_FreeEncodingTables()
{
    if (!gG2EncTablesInited)
        return;
    VLC_FreeEncodingTables();
    gG2EncTablesInited = 0;
}

// --- Table sets by codec state ---------------------------------------------

int32_t VLC_InitTables(int32_t role, int32_t codecState)
{
    // Returns 0 on success and nonzero on failure. State 2 always needs the decoding set and adds
    // the encoding set only for role 1. Unknown states build nothing and succeed.
    switch (codecState) {
    case 1:
        return VLC_InitTables_G1();
    case 2:
        if (G2_InitDecodingTables())
            return 1;
        return role == 1 ? G2_InitEncodingTables() : 0;
    case 3:
        return InitDIV3DecodingTables();
    default:
        return 0;
    }
}

void VLC_FreeTables()
{
    // Every family is released whatever the state. The MPEG-4 frees return early when their set
    // was never built.
    VLC_FreeTables_G1();
    FreeDIV3DecodingTables();
    G2_FreeDecodingTables();
    G2_FreeEncodingTables();
}
