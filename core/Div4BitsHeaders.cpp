#include "Div4BitsHeaders.h"

#include <cstring>

#include "BitStream.h"
#include "QuantTables.h"
#include "Utilities.h"
#include "VantoHooks.h"
#include "VantoParams.h"
#include "Vop.h"
#include "ZigZag.h"

namespace {

enum : uint32_t {
    kVisualObjectSequenceCode = 0x1B0,
    kUserDataCode = 0x1B2,
    kVisualObjectCode = 0x1B5,
    kVideoObjectCode = 0x100,
    kVideoObjectLayerCode = 0x120,
};

// ---- writers ------------------------------------------------------------------

// Aspect ratio code and PAR as they go into the stream.
struct AspectChoice {
    int32_t code, width, height;
};

AspectChoice ChooseAspect(int32_t code, int32_t width, int32_t height)
{
    static const int32_t kPresetPar[4][2] = {{59, 36}, {15, 11}, {59, 27}, {20, 11}};  // codes 6..9
    if (code >= 1 && code <= 5)
        return {code, width, height};
    if (code >= 6 && code <= 9) {
        width = kPresetPar[code - 6][0];
        height = kPresetPar[code - 6][1];
    } else if (code != 15) {
        return {1, width, height};
    }
    if (width < 1 || width > 255 || height < 1 || height > 255)
        return {1, 1, 1};
    if (width == height)
        return {1, width, height};
    if (height % 33 == 0 && width == 40 * (height / 33))
        return {5, width, height};
    if (height % 11 == 0) {
        const int32_t k = height / 11;
        if (width == 12 * k)
            return {2, width, height};
        if (width == 10 * k)
            return {3, width, height};
        if (width == 16 * k)
            return {4, width, height};
    }
    return {15, width, height};
}

// ---- parser -------------------------------------------------------------------

// What the parse of one buffer carries from header to header.
struct ScanState {
    bool sawSequence, sawObject, sawVideoObject;
    bool tookLayer, refusedLayer;  // a video_object_layer header was taken, refused
    int32_t objectVerid;  // verid of the visual_object header, 0 when none
    int32_t objectPriority;
};

inline int32_t BytePos(const BitStream* bs)
{
    return int32_t(bs->offset >> 3);
}

// A quantiser matrix list: up to 64 values in zigzag order ending after a 0;
// the positions after the list repeat its last value. False, with the matrix
// untouched, when the buffer ends inside the list.
bool ReadMatrix(BitStream* bs, int32_t* matrix)
{
    int32_t values[64];
    int32_t count = 0, last = 0;
    while (count < 64) {
        const int32_t v = int32_t(BitStream_GetBits(bs, 8));
        if (v == 0)
            break;
        values[zigzag_scan[count++]] = last = v;
    }
    if (BitStream_Overrun(bs))
        return false;
    for (int32_t k = count; k < 64; k++)
        values[zigzag_scan[k]] = last;
    memcpy(matrix, values, sizeof values);
    return true;
}

// The video_object_layer after its start code. The fields up to the picture
// size are read first and taken only together: a header the buffer does not
// hold that far, whose marker bits there are cleared, whose time resolution
// is 0 or whose shape is not rectangular (no other shape is decoded) is
// damaged, and nothing of it is taken: the layer header taken before stays,
// with the width of the time increment the VOPs after it are read with.
// After the size, every field is read in stream order; a value is stored only
// when the buffer held all of its bits, and the parse stops at the first
// field the buffer does not hold. aspectZero reports an aspect_ratio_info of
// 0. Whether the header was taken.
bool ParseVOL(VantoParams* ctx, BitStream* bs, const ScanState& scan, bool* aspectZero)
{
    BitStream_SkipBits(bs, 1);  // random_accessible_vol
    const int32_t objectType = int32_t(BitStream_GetBits(bs, 8));
    if (BitStream_Overrun(bs))
        return false;
    if (objectType == 18) {  // fine granularity scalable: not parsed further
        ctx->objectType = objectType;
        return true;
    }

    int32_t verid, priority;
    if (BitStream_GetBit(bs)) {
        verid = int32_t(BitStream_GetBits(bs, 4));
        priority = int32_t(BitStream_GetBits(bs, 3));
    } else {
        verid = scan.objectVerid == 0 || scan.objectVerid == 5 ? 1 : scan.objectVerid;
        priority = scan.objectVerid == 0 ? 1 : scan.objectPriority;
    }

    const uint32_t aspectPos = bs->offset;
    int32_t aspect = int32_t(BitStream_GetBits(bs, 4));
    int32_t parWidth = 1, parHeight = 1;
    static const int32_t kPar[6][2] = {{1, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    if (aspect == 15) {
        parWidth = int32_t(BitStream_GetBits(bs, 8));
        parHeight = int32_t(BitStream_GetBits(bs, 8));
    } else if (aspect >= 2 && aspect <= 5) {
        parWidth = kPar[aspect][0];
        parHeight = kPar[aspect][1];
    }
    const uint32_t aspectEnd = bs->offset;

    uint8_t delayed = 0;
    if (BitStream_GetBit(bs)) {     // vol_control_parameters
        BitStream_SkipBits(bs, 2);  // chroma_format
        delayed = BitStream_GetBit(bs) == 0;  // low_delay
        if (BitStream_GetBit(bs))   // vbv_parameters
            BitStream_SkipBits(bs, 79);
    }
    const int32_t shape = int32_t(BitStream_GetBits(bs, 2));  // video_object_layer_shape
    if (shape != 0)
        return false;

    uint32_t markers = BitStream_GetBit(bs);
    const int32_t resolution = int32_t(BitStream_GetBits(bs, 16));
    markers &= BitStream_GetBit(bs);
    const uint8_t incrementBits = uint8_t(Log2(uint32_t(resolution) - 1) + 1);
    // fixed_vop_rate: successive VOPs lie fixed_vop_time_increment apart
    // (0: no fixed rate declared).
    const int32_t fixedIncrement = BitStream_GetBit(bs) ? int32_t(BitStream_GetBits(bs, incrementBits)) : 0;
    markers &= BitStream_GetBit(bs);
    const int32_t width = int32_t(BitStream_GetBits(bs, 13));
    markers &= BitStream_GetBit(bs);
    const int32_t height = int32_t(BitStream_GetBits(bs, 13));
    markers &= BitStream_GetBit(bs);
    if (BitStream_Overrun(bs) || !markers || resolution == 0)
        return false;

    ctx->objectType = objectType;
    ctx->verid = verid;
    ctx->priority = priority;
    if (aspect == 0) {
        aspect = 1;
        *aspectZero = true;
    }
    ctx->headerOffsets[5] = int32_t(aspectPos);
    ctx->headerOffsets[6] = int32_t(aspectEnd);
    ctx->aspectRatio = aspect;
    ctx->parWidth = parWidth;
    ctx->parHeight = parHeight;
    ctx->volDelayed = delayed;
    ctx->vop->timeResolution = resolution;
    // Each video object layer header takes the frame duration of
    // interlaced direct mode afresh, from the B-VOPs after it.
    ctx->vop->fieldTimeUnit = 0;
    ctx->timeIncrementBits = incrementBits;
    ctx->fixedTimeIncrement = fixedIncrement;
    ctx->codedWidth = width;
    ctx->codedHeight = height;

    // Interlaced counts only together with obmc_disable.
    const uint32_t interlaced = BitStream_GetBit(bs);
    const uint32_t obmcDisable = BitStream_GetBit(bs);
    const int32_t spriteEnable = int32_t(BitStream_GetBits(bs, verid == 1 ? 1 : 2));
    if (BitStream_Overrun(bs))
        return true;
    ctx->interlaced = int32_t(interlaced & obmcDisable);
    ctx->spriteEnable = spriteEnable;
    if (spriteEnable == 1 || spriteEnable == 2) {
        if (spriteEnable == 1)
            BitStream_SkipBits(bs, 4 * 14);  // sprite size and position, each with a marker
        const int32_t points = int32_t(BitStream_GetBits(bs, 6));
        const int32_t accuracy = int32_t(BitStream_GetBits(bs, 2));
        BitStream_SkipBits(bs, 1);  // sprite_brightness_change
        if (spriteEnable == 1)
            BitStream_SkipBits(bs, 1);  // low_latency_sprite_enable
        if (BitStream_Overrun(bs))
            return true;
        ctx->spriteWarpingPoints = points;
        ctx->spriteWarpingAccuracy = accuracy;
    }

    if (BitStream_GetBit(bs))       // not_8_bit
        BitStream_SkipBits(bs, 8);  // quant_precision, bits_per_pixel

    const int32_t quantType = int32_t(BitStream_GetBit(bs));
    if (BitStream_Overrun(bs))
        return true;
    ctx->quantType = quantType;
    if (quantType) {
        if (BitStream_GetBit(bs)) {
            if (!ReadMatrix(bs, ctx->intraMatrix))
                return true;
            gHooks.QuantTableIntra_Fill(ctx->intraMatrix, ctx->intraQuantTable);
        }
        if (BitStream_GetBit(bs)) {
            if (!ReadMatrix(bs, ctx->interMatrix))
                return true;
            gHooks.QuantTableInter_Fill(ctx->interMatrix, ctx->interQuantTable);
        }
    }

    const uint32_t quarterSample = verid != 1 ? BitStream_GetBit(bs) : 0;
    if (BitStream_Overrun(bs))
        return true;
    ctx->quarterSample = uint8_t(quarterSample);

    if (!BitStream_GetBit(bs)) {  // complexity_estimation_disable
        const uint32_t method = BitStream_GetBits(bs, 2);
        if (method < 2) {
            if (!BitStream_GetBit(bs))  // shape_complexity_estimation_disable
                BitStream_SkipBits(bs, 6);
            if (!BitStream_GetBit(bs))  // texture_complexity_estimation_set_1_disable
                BitStream_SkipBits(bs, 4);
            BitStream_SkipBits(bs, 1);
            if (!BitStream_GetBit(bs))  // texture_complexity_estimation_set_2_disable
                BitStream_SkipBits(bs, 4);
            if (!BitStream_GetBit(bs))  // motion_compensation_complexity_disable
                BitStream_SkipBits(bs, 6);
            BitStream_SkipBits(bs, 1);
            if (method == 1 && !BitStream_GetBit(bs))  // version2_complexity_estimation_disable
                BitStream_SkipBits(bs, 2);
        }
    }

    const int32_t resyncMarkerDisable = int32_t(BitStream_GetBit(bs));
    const int32_t dataPartitioned = int32_t(BitStream_GetBit(bs));
    if (BitStream_Overrun(bs))
        return true;
    ctx->resyncMarkerDisable = resyncMarkerDisable;
    ctx->dataPartitioned = dataPartitioned;
    if (dataPartitioned)
        BitStream_SkipBits(bs, 1);  // reversible_vlc

    if (verid != 1) {
        if (BitStream_GetBit(bs))       // newpred_enable
            BitStream_SkipBits(bs, 3);  // requested_upstream_message_type, newpred_segment_type
        BitStream_SkipBits(bs, 1);      // reduced_resolution_vop_enable
    }
    if (BitStream_GetBit(bs))  // scalability
        BitStream_SkipBits(bs, 27);
    if (BitStream_Overrun(bs))
        return true;

    const uint32_t pos = bs->offset;
    ctx->headerOffsets[3] = int32_t((pos - pos % 8 + 8) / 8);
    return true;
}

// The visual_object header after its start code.
void ParseVisualObject(VantoParams* ctx, BitStream* bs, ScanState* scan)
{
    if (BitStream_GetBit(bs)) {
        const int32_t verid = int32_t(BitStream_GetBits(bs, 4));
        const int32_t priority = int32_t(BitStream_GetBits(bs, 3));
        if (BitStream_Overrun(bs))
            return;
        ctx->verid = scan->objectVerid = verid;
        ctx->priority = scan->objectPriority = priority;
    }
    const uint32_t type = BitStream_GetBits(bs, 4);
    if ((type == 1 || type == 2) && BitStream_GetBit(bs)) {  // video_signal_type
        BitStream_SkipBits(bs, 4);                           // video_format, video_range
        if (BitStream_GetBit(bs))                            // colour_description
            BitStream_SkipBits(bs, 24);
    }
    BitStream_SkipToNextByte(bs);
    if (BitStream_Overrun(bs))
        return;
    scan->sawObject = true;
    ctx->headerOffsets[1] = BytePos(bs) + 4;
}

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The part of sscanf the signature formats use: literal characters, white
// space (matching any amount of it, none included), %d and %c. Numbers
// saturate at the int32 range rather than overflow. Returns the conversions
// made before the first mismatch; %c values are not returned.
int32_t ScanText(const char* text, const char* format, int32_t* numbers)
{
    int32_t converted = 0;
    for (const char* f = format; *f; f++) {
        if (IsSpace(*f)) {
            while (IsSpace(*text))
                text++;
        } else if (f[0] == '%' && f[1] == 'd') {
            f++;
            while (IsSpace(*text))
                text++;
            const bool negative = *text == '-';
            if (*text == '-' || *text == '+')
                text++;
            if (*text < '0' || *text > '9')
                return converted;
            int64_t v = 0;
            while (*text >= '0' && *text <= '9') {
                if (v <= INT32_MAX)
                    v = v * 10 + (*text - '0');
                text++;
            }
            if (negative)
                v = -v;
            numbers[converted++] = int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
        } else if (f[0] == '%' && f[1] == 'c') {
            f++;
            if (*text == 0)
                return converted;
            text++;
            converted++;
        } else {
            if (*text != *f)
                return converted;
            text++;
        }
    }
    return converted;
}

// A DivX signature whose build number is followed by 'p' ("DivX503b1393p"):
// the writer packs each B-VOP into the chunk of the reference before it and
// puts a not-coded VOP in the B-VOP's own place.
bool HasPackedMark(const char* text)
{
    const char* p = text + 4;  // past "DivX"
    while (*p >= '0' && *p <= '9')
        p++;
    if (strncmp(p, "Build", 5) == 0)
        p += 5;
    else if (*p == 'b')
        p++;
    else
        return false;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        p++;
    return *p == 'p';
}

// user_data: up to 255 bytes before the first zero byte (which stays for the
// start-code scan), recognised by the signatures the known writers leave.
void ReadSignature(VantoParams* ctx, BitStream* bs, const ScanState& scan)
{
    char text[256];
    int32_t n = 0;
    while (n < 255 && BitStream_ShowBits(bs, 8) != 0)
        text[n++] = char(BitStream_GetBits(bs, 8));
    text[n] = 0;
    // The headers reach past the signature, unless the buffer's layer header
    // was refused: they then end nowhere.
    if ((scan.tookLayer || !scan.refusedLayer) && BytePos(bs) > ctx->headerOffsets[3])
        ctx->headerOffsets[3] = BytePos(bs);

    int32_t numbers[4];
    if (strncmp(text, "kelo", 4) == 0) {
        ctx->sourceEncoderKind = kSourceKelo;
    } else if (text[0] == 'D') {
        if (strncmp(text, "DivX", 4) == 0 && HasPackedMark(text))
            ctx->packedBVops = 1;
        // Xvid writes a DivX signature of its own beside its XviD one (for
        // packed B-VOPs); the stream is still Xvid's and takes no DivX
        // workaround.
        if (ctx->sourceEncoderKind == kSourceXviD)
            return;
        if (ScanText(text, "DivX%dBuild%d", numbers) == 2 || ScanText(text, "DivX%db%d%c", numbers) >= 2) {
            ctx->sourceEncoderKind = kSourceDivX;
            ctx->divxVersion = numbers[0];
            ctx->divxBuild = numbers[1];
        }
    } else if (text[0] == 'F') {
        if (ScanText(text, "FFmpeg%d.%d.%db%d", numbers) == 4 ||
            ScanText(text, "FFmpeg v%d.%d.%d / libavcodec build: %d", numbers) == 4)
            ctx->sourceEncoderKind = kSourceFFmpeg;
    } else if (text[0] == 'X') {
        if (ScanText(text, "XviD%d", numbers) == 1) {
            ctx->sourceEncoderKind = kSourceXviD;
            ctx->divxVersion = ctx->divxBuild = 0;
            ctx->sourceEncoderFlags &= ~(kSourceDivXUpTo502 | kSourceDivXAfter502);
            ctx->sourceEncoderFlags |= kSourceIntraWithoutMismatch | kSourceGmcStopsAtPicture;
            // Xvid pads its references from the macroblock-aligned size from
            // build 18 on; older builds pad from the picture size.
            if (numbers[0] <= 17)
                ctx->padToVolSize = 1;
        }
    } else if (text[0] == 'L') {
        if (ScanText(text, "Lavc%d.%d.%d", numbers) == 3) {
            ctx->sourceEncoderKind = kSourceFFmpeg;
            ctx->sourceEncoderFlags |= kSourceBlocksStopAtPicture | kSourceFieldQpelHalves | kSourceLavcPackets;
        }
    } else if (strncmp(text, "ffmpeg", 6) == 0) {
        ctx->sourceEncoderKind = kSourceFFmpeg;
    }

    switch (ctx->sourceEncoderKind) {
    case kSourceDivX:
        ctx->sourceEncoderFlags |= uint32_t(ctx->divxVersion) > 502 ? kSourceDivXAfter502 : kSourceDivXUpTo502;
        break;
    case kSourceFFmpeg:
        // FFmpeg's libavcodec pads from the macroblock-aligned size; the
        // older builds that signed otherwise padded from the picture size.
        if (!(ctx->sourceEncoderFlags & kSourceBlocksStopAtPicture))
            ctx->padToVolSize = 1;
        break;
    default:
        break;
    }
}

}  // namespace

// ---- writers ------------------------------------------------------------------

// load_*_quant_mat and, for a matrix other than the default, its 64 weights
// in zigzag order.
static void PutQuantMatrix(BitStream* bs, const int32_t* matrix, const int32_t* defaults)
{
    if (!matrix || std::memcmp(matrix, defaults, 64 * sizeof(int32_t)) == 0) {
        BitStream_PutBits(bs, 0, 1);
        return;
    }
    BitStream_PutBits(bs, 1, 1);
    for (int i = 0; i < 64; i++)
        BitStream_PutBits(bs, uint32_t(matrix[zigzag_scan[i]]) & 0xFF, 8);
}

int32_t G2_PutStreamHeaders(BitStream* bs, VantoParams* ctx)
{
    const uint32_t start = bs->offset;
    const uint32_t options = ctx->encoder.options;
    ctx->quarterSample = (options & 0x4) ? 1 : 0;
    G2_PutVOLHeader(bs, uint32_t(ctx->codedWidth), uint32_t(ctx->codedHeight), (options & 0x80) ? 1 : 0,
                    &ctx->timeIncrementBits, (options & 0x4) ? 1 : 0, (options & 0x10) ? 1 : 0,
                    ctx->prefs.aspectRatio, ctx->prefs.parWidth, ctx->prefs.parHeight, ctx->intraMatrix,
                    ctx->interMatrix, uint32_t(ctx->vop->timeResolution), uint32_t(ctx->fixedTimeIncrement));
    BitStream_PutStuffingForStartCode(bs);
    BitStream_PutBits(bs, kUserDataCode, 32);
    BitStream_PutSignature(bs);
    BitStream_PutStuffingForStartCode(bs);
    return int32_t(bs->offset - start);
}

void G2_PutVOLHeader(BitStream* bs, uint32_t width, uint32_t height, uint8_t mpegQuant,
                     uint8_t* timeIncrementBits, uint8_t quarterPel, uint8_t bVops, int32_t aspectRatio,
                     int32_t parWidth, int32_t parHeight, const int32_t* intraMatrix, const int32_t* interMatrix,
                     uint32_t resolution, uint32_t increment)
{
    const bool advanced = quarterPel || mpegQuant == 1 || bVops;
    const uint32_t objectType = advanced ? 17 : 1;
    const uint32_t verid = advanced ? 2 : 1;
    resolution &= 0xFFFF;
    const bool fixedRate = increment < resolution;

    BitStream_PutStuffing(bs);
    G2_PutVOSHeader(bs, advanced ? 0xF1 : 0x01, 1, int32_t(verid), 1, 1, 0);

    BitStream_PutBits(bs, kVideoObjectLayerCode, 32);
    BitStream_PutBits(bs, 0, 1);  // random_accessible_vol
    BitStream_PutBits(bs, objectType, 8);
    BitStream_PutBits(bs, 1, 1);  // is_object_layer_identifier
    BitStream_PutBits(bs, verid, 4);
    BitStream_PutBits(bs, 1, 3);  // video_object_layer_priority
    G2_PutAspectRatio(bs, aspectRatio, parWidth, parHeight);
    BitStream_PutBits(bs, bVops ? 1 : 0, 1);  // vol_control_parameters
    if (bVops) {
        BitStream_PutBits(bs, 1, 2);  // chroma_format 4:2:0
        BitStream_PutBits(bs, 0, 1);  // low_delay
        BitStream_PutBits(bs, 0, 1);  // vbv_parameters
    }
    BitStream_PutBits(bs, 0, 2);  // rectangular
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, resolution, 16);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, fixedRate ? 1 : 0, 1);  // fixed_vop_rate
    *timeIncrementBits = uint8_t(Log2(resolution > 1 ? resolution - 1 : 1) + 1);
    if (fixedRate)
        BitStream_PutBits(bs, increment, *timeIncrementBits);  // fixed_vop_time_increment
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, width & 0xFFFF, 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, height & 0xFFFF, 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 0, 1);                // interlaced
    BitStream_PutBits(bs, 1, 1);                // obmc_disable
    BitStream_PutBits(bs, 0, verid == 1 ? 1 : 2);  // sprite_enable
    BitStream_PutBits(bs, 0, 1);                // not_8_bit
    BitStream_PutBits(bs, mpegQuant, 1);        // quant_type
    if (mpegQuant == 1) {
        // The matrices the encoder quantises with: a decoder that assumed the
        // defaults would reconstruct every picture wrongly.
        PutQuantMatrix(bs, intraMatrix, gDefaultIntraMatrix);
        PutQuantMatrix(bs, interMatrix, gDefaultInterMatrix);
    }
    if (verid != 1)
        BitStream_PutBits(bs, quarterPel ? 1 : 0, 1);
    BitStream_PutBits(bs, 1, 1);  // complexity_estimation_disable
    BitStream_PutBits(bs, 1, 1);  // resync_marker_disable
    BitStream_PutBits(bs, 0, 1);  // data_partitioned
    if (verid != 1)
        BitStream_PutBits(bs, 0, 2);  // newpred_enable, reduced_resolution_vop_enable
    BitStream_PutBits(bs, 0, 1);      // scalability
}

