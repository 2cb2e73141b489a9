// A codec context for the header tests, made field by field: the readers and
// writers touch only the stream-header values, the Vop's time and header
// fields and the two quantiser tables.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "core/BitStream.h"
#include "core/VLC.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "core/Vop.h"

struct HeaderContext {
    VantoParams ctx;
    Vop vop;

    HeaderContext()
    {
        std::memset(&ctx, 0, sizeof ctx);
        std::memset(&vop, 0, sizeof vop);
        ctx.vop = &vop;
        vop.owner = &ctx;
        ctx.codedWidth = 176;
        ctx.codedHeight = 144;
        vop.paddedWidth = 176;
        vop.paddedHeight = 144;
        vop.vopMode = VOP_I;
        ctx.intraQuantTable = gHooks.QuantTableIntra_Create();
        ctx.interQuantTable = gHooks.QuantTableInter_Create();
    }
    ~HeaderContext()
    {
        gHooks.QuantTableIntra_Free(ctx.intraQuantTable);
        gHooks.QuantTableInter_Free(ctx.interQuantTable);
    }
    HeaderContext(const HeaderContext&) = delete;
    HeaderContext& operator=(const HeaderContext&) = delete;
};

// A reader over an exact-size heap copy of the bytes, so that the sanitizer
// build catches any read past them.
struct ExactReader {
    std::unique_ptr<uint8_t[]> bytes;
    BitStream bs;

    explicit ExactReader(const std::vector<uint8_t>& data) : bytes(new uint8_t[data.size() ? data.size() : 1])
    {
        if (!data.empty())
            std::memcpy(bytes.get(), data.data(), data.size());
        std::memset(&bs, 0, sizeof bs);
        bs.data = bytes.get();
        bs.len = uint32_t(data.size() * 8);
    }
};

// A writer into a zeroed buffer; Bytes() flushes and returns what was written.
struct TestWriter {
    std::vector<uint8_t> buffer;
    BitStream bs;

    explicit TestWriter(size_t capacity = 512) : buffer(capacity + 8, 0)
    {
        BitStream_OpenWriter(&bs, buffer.data(), uint32_t(buffer.size()));
    }
    std::vector<uint8_t> Bytes()
    {
        BitStream_Flush(&bs);
        return std::vector<uint8_t>(buffer.begin(), buffer.begin() + (bs.offset + 7) / 8);
    }
};

// Sets up the kernel table and the code tables the header readers use, once.
inline void HeaderTablesSetUp()
{
    Hooks_InitGeneric(&gHooks);
    G2_InitDecodingTables();
}
