// Hand-made MPEG-4 streams for the decoding tests: a VOL with the tools no
// available encoder writes (global motion with any point count and
// accuracy), VOP headers through the library's header writers, sprite
// trajectories, and macroblocks written from their syntax elements with the
// code tables of ISO/IEC 14496-2.
#pragma once

#include <cstdint>
#include <vector>

#include "block_test_support.h"
#include "core/BitStream.h"
#include "core/CodecTypes.h"
#include "core/Div4BitsHeaders.h"
#include "core/VLCTables.h"
#include "core/Vop.h"
#include "core/VopBits.h"
#include "core/ZigZag.h"
#include "header_test_support.h"

namespace m4w {

constexpr int32_t kTimeResolution = 25;
constexpr int32_t kTimeIncrementBits = 5;  // bits of a time increment below 25

// One du or dv as dmv_length (Table B-33) and its bits.
inline void PutTrajectoryValue(BitStream* bs, int32_t value)
{
    static const uint32_t kCode[15] = {0, 2, 3, 4, 5, 6, 14, 30, 62, 126, 254, 510, 1022, 2046, 4094};
    static const int kLength[15] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint32_t magnitude = uint32_t(value < 0 ? -value : value);
    int length = 0;
    while ((magnitude >> length) != 0)
        length++;
    BitStream_PutBits(bs, kCode[length], kLength[length]);
    if (length > 0)
        BitStream_PutBits(bs, value > 0 ? magnitude : magnitude ^ ((1u << length) - 1), length);
}

struct VolSpec {
    int32_t width;
    int32_t height;
    int32_t spriteEnable = 0;  // 2: global motion
    int32_t warpingPoints = 0;
    int32_t warpingAccuracy = 0;
    uint8_t quarterSample = 0;
    uint8_t resyncMarkerDisable = 1;
};

// visual_object_sequence, visual_object, video_object and a rectangular
// version-2 VOL (Advanced Simple) with H.263 quantisation, 25 ticks a second.
inline std::vector<uint8_t> Config(const VolSpec& v)
{
    TestWriter w(256);
    BitStream* bs = &w.bs;
    G2_PutVOSHeader(bs, 0xF5, 0, 1, 1, 1, 0);
    BitStream_PutBits(bs, 0x120, 32);
    BitStream_PutBits(bs, 0, 1);     // random_accessible_vol
    BitStream_PutBits(bs, 17, 8);    // Advanced Simple
    BitStream_PutBits(bs, 1, 1);     // is_object_layer_identifier
    BitStream_PutBits(bs, 2, 4);     // verid
    BitStream_PutBits(bs, 1, 3);     // priority
    BitStream_PutBits(bs, 1, 4);     // square samples
    BitStream_PutBits(bs, 0, 1);     // vol_control_parameters
    BitStream_PutBits(bs, 0, 2);     // rectangular
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, kTimeResolution, 16);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 0, 1);     // fixed_vop_rate
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, uint32_t(v.width), 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, uint32_t(v.height), 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 0, 1);     // interlaced
    BitStream_PutBits(bs, 1, 1);     // obmc_disable
    BitStream_PutBits(bs, uint32_t(v.spriteEnable), 2);
    if (v.spriteEnable == 2) {
        BitStream_PutBits(bs, uint32_t(v.warpingPoints), 6);
        BitStream_PutBits(bs, uint32_t(v.warpingAccuracy), 2);
        BitStream_PutBits(bs, 0, 1);  // sprite_brightness_change
    }
    BitStream_PutBits(bs, 0, 1);  // not_8_bit
    BitStream_PutBits(bs, 0, 1);  // quant_type
    BitStream_PutBits(bs, v.quarterSample, 1);
    BitStream_PutBits(bs, 1, 1);  // complexity_estimation_disable
    BitStream_PutBits(bs, v.resyncMarkerDisable, 1);
    BitStream_PutBits(bs, 0, 1);  // data_partitioned
    BitStream_PutBits(bs, 0, 1);  // newpred_enable
    BitStream_PutBits(bs, 0, 1);  // reduced_resolution_vop_enable
    BitStream_PutBits(bs, 0, 1);  // scalability
    BitStream_PutStuffingForStartCode(bs);
    return w.Bytes();
}