void G2_PutVOSHeader(BitStream* bs, int32_t profileLevel, int32_t identifierFlag, int32_t verid,
                     int32_t priority, int32_t objectType, int32_t videoSignal)
{
    BitStream_PutBits(bs, kVisualObjectSequenceCode, 32);
    BitStream_PutBits(bs, uint32_t(profileLevel), 8);
    BitStream_PutBits(bs, kVisualObjectCode, 32);
    const bool identified = identifierFlag || verid != 1;
    BitStream_PutBits(bs, identified ? 1 : 0, 1);
    if (identified) {
        BitStream_PutBits(bs, uint32_t(verid), 4);
        BitStream_PutBits(bs, uint32_t(priority == 0 ? 1 : priority > 7 ? 7 : priority), 3);
    }
    BitStream_PutBits(bs, uint32_t(objectType), 4);
    if (objectType == 1 || objectType == 2)
        BitStream_PutBits(bs, uint32_t(videoSignal), 1);
    BitStream_PutStuffingForStartCode(bs);
    if (objectType == 1)
        BitStream_PutBits(bs, kVideoObjectCode, 32);
}

int32_t G2_VOSHeaderBits(int32_t, int32_t identifierFlag, int32_t verid, int32_t, int32_t objectType, int32_t)
{
    int32_t b = (identifierFlag || verid != 1) ? 80 : 73;
    b += 4;
    if (objectType == 1 || objectType == 2)
        b += 1;
    b = b + 8 - b % 8;
    if (objectType == 1)
        b += 32;
    return b;
}

