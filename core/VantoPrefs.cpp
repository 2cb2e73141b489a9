/*
 * Keeps the encoder's settings record: it builds the defaults, checks every field rule, copies or
 * upgrades a record with a fallback to the defaults, moves the custom quantiser matrices to and
 * from a 128-byte buffer or file, and puts a record into a codec context. Prefs_ValidateCopy is
 * the common gate that applying, reading back and repairing all pass through, so a context holds
 * either a record that passed Prefs_Validate or the defaults. Applying then derives the context's
 * option bits, matrices and quant tables from the record's speed preset and quantiser type.
 */
#include "VantoPrefs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Memory.h"
#include "QuantTables.h"
#include "VantoParams.h"

// The upgrade path copies an older record byte for byte onto this layout, so the stored record's
// byte order must match the machine's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is stored little-endian");

void Prefs_DefaultCustomMatrices(VantoPrefs* prefs)
{
    memcpy(prefs->customIntraMatrix, gDefaultIntraMatrix, sizeof prefs->customIntraMatrix);
    memcpy(prefs->customInterMatrix, gDefaultInterMatrix, sizeof prefs->customInterMatrix);
}

void Prefs_SetDefaults(VantoPrefs* prefs)
{
    // Zeroing first leaves the reserved fields and the rest of both name buffers at 0.
    memset(prefs, 0, sizeof *prefs);
    prefs->magic = kPrefsMagic;
    prefs->version = kPrefsVersion;
    prefs->size = kPrefsSize;
    prefs->encoderMode = ONEPASS_BITRATE_ABR;
    prefs->constantQuality = 3;
    prefs->reserved20 = 4;
    prefs->frameBytes = 6144;
    prefs->maxKeyFrameSpan = 300;
    prefs->dualPassQualityGoal = 0;
    // This default already matches speed preset 3: (0x6403 & ~0x1800) | 0x4003 is 0x6403, so
    // applying the defaults leaves these bits unchanged.
    prefs->options = 0x6403;
    strcpy(prefs->dualPassFileName, "kelo2pass.log");
    strcpy(prefs->mvFileName, "kelo2pass.mv");
    prefs->dataRate = 150;
    prefs->minQuality = 2;
    prefs->maxQuality = 22;
    prefs->dualPassSuppressLastFrames = 0;
    prefs->dualPassSuppressFraction = 0.2f;
    prefs->aspectRatio = 1;
    prefs->parWidth = 1;
    prefs->parHeight = 1;
    prefs->speedVsQuality = 3;
    prefs->quantizerType = kQuantH263;
    Prefs_DefaultCustomMatrices(prefs);
}

VantoPrefs* Prefs_New()
{
    // Null when the allocation fails; the defaults are written only into a record that exists.
    auto* prefs = static_cast<VantoPrefs*>(Mem_Calloc(1, sizeof(VantoPrefs)));
    if (prefs)
        Prefs_SetDefaults(prefs);
    return prefs;
}

void Prefs_Delete(VantoPrefs* prefs)
{
    Mem_Free(prefs);
}

int32_t Prefs_Size()
{
    return kPrefsSize;
}

static bool InRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

int32_t Prefs_Validate(const VantoPrefs* p)
{
    bool ok = p->magic == kPrefsMagic && p->version == kPrefsVersion && p->size == kPrefsSize;
    ok = ok && InRange(p->minQuality, 1, 31) && InRange(p->maxQuality, 1, 31) && p->minQuality <= p->maxQuality;
    // The unsigned cast makes a negative mode fail the same test as one above 4.
    ok = ok && uint32_t(p->encoderMode) <= 4 && InRange(p->constantQuality, 1, 31);
    ok = ok && p->maxKeyFrameSpan >= 0 && InRange(p->dualPassQualityGoal, 0, 1);
    size_t nameLength = strnlen(p->dualPassFileName, sizeof p->dualPassFileName);
    // The file name must be non-empty and must end with a NUL inside its 1024 bytes.
    ok = ok && nameLength >= 1 && nameLength < sizeof p->dualPassFileName;
    ok = ok && p->dualPassSuppressLastFrames >= 0;
    // Written so that a NaN fails too: it would reach the second pass's
    // float-to-integer conversions.
    ok = ok && p->dualPassSuppressFraction >= 0.0f && p->dualPassSuppressFraction <= 1.0f;
    ok = ok && InRange(p->aspectRatio, 1, 15) && InRange(p->parWidth, 1, 256) && InRange(p->parHeight, 1, 256);
    ok = ok && InRange(p->speedVsQuality, -1, 4) && InRange(p->quantizerType, 0, 2);
    // The first intra weight must be exactly 8; the export and import keep this rule.
    ok = ok && p->customIntraMatrix[0] == 8;
    for (int k = 1; ok && k < 64; k++)
        ok = InRange(p->customIntraMatrix[k], 1, 255);
    for (int k = 0; ok && k < 64; k++)
        ok = InRange(p->customInterMatrix[k], 1, 255);
    return ok ? 0 : -1;
}

