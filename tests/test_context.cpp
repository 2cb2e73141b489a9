// Library start-up and shut-down, FourCC classification and codec contexts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "encoder/Compress.h"
#include "core/ClampTables.h"
#include "core/Memory.h"
#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/QuantTables.h"
#include "core/VLC.h"
#include "core/Div3Tables.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "core/Vop.h"
#include "core/VantoPrefs.h"
#include "decoder/Decompress.h"
#include "FailureInjection.h"
#include "mpeg4_decode_support.h"

namespace {

// Starts the library for each test and checks that the test left it stopped.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Codec_Startup(), kStatusOK); }
    void TearDown() override
    {
        Codec_Shutdown();
        EXPECT_EQ(Codec_StartupCount(), 0);
    }
};

uint32_t FCC(const char* s)
{
    return FourCC(s[0], s[1], s[2], s[3]);
}

TEST(FourCC, ClassifiesByTableAndEnableFlags)
{
    struct Case {
        uint32_t fourCC;
        uint32_t flags;
        CodecKind kind;  // 0 means status 4
    };
    const Case cases[] = {
        {FCC("KEL1"), 0, 5}, {FCC("kel1"), 15, 5},
        {FCC("KEL2"), 0, 6}, {FCC("MP4V"), 0, 6}, {FCC("mp4v"), 15, 6}, {FCC("XVIX"), 0, 6}, {FCC("sedg"), 0, 6},
        {FCC("FVFW"), 0, 6}, {4, 0, 6},
        {FCC("DIVX"), 15, 6}, {FCC("DIVX"), 0, 0}, {FCC("divx"), 0x2, 6}, {FCC("DIVX"), 0xD, 0},
        {FCC("DX50"), 0x4, 6}, {FCC("dx45"), 0x4, 6}, {FCC("DX50"), 0x1B, 0},
        {FCC("XVID"), 0x8, 6}, {FCC("XviD"), 15, 6}, {FCC("xvid"), 0x7, 0},
        {FCC("KELD"), 0, 7}, {FCC("MP43"), 0, 7}, {FCC("nAVI"), 0, 7}, {FCC("navi"), 0, 7}, {FCC("3vid"), 0, 7},
        {FCC("DIV3"), 0x1, 7}, {FCC("div6"), 15, 7}, {FCC("DIV4"), 0x1E, 0},
        {FCC("H264"), 15, 0}, {FCC("H264"), 0x10, 8}, {FCC("avc1"), 0x1F, 8}, {FCC("x264"), 0, 0},
        {FCC("MP42"), 0x10, 9}, {FCC("div2"), 0x10, 9}, {FCC("MP42"), 15, 0},
        {FCC("MP41"), 0x10, 10}, {FCC("mpg4"), 0x1F, 10}, {FCC("DIV1"), 15, 0},
        {FCC("DIV2"), 0x12, 9},  // DIVX's own flag does not stop the second table
        {FCC("DIV7"), 0x1F, 0}, {FCC("kel3"), 0x1F, 0}, {0, 0x1F, 0}, {5, 0x1F, 0},
    };
    for (const Case& c : cases) {
        CodecKind kind = 99;
        CodecStatus status = Codec_KindForFourCC(c.fourCC, &kind, c.flags);
        EXPECT_EQ(kind, c.kind) << std::hex << c.fourCC << " flags " << c.flags;
        EXPECT_EQ(status, c.kind ? kStatusOK : kStatusUnsupported) << std::hex << c.fourCC << " flags " << c.flags;
    }
}

TEST(FourCC, KindChoosesStateAndRole)
{
    const int32_t states[] = {2, 2, 2, 1, 2, 1, 2, 3, 4, 2, 2, 2, 2};
    for (CodecKind kind = 0; kind < 13; kind++) {
        EXPECT_EQ(Codec_StateForKind(kind), states[kind]) << int(kind);
        EXPECT_EQ(Codec_RoleForKind(kind), kind == 1 || kind == 2 ? kRoleEncoder : kRoleDecoder) << int(kind);
    }
    EXPECT_EQ(Codec_StateForKind(255), kCodecStateMPEG4);
}

