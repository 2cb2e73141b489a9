// Variable-length-code tables: the multi-level lookup builder, run-level
// coefficient tables, the per-codec-state table sets and their lifetime.
#pragma once

#include <cstdint>

#include "BitStream.h"

// Lookup table for one prefix code, possibly in several levels. All levels
// live in the same two arrays; the first level starts at index 0 and has
// 1 << bits entries, a sub-table of width w occupies 1 << w consecutive
// entries starting at the index its parent entry stores in `symbols`.
struct VLC {
    int32_t bits;      // index width of the first level
    int16_t* symbols;  // symbol, sub-table start, or -1
    int8_t* lengths;   // > 0 leaf: bits of this level used; 0 invalid; < 0 sub-table of width -length
    int32_t size;      // entries in use
    int32_t allocated; // entries allocated in both arrays
};

// Coefficient code table with the run and level of each code; code n is the
// escape. Codes [0, last) have last = 0, codes [last, n) have last = 1.
struct RLTable {
    int32_t n;
    int32_t last;
    const uint16_t (*codes)[2];  // n + 1 {code, length}
    const int8_t* runs;          // n
    const int8_t* levels;        // n
    uint8_t* index_run[2];       // per last, 65: first code with that run, n when none
    int8_t* max_level[2];        // per last, 65: LMAX by run, 0 when none
    int8_t* max_run[2];          // per last, 65: RMAX by level, 0 when none
    VLC vlc;                     // 9-bit lookup of the n + 1 codes
};

// Builds the tables a context of this codec state needs (role 1: encoder
// context, otherwise decoder). 0 on success, 1 when memory runs short.
int32_t VLC_InitTables(int32_t role, int32_t codecState);
// Frees every table set that is built and clears its built flag.
void VLC_FreeTables();

// Element sizes accepted for the length and code arrays: 1 (uint8), 2 (uint16),
// 4 (int32); strides are in bytes.
int32_t InitVLCTable(VLC* vlc, int32_t bits, int32_t count,
                     const void* lengths, int32_t lengthStride, int32_t lengthSize,
                     const void* codes, int32_t codeStride, int32_t codeSize);
int32_t BuildVLCTable(VLC* vlc, int32_t tableBits, int32_t count,
                      const void* lengths, int32_t lengthStride, int32_t lengthSize,
                      const void* codes, int32_t codeStride, int32_t codeSize,
                      uint32_t prefix, int32_t prefixLength);
int32_t AllocateVLCTable(VLC* vlc, int32_t count);
void FreeVLCTable(VLC* vlc);

int32_t InitRLTable(RLTable* rl);
void FreeRLTable(RLTable* rl);

// One code looked up from `window`, the next 32 bits of the stream (first bit
// in the most significant position). Returns the symbol and stores the code's
// length, or returns -1 for an invalid code (length 0). Codes of the built-in
// tables are at most 26 bits, so one window always holds a whole code.
inline int32_t VLC_Decode(const VLC* vlc, uint32_t window, int32_t* length)
{
    int32_t w = vlc->bits, base = 0, used = 0;
    for (;;) {
        if (used + w > 32) {
            *length = 0;
            return -1;
        }
        int32_t i = base + int32_t((window << used) >> (32 - w));
        int32_t len = vlc->lengths[i];
        int32_t sym = vlc->symbols[i];
        if (len > 0) {
            *length = used + len;
            return sym;
        }
        if (len == 0) {
            *length = 0;
            return -1;
        }
        used += w;
        base = sym;
        w = -len;
    }
}

// Reads one code from the stream: the symbol, or -1 for an invalid code, which
// leaves the position where the code began.
inline int32_t VLC_GetSymbol(const VLC* vlc, BitStream* bs)
{
    int32_t length;
    int32_t symbol = VLC_Decode(vlc, BitStream_ShowBits(bs, 32), &length);
    BitStream_SkipBits(bs, length);
    return symbol;
}

// --- MPEG-4 decoding set -------------------------------------------------
extern int32_t gG2TablesInited;
extern VLC intra_MCBPC_vlc;        // 6 bits; 0..3 intra, 4..7 intra+dquant; cbpc = symbol & 3
extern VLC inter_MCBPC_vlc;        // 9 bits; groups of four by cbpc, 20 stuffing, 21..24 unused codes
extern VLC mvtab_vlc;              // motion_code magnitude 0..32
extern RLTable rl_inter_G2;
extern RLTable rl_intra_G2;
extern VLC dc_lum_size_vlc;        // dct_dc_size 0..12
extern VLC dc_chrom_size_vlc;
extern VLC mb_type_b_vlc;          // 0 direct, 1 interpolate, 2 backward, 3 forward
extern VLC sprite_trajectory_vlc;  // dmv_length 0..14

int32_t G2_InitDecodingTables();
void G2_FreeDecodingTables();

// dct_dc_size of block 0..5 through the DC-size tables, then the
// differential: the DC difference, or -1 for an invalid size code.
int32_t G2_GetDCDiffVLC(BitStream* bs, int32_t block);

// --- MPEG-4 encoding set -------------------------------------------------
// One complete (last, run, level) event: right-aligned code with sign and
// escape form, and its length in bits.
struct RLEncodeEntry {
    uint32_t code;
    uint8_t length;
};
static_assert(sizeof(RLEncodeEntry) == 8, "run-level code entries are 8 bytes");