void G2_PutAspectRatio(BitStream* bs, int32_t aspectRatio, int32_t parWidth, int32_t parHeight)
{
    const AspectChoice a = ChooseAspect(aspectRatio, parWidth, parHeight);
    BitStream_PutBits(bs, uint32_t(a.code), 4);
    if (a.code == 15) {
        BitStream_PutBits(bs, uint32_t(a.width), 8);
        BitStream_PutBits(bs, uint32_t(a.height), 8);
    }
}

int32_t G2_AspectRatioBits(int32_t aspectRatio, int32_t parWidth, int32_t parHeight)
{
    return ChooseAspect(aspectRatio, parWidth, parHeight).code == 15 ? 20 : 4;
}

void G2_PutESDescriptor(BitStream* bs, const uint8_t* bytes, int32_t count, uint8_t version, uint32_t flags,
                        uint16_t esId, uint8_t objectTypeIndication, uint8_t streamType, uint32_t bufferSizeDB,
                        uint32_t maxBitrate, uint32_t avgBitrate)
{
    BitStream_PutBits(bs, version, 8);
    BitStream_PutBits(bs, flags, 24);
    BitStream_PutBits(bs, 0x03, 8);  // ES_DescrTag
    BitStream_PutLength(bs, count + 29, 0);
    BitStream_PutBits(bs, esId, 16);
    BitStream_PutBits(bs, 0x10, 8);  // no dependence, URL or OCR stream; priority 16
    BitStream_PutBits(bs, 0x04, 8);  // DecoderConfigDescrTag
    BitStream_PutLength(bs, count + 18, 0);
    BitStream_PutBits(bs, objectTypeIndication, 8);
    BitStream_PutBits(bs, (uint32_t(streamType) << 2) | 1, 8);  // upStream 0, reserved 1
    BitStream_PutBits(bs, bufferSizeDB, 24);
    BitStream_PutBits(bs, maxBitrate, 32);
    BitStream_PutBits(bs, avgBitrate, 32);
    BitStream_PutBits(bs, 0x05, 8);  // DecSpecificInfoTag
    BitStream_PutLength(bs, count, 0);
    BitStream_PutBytes(bs, bytes, count);
    BitStream_PutBits(bs, 0x06, 8);  // SLConfigDescrTag
    BitStream_PutBits(bs, 0x01, 8);
    BitStream_PutBits(bs, 0x02, 8);  // predefined: MP4 file
}