TEST(Startup, CountsCallsAndRefillsTheTableAfterTheLastShutdown)
{
    ASSERT_EQ(Codec_StartupCount(), 0);
    EXPECT_EQ(Codec_Startup(), kStatusOK);
    EXPECT_EQ(Codec_Startup(), kStatusOK);
    EXPECT_EQ(Codec_StartupCount(), 2);
    Codec_Shutdown();
    EXPECT_EQ(Codec_StartupCount(), 1);
    const ExtendLeftRightFn filled = gHooks.ExtendLeftRightY;
    EXPECT_NE(filled, nullptr);
    EXPECT_NE(gPixelClamp, nullptr);
    const VoidFn emptyMmxState = gHooks.EmptyMmxState;

    // A start-up that only counts leaves the table alone.
    gHooks.ExtendLeftRightY = nullptr;
    EXPECT_EQ(Codec_Startup(), kStatusOK);
    EXPECT_EQ(gHooks.ExtendLeftRightY, nullptr);
    Codec_Shutdown();
    EXPECT_NE(gPixelClamp, nullptr);
    Codec_Shutdown();
    EXPECT_EQ(Codec_StartupCount(), 0);
    EXPECT_EQ(gPixelClamp, nullptr);
    // The kernel table survives the last shut-down.
    EXPECT_EQ(gHooks.EmptyMmxState, emptyMmxState);
    Codec_Shutdown();
    EXPECT_EQ(Codec_StartupCount(), 0);

    // The next first start-up fills it again.
    EXPECT_EQ(Codec_Startup(), kStatusOK);
    EXPECT_EQ(gHooks.ExtendLeftRightY, filled);
    Codec_Shutdown();
}

// Hosts read a track's headers before they make a decoder, and a context
// may be made before any start-up: each offered entry point runs as the very
// first call of a fresh process (one process per entry point), on a stream
// whose headers load both quantiser matrices.
TEST(Startup, EveryEntryPointWorksAsAProcesssFirstCall)
{
    const std::string stream = std::string(" ") + KELO_TEST_DATA + "/mpeg4/mpeg_quant.m4v 176 144";
    const struct {
        const char* entry;
        bool stream;
    } cases[] = {
        {"Codec_Startup", false},          {"Codec_Shutdown", false},
        {"Codec_KindForFourCC", false},    {"Params_Destroy", false},
        {"Prefs", false},                  {"Compress_Frame", false},
        {"Decompress_ReadStreamInfo", true}, {"Decompress_RewriteHeader", true},
        {"Decompress_FindCodedVop", true}, {"Decompress", true},
    };
    for (const auto& c : cases) {
        const std::string command =
            std::string(KELO_FIRST_CALL_COMMAND) + " " + c.entry + (c.stream ? stream : "") + " > /dev/null 2>&1";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
            << c.entry << (WIFSIGNALED(raw) ? ": killed by signal " + std::to_string(WTERMSIG(raw))
                                            : ": exit status " + std::to_string(WEXITSTATUS(raw)));
    }
}

TEST(Startup, AFailedTableBuildShutsTheLibraryDownAgain)
{
    ASSERT_EQ(Codec_StartupCount(), 0);
    // Each table allocation of the first start-up fails in turn; the library
    // then stays stopped, with nothing left allocated.
    EXPECT_GT(ExpectCleanFailures([] {
        CodecStatus status = Codec_Startup();
        if (status == kStatusOK) {
            EXPECT_NE(gPixelClamp, nullptr);
            Codec_Shutdown();
            EXPECT_EQ(gPixelClamp, nullptr);
            return true;
        }
        EXPECT_EQ(status, kStatusStartupFailed);
        EXPECT_EQ(Codec_StartupCount(), 0);
        EXPECT_EQ(gPixelClamp, nullptr);
        return false;
    }), 1);
}

