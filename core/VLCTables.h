// Constant code data of ISO/IEC 14496-2 and the byte-indexed lookup and put
// tables derived from it. Code pairs are {code, length} with the code
// right-aligned; a sign bit (1 = negative) follows coefficient and motion
// codes in the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "VLC.h"

// Table B-6 without stuffing: 0..3 intra, 4..7 intra with dquant, by cbpc.
extern const uint8_t intra_MCBPC_code[8];
extern const uint8_t intra_MCBPC_bits[8];
// Table B-7 in the symbol order of inter_MCBPC_vlc.
extern const uint8_t inter_MCBPC_code[25];
extern const uint8_t inter_MCBPC_bits[25];
// Table B-8 indexed by the standard's CBPY value (intra meaning).
extern const uint8_t cbpy_tab[16][2];
// Table B-12 by motion_code magnitude 0..32, without the sign bit.
extern const uint8_t mvtab[33][2];
// Tables B-13 and B-14 by dct_dc_size 0..12.
extern const uint8_t dc_lum_size_tab[13][2];
extern const uint8_t dc_chrom_size_tab[13][2];
// B macroblock type: direct 1, interpolate 01, backward 001, forward 0001.
extern const uint8_t mb_type_b_tab[4][2];
// Table B-33 by dmv_length 0..14.
extern const uint16_t sprite_trajectory_tab[15][2];
// Tables B-16 (intra) and B-17 (inter): 102 codes and the escape, last = 0
// codes first, each group by run then level.
extern const uint16_t intra_vlc_table_G2[103][2];
extern const int8_t intra_run_table_G2[102];
extern const int8_t intra_level_table_G2[102];
extern const uint16_t inter_vlc2[103][2];
extern const int8_t inter_run_table_G2[102];
extern const int8_t inter_level_table_G2[102];

constexpr int32_t kCoeffCodes = 102;
constexpr int32_t kIntraFirstLast = 67;
constexpr int32_t kInterFirstLast = 58;

// Older-format description tables: the Table B-17 code words in that table's
// order, with their Table B-17 meaning (inter) and their Table B-16 meaning
// (intra).
extern const std::array<VLCInfo, 102> inter_coeff_info;
extern const std::array<VLCInfo, 102> intra_coeff_info;

// LMAX by table and run, RMAX by table and level (-1 where the level has no
// code); tables 0 intra last 0, 1 intra last 1, 2 inter last 0, 3 inter last 1.
extern const std::array<std::array<int8_t, 64>, 4> max_level;
extern const std::array<std::array<int8_t, 256>, 4> max_run;
constexpr int32_t kCoeffMaxLevel = 27;

// {value, length} pairs of the lookup and put tables.
struct VLCEntry {
    int32_t value;
    int32_t length;
};

// {code, length} of each (last, run, level) event by table (as above), run
// and level - 1; length 0 where the table has no such code.
typedef std::array<std::array<std::array<VLCEntry, kCoeffMaxLevel>, 64>, 4> CoeffVlcTable;
extern const CoeffVlcTable coeff_vlc;

// DC-size lookup entry; the invalid entry has size 0xAD and length 0xDEAD.
struct DCSizeEntry {
    uint8_t size;
    int32_t length;
};

constexpr int32_t kLookupInvalid = 0xDEAD;

// Next 6 bits: {CBPY in CbpMask order (bit b = luma block b), length};
// indexes 0 and 1 are {0xDEAD, 0}.
extern const std::array<VLCEntry, 64> cbpy_lookup;
// Next 8 (luma) or 9 (chroma) bits: dct_dc_size 0..9; index 0 is invalid.
extern const std::array<DCSizeEntry, 256> dc_lum_size_lookup;
extern const std::array<DCSizeEntry, 512> dc_chrom_size_lookup;

// After the leading 0 of a motion code has been consumed, v = next 12 bits:
// v >= 512: entry (v >> 8) - 2; v >= 128: kMvdLookupPart2 + (v >> 2) - 32;
// v >= 4: kMvdLookupPart3 + v - 4; v < 4 is no code. Entry: {signed
// motion_code, length of the rest of the code including the sign bit}.
constexpr int32_t kMvdLookupPart2 = 14;
constexpr int32_t kMvdLookupPart3 = 14 + 96;
extern const std::array<VLCEntry, 14 + 96 + 124> mvd_lookup;

// {code, length} by 4 x group + chroma bits (bit 0 Cb, bit 1 Cr).
// Intra groups: 0 intra, 1 intra with dquant.
extern const std::array<VLCEntry, 8> intra_MCBPC_put;
// Inter group bits: 1 four vectors, 2 dquant, 4 intra.
extern const std::array<VLCEntry, 32> inter_MCBPC_put;
// {code, length} by the four luma bits in CbpMask order (intra meaning).
extern const std::array<VLCEntry, 16> cbpy_put;
