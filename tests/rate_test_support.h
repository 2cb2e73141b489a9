// An encoder context with rate-control preferences applied, and one step of
// the frame road's rate-control calls for a picture of a given size.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/VantoParams.h"
#include "core/VantoPrefs.h"
#include "core/Vop.h"
#include "encoder/RateControl.h"

class RateContext : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Codec_Startup(), kStatusOK); }
    void TearDown() override
    {
        if (ctx)
            Params_Destroy(ctx);
        Codec_Shutdown();
    }

    void Make(int32_t width, int32_t height, int32_t mode, int32_t options = 0)
    {
        ctx = Params_Create(2, 0, width, height, width, height);
        ASSERT_NE(ctx, nullptr);
        Prefs_SetDefaults(&prefs);
        prefs.encoderMode = mode;
        prefs.options = options;
        prefs.speedVsQuality = -1;  // keep the option word as given
        Apply();
    }

    // A CIF context in a bit-rate mode with a budget of frameBytes a
    // picture; returns the budget in bits.
    int64_t MakeWithBudget(int32_t mode, int32_t frameBytes)
    {
        Make(352, 288, mode);
        prefs.frameBytes = frameBytes;
        Apply();
        return int64_t(frameBytes) * 8;
    }

    void Apply()
    {
        ASSERT_EQ(Prefs_ApplyToParams(&prefs, ctx), 0);
        ctx->encoder.options = uint32_t(prefs.options);
    }

    // What the frame road does around one coded picture: returns the
    // BeginFrame result; on success the picture "codes" to bytes.
    int Code(int32_t type, int64_t bytes, int64_t complexity = 0, int64_t headerBits = 0)
    {
        return Code(type, [bytes](int32_t) { return bytes; }, complexity, headerBits);
    }

    // The same for a picture whose size follows the QP it is given.
    int Code(int32_t type, const std::function<int64_t(int32_t)>& bytesAtQuant, int64_t complexity = 0,
             int64_t headerBits = 0)
    {
        Vop* vop = ctx->vop;
        vop->vopMode = type;
        // A second pass's trial I-VOPs come out at the picture's own sizes.
        ctx->encoder.seams.intraBytes = [](void* user, const VantoParams*, int32_t quant) {
            return (*static_cast<const std::function<int64_t(int32_t)>*>(user))(quant);
        };
        ctx->encoder.seams.intraUser = const_cast<std::function<int64_t(int32_t)>*>(&bytesAtQuant);
        const int begin = RateControl_BeginFrame(ctx);
        if (begin != 0)
            return begin;
        SRC& src = ctx->encoder.src;
        src.complexity = type == VOP_I ? src.initialComplexity : complexity;
        RateControl_SetFrameQuant(ctx);
        lastQuant = vop->qp;
        ctx->lastVopMode = type;
        int64_t bytes = bytesAtQuant(vop->qp);
        const int32_t split = int32_t(ctx->encoder.dualPass.splitQuant);
        if (split != 0) {
            // A key frame at two QPs, its first macroblocks at the finer
            // (the VOP's) and the rest at the coarser: its size lies between
            // the two in proportion, and the coarser is the QP of its still.
            const int64_t coarser = bytesAtQuant(split);
            bytes = coarser + int64_t(double(bytes - coarser) * (double(split) - ctx->encoder.meanMbQuant));
            lastQuant = split;
        }
        src.frameBits = bytes * 8;
        src.headerBits = headerBits;
        src.textureBits = bytes * 8 - headerBits;
        ctx->bytesUsed = int32_t(bytes);
        // A picture in which nothing needed coding leaves the VOP coder so.
        if (skipNext)
            vop->vopMode = VOP_NOT_CODED;
        skipNext = false;
        const int end = RateControl_EndFrame(ctx);
        ctx->encoder.seams.intraBytes = nullptr;
        ctx->encoder.seams.intraUser = nullptr;
        ctx->frameNumber++;
        return end;
    }

    VantoParams* ctx = nullptr;
    VantoPrefs prefs;
    int32_t lastQuant = 0;
    bool skipNext = false;  // the next picture codes to a VOP with nothing coded
};