TEST(Startup, ContextsBuildTheCodeTablesOfTheirStateUntilTheLastShutdown)
{
    struct Case {
        CodecKind kind;
        int32_t older, mpeg4, mpeg4Encoding, div3;
    };
    const Case cases[] = {
        {5, 1, 0, 0, 0}, {6, 0, 1, 0, 0}, {2, 0, 1, 1, 0}, {7, 0, 0, 0, 1}, {8, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        Params_Destroy(Params_Create(c.kind, 1, 32, 32, 32, 32));
        EXPECT_EQ(gG1DecodingTablesInited, c.older);
        EXPECT_EQ(gG2TablesInited, c.mpeg4);
        EXPECT_EQ(gG2EncTablesInited, c.mpeg4Encoding);
        EXPECT_EQ(gDIV3DecodingTablesInited, c.div3);
        Codec_Shutdown();
        EXPECT_EQ(gG2TablesInited, c.mpeg4);  // still started once
        EXPECT_EQ(gDIV3DecodingTablesInited, c.div3);
        Codec_Shutdown();
        EXPECT_EQ(gG1DecodingTablesInited + gG2TablesInited + gG2EncTablesInited + gDIV3DecodingTablesInited, 0);
    }
}

// One user of the library's tables: a decoder playing a fixture or an
// encoder coding a moving square, a picture at a time. Each picture it
// gives comes out as an MD5, so that users in any order can be compared
// with a run of the same user in a library started the usual way.
struct TableUser {
    VantoParams* ctx = nullptr;
    bool encoder = false;
    size_t next = 0;
    std::vector<uint8_t> out;

    static const SplitStream& Stream()
    {
        static const SplitStream split =
            SplitAtVops(ReadFileBytes(std::string(KELO_TEST_DATA) + "/mpeg4/mpeg_quant.m4v"));
        return split;
    }
    bool Open(bool isEncoder)
    {
        encoder = isEncoder;
        if (encoder) {
            ctx = Params_Create(kKindEncoder, 0, 48, 32, 48, 32);
            VantoPrefs* prefs = Prefs_New();
            const bool ok = ctx && prefs && Prefs_ApplyToParams(prefs, ctx) == 0;
            Prefs_Delete(prefs);
            return ok;
        }
        ctx = Params_Create(kKindMPEG4, 16, 176, 144, 176, 144);
        return ctx && Decompress_ParseHeader(ctx, Stream().config.data(), int32_t(Stream().config.size())) == 0;
    }
    void Close()
    {
        Params_Destroy(ctx);
        ctx = nullptr;
    }
    // The next picture's MD5 ("" when nothing came out).
    std::string Step()
    {
        const size_t k = next++;
        if (encoder) {
            std::vector<uint8_t> picture(48 * 32 * 3 / 2, 90);
            for (int y = 0; y < 8; y++)
                std::memset(&picture[size_t(y + 4 + int(k)) * 48 + 4 + 2 * k], 200, 8);
            ctx->pixelFormat = kPixI420;
            ctx->pixMap->base = picture.data();
            ctx->pixMap->rowBytes = 48;
            ctx->inputBytes = int64_t(picture.size());
            if (Compress_Frame(ctx) != kStatusOK)
                return "refused";
            return Md5Hex(ctx->data, size_t(ctx->bytesUsed));
        }
        std::vector<uint8_t> chunk = Stream().vops[k % Stream().vops.size()];
        ctx->data = chunk.data();
        ctx->length = int32_t(chunk.size());
        out.assign(176 * 144 * 3 / 2, 0);
        ctx->pixelFormat = kPixI420;
        ctx->pixMap->base = out.data();
        ctx->pixMap->rowBytes = 176;
        PlaneQElem* shown = nullptr;
        if (Decompress_Frame(ctx, &shown, 0) != kStatusOK || !shown)
            return "";
        Decompress_DeliverFrame(shown);
        Decompress_ReturnFrame(shown);
        return Md5Hex(out.data(), out.size());
    }
};

// The shared tables outlive every start-up and shut-down made while a
// context lives, whether the context came before any start-up (a host that
// made a decoder first, then loaded and unloaded an add-on) or not, and go
// with the last user. Each sequence starts with the library unused:
//   S start-up, X shut-down, D/E make a decoder/encoder context, K destroy
//   the oldest, U every live context codes a picture, R read a stream's
//   headers.
TEST(Startup, TablesLiveWhileAnyContextOrStartUpHoldsThem)
{
    // What each kind of user gives in a library started the usual way.
    std::vector<std::string> want[2];
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    for (bool encoder : {false, true}) {
        TableUser user;
        ASSERT_TRUE(user.Open(encoder));
        for (int k = 0; k < 4; k++)
            want[encoder].push_back(user.Step());
        user.Close();
    }
    Codec_Shutdown();

    const char* sequences[] = {
        "DSXUK",        // the first call makes a context
        "RDSXUK",       // the first call reads a track's headers
        "DESXUKUK",     // several contexts; the first one goes, the second goes on
        "DSXSXUSUXK",   // start-up and shut-down pairs under a live context
        "SDXUK",        // the shut-down comes while the context lives
        "DRUSKXEUK",    // a header read and a start-up with a context alive
    };
    for (const char* sequence : sequences) {
        SCOPED_TRACE(sequence);
        ASSERT_EQ(Codec_StartupCount(), 0);
        ASSERT_EQ(gPixelClamp, nullptr) << "the library is still in use";
        std::deque<TableUser> users;
        int32_t starts = 0;
        for (const char* op = sequence; *op; op++) {
            switch (*op) {
            case 'S':
                ASSERT_EQ(Codec_Startup(), kStatusOK);
                starts++;
                break;
            case 'X':
                Codec_Shutdown();
                starts--;
                break;
            case 'D':
            case 'E':
                users.emplace_back();
                ASSERT_TRUE(users.back().Open(*op == 'E'));
                break;
            case 'K':
                users.front().Close();
                users.pop_front();
                break;
            case 'U':
                for (TableUser& user : users) {
                    const size_t k = user.next;
                    EXPECT_EQ(user.Step(), want[user.encoder][k]) << (user.encoder ? "encoder" : "decoder")
                                                                   << " picture " << k << " at " << op - sequence;
                }
                break;
            case 'R': {
                StreamInfo info{};
                const SplitStream& split = TableUser::Stream();
                EXPECT_GT(Decompress_ReadStreamInfo(split.config.data(), int32_t(split.config.size()), &info, nullptr), 0);
                EXPECT_EQ(info.codedWidth, 176);
                break;
            }
            }
            if (starts > 0 || !users.empty()) {
                EXPECT_NE(gPixelClamp, nullptr) << "at " << op - sequence;
                EXPECT_NE(gIntraDequantTable, nullptr) << "at " << op - sequence;
            }
            if (!users.empty()) {
                EXPECT_EQ(gG2TablesInited, 1) << "at " << op - sequence;
            }
        }
        ASSERT_TRUE(users.empty());
        EXPECT_EQ(Codec_StartupCount(), 0);
        // The last user has let go of everything.
        EXPECT_EQ(gPixelClamp, nullptr);
        EXPECT_EQ(gIntraDequantTable, nullptr);
        EXPECT_EQ(gG2TablesInited, 0);
    }
}

TEST_F(ContextTest, DecoderContext)
{
    VantoParams* ctx = Params_Create(6, 16, 176, 144, 176, 144);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->codecState, kCodecStateMPEG4);
    EXPECT_NE(ctx->sideBuffer, nullptr);
    EXPECT_EQ(ctx->sideBufferSize, 0x40000);
    EXPECT_EQ(ctx->pendingBytes, 0);
    ASSERT_NE(ctx->ring, nullptr);
    EXPECT_EQ(ctx->ring->count, 16u);
    EXPECT_EQ(ctx->cursor, ctx->ring->head);
    EXPECT_EQ(ctx->cursor->y->stride, 208);
    EXPECT_EQ(ctx->cursor->owner, ctx);
    EXPECT_EQ(ctx->lowDelay, 1);
    EXPECT_EQ(ctx->pixelFormat, kPixNone);
    EXPECT_EQ(ctx->lastRefVopMode, VOP_I);
    EXPECT_EQ(ctx->lastVopMode, VOP_I);
    EXPECT_EQ(ctx->roundingState, 1);
    EXPECT_EQ(ctx->timeIncrementBits, 1);
    EXPECT_EQ(ctx->resyncMarkerDisable, 1);
    EXPECT_EQ(ctx->profileLevel + ctx->objectType + ctx->verid + ctx->priority + ctx->aspectRatio +
                  ctx->parWidth + ctx->parHeight,
              7);
    EXPECT_EQ(ctx->codedWidth, 176);
    EXPECT_EQ(ctx->codedHeight, 144);
    EXPECT_EQ(ctx->data, ctx->outputBuffer);
    EXPECT_EQ(ctx->length, 4 * 176 * 144);
    EXPECT_EQ(ctx->resizeY, nullptr);
    EXPECT_EQ(ctx->resizeCr, nullptr);
    ASSERT_NE(ctx->pixMap, nullptr);
    EXPECT_EQ(ctx->pixMap->right, 176);
    EXPECT_EQ(ctx->pixMap->bottom, 144);
    EXPECT_EQ(ctx->pixMap->base, nullptr);
    EXPECT_EQ(0, memcmp(ctx->intraMatrix, gDefaultIntraMatrix, sizeof ctx->intraMatrix));
    EXPECT_EQ(0, memcmp(ctx->interMatrix, gDefaultInterMatrix, sizeof ctx->interMatrix));
    ASSERT_NE(ctx->intraQuantTable, nullptr);
    ASSERT_NE(ctx->interQuantTable, nullptr);
    EXPECT_EQ(0, memcmp(ctx->interQuantTable, gDefaultInterMatrix, sizeof ctx->interMatrix));
    ASSERT_NE(ctx->vop, nullptr);
    EXPECT_EQ(ctx->vop->owner, ctx);
    EXPECT_NE(ctx->vop->curY, nullptr);
    EXPECT_EQ(ctx->vop->ipf, nullptr);
    EXPECT_EQ(ctx->vop->dcStore[0], 1024);
    EXPECT_EQ(Prefs_Validate(&ctx->prefs), 0);
    EXPECT_EQ(ctx->encoder.isEncoder, 0);
    EXPECT_EQ(ctx->div3.codedBlockMap, nullptr);
    Params_Destroy(ctx);
}

