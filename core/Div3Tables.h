// DivX 3 (MS-MPEG-4 version 3) code tables and their build and release.
#pragma once

#include <cstdint>

#include "VLC.h"

// Motion-vector code table: code n is the escape; symbols below n carry the
// vector components 0..63 (the decoder adds prediction - 32).
struct MVTable {
    int32_t n;
    const uint16_t* codes;   // n + 1
    const uint8_t* lengths;  // n + 1
    const uint8_t* mvx;      // n
    const uint8_t* mvy;      // n
    VLC vlc;
};

constexpr int32_t kDIV3MVCodes = 1099;
constexpr int32_t kDIV3DCEscape = 119;

extern int32_t gDIV3DecodingTablesInited;
// Coefficient tables by AC table index 0..2: entries 0..2 for luminance blocks
// of intra macroblocks (2 is the MPEG-4 intra code), entries 3..5 for
// chrominance blocks of intra macroblocks and for inter blocks (5 is the
// MPEG-4 inter code).
extern RLTable rl_table[6];
extern MVTable mv_tables[2];
extern VLC dc_lum_vlc[2];      // symbol = DC magnitude 0..118, 119 escape
extern VLC chroma_dc_vlc[2];
extern VLC mb_intra_vlc;       // symbol = coded-block pattern; block b is bit 5 - b
extern VLC mb_non_intra_vlc;   // bit 6: inter; bits 5..0 as above

// 0 when built (or already built), 1 when memory runs short (nothing left built).
int32_t InitDIV3DecodingTables();
void FreeDIV3DecodingTables();

// The code data ({code, length} pairs right-aligned; runs and levels by symbol).
extern const uint16_t table0_vlc[133][2];
extern const int8_t table0_run[132];
extern const int8_t table0_level[132];
extern const uint16_t table1_vlc[149][2];
extern const int8_t table1_run[148];
extern const int8_t table1_level[148];
extern const uint16_t table2_vlc[186][2];
extern const int8_t table2_run[185];
extern const int8_t table2_level[185];
extern const uint16_t table4_vlc[169][2];
extern const int8_t table4_run[168];
extern const int8_t table4_level[168];
extern const uint16_t table0_mv_code[1100];
extern const uint8_t table0_mv_bits[1100];
extern const uint8_t table0_mvx[1099];
extern const uint8_t table0_mvy[1099];
extern const uint16_t table1_mv_code[1100];
extern const uint8_t table1_mv_bits[1100];
extern const uint8_t table1_mvx[1099];
extern const uint8_t table1_mvy[1099];
extern const uint32_t table0_dc_lum[120][2];
extern const uint32_t table1_dc_lum[120][2];
extern const uint32_t table0_dc_chroma[120][2];
extern const uint32_t table1_dc_chroma[120][2];
extern const uint16_t table_mb_intra[64][2];
extern const uint32_t table_mb_non_intra[128][2];
