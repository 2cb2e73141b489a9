/*
 * Writes the VOP header into a running stream, and builds the stream headers into a caller's
 * buffer, either alone or wrapped in an ES descriptor that Write_ESDescriptor forms from a scratch
 * copy made by Write_VOSH.
 */
#include "Compress_G2.h"

#include <algorithm>
#include <cstring>

#include "../core/BitStream.h"
#include "../core/Div4BitsHeaders.h"
#include "../core/VantoParams.h"
#include "../core/Vop.h"
#include "../core/VopBits.h"

namespace {

// Room for the stream headers inside the ES descriptor.
constexpr uint32_t kHeaderScratchBytes = 200;

}  // namespace

int32_t Compress_WriteVopHeader(Vop* vop, BitStream* bs, VantoParams* ctx)
{
    // Returns the header's length in bits, measured from this offset.
    const uint32_t start = bs->offset;
    Vop_PutStartCode(vop, bs);
    Vop_PutCodingType(vop, bs);
    Vop_PutModuloTimeBase(vop, bs);
    BitStream_PutBits(bs, 1, 1);
    Vop_PutTimeIncrement(vop, bs, ctx->timeIncrementBits);
    BitStream_PutBits(bs, 1, 1);
    Vop_PutCoded(vop, bs);
    // A not-coded VOP ends right after its coded flag.
    if (vop->vopMode == VOP_NOT_CODED)
        return int32_t(bs->offset - start);
    // Only P-VOPs carry the rounding type.
    if (vop->vopMode == VOP_P)
        Vop_PutRoundingType(vop, bs);
    Vop_PutIntraDCVLCThreshold(vop, bs);
    Vop_PutQuant(vop, bs);
    // The 3-bit fields hold f_codes 1..7.
    if (vop->vopMode != VOP_I)
        Vop_PutFCode(bs, uint8_t(std::clamp<int32_t>(vop->fcodeForward, 1, 7)));
    // Only B-VOPs also carry a backward f_code.
    if (vop->vopMode == VOP_B)
        Vop_PutFCode(bs, uint8_t(std::clamp<int32_t>(vop->fcodeBackward, 1, 7)));
    return int32_t(bs->offset - start);
}

int32_t Write_VOSH(VantoParams* ctx, uint8_t* buffer, int32_t capacity)
{
    // Returns the byte count, or -1 for a null argument, no room, an overrun or a length past
    // capacity.
    if (!ctx || !buffer || capacity <= 0)
        return -1;
    BitStream bs{};
    BitStream_OpenWriter(&bs, buffer, uint32_t(capacity));
    G2_PutStreamHeaders(&bs, ctx);
    BitStream_Flush(&bs);
    const uint32_t bytes = (bs.offset + 7) / 8;
    return BitStream_Overrun(&bs) || bytes > uint32_t(capacity) ? -1 : int32_t(bytes);
}

int32_t Write_ESDescriptor(VantoParams* ctx, uint8_t* buffer, int32_t capacity)
{
    if (!ctx || !buffer || capacity <= 0)
        return -1;
    // Headers longer than 200 bytes make Write_VOSH fail, and then the descriptor is not written.
    uint8_t headers[kHeaderScratchBytes] = {};
    const int32_t headerBytes = Write_VOSH(ctx, headers, int32_t(kHeaderScratchBytes));
    if (headerBytes < 0)
        return -1;
    BitStream bs{};
    BitStream_OpenWriter(&bs, buffer, uint32_t(capacity));
    G2_PutESDescriptor(&bs, headers, headerBytes, 0, 0, 0, 0x20, 4, 4096, 4096, 4096);
    BitStream_Flush(&bs);
    const uint32_t bytes = (bs.offset + 7) / 8;
    return BitStream_Overrun(&bs) || bytes > uint32_t(capacity) ? -1 : int32_t(bytes);
}