TEST_F(ContextTest, EachCodecStateGetsItsBuffers)
{
    VantoParams* div3 = Params_Create(7, 16, 64, 48, 64, 48);
    ASSERT_NE(div3, nullptr);
    EXPECT_EQ(div3->codecState, kCodecStateDIV3);
    EXPECT_EQ(div3->sideBuffer, nullptr);
    EXPECT_EQ(div3->sideBufferSize, 0);
    EXPECT_NE(div3->div3.codedBlockMap, nullptr);
    Params_Destroy(div3);

    VantoParams* h264 = Params_Create(8, 16, 64, 48, 64, 48);
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->codecState, kCodecStateH264);
    EXPECT_EQ(h264->sideBuffer, nullptr);
    Params_Destroy(h264);

    VantoParams* older = Params_Create(5, 16, 64, 48, 64, 48);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(older->codecState, kCodecStateOlder);
    const auto* dc = static_cast<const int16_t*>(older->vop->dcStoreRaw);
    for (int32_t i = 0; i < (older->vop->mbHeight + 1) * older->vop->dcStride; i++)
        ASSERT_EQ(dc[i], 128) << i;
    Params_Destroy(older);

    VantoParams* unknown = Params_Create(0, 0, 64, 48, 64, 48);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->codecState, kCodecStateMPEG4);
    EXPECT_EQ(unknown->ring, nullptr);
    EXPECT_EQ(unknown->cursor, nullptr);
    Params_Destroy(unknown);
}