int32_t Prefs_ValidateCopy(const VantoPrefs* src, VantoPrefs* dst)
{
    if (Prefs_Validate(src) == 0) {
        // memmove because dst may be the same record as src.
        memmove(dst, src, sizeof *dst);
        return 0;
    }
    const VantoPrefs source = *src;  // dst may be src
    Prefs_SetDefaults(dst);
    // The version is read as signed, so only versions from 0x04000000 up to 0x7FFFFFFF take this
    // path; any other record gets the defaults.
    if (source.magic == kPrefsMagic && int32_t(source.version) >= 0x04000000) {
        // A record of an older build: its leading fields carry over onto the
        // defaults of the fields it did not have.
        int32_t n = source.size < 0 ? 0 : source.size > kPrefsSize ? kPrefsSize : source.size;
        memcpy(dst, &source, size_t(n));
        dst->version = kPrefsVersion;
        dst->size = kPrefsSize;
        if (Prefs_Validate(dst) == 0)
            return 0;
        // An upgraded record that still fails is replaced by the defaults.
        Prefs_SetDefaults(dst);
    }
    return -1;
}

int32_t Prefs_Repair(VantoPrefs* prefs)
{
    VantoPrefs repaired;
    int32_t result = Prefs_ValidateCopy(prefs, &repaired);
    // The first call leaves the local copy either valid or at the defaults; the second puts that
    // copy back. The result reports whether the caller's own settings survived.
    Prefs_ValidateCopy(&repaired, prefs);
    return result;
}

int32_t Prefs_Export_MatrixBuffer(const VantoPrefs* prefs, int format, uint8_t* buffer)
{
    if (format != 0 || Prefs_Validate(prefs) != 0)
        return -1;
    // A null buffer is a size query that returns 128 without writing anything.
    if (!buffer)
        return kPrefsMatrixBufferSize;
    for (int k = 0; k < 64; k++) {
        // Validation has already limited each weight to 1..255, so the narrowing to a byte loses
        // nothing.
        buffer[k] = uint8_t(prefs->customIntraMatrix[k]);
        buffer[64 + k] = uint8_t(prefs->customInterMatrix[k]);
    }
    return kPrefsMatrixBufferSize;
}

int32_t Prefs_Import_MatrixBuffer(VantoPrefs* prefs, const uint8_t* buffer, int length)
{
    if (!buffer || length < kPrefsMatrixBufferSize || buffer[0] != 8)
        return -1;
    VantoPrefs check;
    // The matrices are checked inside a default record so that only the matrix rules can fail,
    // whatever else the target holds.
    Prefs_SetDefaults(&check);
    for (int k = 1; k < 64; k++)
        check.customIntraMatrix[k] = buffer[k];
    for (int k = 0; k < 64; k++)
        check.customInterMatrix[k] = buffer[64 + k];
    if (Prefs_Validate(&check) != 0)
        return -1;
    // The target's first intra weight and all of its other fields stay unchanged.
    memcpy(prefs->customIntraMatrix + 1, check.customIntraMatrix + 1, 63 * sizeof(int32_t));
    memcpy(prefs->customInterMatrix, check.customInterMatrix, sizeof check.customInterMatrix);
    return 0;
}

int32_t Prefs_Import_MatrixFile(VantoPrefs* prefs, const char* path)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return -1;
    // Only the first 128 bytes matter; a shorter file is refused by the import.
    uint8_t buffer[kPrefsMatrixBufferSize];
    size_t got = fread(buffer, 1, sizeof buffer, file);
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
        return -1;
    // A read shorter than 128 bytes passes its length on, and the import refuses it.
    return Prefs_Import_MatrixBuffer(prefs, buffer, int(got));
}

int32_t Prefs_Export_MatrixFile(const VantoPrefs* prefs, int format, const char* path)
{
    uint8_t buffer[kPrefsMatrixBufferSize];
    // The size query validates the record before any file is opened, so an invalid record leaves
    // no file behind.
    if (Prefs_Export_MatrixBuffer(prefs, format, nullptr) != kPrefsMatrixBufferSize ||
        Prefs_Export_MatrixBuffer(prefs, format, buffer) != kPrefsMatrixBufferSize)
        return -1;
    FILE* file = fopen(path, "wb");
    if (!file)
        return -1;
    bool ok = fwrite(buffer, 1, sizeof buffer, file) == sizeof buffer;
    // A failed fclose counts as a failure, because buffered data may be lost at close.
    ok = fclose(file) == 0 && ok;
    return ok ? 0 : -1;
}