// ---- parser -------------------------------------------------------------------

bool G2_ReadGroupOfVop(BitStream* bs, int32_t* seconds)
{
    // A header whose bits are all zero (or missing) says no time; the
    // marker bit is not checked, as FFmpeg's decoder does not.
    if (BitStream_BitsLeft(bs) < 18 || BitStream_ShowBits(bs, 23) == 0)
        return false;
    // The header ends where the next start code begins: one cut short
    // before its time code is whole says no time either, and is left
    // unread so that the start code after it (the VOP's) is found.
    // (In a whole header the marker bit and the stuffing bits keep a start
    // code from beginning in its first three bytes.)
    const uint8_t* bytes = bs->data;
    const uint32_t at = bs->offset / 8;
    for (uint32_t k = 0; k < 3 && at + k + 2 < bs->len / 8; k++) {
        if (bytes[at + k] == 0 && bytes[at + k + 1] == 0 && bytes[at + k + 2] == 1)
            return false;
    }
    const int32_t hours = int32_t(BitStream_GetBits(bs, 5));
    const int32_t minutes = int32_t(BitStream_GetBits(bs, 6));
    BitStream_SkipBits(bs, 1);  // marker
    const int32_t secs = int32_t(BitStream_GetBits(bs, 6));
    BitStream_SkipBits(bs, 2);  // closed_gov, broken_link
    *seconds = secs + 60 * (minutes + 60 * hours);
    return true;
}