TEST_F(ContextTest, ResizePlanesOnlyWhenThePictureSizeDiffers)
{
    VantoParams* ctx = Params_Create(2, 0, 320, 240, 352, 288);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->resizeY, nullptr);
    EXPECT_EQ(ctx->resizeY->stride, 352);
    EXPECT_EQ(ctx->resizeY->rows, 272);
    EXPECT_EQ(ctx->resizeCb->stride, 176);
    EXPECT_EQ(ctx->resizeCr->rows, 136);
    EXPECT_EQ(ctx->pixMap->right, 320);
    EXPECT_EQ(ctx->pixMap->bottom, 240);
    // An encoder's output holds the worst-case VOP, more than 4 bytes a sample.
    EXPECT_EQ(ctx->length, Compress_OutputCapacity(22 * 18, 1));
    EXPECT_GT(ctx->length, 4 * 352 * 288);
    Params_Destroy(ctx);
}

TEST_F(ContextTest, EncoderContext)
{
    VantoParams* ctx = Params_Create(2, 0, 64, 48, 64, 48);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->ring, nullptr);
    EXPECT_EQ(ctx->cursor, nullptr);
    const EncoderState& enc = ctx->encoder;
    EXPECT_EQ(enc.isEncoder, 1);
    EXPECT_EQ(enc.mode, kEncoderModeNone);
    EXPECT_EQ(enc.dualPass.planReady, 0);
    EXPECT_EQ(ctx->vop->timeResolution, 25);
    EXPECT_NE(ctx->vop->newY, nullptr);

    // The four input nodes queue on the free list in array order, oldest first.
    const Vop* vop = ctx->vop;
    ASSERT_EQ(vop->ipfCount, 4);
    EXPECT_EQ(enc.freeFrames.first, &vop->ipf[0]);
    EXPECT_EQ(enc.freeFrames.last, &vop->ipf[3]);
    const IPF* node = enc.freeFrames.first;
    for (int i = 0; i < 4; i++, node = node->newer) {
        ASSERT_EQ(node, &vop->ipf[i]);
        EXPECT_EQ(node->older, i ? &vop->ipf[i - 1] : nullptr);
    }
    EXPECT_EQ(node, nullptr);

    // Every per-macroblock array is 16-byte aligned and holds its whole size.
    const void* views[] = {enc.refMotion,    enc.refModes,    enc.forwardMotion, enc.backwardMotion,
                           enc.predictionPixels, enc.sourceBlocks, enc.quantBlocks, enc.reconBlocks,
                           enc.mbModes,      enc.mbCosts};
    for (const void* v : views) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v) & 15, 0u);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(enc.prevMbCosts) & 15, 0u);
    const int32_t n = vop->mbCount;
    memset(enc.reconBlocks, 0x55, size_t(n) * 768);
    memset(enc.mbCosts, 0x55, size_t(n) * sizeof(MBSad));
    memset(enc.prevMbCosts, 0x55, size_t(n) * sizeof(MBSad));
    Params_Destroy(ctx);
}