constexpr int32_t kRLEncodeLevels = 4095;  // -2047..2047
constexpr int32_t kRLEncodeEntries = 2 * kRLEncodeLevels * 64;
static_assert(kRLEncodeEntries * sizeof(RLEncodeEntry) == 0x3FFC00, "4 MB per run-level table");

// Index of the event (last 0..1, run 0..63, level -2047..2047, not 0).
inline int32_t RLEncode_Index(int32_t last, int32_t run, int32_t level)
{
    return (last * kRLEncodeLevels + level + 2047) * 64 + run;
}

extern int32_t gG2EncTablesInited;
// Row f (f_code 1..7), column d + 2048: bits that code a vector difference d.
extern int16_t mv_bit_cost[8][4097];
// Entry v + 2048: the smallest f_code whose range holds v; 0 for v = 2048.
extern uint8_t fcode_for_mv[4097];
extern RLEncodeEntry* rl_encode_intra;
extern RLEncodeEntry* rl_encode_inter;

int32_t G2_InitEncodingTables();
void G2_FreeEncodingTables();
int32_t VLC_BuildEncodingTables();
void VLC_FreeEncodingTables();

// --- Older-format ('KEL1') coefficient lookups ---------------------------
// One coefficient code word and its meaning.
struct VLCInfo {
    int32_t last;
    int32_t run;
    int32_t level;
    int32_t length;
    int32_t code;
};

// Search key of VLC_FindCode.
struct VLCCodeKey {
    int32_t length;
    int32_t code;
};

// Coefficient map entry: code length and index into the description table;
// {7, -1} for the escape code word, {0, 0xDEAD} when nothing matched.
struct G1CoeffMapEntry {
    int32_t length;
    int32_t index;
};

// Direct and escape lookup entry: bits used, last, run, signed level; 0xDEAD
// in all four marks an invalid index.
struct G1CoeffEvent {
    int32_t bits;
    int32_t last;
    int32_t run;
    int32_t level;
};

constexpr int32_t kG1Invalid = 0xDEAD;
constexpr int32_t kG1CoeffMapEntries = 4096;      // indexed by the next 12 bits
constexpr int32_t kG1EscapeLookupEntries = 0x6000; // the 15 bits after the escape code word, minus 0x2000
constexpr int32_t kG1DirectLookupEntries = 8192;  // indexed by the next 13 bits

// Returned in place of an entry for the escape code word (0000011).
extern const VLCInfo* const kVLCEscape;

extern int32_t gG1DecodingTablesInited;
extern G1CoeffMapEntry* gG1IntraCoeffMap;
extern G1CoeffEvent* gG1IntraEscapeLookup;
extern G1CoeffEvent* gG1IntraLookup;
extern G1CoeffMapEntry* gG1InterCoeffMap;
extern G1CoeffEvent* gG1InterEscapeLookup;
extern G1CoeffEvent* gG1InterLookup;

int32_t VLC_InitTables_G1();
void VLC_FreeTables_G1();
int32_t VLC_BuildIntraLookup_G1();
int32_t VLC_BuildInterLookup_G1();
int32_t VLC_BuildIntraCoeffMap_G1();
int32_t VLC_BuildInterCoeffMap_G1();
int32_t VLC_BuildIntraEscapeLookup_G1();
int32_t VLC_BuildInterEscapeLookup_G1();
void VLC_FreeIntraLookup_G1();
void VLC_FreeInterLookup_G1();
void VLC_FreeIntraCoeffMap_G1();
void VLC_FreeInterCoeffMap_G1();
void VLC_FreeIntraEscapeLookup_G1();
void VLC_FreeInterEscapeLookup_G1();

// The entry of `table` whose length and code equal the key's, kVLCEscape for
// the escape code word, or null.
const VLCInfo* VLC_FindCode(VLCCodeKey key, int32_t count, const VLCInfo* table);

// The small decoders below read the first 32 bits of `buf` (four bytes, most
// significant bit first); bits beyond them read as 0.
// Decodes the code word at *pos: the description-table entry, kVLCEscape
// (position advanced by 7) or null for an invalid code (position unchanged).
const VLCInfo* VLC_DecodeIntraCode(const uint8_t* buf, int32_t* pos);
const VLCInfo* VLC_DecodeInterCode(const uint8_t* buf, int32_t* pos);
// A code word and its sign bit from bit 0: bits used, -1 escape, 0 invalid.
int32_t VLC_DecodeIntraSymbol(const uint8_t* buf, VLCInfo* out);
int32_t VLC_DecodeInterSymbol(const uint8_t* buf, VLCInfo* out);
// The bits after the escape code word: bits used, -1 for the fixed-length
// form, 0 invalid.
int32_t VLC_DecodeIntraEscape(const uint8_t* buf, VLCInfo* out);
int32_t VLC_DecodeInterEscape(const uint8_t* buf, VLCInfo* out);

// LMAX by (last, run) and RMAX by (last, level); 0 and -1 where no code exists.
int32_t VLC_IntraMaxLevel(const VLCInfo* info);
int32_t VLC_InterMaxLevel(const VLCInfo* info);
int32_t VLC_IntraMaxRun(const VLCInfo* info);
int32_t VLC_InterMaxRun(const VLCInfo* info);