struct VopSpec {
    int32_t mode;  // VOP_I, VOP_P, VOP_B, VOP_S
    int32_t time;  // in ticks; B-VOPs lie between their references
    int32_t qp;
    uint8_t rounding = 0;
    uint8_t intraDcVlcThr = 0;
    uint8_t fcodeForward = 1;
    uint8_t fcodeBackward = 1;
    std::vector<std::pair<int32_t, int32_t>> trajectory = {};  // S-VOPs: (du, dv) per warping point
};

// The VOP header through the library's writers, up to the first macroblock.
// timeBase is the whole seconds of the reference before the newest one.
inline void PutVopHeader(BitStream* bs, const VopSpec& s, int32_t timeBase = 0)
{
    Vop v = {};
    v.vopMode = s.mode;
    v.vopTime = s.time;
    v.timeResolution = kTimeResolution;
    v.timeBase = timeBase;
    v.qp = uint8_t(s.qp);
    v.rounding = s.rounding;
    Vop_PutStartCode(&v, bs);
    Vop_PutCodingType(&v, bs);
    Vop_PutModuloTimeBase(&v, bs);
    BitStream_PutBits(bs, 1, 1);
    Vop_PutTimeIncrement(&v, bs, kTimeIncrementBits);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 1, 1);  // vop_coded
    if (s.mode == VOP_P || s.mode == VOP_S)
        Vop_PutRoundingType(&v, bs);
    BitStream_PutBits(bs, s.intraDcVlcThr, 3);
    for (const auto& p : s.trajectory) {
        PutTrajectoryValue(bs, p.first);
        BitStream_PutBits(bs, 1, 1);
        PutTrajectoryValue(bs, p.second);
        BitStream_PutBits(bs, 1, 1);
    }
    Vop_PutQuant(&v, bs);
    if (s.mode != VOP_I)
        Vop_PutFCode(bs, s.fcodeForward);
    if (s.mode == VOP_B)
        Vop_PutFCode(bs, s.fcodeBackward);
}

inline void PutCode(BitStream* bs, const uint8_t (&entry)[2])
{
    BitStream_PutBits(bs, entry[0], entry[1]);
}

// CBPY of luma blocks 0..3 as the standard numbers it (block 0 in bit 3),
// complemented for inter macroblocks.
inline void PutCbpy(BitStream* bs, uint32_t cbpMask, bool intra)
{
    uint32_t v = ((cbpMask & 1) << 3) | ((cbpMask & 2) << 1) | ((cbpMask & 4) >> 1) | ((cbpMask & 8) >> 3);
    if (!intra)
        v ^= 15;
    PutCode(bs, cbpy_tab[v]);
}

// One intra DC differential: dct_dc_size, the bits, a marker above size 8.
inline void PutDcDiff(BitStream* bs, int32_t block, int32_t diff)
{
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    int size = 0;
    while ((magnitude >> size) != 0)
        size++;
    PutCode(bs, block < 4 ? dc_lum_size_tab[size] : dc_chrom_size_tab[size]);
    if (size > 0)
        BitStream_PutBits(bs, diff > 0 ? magnitude : magnitude ^ ((1u << size) - 1), size);
    if (size > 8)
        BitStream_PutBits(bs, 1, 1);
}

// The quantised content of an intra macroblock: per block the DC
// differential and the AC levels (raster order, zigzag scan, no AC
// prediction), and an optional dquant code (0..3, -1 none).
struct IntraMb {
    int16_t dcDiff[6] = {};
    int16_t ac[6][64] = {};
    int32_t dquant = -1;
};