CodecStatus G2_ParseStreamHeaders(VantoParams* ctx, BitStream* bs)
{
    for (int32_t& offset : ctx->headerOffsets)
        offset = 0;
    ScanState scan{};
    for (;;) {
        // next start code: the byte after 00 00 01
        BitStream_ByteAlign(bs);
        uint32_t window = 0xFFFFFF;
        int32_t code = -1;
        while (bs->offset + 8 <= bs->len) {
            const uint32_t byte = BitStream_GetBits(bs, 8);
            if (window == 0x000001) {
                code = int32_t(byte);
                break;
            }
            window = ((window << 8) | byte) & 0xFFFFFF;
        }
        if (code < 0)
            break;
        const int32_t codePos = BytePos(bs) - 4;

        if (code >= 0x20 && code <= 0x2F) {
            bool aspectZero = false;
            if (ParseVOL(ctx, bs, scan, &aspectZero)) {
                ctx->headerOffsets[2] = codePos;
                scan.tookLayer = true;
                ctx->layerTaken = 1;
            } else {
                scan.refusedLayer = true;
                ctx->layerRefused = 1;
            }
            if (aspectZero)
                ctx->padToVolSize = 1;
        } else if (code == 0xB2) {
            ReadSignature(ctx, bs, scan);
        } else if (code == 0xB6) {
            bs->offset = uint32_t(codePos) * 8;
            ctx->headerOffsets[4] = codePos;
            break;
        } else if (code == 0xB0) {
            const int32_t profileLevel = int32_t(BitStream_GetBits(bs, 8));
            if (BitStream_Overrun(bs))
                continue;
            ctx->headerOffsets[0] = codePos;
            ctx->profileLevel = profileLevel;
            ctx->headerOffsets[1] = codePos + 5;
            scan.sawSequence = true;
        } else if (code == 0xB5) {
            ParseVisualObject(ctx, bs, &scan);
        } else if (code <= 0x1F) {
            ctx->headerOffsets[1] = BytePos(bs);
            scan.sawVideoObject = true;
        } else if (code == 0xB3) {
            // The VOPs after a group_of_vop header count their seconds from
            // its time code.
            int32_t seconds = 0;
            if (G2_ReadGroupOfVop(bs, &seconds))
                ctx->vop->currentSeconds = seconds;
        }
        // everything else: skipped
    }
    if (!(scan.sawSequence && scan.sawObject && scan.sawVideoObject)) {
        ctx->headerOffsets[0] = 0;
        ctx->headerOffsets[1] = 0;
    }
    return kStatusOK;
}