// The option bits a speed preset sets and clears; the other bits stay.
static int32_t Prefs_OptionsForSpeed(int32_t options, int32_t speed)
{
    struct Preset {
        int32_t set, clear;
    };
    static const Preset kPresets[6] = {
        {0, 0},            // -1
        {0x1000, 0x4803},  // 0
        {0x4000, 0x1803},  // 1
        {0x4002, 0x1801},  // 2
        {0x4003, 0x1800},  // 3
        {0x4803, 0x1000},  // 4
    };
    // A speed outside -1..4 falls back to the entry for speed 3. For example, speed 7 selects
    // index 4, which sets 0x4003 and clears 0x1800.
    const Preset& p = kPresets[InRange(speed, -1, 4) ? speed + 1 : 4];
    return (options & ~p.clear) | p.set;
}

int32_t Prefs_ApplyToParams(const VantoPrefs* prefs, VantoParams* ctx)
{
    // The context's own record is valid or the defaults whatever the input was; a result of -1
    // means the defaults replaced the input.
    int32_t result = Prefs_ValidateCopy(prefs, &ctx->prefs);
    VantoPrefs& p = ctx->prefs;
    // The preset overrides the option bits it names; quantizerType then decides the MPEG quantiser
    // bit.
    p.options = Prefs_OptionsForSpeed(p.options, p.speedVsQuality);
    switch (p.quantizerType) {
    case kQuantH263:
        // For H.263 the context's matrices and tables are left as they were.
        p.options &= ~kOptMPEGQuant;
        break;
    case kQuantMPEGDefault:
        p.options |= kOptMPEGQuant;
        memcpy(ctx->intraMatrix, gDefaultIntraMatrix, sizeof ctx->intraMatrix);
        memcpy(ctx->interMatrix, gDefaultInterMatrix, sizeof ctx->interMatrix);
        break;
    case kQuantMPEGCustom:
        p.options |= kOptMPEGQuant;
        memcpy(ctx->intraMatrix, p.customIntraMatrix, sizeof ctx->intraMatrix);
        memcpy(ctx->interMatrix, p.customInterMatrix, sizeof ctx->interMatrix);
        break;
    }
    if (p.options & kOptMPEGQuant) {
        // The quant tables are rebuilt only when MPEG quantisation is in use.
        gHooks.QuantTableIntra_Fill(ctx->intraMatrix, ctx->intraQuantTable);
        gHooks.QuantTableInter_Fill(ctx->interMatrix, ctx->interQuantTable);
    }
    // The B-VOP option allows runs of up to 2 B-VOPs; without it the run is 0.
    ctx->bRunMax = (p.options & kOptBVops) ? 2 : 0;
    ctx->encoder.mode = p.encoderMode;
    ctx->encoder.options = uint32_t(p.options);
    ctx->encoder.dualPassGoal = p.dualPassQualityGoal;
    return result;
}

void Prefs_AfterApply() {}

int32_t Prefs_ApplyDefaultsToParams(VantoParams* ctx)
{
    VantoPrefs defaults;
    Prefs_SetDefaults(&defaults);
    return Prefs_ApplyToParams(&defaults, ctx);
}

int32_t Prefs_GetFromParams(VantoPrefs* dst, const VantoParams* ctx)
{
    return Prefs_ValidateCopy(&ctx->prefs, dst);
}

int32_t Prefs_Params_Safe_Set(VantoPrefs* prefs, VantoParams* ctx)
{
    // The bits a running encoder may change; the others keep the context's
    // current values.
    const int32_t kRunTimeOptions = 0x7E43;
    VantoPrefs merged;
    // The context's current record is the base, so fields not copied below keep their running
    // values.
    Prefs_GetFromParams(&merged, ctx);
    merged.constantQuality = prefs->constantQuality;
    merged.reserved20 = prefs->reserved20;
    merged.frameBytes = prefs->frameBytes;
    merged.maxKeyFrameSpan = prefs->maxKeyFrameSpan;
    merged.dataRate = prefs->dataRate;
    merged.minQuality = prefs->minQuality;
    merged.maxQuality = prefs->maxQuality;
    merged.speedVsQuality = prefs->speedVsQuality;
    // Bits inside the mask come from the caller and the rest from the context. The speed preset is
    // then applied again, so it can override bits that came from either side.
    merged.options = (prefs->options & kRunTimeOptions) | (merged.options & ~kRunTimeOptions);
    merged.options = Prefs_OptionsForSpeed(merged.options, merged.speedVsQuality);
    // Writes the merged and validated record back, so the caller sees the settings that will
    // actually take effect.
    Prefs_ValidateCopy(&merged, prefs);
    return Prefs_ApplyToParams(&merged, ctx);
}