// An intra macroblock of an I-VOP (or, with inVop P or S, of a P- or
// S-VOP). With dcInCoefficients the DC differential is the first run-level
// coefficient, as intra_dc_vlc_thr asks at the macroblock's quantiser.
// Needs the encoding tables (G2_InitEncodingTables).
inline void PutIntraMb(BitStream* bs, const IntraMb& mb, bool dcInCoefficients, int32_t inVop = VOP_I)
{
    uint32_t cbp = 0;
    int16_t blocks[6][64];
    for (int b = 0; b < 6; b++) {
        std::copy(mb.ac[b], mb.ac[b] + 64, blocks[b]);
        blocks[b][0] = dcInCoefficients ? mb.dcDiff[b] : 0;
        for (int i = 0; i < 64; i++)
            if (blocks[b][i])
                cbp |= 1u << b;
    }
    const uint32_t cbpc = ((cbp >> 3) & 2) | ((cbp >> 5) & 1);
    const bool dquant = mb.dquant >= 0;
    if (inVop == VOP_I) {
        const int sym = (dquant ? 4 : 0) + int(cbpc);
        BitStream_PutBits(bs, intra_MCBPC_code[sym], intra_MCBPC_bits[sym]);
    } else {
        BitStream_PutBits(bs, 0, 1);  // not_coded
        const int sym = 4 | (dquant ? 8 : 0) | int(cbpc);
        BitStream_PutBits(bs, inter_MCBPC_code[sym], inter_MCBPC_bits[sym]);
    }
    BitStream_PutBits(bs, 0, 1);  // ac_pred_flag
    PutCbpy(bs, cbp & 15, true);
    if (dquant)
        BitStream_PutBits(bs, uint32_t(mb.dquant), 2);
    for (int b = 0; b < 6; b++) {
        if (!dcInCoefficients)
            PutDcDiff(bs, b, mb.dcDiff[b]);
        if (cbp & (1u << b))
            blocktest::PutCoefficients(bs, rl_encode_intra, zigzag_scan, dcInCoefficients ? 0 : 1, blocks[b]);
    }
}

// One motion-vector component difference d with f_code f: motion_code,
// sign and residual.
inline void PutMotionDiff(BitStream* bs, int32_t d, int32_t fcode)
{
    if (d == 0) {
        PutCode(bs, mvtab[0]);
        return;
    }
    const int32_t r = fcode - 1;
    const uint32_t a = uint32_t((d < 0 ? -d : d) - 1);
    PutCode(bs, mvtab[(a >> r) + 1]);
    BitStream_PutBits(bs, d < 0 ? 1 : 0, 1);
    if (r > 0)
        BitStream_PutBits(bs, a & ((1u << r) - 1), r);
}

// Macroblocks of a P- or S-VOP without coefficients: not coded, a coded
// global-motion macroblock (mcsel 1), or a one-vector inter macroblock with
// the vector difference (dx, dy).
inline void PutSkipped(BitStream* bs)
{
    BitStream_PutBits(bs, 1, 1);
}
inline void PutGmcMb(BitStream* bs)
{
    BitStream_PutBits(bs, 0, 1);
    BitStream_PutBits(bs, inter_MCBPC_code[0], inter_MCBPC_bits[0]);
    BitStream_PutBits(bs, 1, 1);  // mcsel
    PutCbpy(bs, 0, false);
}
inline void PutInterMb(BitStream* bs, int32_t dx, int32_t dy, int32_t fcode, bool sVop)
{
    BitStream_PutBits(bs, 0, 1);
    BitStream_PutBits(bs, inter_MCBPC_code[0], inter_MCBPC_bits[0]);
    if (sVop)
        BitStream_PutBits(bs, 0, 1);  // mcsel
    PutCbpy(bs, 0, false);
    PutMotionDiff(bs, dx, fcode);
    PutMotionDiff(bs, dy, fcode);
}

// Ends a VOP: stuffing to the byte boundary; returns the chunk.
inline std::vector<uint8_t> EndVop(TestWriter* w)
{
    BitStream_PutStuffingForStartCode(&w->bs);
    return w->Bytes();
}

}  // namespace m4w