TEST_F(ContextTest, RefusesSizesThatWouldOverflowItsBuffers)
{
    const int32_t bad[][4] = {
        {0, 48, 64, 48},        {64, 48, 0, 48},          {64, 48, 64, -16},          {-64, 48, 64, 48},
        {64, 48, INT32_MAX, 1}, {64, 48, 46341, 46341},   {64, 48, 32768, 16385},     {INT32_MAX, INT32_MAX, 64, 48},
        {INT32_MIN, 48, 64, 48},
    };
    // The code tables stay built once made; make them before counting.
    Params_Destroy(Params_Create(2, 16, 64, 48, 64, 48));
    const int64_t live = Mem_LiveCount();
    for (const auto& s : bad)
        for (CodecKind kind : {2, 6})
            EXPECT_EQ(Params_Create(kind, 16, s[0], s[1], s[2], s[3]), nullptr)
                << s[0] << "x" << s[1] << " coded " << s[2] << "x" << s[3];
    EXPECT_EQ(Mem_LiveCount(), live);
}

TEST_F(ContextTest, EncoderSizesMustFitTheStreamHeaders)
{
    // The video object layer codes width and height in 13 bits each.
    const struct {
        int32_t w, h;
        CodecStatus status;
    } cases[] = {{8191, 16, kStatusOK}, {16, 8191, kStatusOK}, {8192, 16, kStatusUnsupported},
                 {16, 8192, kStatusUnsupported}, {10000, 10000, kStatusUnsupported}};
    for (const auto& c : cases) {
        EXPECT_EQ(Params_CheckCodedSize(kKindEncoder, c.w, c.h), c.status) << c.w << "x" << c.h;
        VantoParams* ctx = Params_Create(kKindEncoder, 0, c.w, c.h, c.w, c.h);
        EXPECT_EQ(ctx != nullptr, c.status == kStatusOK) << c.w << "x" << c.h;
        Params_Destroy(ctx);
    }
    // Decoders take the size a track gives.
    EXPECT_EQ(Params_CheckCodedSize(kKindMPEG4, 8192, 16), kStatusOK);
    VantoParams* decoder = Params_Create(kKindMPEG4, 2, 8192, 16, 8192, 16);
    EXPECT_NE(decoder, nullptr);
    Params_Destroy(decoder);
}

int gEmptyCalls = 0;
void CountingEmpty()
{
    gEmptyCalls++;
}

TEST_F(ContextTest, DestroyingNullOnlyEmptiesTheMmxState)
{
    VoidFn saved = gHooks.EmptyMmxState;
    gHooks.EmptyMmxState = CountingEmpty;
    gEmptyCalls = 0;
    Params_Destroy(nullptr);
    EXPECT_EQ(gEmptyCalls, 1);
    gHooks.EmptyMmxState = saved;
}

// Fails each allocation of a creation in turn: every failure must give null
// and free everything made before it.
TEST_F(ContextTest, EveryFailedAllocationIsCleanedUp)
{
    struct Case {
        CodecKind kind;
        uint32_t ring;
        int32_t pw, ph;
    };
    const Case cases[] = {{2, 0, 40, 40}, {6, 3, 48, 32}, {7, 2, 48, 32}, {5, 2, 48, 32}, {8, 1, 48, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // Restarting the library frees the code tables the attempt built, so
        // every attempt starts without them and their builds fail in turn too.
        EXPECT_GT(ExpectCleanFailures([&] {
            VantoParams* ctx = Params_Create(c.kind, c.ring, c.pw, c.ph, 48, 32);
            Mem_FailAfter(0);
            Params_Destroy(ctx);
            Codec_Shutdown();
            EXPECT_EQ(Codec_Startup(), kStatusOK);
            return ctx != nullptr;
        }), 10);
    }
}

}  // namespace
