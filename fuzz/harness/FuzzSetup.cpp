// Track set-up path: configuration bytes into a fresh context of each
// decoder codec kind, as a decoder add-on does when it accepts a track.
#include "FuzzInput.h"
#include "FuzzTargets.h"

#include <cstdlib>

#include "core/VantoParams.h"
#include "decoder/Decompress.h"

namespace {

const CodecKind kDecoderKinds[] = {kKindOlder, kKindMPEG4, kKindDIV3};

}  // namespace

void Fuzz_Startup()
{
    static bool started = false;
    if (!started) {
        if (Codec_Startup() != kStatusOK)
            std::abort();
        started = true;
    }
}

int FuzzSetup_OneInput(const uint8_t* data, size_t size)
{
    Fuzz_Startup();
    FuzzInput in;
    FuzzInput_Init(&in, data, size);
    const CodecKind kind = kDecoderKinds[in.trailer[0] % 3];
    const int32_t width = FuzzInput_Dimension(in.trailer[1], kFuzzMaxWidth);
    const int32_t height = FuzzInput_Dimension(in.trailer[2], kFuzzMaxHeight);

    // The add-ons' ring of 16 elements; the picture size given twice.
    VantoParams* ctx = Params_Create(kind, 16, width, height, width, height);
    if (!ctx)
        std::abort();
    uint8_t* config = FuzzInput_Copy(in.body, in.bodySize);
    const CodecStatus status = Decompress_ParseHeader(ctx, config, int32_t(in.bodySize));
    FuzzInput_FreeCopy(config);
    // The refusal is the data-partitioning check, asked again as the
    // add-ons may.
    if ((status == kStatusUnsupported) != (Decompress_CheckHeader(ctx) == kStatusUnsupported))
        std::abort();
    Params_Destroy(ctx);
    return 0;
}
