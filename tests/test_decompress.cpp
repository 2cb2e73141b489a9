// Decode pipeline: hand-out order, packed chunks, resets, end of stream,
// deblocking dispatch and delivery dispatch, driven through a fake VOP
// decoder of the tests' own.
//
// The fake decoder reads real VOP headers (start code, coding type, time,
// vop_coded) followed by a payload: the picture's id, the ids it expects in
// its forward and newest references, and filler. It fills the whole picture
// with its id and checks, before predicting, that its references hold the
// ids the stream says and have not been deblocked: the fake deblocking
// filters mark the second luma sample of what they filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/BitStream.h"
#include "core/Memory.h"
#include "core/Plane.h"
#include "core/PlaneQueue.h"
#include "core/VantoHooks.h"
#include "core/VantoParams.h"
#include "core/VantoPixMap.h"
#include "Kel1Stream.h"
#include "core/Vop.h"
#include "decoder/Decompress.h"
#include "div3_test_support.h"
#include "mpeg4_decode_support.h"
#include "pixel/RGBYUV.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> gFakeErrors;
// Set by a test that wants the fake decoder to look at its input buffer.
const uint8_t* gCallerChunk = nullptr;
uint32_t gCallerLength = 0;

constexpr uint8_t kDeblockMark = 0xFF;

uint8_t Sample(const Plane* p)
{
    return p->origin[0];
}

void CheckReference(const char* which, const Plane* y, const Plane* cb, const Plane* cr, int expected)
{
    if (expected < 0)
        return;
    if (Sample(y) != expected || Sample(cb) != expected || Sample(cr) != expected)
        gFakeErrors.push_back(std::string(which) + " reference holds " + std::to_string(Sample(y)) + ", expected " +
                              std::to_string(expected));
    else if (y->origin[1] == kDeblockMark)
        gFakeErrors.push_back(std::string(which) + " reference " + std::to_string(expected) + " was deblocked");
}

void FillPicture(Vop* v, int id)
{
    Plane_Fill(v->curY, uint8_t(id));
    Plane_Fill(v->curCb, uint8_t(id));
    Plane_Fill(v->curCr, uint8_t(id));
}

// The picture data of a fake VOP. B-VOPs are decoded as such only in an
// MPEG-4 context, as the library's decoders do.
CodecStatus FakeDecodeData(VantoParams* ctx, BitStream* bs)
{
    Vop* v = ctx->vop;
    if (gCallerChunk && (bs->data != gCallerChunk || bs->len != 8 * gCallerLength))
        gFakeErrors.push_back("not reading the caller's bytes in place");
    int id = -1, fwdId = -1, newId = -1;
    if (v->vopMode != VOP_NOT_CODED && !BitStream_GetBit(bs))
        v->vopMode = VOP_NOT_CODED;
    if (v->vopMode != VOP_NOT_CODED) {
        BitStream_ByteAlign(bs);
        id = int(BitStream_GetBits(bs, 8));
        fwdId = int(BitStream_GetBits(bs, 8));
        newId = int(BitStream_GetBits(bs, 8));
        BitStream_SkipBits(bs, int(BitStream_GetBits(bs, 24)) * 8);
        // The reader stops before the closing stuffing byte, as after macroblock data.
    }
    fwdId = fwdId == 0xFF ? -1 : fwdId;
    newId = newId == 0xFF ? -1 : newId;
    if (v->vopMode == VOP_B && ctx->codecState != kCodecStateMPEG4)
        v->vopMode = VOP_P;
    const bool isB = v->vopMode == VOP_B;
    if (!isB) {
        v->oldY = v->fwdY, v->oldCb = v->fwdCb, v->oldCr = v->fwdCr, v->oldQP = v->fwdQP;
        v->fwdY = v->newY, v->fwdCb = v->newCb, v->fwdCr = v->newCr, v->fwdQP = v->newQP;
    }
    switch (v->vopMode) {
    case VOP_NOT_CODED:
        Plane_CopyTo(v->fwdY, v->curY);
        Plane_CopyTo(v->fwdCb, v->curCb);
        Plane_CopyTo(v->fwdCr, v->curCr);
        id = Sample(v->curY);
        break;
    case VOP_B:
        CheckReference("forward", v->fwdY, v->fwdCb, v->fwdCr, fwdId);
        CheckReference("newest", v->newY, v->newCb, v->newCr, newId);
        if (v->refFlags[0] != newId)
            gFakeErrors.push_back("co-located store holds " + std::to_string(v->refFlags[0]));
        FillPicture(v, id);
        break;
    default:
        CheckReference("forward", v->fwdY, v->fwdCb, v->fwdCr, fwdId);
        FillPicture(v, id);
        break;
    }
    v->qp = uint8_t(2 + id % 20);
    if (!isB) {
        v->newY = v->curY, v->newCb = v->curCb, v->newCr = v->curCr, v->newQP = v->qp;
        v->refFlags = v->curFlags;
        v->refMotion = v->curMotion;
        v->curFlags[0] = uint16_t(id);
    }
    return kStatusOK;
}

// DivX 3 pictures carry no start code: the fake header is the coding type byte.
CodecStatus FakeReadHeaderDIV3(VantoParams* ctx, BitStream* bs)
{
    ctx->vop->vopMode = int32_t(BitStream_GetBits(bs, 8));
    return ctx->vop->vopMode >= VOP_I && ctx->vop->vopMode <= VOP_P ? kStatusOK : kStatusFrameFailed;
}

// ---- streams -------------------------------------------------------------------------

// Bytes of a coded fake VOP besides its filler.
constexpr int kVopOverhead = 13;

// One fake VOP. type: 'I', 'P', 'B', 'S', or 'N' (not coded). Reference ids
// of -1 (none) are written as 0xFF.
Bytes MakeVop(char type, int id, int fwdId, int newId, int filler = 0)
{
    Bytes out(16 + size_t(filler) + 16);
    BitStream w{};
    BitStream_OpenWriter(&w, out.data(), uint32_t(out.size()));
    const int coding = type == 'I' ? 0 : type == 'P' || type == 'N' ? 1 : type == 'B' ? 2 : 3;
    BitStream_PutBits(&w, 0x1B6, 32);
    BitStream_PutBits(&w, uint32_t(coding), 2);
    BitStream_PutBits(&w, 0, 1);       // modulo_time_base
    BitStream_PutBits(&w, 1, 1);       // marker
    BitStream_PutBits(&w, uint32_t(id & 0xFF), 8);  // time increment (8 bits in these tests)
    BitStream_PutBits(&w, 1, 1);       // marker
    BitStream_PutBits(&w, type == 'N' ? 0 : 1, 1);  // vop_coded
    BitStream_PutBits(&w, 1, 2);       // stuffing to the byte boundary
    if (type != 'N') {
        BitStream_PutBits(&w, uint32_t(id), 8);
        BitStream_PutBits(&w, uint32_t(fwdId & 0xFF), 8);
        BitStream_PutBits(&w, uint32_t(newId & 0xFF), 8);
        BitStream_PutBits(&w, uint32_t(filler), 24);
        for (int i = 0; i < filler; i++)
            BitStream_PutBits(&w, 0xA5, 8);
        BitStream_PutBits(&w, 0x7F, 8);  // stuffing
    }
    BitStream_Flush(&w);
    out.resize(w.offset / 8);
    return out;
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

struct Coded {
    char type;
    int id;
    Bytes bytes;
};

// Builds fake VOPs in coding order, keeping track of the references the
// decoder will hold, and the display order a correct decoder produces.
struct StreamBuilder {
    int fwd = -1, newest = -1;
    std::vector<Coded> vops;

    const Bytes& Add(char type, int id, int filler = 0)
    {
        if (type == 'B') {
            vops.push_back({type, id, MakeVop(type, id, fwd, newest, filler)});
        } else {
            fwd = newest;
            // A not-coded VOP has a time of its own and shows a copy of the
            // previous reference.
            vops.push_back({type, type == 'N' ? fwd : id, MakeVop(type, id, type == 'I' ? -1 : fwd, -1, filler)});
            newest = vops.back().id;
        }
        return vops.back().bytes;
    }
    // Coding-order letters; ids count up from `first`.
    void AddPattern(const std::string& pattern, int first)
    {
        for (char c : pattern)
            Add(c, first++);
    }
};

// Display order of a stream decoded in delayed mode from its first picture:
// each reference picture goes out when the next one is decoded (the last at
// the flush), each B picture at once.
std::vector<int> DelayedDisplay(const std::vector<Coded>& vops)
{
    std::vector<int> out;
    int held = -1;
    for (const Coded& v : vops) {
        if (v.type == 'B') {
            out.push_back(v.id);
            continue;
        }
        if (held >= 0)
            out.push_back(held);
        held = v.id;
    }
    if (held >= 0)
        out.push_back(held);
    return out;
}

// ---- fake deblocking and conversion kernels ----------------------------------------------

struct DeblockCall {
    char dir;
    const Plane* plane;
    uint8_t border;
    uint8_t qp;
};
std::vector<DeblockCall> gDeblockCalls;

void RecordH(uint8_t qp, Plane* plane, uint8_t border)
{
    gDeblockCalls.push_back({'H', plane, border, qp});
    if (border == 16)
        plane->origin[1] = kDeblockMark;
}

void RecordV(uint8_t qp, Plane* plane, uint8_t border)
{
    gDeblockCalls.push_back({'V', plane, border, qp});
    if (border == 16)
        plane->origin[1] = kDeblockMark;
}

int gConvertSlot = -1;
template <int kSlot>
void RecordConvert(Plane*, Plane*, Plane*, VantoPixMap*)
{
    gConvertSlot = kSlot;
}

// ---- context and player ---------------------------------------------------------------------

struct TestContext {
    VantoParams* ctx = nullptr;

    TestContext(int32_t codecState, uint32_t ringSize, int32_t width = 48, int32_t height = 32)
    {
        const CodecKind kinds[] = {kKindMPEG4, kKindOlder, kKindMPEG4, kKindDIV3, kKindH264};
        ctx = Params_Create(kinds[codecState], ringSize, width, height, width, height);
        ctx->timeIncrementBits = 8;
    }
    ~TestContext() { Params_Destroy(ctx); }
    VantoParams* operator->() { return ctx; }
};

// Plays a stream the way the decoder add-ons do: each handed-out element
// waits in a queue of `depth` elements, then is deblocked if it has not
// been yet, delivered (its picture id read at that moment) and given back.
struct Player {
    VantoParams* ctx;
    int level;
    size_t depth;
    std::deque<PlaneQElem*> queue;
    std::set<PlaneQElem*> lent;
    std::vector<int> shown;
    std::vector<bool> filtered;

    Player(VantoParams* c, int lvl, size_t d) : ctx(c), level(lvl), depth(d) {}

    void Take(PlaneQElem* e)
    {
        if (!e)
            return;  // nothing to show for this chunk
        EXPECT_EQ(lent.count(e), 0u) << "element handed out while lent";
        EXPECT_EQ(e->isFree, 0);
        lent.insert(e);
        queue.push_back(e);
        while (queue.size() > depth)
            DeliverOldest();
    }
    void DeliverOldest()
    {
        PlaneQElem* e = queue.front();
        queue.pop_front();
        Decompress_FinishFrame(e, level);
        shown.push_back(Sample(e->y));
        filtered.push_back(e->y->origin[1] == kDeblockMark);
        EXPECT_EQ(Sample(e->cb), Sample(e->y));
        Decompress_DeliverFrame(e);
        Decompress_ReturnFrame(e);
        lent.erase(e);
    }
    CodecStatus Feed(const Bytes& chunk)
    {
        Bytes copy = chunk;  // exactly the chunk's bytes
        ctx->data = copy.empty() ? nullptr : copy.data();
        ctx->length = int32_t(copy.size());
        PlaneQElem* e = nullptr;
        const CodecStatus s = Decompress_Frame(ctx, &e, level);
        if (s == kStatusOK || (s == kStatusFrameFailed && e))
            Take(e);
        ctx->data = nullptr;
        return s;
    }
    void Finish()
    {
        for (;;) {
            PlaneQElem* e = nullptr;
            CodecStatus s = Decompress_Flush(ctx, &e, level);
            if (s == kStatusNoFreeFrame && !queue.empty()) {
                DeliverOldest();
                continue;
            }
            ASSERT_EQ(s, kStatusOK);
            if (!e)
                break;
            Take(e);
        }
        while (!queue.empty())
            DeliverOldest();
    }
    // What the add-ons do to their queue at a reset: give everything back.
    void Drop()
    {
        for (PlaneQElem* e : queue)
            Decompress_ReturnFrame(e);
        queue.clear();
        lent.clear();
    }
};

// The reset the add-ons perform by hand.
void ResetByHand(VantoParams* ctx)
{
    for (uint32_t i = 0; i < ctx->ring->count; i++) {
        PlaneQElem& e = ctx->ring->head[i];
        e.isFree = e.isDecoded = e.notReference = e.isDelivered = e.isPostProcessed = 1;
    }
    ctx->pendingBytes = 0;
    ctx->bRun = 0;
    ctx->bRunMax = 0;
    ctx->lowDelay = 0;
}

class DecompressTest : public ::testing::Test {
protected:
    VopDecoder saved[5];
    DeblockFn savedH = nullptr, savedV = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(Codec_Startup(), kStatusOK);
        std::copy(gVopDecoders, gVopDecoders + 5, saved);
        gVopDecoders[1] = {Decompress_ReadMpeg4Headers, FakeDecodeData};
        gVopDecoders[2] = {Decompress_ReadMpeg4Headers, FakeDecodeData};
        gVopDecoders[3] = {FakeReadHeaderDIV3, FakeDecodeData};
        savedH = gHooks.DeblockPlaneH;
        savedV = gHooks.DeblockPlaneV;
        gHooks.DeblockPlaneH = RecordH;
        gHooks.DeblockPlaneV = RecordV;
        gFakeErrors.clear();
        gDeblockCalls.clear();
        gCallerChunk = nullptr;
    }
    void TearDown() override
    {
        std::copy(saved, saved + 5, gVopDecoders);
        gHooks.DeblockPlaneH = savedH;
        gHooks.DeblockPlaneV = savedV;
        Codec_Shutdown();
        EXPECT_TRUE(gFakeErrors.empty()) << gFakeErrors.front();
    }
};

std::vector<int> Ids(std::initializer_list<int> ids)
{
    return std::vector<int>(ids);
}

// ---- hand-out order ------------------------------------------------------------------------------

TEST_F(DecompressTest, LowDelayHandsOutEachPictureAsDecodedAndFiltersThePreviousOne)
{
    for (int32_t state : {kCodecStateOlder, kCodecStateMPEG4}) {
        SCOPED_TRACE(state);
        gDeblockCalls.clear();
        TestContext t(state, 16);
        Player player(t.ctx, 1, 2);
        StreamBuilder s;
        s.AddPattern("IPPP", 10);
        for (const Coded& v : s.vops) {
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
            EXPECT_EQ(Sample(player.queue.back()->y), v.id);
        }
        player.Finish();
        EXPECT_EQ(player.shown, Ids({10, 11, 12, 13}));
        EXPECT_EQ(t->lowDelay, 1);
        // Each picture is filtered in the call after its own, before its
        // delivery; the last one, still the newest reference at the end, at
        // its delivery from a copy, and the reference stays as decoded.
        EXPECT_EQ(player.filtered, std::vector<bool>({true, true, true, true}));
        EXPECT_EQ(gDeblockCalls.size(), 4u);
        EXPECT_EQ(Sample(t->vop->newY), 13);
        EXPECT_NE(t->vop->newY->origin[1], kDeblockMark);
    }
}

TEST_F(DecompressTest, DelayedModeShowsEveryPictureOnceInDisplayOrder)
{
    struct Case {
        const char* pattern;
        size_t depth;
        int level;
    };
    const Case cases[] = {
        {"IPBBPBBP", 3, 0}, {"IPBPBPBP", 2, 4}, {"IPPBPNBP", 3, 2}, {"IPSBBSBI", 3, 5},
        {"IPBBBBBBP", 7, 3},  // a run of 6 in a queue of 7
        {"IPPPP", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        gDeblockCalls.clear();
        TestContext t(kCodecStateMPEG4, 16);
        Decompress_Reset(t.ctx);
        Player player(t.ctx, c.level, c.depth);
        StreamBuilder s;
        s.AddPattern(c.pattern, 20);
        for (const Coded& v : s.vops)
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
        player.Finish();
        EXPECT_EQ(player.shown, DelayedDisplay(s.vops));
        // Every picture is delivered deblocked at a level above 0, each
        // filtered once, however short the queue: a reference that leaves it
        // before the library would deblock it is deblocked at its delivery,
        // from a copy, so that every reference stays untouched (checked by
        // the fake decoder).
        EXPECT_EQ(player.filtered, std::vector<bool>(player.shown.size(), c.level > 0));
        const size_t lumaRows = size_t(std::count_if(gDeblockCalls.begin(), gDeblockCalls.end(),
                                                     [](const DeblockCall& d) { return d.dir == 'H' && d.border == 16; }));
        EXPECT_EQ(lumaRows, c.level > 0 ? player.shown.size() : 0u);
        std::string run = c.pattern;
        size_t longest = 0, cur = 0;
        for (char ch : run)
            longest = std::max(longest, cur = ch == 'B' ? cur + 1 : 0);
        EXPECT_EQ(t->bRunMax, int32_t(longest));
    }
}

TEST_F(DecompressTest, LongBRunsNeverDecodeIntoAReferenceThatIsStillUsed)
{
    // B runs up to well beyond the ring: the pictures the B-VOPs predict from
    // move to spare elements while the cursor passes them.
    for (int run : {14, 15, 16, 17, 40}) {
        SCOPED_TRACE(run);
        TestContext t(kCodecStateMPEG4, 16);
        Decompress_Reset(t.ctx);
        Player player(t.ctx, 3, 7);
        StreamBuilder s;
        s.AddPattern("IP" + std::string(size_t(run), 'B') + "PBB", 1);
        for (const Coded& v : s.vops)
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
        player.Finish();
        EXPECT_EQ(player.shown, DelayedDisplay(s.vops));
        EXPECT_EQ(t->bRunMax, run);
    }
}

TEST_F(DecompressTest, ARingWithoutRoomRefusesInsteadOfOverwritingAReference)
{
    // Five elements, four of them lent out at a time: the ring runs out; the
    // call is refused with nothing done, and goes through once one is back.
    TestContext t(kCodecStateMPEG4, 5);
    Decompress_Reset(t.ctx);
    Player player(t.ctx, 2, 4);
    StreamBuilder s;
    s.AddPattern("IP" + std::string(12, 'B') + "P", 1);
    int refused = 0;
    for (const Coded& v : s.vops) {
        CodecStatus st;
        while ((st = player.Feed(v.bytes)) == kStatusNoFreeFrame) {
            ASSERT_FALSE(player.queue.empty());
            refused++;
            player.DeliverOldest();
        }
        ASSERT_EQ(st, kStatusOK);
    }
    player.Finish();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(player.shown, DelayedDisplay(s.vops));
}

TEST_F(DecompressTest, BVopsOfAStreamThatSeemedLowDelayStillComeOutOnce)
{
    // The stream does not say it has B-VOPs until the first one: the P-VOP
    // decoded before it has been shown early (and is not shown again); from
    // then on pictures come out in display order, each once.
    TestContext t(kCodecStateMPEG4, 16);
    Player player(t.ctx, 3, 3);
    StreamBuilder s;
    s.AddPattern("IPBBPBBP", 0);
    for (const Coded& v : s.vops)
        ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
    player.Finish();
    EXPECT_EQ(player.shown, Ids({0, 1, 2, 3, 5, 6, 4, 7}));
    EXPECT_EQ(t->lowDelay, 0);
}

// ---- packed chunks ---------------------------------------------------------------------------------

TEST_F(DecompressTest, PackedBVopsComeOutOnceInDisplayOrder)
{
    // How two B-VOPs are stored behind a P-VOP in AVI files: P+B1, B2, then a
    // not-coded placeholder with the P-VOP's time; the chunk behind a kept VOP
    // waits its turn. A raw stream of the same track brings each VOP as a
    // chunk of its own: the placeholder then comes after the B-VOPs.
    struct Case {
        const char* name;
        int bframes;
        bool raw;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"one B", 1, false, {0, 1, 2, 3, 4}},
        {"two Bs", 2, false, {0, 1, 2, 3, 4, 5, 6}},
        {"one B, raw", 1, true, {0, 1, 2, 3, 4}},
        {"two Bs, raw", 2, true, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t(kCodecStateMPEG4, 16);
        t->volDelayed = 1;  // as the VOL of these writers says
        Player player(t.ctx, 4, 3);
        StreamBuilder s;
        std::vector<Bytes> chunks;
        // Display ids 0, 1, 2, ...: coding order I0 P(b+1) B1..Bb P(2b+2) ...
        chunks.push_back(s.Add('I', 0));
        for (int group = 0; group < 2; group++) {
            const int base = group * (c.bframes + 1);
            const Bytes p = s.Add('P', base + c.bframes + 1);
            const Bytes b = s.Add('B', base + 1);
            if (c.raw) {
                chunks.push_back(p);
                chunks.push_back(b);
            } else {
                chunks.push_back(Concat(p, b));
            }
            for (int b = 2; b <= c.bframes; b++)
                chunks.push_back(s.Add('B', base + b));
            chunks.push_back(MakeVop('N', base + c.bframes + 1, 0, 0));
        }
        for (const Bytes& chunk : chunks) {
            ASSERT_EQ(player.Feed(chunk), kStatusOK);
            // Only a placeholder the caller gave holds no place of its own.
            EXPECT_EQ(t->placeholder, c.raw && chunk.size() < 8);
        }
        player.Finish();
        EXPECT_EQ(player.shown, c.expected);
        EXPECT_EQ(t->pendingBytes, 0);
    }
}

// A not-coded VOP in a stream of single-VOP chunks stands for a packed B-VOP
// already shown, and shows nothing, when it repeats the newest reference's
// time or follows a B-VOP in a stream whose writer marks its B-VOPs packed;
// otherwise it is a picture of its own (a copy of the reference before it).
TEST_F(DecompressTest, NotCodedVopShowsNothingOnlyInTheSteadOfAPackedBVop)
{
    struct Case {
        const char* name;
        const char* pattern;  // coding order; ids (times) count up from 10
        int notCodedTime;     // the not-coded VOP's
        bool marked;
        bool placeholder;
    };
    const Case cases[] = {
        {"after B-VOPs, the reference's time", "IPBBNPB", 11, false, true},
        {"after B-VOPs, the reference's time, marked", "IPBBNPB", 11, true, true},
        {"after B-VOPs, a time of its own, marked", "IPBBNPB", 14, true, true},
        {"after B-VOPs, a time of its own", "IPBBNPB", 14, false, false},
        {"after a P-VOP, a time of its own, marked", "IPBBPNB", 15, true, false},
        {"before any B-VOP, the reference's time", "IPNPBB", 11, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t(kCodecStateMPEG4, 16);
        t->volDelayed = 1;
        t->packedBVops = c.marked;
        Player player(t.ctx, 0, 3);
        StreamBuilder s;
        int id = 10;
        for (const char* p = c.pattern; *p; p++)
            s.Add(*p, *p == 'N' ? c.notCodedTime : id++);
        std::vector<Coded> shown;
        for (const Coded& v : s.vops) {
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
            EXPECT_EQ(t->placeholder, v.type == 'N' && c.placeholder);
            if (v.type != 'N' || !c.placeholder)
                shown.push_back(v);
        }
        player.Finish();
        EXPECT_EQ(player.shown, DelayedDisplay(shown));
    }
}

// The fake decoder, with a B-VOP taken as one that cannot be decoded (its
// past reference missing, as after a seek): shown as a copy of a reference.
CodecStatus SkippingBDecodeData(VantoParams* ctx, BitStream* bs)
{
    if (ctx->vop->vopMode == VOP_B)
        ctx->vop->vopMode = VOP_NOT_CODED;
    return FakeDecodeData(ctx, bs);
}

// What a chunk leaves waiting behind its VOP is what the places of a track's
// pictures are counted by, so that a decode started at any key chunk shows
// what the whole decode shows there and nothing waits without bound: a
// packed B-VOP whose header reads whole, marker bits and all (not a broken
// copy of a header, nor a reference that no placeholder waits for), from
// where the next VOP starts however far damaged data read; a key chunk drops
// what still waits of the chunks before it, as a seek there does; and a B-VOP
// read makes the not-coded VOP after it in a packed stream a placeholder
// whether or not it could be decoded.
TEST_F(DecompressTest, WhatAChunkLeavesWaitingIsWhatThePlacesCount)
{
    {
        SCOPED_TRACE("a broken copy of its header behind every P-VOP");
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 0, 2);
        StreamBuilder s;
        player.Feed(s.Add('I', 0));
        int32_t most = 0;
        for (int id = 1; id <= 200; id++) {
            const Bytes p = s.Add('P', id);
            Bytes broken(p.begin(), p.begin() + 8);
            broken[4] &= 0xEF;  // the marker bit after the time base
            ASSERT_EQ(player.Feed(Concat(p, broken)), kStatusOK);
            most = std::max(most, t->pendingBytes);
        }
        EXPECT_EQ(most, 0);
        player.Finish();
        EXPECT_EQ(player.shown.size(), 201u);
    }
    {
        SCOPED_TRACE("a P-VOP behind each chunk's");
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 0, 2);
        StreamBuilder s;
        player.Feed(s.Add('I', 0));
        for (int id = 1; id < 7; id += 2) {
            const Bytes first = s.Add('P', id);
            const Bytes second = MakeVop('P', id + 1, 0, 0);  // no placeholder waits for it
            ASSERT_EQ(player.Feed(Concat(first, second)), kStatusOK);
            EXPECT_EQ(t->pendingBytes, 0);
        }
        player.Finish();
        EXPECT_EQ(player.shown, (std::vector<int>{0, 1, 3, 5}));
    }
    {
        SCOPED_TRACE("packed B-VOPs whose placeholders never came, then a key chunk");
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 0, 2);
        StreamBuilder s;
        player.Feed(s.Add('I', 0));
        for (int id = 2; id <= 6; id += 2) {
            const Bytes reference = s.Add('P', id);
            ASSERT_EQ(player.Feed(Concat(reference, s.Add('B', id - 1))), kStatusOK);
        }
        EXPECT_GT(t->pendingBytes, 0);
        ASSERT_EQ(player.Feed(s.Add('I', 7)), kStatusOK);
        EXPECT_EQ(t->pendingBytes, 0);
        ASSERT_EQ(player.Feed(s.Add('P', 8)), kStatusOK);
        player.Finish();
        EXPECT_EQ(player.shown, (std::vector<int>{0, 1, 2, 4, 7, 8}));
    }
    {
        SCOPED_TRACE("a P-VOP whose damaged data reads on past the B-VOP behind it");
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 0, 2);
        StreamBuilder s;
        player.Feed(s.Add('I', 0));
        Bytes p = s.Add('P', 2);
        p[10] = 1;  // 256 bytes of filler, where the chunk holds none
        const Bytes b = s.Add('B', 1);
        ASSERT_EQ(player.Feed(Concat(p, b)), kStatusOK);
        EXPECT_EQ(t->pendingBytes, int32_t(b.size()));
    }
    {
        SCOPED_TRACE("a packed B-VOP that cannot be decoded, after a reset");
        gVopDecoders[2].decodeData = SkippingBDecodeData;
        TestContext t(kCodecStateMPEG4, 16);
        t->packedBVops = 1;
        Decompress_Reset(t.ctx);
        Player player(t.ctx, 0, 2);
        StreamBuilder s;
        const Bytes key = s.Add('I', 5);
        ASSERT_EQ(player.Feed(Concat(key, s.Add('B', 4))), kStatusOK);
        ASSERT_EQ(player.Feed(MakeVop('N', 5, 0, 0)), kStatusOK);
        ASSERT_EQ(player.Feed(MakeVop('N', 5, 0, 0)), kStatusOK);
        EXPECT_EQ(t->placeholder, 1);
        gVopDecoders[2].decodeData = FakeDecodeData;
    }
}

TEST_F(DecompressTest, RestOfAChunkIsKeptFromItsVopsEnd)
{
    TestContext t(kCodecStateMPEG4, 16);
    Player player(t.ctx, 0, 2);
    StreamBuilder s;
    player.Feed(s.Add('I', 0));
    // A VOP ending at byte 600, 16 zero bytes, a VOP start code at byte 616.
    Bytes first = s.Add('P', 2, 600 - kVopOverhead);
    ASSERT_EQ(first.size(), 600u);
    Bytes chunk = Concat(first, Bytes(16, 0));
    chunk = Concat(chunk, s.Add('B', 1, 1000 - 616 - kVopOverhead));
    ASSERT_EQ(chunk.size(), 1000u);
    ASSERT_EQ(player.Feed(chunk), kStatusOK);
    EXPECT_EQ(t->pendingBytes, 400);
    EXPECT_EQ(t->bytesUsed, 1000);
    EXPECT_EQ(t->lowDelay, 0);
    // The kept bytes are decoded next; the chunk of this call waits.
    const Bytes next = s.Add('P', 4);
    ASSERT_EQ(player.Feed(next), kStatusOK);
    EXPECT_EQ(t->bytesUsed, 0);
    EXPECT_EQ(t->pendingBytes, int32_t(next.size()));
    EXPECT_EQ(Sample(player.queue.back()->y), 1);
}

TEST_F(DecompressTest, LowDelayEndsWhenMoreThanFourBytesFollowAVop)
{
    struct Case {
        size_t trailing;
        int32_t lowDelay;
    };
    for (const Case c : {Case{0, 1}, Case{4, 1}, Case{5, 0}}) {
        SCOPED_TRACE(c.trailing);
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 0, 1);
        StreamBuilder s;
        ASSERT_EQ(player.Feed(Concat(s.Add('I', 0), Bytes(c.trailing, 0x11))), kStatusOK);
        EXPECT_EQ(t->lowDelay, c.lowDelay);
        EXPECT_EQ(t->pendingBytes, 0);
    }
}

TEST_F(DecompressTest, RestBeyondTheSideBufferIsKept)
{
    TestContext t(kCodecStateMPEG4, 16);
    Player player(t.ctx, 0, 2);
    StreamBuilder s;
    player.Feed(s.Add('I', 0));
    const Bytes p = s.Add('P', 2);
    const Bytes b = s.Add('B', 1, 0x50000);
    ASSERT_EQ(player.Feed(Concat(p, b)), kStatusOK);
    EXPECT_EQ(t->pendingBytes, int32_t(b.size()));
    ASSERT_EQ(player.Feed(MakeVop('N', 0, 0, 0)), kStatusOK);
    player.Finish();
    EXPECT_EQ(player.shown, Ids({0, 1, 2}));
}

// The caller's chunk is read where it lies, up to its length and no further
// (readers stop at the end of their data; the damaged-stream tests below feed
// exact allocations for the sanitizer build to watch).
TEST_F(DecompressTest, DecodesTheCallersBytesInPlace)
{
    TestContext t(kCodecStateMPEG4, 16);
    StreamBuilder s;
    const Bytes vop = s.Add('I', 0);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[vop.size()]);
    std::memcpy(exact.get(), vop.data(), vop.size());
    gCallerChunk = exact.get();
    gCallerLength = uint32_t(vop.size());
    t->data = exact.get();
    t->length = int32_t(vop.size());
    PlaneQElem* e = nullptr;
    ASSERT_EQ(Decompress_Frame(t.ctx, &e, 0), kStatusOK);
    EXPECT_EQ(Sample(e->y), 0);
    gCallerChunk = nullptr;
}

// ---- resets and the end of a stream --------------------------------------------------------------

TEST_F(DecompressTest, NoPictureFromBeforeAResetIsShown)
{
    // Pictures before the reset have ids below 100.
    struct Case {
        const char* name;
        const char* before;
        bool byHand;
    };
    const Case cases[] = {
        {"low delay, reset call", "IPP", false}, {"low delay, by hand", "IPP", true},
        {"delayed, reset call", "IPBBP", false}, {"delayed, by hand", "IPBBP", true},
        {"in a B run after the switch, by hand", "IPB", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 2, 3);
        StreamBuilder before;
        before.AddPattern(c.before, 1);
        for (const Coded& v : before.vops)
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
        player.Drop();
        player.shown.clear();
        if (c.byHand)
            ResetByHand(t.ctx);
        else
            Decompress_Reset(t.ctx);
        StreamBuilder after;
        after.AddPattern("IPBBP", 100);
        for (const Coded& v : after.vops)
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);
        player.Finish();
        EXPECT_EQ(player.shown, DelayedDisplay(after.vops));
    }
}

TEST_F(DecompressTest, FlushHandsOutWhatIsLeftThenNothing)
{
    TestContext t(kCodecStateMPEG4, 16);
    Player player(t.ctx, 5, 3);
    StreamBuilder s;
    ASSERT_EQ(player.Feed(s.Add('I', 0)), kStatusOK);
    const Bytes p = s.Add('P', 2);
    ASSERT_EQ(player.Feed(Concat(p, s.Add('B', 1))), kStatusOK);
    // The stream ends with a B-VOP still kept and the P picture held.
    player.Finish();
    EXPECT_EQ(player.shown, Ids({0, 1, 2}));
    // The newest picture, filtered at the flush, stays a clean reference.
    EXPECT_TRUE(player.filtered.back());
    EXPECT_EQ(t->vop->newY->origin[1], 2);
    PlaneQElem* e = reinterpret_cast<PlaneQElem*>(1);
    EXPECT_EQ(Decompress_Flush(t.ctx, &e, 5), kStatusOK);
    EXPECT_EQ(e, nullptr);
}

// ---- failures ------------------------------------------------------------------------------------------

TEST_F(DecompressTest, AChunkWithoutAVopHandsOutNothingAndChangesNoMark)
{
    for (const char* pattern : {"IP", "IPB"}) {
        SCOPED_TRACE(pattern);
        TestContext t(kCodecStateMPEG4, 16);
        Player player(t.ctx, 1, 2);
        StreamBuilder s;
        s.AddPattern(pattern, 0);
        for (const Coded& v : s.vops)
            ASSERT_EQ(player.Feed(v.bytes), kStatusOK);

        std::vector<uint8_t> marks;
        for (uint32_t i = 0; i < t->ring->count; i++) {
            const PlaneQElem& e = t->ring->head[i];
            marks.insert(marks.end(), {e.isFree, e.isDecoded, e.notReference, e.isDelivered, e.isPostProcessed});
        }
        PlaneQElem* cursor = t->cursor;
        const size_t queued = player.queue.size();
        // Stream headers only (a user-data header), long enough to be read.
        const Bytes headersOnly = {0, 0, 1, 0xB2, 'k', 'e', 'l', 'o', '5', '.', '3', 0, 0, 0, 0, 0};
        EXPECT_EQ(player.Feed(headersOnly), kStatusFrameFailed);
        EXPECT_EQ(player.queue.size(), queued);
        EXPECT_EQ(t->cursor, cursor);
        std::vector<uint8_t> after;
        for (uint32_t i = 0; i < t->ring->count; i++) {
            const PlaneQElem& e = t->ring->head[i];
            after.insert(after.end(), {e.isFree, e.isDecoded, e.notReference, e.isDelivered, e.isPostProcessed});
        }
        EXPECT_EQ(after, marks);

        ASSERT_EQ(player.Feed(s.Add('P', 9)), kStatusOK);
        player.Finish();
        std::vector<int> expected = std::string(pattern) == "IP" ? Ids({0, 1, 9}) : Ids({0, 1, 2, 9});
        EXPECT_EQ(player.shown, expected);
    }
}

TEST_F(DecompressTest, ShortChunksAreNotCodedVops)
{
    // Fewer than 40 bits: a copy of the last reference.
    TestContext t(kCodecStateMPEG4, 16);
    Player player(t.ctx, 0, 1);
    StreamBuilder s;
    player.Feed(s.Add('I', 7));
    ASSERT_EQ(player.Feed(Bytes{0x7F}), kStatusOK);
    ASSERT_EQ(player.Feed(Bytes{}), kStatusOK);
    player.Finish();
    EXPECT_EQ(player.shown, Ids({7, 7, 7}));
}

TEST_F(DecompressTest, CodecStatesDecodeByTheirOwnRules)
{
    {
        // H.264 decodes nothing.
        TestContext t(kCodecStateH264, 4);
        PlaneQElem* e = reinterpret_cast<PlaneQElem*>(1);
        const Bytes chunk = MakeVop('I', 1, 0, 0);
        t->data = const_cast<uint8_t*>(chunk.data());
        t->length = int32_t(chunk.size());
        EXPECT_EQ(Decompress_Frame(t.ctx, &e, 0), kStatusUnsupported);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(t->cursor, t->ring->head);
        EXPECT_EQ(t->ring->head->isFree, 1);
    }
    {
        // The older format and DivX 3 have no B-VOP reordering and keep nothing.
        TestContext t(kCodecStateOlder, 16);
        Player player(t.ctx, 0, 1);
        StreamBuilder s;
        player.Feed(s.Add('I', 1));
        player.Feed(Concat(MakeVop('B', 2, 1, 1), Bytes(8, 0)));
        EXPECT_EQ(t->bRun, 0);
        EXPECT_EQ(t->bRunMax, 0);
        EXPECT_EQ(t->lowDelay, 1);
        EXPECT_EQ(t->pendingBytes, 0);
        player.Finish();
        EXPECT_EQ(player.shown, Ids({1, 2}));
    }
    {
        TestContext t(kCodecStateDIV3, 16);
        Player player(t.ctx, 0, 1);
        // Coding type, vop_coded, id, forward id, newest id, no filler, stuffing.
        const Bytes ipic = {uint8_t(VOP_I), 0x80, 1, 0xFF, 0xFF, 0, 0, 0, 0x7F};
        const Bytes ppic = {uint8_t(VOP_P), 0x80, 2, 1, 0xFF, 0, 0, 0, 0x7F};
        ASSERT_EQ(player.Feed(ipic), kStatusOK);
        ASSERT_EQ(player.Feed(ppic), kStatusOK);
        EXPECT_EQ(player.Feed(Bytes{9, 9, 9, 9, 9, 9}), kStatusFrameFailed);
        player.Finish();
        EXPECT_EQ(player.shown.size(), 2u);
    }
}

// ---- post-processing and delivery dispatch ----------------------------------------------------------

TEST_F(DecompressTest, PostProcessRunsTheFiltersOfItsLevel)
{
    TestContext t(kCodecStateMPEG4, 1);
    PlaneQElem* e = t->ring->head;
    e->qp = 9;
    const Plane *y = e->y, *cb = e->cb, *cr = e->cr;
    using Calls = std::vector<std::pair<char, const Plane*>>;
    const Calls h1 = {{'H', y}};
    const Calls h3 = {{'H', y}, {'H', cb}, {'H', cr}};
    Calls l3 = h3;
    l3.push_back({'V', y});
    Calls l4 = l3;
    l4.insert(l4.end(), {{'V', cb}, {'V', cr}});
    const struct {
        int level;
        Calls calls;
    } cases[] = {{-1, {}}, {0, {}}, {1, h1}, {2, h3}, {3, l3}, {4, l4}, {5, l4}, {7, l4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        gDeblockCalls.clear();
        e->isPostProcessed = 0;
        EXPECT_EQ(Decompress_PostProcess(e, c.level), kStatusOK);
        Calls got;
        for (const DeblockCall& call : gDeblockCalls) {
            got.push_back({call.dir, call.plane});
            EXPECT_EQ(call.border, call.plane == y ? 16 : 8);
            EXPECT_EQ(call.qp, 9);
        }
        EXPECT_EQ(got, c.calls);
        EXPECT_EQ(e->isPostProcessed, c.level > 0);
    }
    // A picture marked as a reference, or one a VOP may still predict from, is left alone.
    gDeblockCalls.clear();
    e->notReference = 0;
    EXPECT_EQ(Decompress_PostProcess(e, 3), kStatusFrameFailed);
    e->notReference = 1;
    t->vop->newY = e->y;
    EXPECT_EQ(Decompress_PostProcess(e, 3), kStatusFrameFailed);
    EXPECT_TRUE(gDeblockCalls.empty());
}

TEST_F(DecompressTest, DeliveryConvertsByPixelFormatCode)
{
    VantoHooks saved = gHooks;
    gHooks.ConvertOut_RGB555 = RecordConvert<443>;
    gHooks.ConvertOut_RGB565 = RecordConvert<444>;
    gHooks.ConvertOut_RGB24 = RecordConvert<445>;
    gHooks.ConvertOut_BGR24 = RecordConvert<446>;
    gHooks.YUV420_to_RGBA8888_Packed = RecordConvert<447>;
    gHooks.YUV420_to_BGRA8888_Packed = RecordConvert<448>;
    gHooks.YUV420_to_ARGB8888_Packed = RecordConvert<449>;
    gHooks.YUV420_to_ABGR8888_Packed = RecordConvert<450>;
    gHooks.YUV420_to_YUYV_Packed = RecordConvert<451>;
    gHooks.YUV420_to_UYVY_Packed = RecordConvert<452>;

    TestContext t(kCodecStateMPEG4, 2);
    uint8_t buffer[16];
    t->pixMap->base = buffer;
    PlaneQElem* e = t->ring->head;
    const struct {
        int32_t code;
        int slot;
    } cases[] = {{2, 445}, {3, 446}, {4, 449}, {5, 450}, {6, 448}, {8, 443}, {10, 444}, {14, 452},
                 {15, 452}, {16, 451}, {23, 447}, {1, -1}, {7, -1}, {17, -1}, {24, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        t->pixelFormat = c.code;
        gConvertSlot = -1;
        e->isDelivered = 0;
        EXPECT_EQ(Decompress_DeliverFrame(e), kStatusOK);
        EXPECT_EQ(gConvertSlot, c.slot);
        EXPECT_EQ(e->isDelivered, 1);
    }
    // Nothing is converted for an undecoded element or without a destination.
    t->pixelFormat = kPixBGRA;
    gConvertSlot = -1;
    e->isDecoded = 0;
    Decompress_DeliverFrame(e);
    e->isDecoded = 1;
    t->pixMap->base = nullptr;
    Decompress_DeliverFrame(e);
    EXPECT_EQ(gConvertSlot, -1);
    gHooks = saved;

    // The planar codes go to the planar converters: I420 and YV12 differ only
    // in the order of the chroma planes; 19 and 20 describe the planes in place.
    Plane_Fill(e->y, 10);
    Plane_Fill(e->cb, 20);
    Plane_Fill(e->cr, 30);
    const int32_t w = t->pixMap->right, h = t->pixMap->bottom;
    Bytes i420(size_t(w * h * 3 / 2) + 16), yv12(i420.size());
    t->pixMap->rowBytes = w;
    for (auto [code, out] : {std::pair<int32_t, Bytes*>{kPixI420, &i420}, {kPixYV12, &yv12}}) {
        t->pixMap->base = out->data();
        t->pixelFormat = code;
        Decompress_DeliverFrame(e);
    }
    const size_t luma = size_t(w * h), chroma = luma / 4;
    EXPECT_EQ(i420[luma - 1], 10);
    EXPECT_EQ(i420[luma], 20);
    EXPECT_EQ(i420[luma + chroma], 30);
    EXPECT_EQ(yv12[luma], 30);
    EXPECT_EQ(yv12[luma + chroma], 20);
    PlanarRef block[3] = {};
    t->pixMap->base = block;
    t->pixelFormat = kPixPlanarPointers;
    Decompress_DeliverFrame(e);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block[1].pointerOrOffset), e->cb->origin);
    EXPECT_EQ(block[1].rowBytes, e->cb->stride);
    t->pixelFormat = kPixPlanarOffsets;
    Decompress_DeliverFrame(e);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block) + block[2].pointerOrOffset, e->cr->origin);

    e->isFree = 0;
    e->isDelivered = 0;
    EXPECT_EQ(Decompress_ReturnFrame(e), kStatusOK);
    EXPECT_EQ(e->isFree, 1);
    EXPECT_EQ(e->isDelivered, 1);
    EXPECT_EQ(Decompress_ReturnFrame(nullptr), kStatusOK);
}

// ---- the offered one-call helpers ---------------------------------------------------------------------------

// The fake decoder's picture data, then a failure report (as a damaged VOP gives).
CodecStatus FailingDecodeData(VantoParams* ctx, BitStream* bs)
{
    FakeDecodeData(ctx, bs);
    return kStatusFrameFailed;
}

TEST_F(DecompressTest, DecodeAndDeliverShowsEachPictureAndGivesItBack)
{
    // Four elements; the caller's I420 picture shows the id of what was delivered.
    TestContext t(kCodecStateMPEG4, 4);
    Bytes out(48 * 32 * 3 / 2);
    t->pixelFormat = kPixI420;
    t->pixMap->base = out.data();
    t->pixMap->rowBytes = 48;
    StreamBuilder s;
    auto call = [&](const Bytes& chunk) {
        Bytes copy = chunk;
        t->data = copy.empty() ? nullptr : copy.data();
        t->length = int32_t(copy.size());
        std::fill(out.begin(), out.end(), uint8_t(0xEE));
        return Decompress_DecodeAndDeliver(t.ctx, 0);
    };
    const struct {
        char type;  // 'H' headers without a VOP, 'h' a picture lent out by the caller
        int id;
        CodecStatus status;
        int shown;  // -1: the caller's picture is left alone
    } steps[] = {
        {'I', 1, kStatusOK, 1},  {'P', 2, kStatusOK, 2},           {'H', 0, kStatusFrameFailed, -1},
        {'h', 3, kStatusOK, -1}, {'P', 4, kStatusOK, 4},           {'P', 5, kStatusOK, 5},
        {'P', 6, kStatusOK, 6},  {'P', 7, kStatusNoFreeFrame, -1},  // the ring comes round to the lent one
        {'R', 0, kStatusOK, -1}, {'F', 8, kStatusFrameFailed, -1}, {'P', 9, kStatusOK, 9},
    };
    PlaneQElem* lent = nullptr;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(1, step.type) + std::to_string(step.id));
        CodecStatus status = kStatusOK;
        switch (step.type) {
        case 'H':  // stream headers only (a user-data header)
            status = call({0, 0, 1, 0xB2, 'k', 'e', 'l', 'o', '5', '.', '3', 0, 0, 0, 0, 0});
            break;
        case 'h': {  // the caller decodes one itself and keeps it
            Bytes copy = s.Add('P', step.id);
            t->data = copy.data();
            t->length = int32_t(copy.size());
            std::fill(out.begin(), out.end(), uint8_t(0xEE));
            status = Decompress_Frame(t.ctx, &lent, 0);
            break;
        }
        case 'R':  // and gives it back
            status = Decompress_ReturnFrame(lent);
            break;
        case 'F':  // a VOP whose data is damaged shows nothing, and 9 predicts from 6
            gVopDecoders[2].decodeData = FailingDecodeData;
            status = call(MakeVop('P', step.id, 6, -1));
            gVopDecoders[2].decodeData = FakeDecodeData;
            break;
        default:
            status = call(step.status == kStatusNoFreeFrame ? MakeVop('P', step.id, 0, 0) : s.Add(step.type, step.id));
        }
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(out[0], step.shown < 0 ? 0xEE : step.shown);
        EXPECT_EQ(out[48 * 32], step.shown < 0 ? 0xEE : step.shown) << "chroma";
        if (step.type == 'R')
            lent = nullptr;
        // Nothing stays lent but what the caller keeps.
        for (uint32_t i = 0; i < t->ring->count; i++)
            EXPECT_EQ(t->ring->head[i].isFree, &t->ring->head[i] == lent ? 0 : 1) << i;
    }
}

TEST_F(DecompressTest, ARunOfFailedPicturesKeepsNoElement)
{
    // Forty pictures in a row fail after their decoder wrote them and made
    // them its newest reference, while the add-ons' queue holds what it was
    // handed. Whatever the mode, the queue's depth and the deblocking level,
    // the run takes no element, hands none out and reaches none the queue
    // holds: the pictures come out, filtered, as from the stream without the
    // run, and the picture after it predicts from the last one decoded (the
    // fake decoder checks).
    struct Case {
        bool delayed;
        size_t depth;
        int level;
    };
    for (const Case& c : {Case{false, 2, 0}, Case{false, 7, 3}, Case{true, 2, 1}, Case{true, 7, 5}}) {
        SCOPED_TRACE(std::string(c.delayed ? "delayed" : "low delay") + ", depth " + std::to_string(c.depth));
        StreamBuilder s;
        s.AddPattern("IPPPPPPPPIP", 1);
        auto play = [&](bool withRun) {
            TestContext t(kCodecStateMPEG4, 16);
            if (c.delayed)
                Decompress_Reset(t.ctx);
            Player player(t.ctx, c.level, c.depth);
            for (size_t i = 0; i < s.vops.size(); i++) {
                for (int k = 0; withRun && i == 7 && k < 40; k++) {
                    SCOPED_TRACE(k);
                    gVopDecoders[2].decodeData = FailingDecodeData;
                    PlaneQElem* const cursor = t->cursor;
                    EXPECT_EQ(player.Feed(MakeVop('P', 100 + k, 7, -1)), kStatusFrameFailed);
                    gVopDecoders[2].decodeData = FakeDecodeData;
                    EXPECT_EQ(t->cursor, cursor);
                    // Lent out: what the queue holds, and the picture held back.
                    for (uint32_t n = 0; n < t->ring->count; n++) {
                        const PlaneQElem* e = &t->ring->head[n];
                        EXPECT_EQ(e->isFree == 0, player.lent.count(const_cast<PlaneQElem*>(e)) > 0 ||
                                                      e == t->heldFrame)
                            << n;
                    }
                }
                EXPECT_EQ(player.Feed(s.vops[i].bytes), kStatusOK) << i;
            }
            player.Finish();
            return std::make_pair(player.shown, player.filtered);
        };
        const auto clean = play(false);
        EXPECT_EQ(clean.first, Ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(play(true), clean);
    }
}

TEST_F(DecompressTest, FrameSlotFreeTellsWhetherTheNextDecodeFindsRoom)
{
    StreamBuilder s;
    const Bytes vop = s.Add('I', 1);
    // The cursor element's two marks, in every combination.
    for (int isFree : {0, 1}) {
        for (int notReference : {0, 1}) {
            SCOPED_TRACE("free " + std::to_string(isFree) + " not a reference " + std::to_string(notReference));
            TestContext t(kCodecStateMPEG4, 3);
            t->cursor->isFree = uint8_t(isFree);
            t->cursor->notReference = uint8_t(notReference);
            const bool free = Decompress_FrameSlotFree(t.ctx);
            Bytes copy = vop;
            t->data = copy.data();
            t->length = int32_t(copy.size());
            PlaneQElem* e = nullptr;
            EXPECT_EQ(free, Decompress_Frame(t.ctx, &e, 0) != kStatusNoFreeFrame);
            EXPECT_EQ(free, isFree && notReference);
        }
    }
    // Two elements after the first picture: the cursor's element is free and
    // no longer the newest reference, but its planes are still the forward
    // reference, and no other element's can take their place.
    {
        TestContext t(kCodecStateMPEG4, 2);
        Bytes copy = vop;
        t->data = copy.data();
        t->length = int32_t(copy.size());
        PlaneQElem* e = nullptr;
        ASSERT_EQ(Decompress_Frame(t.ctx, &e, 0), kStatusOK);
        Decompress_ReturnFrame(e);
        ASSERT_TRUE(t->cursor->isFree && t->cursor->notReference);
        const bool free = Decompress_FrameSlotFree(t.ctx);
        Bytes next = s.Add('P', 2);
        t->data = next.data();
        t->length = int32_t(next.size());
        EXPECT_EQ(free, Decompress_Frame(t.ctx, &e, 0) != kStatusNoFreeFrame);
        EXPECT_FALSE(free);
    }
    // A context without a ring has no slot.
    TestContext noRing(kCodecStateMPEG4, 0);
    EXPECT_FALSE(Decompress_FrameSlotFree(noRing.ctx));
    PlaneQElem* e = nullptr;
    EXPECT_EQ(Decompress_Frame(noRing.ctx, &e, 0), kStatusNoFreeFrame);
}

TEST(DecompressTools, NopAndReleaseAllDoNothing)
{
    const int64_t live = Mem_LiveCount();
    EXPECT_EQ(Decompress_Nop(), kStatusOK);
    EXPECT_EQ(ReleaseAll(), kStatusOK);
    EXPECT_EQ(Mem_LiveCount(), live);
}

// ---- header tools ------------------------------------------------------------------------------------------

TEST(DecompressTools, FindCodedVopReadsHeadersWithValidMarkers)
{
    const Bytes p = MakeVop('P', 5, 0, 0);
    const Bytes n = MakeVop('N', 5, 0, 0);
    Bytes badMarker = p;
    badMarker[4] &= uint8_t(~0x10);  // the marker after modulo_time_base
    const Bytes junk = {1, 2, 0, 0, 1, 0xB2, 7};
    const struct {
        const char* name;
        Bytes bytes;
        int32_t index;
        int32_t type;
    } cases[] = {
        {"P-VOP", p, 0, VOP_P},
        {"behind junk", Concat(junk, MakeVop('B', 1, 0, 0)), 7, VOP_B},
        {"not coded", n, 0, VOP_NOT_CODED},
        {"bad marker, then a good VOP", Concat(badMarker, MakeVop('S', 1, 0, 0)), int32_t(badMarker.size()), VOP_S},
        {"bad marker only", badMarker, -1, -1},
        {"start code at the very end", Concat(junk, Bytes{0, 0, 1, 0xB6}), -1, -1},
        {"nothing", junk, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the bytes: nothing past them may be read.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        int32_t type = -1;
        EXPECT_EQ(Decompress_FindCodedVop(exact.get(), int32_t(c.bytes.size()), 8, &type), c.index);
        EXPECT_EQ(type, c.type);
    }
    EXPECT_EQ(Decompress_FindCodedVop(nullptr, 10, 8, nullptr), -1);
}


// ---- real streams -----------------------------------------------------------------------------------------

// FFmpeg-made streams through the whole pipeline with the library's MPEG-4
// decoder, delivered as I420 and compared picture by picture with FFmpeg's
// decode (integer IDCT in both, no deblocking).
struct StreamCase {
    const char* name;
    int32_t width;
    int32_t height;
    bool packed;      // chunks as AVI files store them: a B-VOP packed behind its P-VOP
    bool afterReset;  // played as after a seek rather than from the context's creation
};

std::string FixturePath(const std::string& dir, const std::string& name, const char* ext)
{
    return std::string(KELO_TEST_DATA) + "/" + dir + "/" + name + ext;
}

using DecompressStreams = ReferenceIdctSuite<StreamCase>;

// A not-coded VOP with the header of vop (its coding type and time), as a
// packed stream puts in the chunk after a packed B-VOP.
Bytes NotCodedCopy(const Bytes& vop, int incrementBits)
{
    Bytes copy(vop);
    BitStream r{copy.data(), 32, 0, uint32_t(copy.size()) * 8, 0};
    Bytes out(16);
    BitStream w{};
    BitStream_OpenWriter(&w, out.data(), uint32_t(out.size()));
    BitStream_PutBits(&w, 0x1B6, 32);
    BitStream_PutBits(&w, BitStream_GetBits(&r, 2), 2);  // coding type
    for (uint32_t one = 1; one != 0;) {                   // modulo_time_base
        one = BitStream_GetBits(&r, 1);
        BitStream_PutBits(&w, one, 1);
    }
    BitStream_PutBits(&w, BitStream_GetBits(&r, 1), 1);  // marker
    BitStream_PutBits(&w, BitStream_GetBits(&r, incrementBits), incrementBits);
    BitStream_PutBits(&w, BitStream_GetBits(&r, 1), 1);  // marker
    BitStream_PutBits(&w, 0, 1);                          // vop_coded
    BitStream_PutBits(&w, 0, 1);                          // stuffing: a 0, then 1s to the byte
    while (w.offset % 8 != 0)
        BitStream_PutBits(&w, 1, 1);
    BitStream_Flush(&w);
    out.resize(w.offset / 8);
    return out;
}

TEST_P(DecompressStreams, ShowFFmpegsPicturesInDisplayOrder)
{
    const StreamCase& c = GetParam();
    const SplitStream split = SplitAtVops(ReadFileBytes(FixturePath("mpeg4", c.name, ".m4v")));
    const std::vector<std::string> want = ReadFrameMd5(FixturePath("mpeg4", c.name, ".md5"));
    ASSERT_FALSE(want.empty());

    VantoParams* ctx = Params_Create(kKindMPEG4, 16, c.width, c.height, c.width, c.height);
    ASSERT_NE(ctx, nullptr);
    const Bytes config(split.config);
    ASSERT_EQ(Decompress_ParseHeader(ctx, config.data(), int32_t(config.size())), kStatusOK);
    ASSERT_EQ(ctx->codedWidth, c.width);
    // From the creation the VOL tells whether pictures are reordered; after a
    // reset the hand-out is delayed whatever the stream.
    if (c.afterReset)
        Decompress_Reset(ctx);

    // Every VOP is a chunk of its own, as in a raw stream; packed, a B-VOP
    // rides behind the reference before it, and the chunk after holds a
    // placeholder, as in AVI files. The not-coded VOPs of these streams are
    // the placeholders of packed B-VOPs, which FFmpeg does not show either way.
    std::vector<Bytes> chunks;
    for (size_t i = 0; i < split.vops.size(); i++) {
        const Bytes& vop = split.vops[i];
        const bool bNext = i + 1 < split.vops.size() && (split.vops[i + 1][4] >> 6) == 2;
        if (c.packed && (vop[4] >> 6) != 2 && bNext && i > 0) {
            chunks.push_back(Concat(vop, split.vops[++i]));
            chunks.push_back(NotCodedCopy(vop, ctx->timeIncrementBits));
            continue;
        }
        chunks.push_back(vop);
    }

    const int32_t frameBytes = c.width * c.height * 3 / 2;
    Bytes frame(size_t(frameBytes) + 64);
    ctx->pixMap->base = frame.data();
    ctx->pixMap->rowBytes = c.width;
    ctx->pixelFormat = kPixI420;
    std::vector<std::string> got;
    std::deque<PlaneQElem*> queue;
    auto deliverOldest = [&] {
        Decompress_DeliverFrame(queue.front());
        Decompress_ReturnFrame(queue.front());
        queue.pop_front();
        got.push_back(Md5Hex(frame.data(), size_t(frameBytes)));
    };
    auto take = [&](PlaneQElem* e) {
        if (!e)
            return;
        queue.push_back(e);
        // The add-ons' queue: as long as the longest B run plus one, at most 7.
        while (queue.size() > size_t(std::min(ctx->bRunMax + 1, 7)))
            deliverOldest();
    };
    for (const Bytes& chunk : chunks) {
        Bytes copy(chunk);
        ctx->data = copy.data();
        ctx->length = int32_t(copy.size());
        PlaneQElem* e = nullptr;
        ASSERT_EQ(Decompress_Frame(ctx, &e, 0), kStatusOK);
        take(e);
    }
    for (;;) {
        PlaneQElem* e = nullptr;
        ASSERT_EQ(Decompress_Flush(ctx, &e, 0), kStatusOK);
        if (!e)
            break;
        take(e);
    }
    while (!queue.empty())
        deliverOldest();
    Params_Destroy(ctx);

    ASSERT_EQ(got.size(), want.size());
    size_t matched = 0;
    while (matched < want.size() && got[matched] == want[matched])
        matched++;
    EXPECT_EQ(matched, want.size()) << "first differing picture " << matched;
}

const StreamCase kStreams[] = {
    {"ip", 176, 144, false, false},           {"ip", 176, 144, false, true},
    {"bframes", 176, 144, false, false},      {"bframes", 176, 144, false, true},
    {"dquant", 176, 144, false, false},       {"odd_size", 170, 130, false, false},
    {"long_b", 176, 144, false, false},       {"interlaced_b", 352, 288, false, false},
    {"xvid_b", 176, 144, false, false},       {"xvid_b", 176, 144, true, false},
    {"bframes", 176, 144, true, false},       {"packets_b", 176, 144, true, true},
    {"xvid_gmc_qpel", 352, 280, false, false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, DecompressStreams, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name) + (info.param.packed ? "_packed" : "") +
                                    (info.param.afterReset ? "_after_reset" : "");
                         });

// Damaged packed streams through the pipeline: chunks cut short, bits
// flipped, chunks dropped or repeated. Every call either hands out one
// element that is not lent already or reports a failure with none, and the
// sanitizer build checks that every buffer is kept to.
TEST(DecompressDamaged, DamagedChunksKeepThePipelineSound)
{
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    uint32_t seed = 777;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const char* name : {"xvid_b", "bframes", "long_b"}) {
        SCOPED_TRACE(name);
        const SplitStream split = SplitAtVops(ReadFileBytes(FixturePath("mpeg4", name, ".m4v")));
        for (int variant = 0; variant < 4; variant++) {
            VantoParams* ctx = Params_Create(kKindMPEG4, 16, 176, 144, 176, 144);
            Decompress_ParseHeader(ctx, split.config.data(), int32_t(split.config.size()));
            std::deque<PlaneQElem*> queue;
            std::set<PlaneQElem*> lent;
            auto take = [&](CodecStatus st, PlaneQElem* e) {
                if (st == kStatusNoFreeFrame || !e)
                    return;
                EXPECT_EQ(lent.count(e), 0u);
                lent.insert(e);
                queue.push_back(e);
                while (queue.size() > 4) {
                    Decompress_ReturnFrame(queue.front());
                    lent.erase(queue.front());
                    queue.pop_front();
                }
            };
            for (size_t i = 0; i < split.vops.size(); i++) {
                Bytes chunk = split.vops[i];
                if (variant == 0)
                    chunk.resize(next() % (chunk.size() + 1));
                else if (variant == 1)
                    for (size_t k = 0; k < chunk.size(); k += 1 + next() % 64)
                        chunk[k] ^= uint8_t(1u << (next() & 7));
                else if (variant == 2 && i + 1 < split.vops.size() && next() % 2)
                    chunk = Concat(chunk, split.vops[i + 1]);  // packed, and the next one given again
                else if (variant == 3 && next() % 3 == 0)
                    continue;
                // An exact allocation: the chunk is read in place.
                const std::vector<uint8_t> exact(chunk.begin(), chunk.end());
                ctx->data = exact.empty() ? nullptr : const_cast<uint8_t*>(exact.data());
                ctx->length = int32_t(exact.size());
                PlaneQElem* e = nullptr;
                const CodecStatus st = Decompress_Frame(ctx, &e, int32_t(next() % 6));
                EXPECT_TRUE(st == kStatusOK || st == kStatusFrameFailed) << st;
                take(st, e);
                if (next() % 7 == 0) {
                    for (PlaneQElem* q : queue)
                        Decompress_ReturnFrame(q);
                    queue.clear();
                    lent.clear();
                    Decompress_Reset(ctx);
                }
            }
            for (int guard = 0; guard < 64; guard++) {
                PlaneQElem* e = nullptr;
                const CodecStatus st = Decompress_Flush(ctx, &e, 3);
                if (st == kStatusOK && !e)
                    break;
                take(st, e);
            }
            Params_Destroy(ctx);
        }
    }
    Codec_Shutdown();
}

// Runs of forty damaged chunks of each stream kind, while the add-ons' queue
// holds six pictures: a chunk that fails keeps no element (a damaged DivX 3
// picture fails; an MPEG-4 or 'KEL1' chunk fails when its VOP cannot be
// found, and one cut short hands out what it decoded), the run never reaches
// an element the queue holds, and the key picture after it comes out whole.
TEST(DecompressDamaged, ARunOfFailedChunksKeepsNoElement)
{
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    auto flipStartCode = [](Bytes c) {
        c[3] ^= 1;
        return c;
    };
    auto cutShort = [](Bytes c) {
        c.resize(c.size() / 4);
        return c;
    };
    struct Case {
        const char* name;
        CodecKind kind;
        Bytes config;
        std::vector<Bytes> chunks;  // a key picture, then pictures that follow it
        std::function<Bytes(Bytes)> damage;
        CodecStatus status;  // a damaged chunk's
    };
    std::vector<Case> cases;
    const auto div3 = div3test::SplitChunks(ReadFileBytes(div3test::DataPath("q5.chunks")));
    cases.push_back({"DivX 3 cut short", kKindDIV3, {}, std::vector<Bytes>(div3.begin(), div3.begin() + 4),
                     cutShort, kStatusFrameFailed});
    const SplitStream mpeg4 = SplitAtVops(ReadFileBytes(FixturePath("mpeg4", "ip", ".m4v")));
    for (bool flip : {true, false})
        cases.push_back({flip ? "MPEG-4 without its start code" : "MPEG-4 cut short", kKindMPEG4, mpeg4.config,
                         std::vector<Bytes>(mpeg4.vops.begin(), mpeg4.vops.begin() + 6),
                         flip ? flipStartCode : cutShort, flip ? kStatusFrameFailed : kStatusOK});
    {
        // Contexts of the older format build the tables the writer uses.
        VantoParams* tables = Params_Create(kKindOlder, 0, 176, 144, 176, 144);
        kel1::Writer writer(11, 9);
        std::mt19937 rng(3);
        std::vector<Bytes> kel1;
        for (int type : {VOP_I, VOP_P, VOP_P, VOP_P})
            kel1.push_back(kel1::Chunk(writer.Write(kel1::RandomPicture(rng, 11, 9, type)), type,
                                       tables->timeIncrementBits));
        Params_Destroy(tables);
        for (bool flip : {true, false})
            cases.push_back({flip ? "KEL1 without its start code" : "KEL1 cut short", kKindOlder, {}, kel1,
                             flip ? flipStartCode : cutShort, flip ? kStatusFrameFailed : kStatusOK});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VantoParams* ctx = Params_Create(c.kind, 16, 176, 144, 176, 144);
        ASSERT_NE(ctx, nullptr);
        if (!c.config.empty())
            Decompress_ParseHeader(ctx, c.config.data(), int32_t(c.config.size()));
        std::deque<PlaneQElem*> queue;
        auto decode = [&](Bytes chunk) {
            ctx->data = chunk.data();
            ctx->length = int32_t(chunk.size());
            PlaneQElem* e = nullptr;
            const CodecStatus status = Decompress_Frame(ctx, &e, 0);
            ctx->data = nullptr;
            // As the add-ons do, a failed chunk's picture is given back at once.
            if (status != kStatusOK)
                Decompress_ReturnFrame(e);
            else if (e)
                queue.push_back(e);
            if (queue.size() > 6) {
                Decompress_ReturnFrame(queue.front());
                queue.pop_front();
            }
            return std::make_pair(status, e);
        };
        auto md5 = [](const PlaneQElem* e) { return div3test::PictureMd5(e->y, e->cb, e->cr, 176, 144); };
        std::string key;
        for (size_t i = 0; i < 7; i++) {
            const auto [status, e] = decode(c.chunks[i % c.chunks.size()]);
            ASSERT_EQ(status, kStatusOK) << i;
            ASSERT_NE(e, nullptr) << i;
            if (i == 0)
                key = md5(e);
        }
        for (int k = 0; k < 40; k++) {
            SCOPED_TRACE(k);
            ASSERT_EQ(decode(c.damage(c.chunks[1 + size_t(k) % (c.chunks.size() - 1)])).first, c.status);
            for (uint32_t n = 0; n < ctx->ring->count; n++) {
                PlaneQElem* e = &ctx->ring->head[n];
                EXPECT_EQ(e->isFree == 0, std::find(queue.begin(), queue.end(), e) != queue.end()) << n;
            }
        }
        const auto [status, e] = decode(c.chunks[0]);
        EXPECT_EQ(status, kStatusOK);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(md5(e), key);
        Params_Destroy(ctx);
    }
    Codec_Shutdown();
}

// Each chunk of a raw stream through the pipeline, every picture delivered
// in I420 as it is handed out.
struct DamageRun {
    std::vector<int32_t> stoppedAt;     // per VOP: the macroblock it stopped at, or -1
    std::vector<std::string> md5;       // per picture shown
    std::vector<int32_t> damagedLines;  // per picture shown
    std::vector<Bytes> pictures;        // per picture shown, I420
};

// The VOPs through one context in their order, with a reset before VOP
// resetAt (none by default).
DamageRun DecodeVops(const SplitStream& split, size_t resetAt = SIZE_MAX)
{
    DamageRun run;
    VantoParams* ctx = Params_Create(kKindMPEG4, 16, 176, 144, 176, 144);
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return run;
    Decompress_ParseHeader(ctx, split.config.data(), int32_t(split.config.size()));
    Bytes frame(176 * 144 * 3 / 2 + 64);
    ctx->pixMap->base = frame.data();
    ctx->pixMap->rowBytes = 176;
    ctx->pixelFormat = kPixI420;
    auto show = [&](PlaneQElem* e) {
        run.damagedLines.push_back(Decompress_DamagedLine(e));
        Decompress_DeliverFrame(e);
        Decompress_ReturnFrame(e);
        run.md5.push_back(Md5Hex(frame.data(), 176 * 144 * 3 / 2));
        run.pictures.emplace_back(frame.begin(), frame.begin() + 176 * 144 * 3 / 2);
    };
    for (size_t i = 0; i < split.vops.size(); i++) {
        if (i == resetAt)
            Decompress_Reset(ctx);
        Bytes copy(split.vops[i]);
        ctx->data = copy.data();
        ctx->length = int32_t(copy.size());
        PlaneQElem* e = nullptr;
        EXPECT_EQ(Decompress_Frame(ctx, &e, 0), kStatusOK);
        const Vop* v = ctx->vop;
        run.stoppedAt.push_back(v->mbDecoded < v->mbCount ? v->mbDecoded : -1);
        if (e)
            show(e);
    }
    for (PlaneQElem* e = nullptr; Decompress_Flush(ctx, &e, 0) == kStatusOK && e;)
        show(e);
    Params_Destroy(ctx);
    return run;
}

DamageRun DecodeRaw(const char* name)
{
    return DecodeVops(SplitAtVops(ReadFileBytes(FixturePath("damaged", name, ".m4v"))));
}

// Whether the macroblocks of a 176x144 I420 picture from macroblock `from`
// on hold `expected`: a picture, or one sample value when null.
::testing::AssertionResult MacroblocksFrom(const Bytes& picture, int32_t from, const Bytes* expected, uint8_t value)
{
    for (int32_t mb = from; mb < 99; mb++) {
        for (int k = 0; k < 3; k++) {
            const size_t size = k ? 8 : 16, stride = k ? 88 : 176;
            const size_t plane = k == 0 ? 0 : 176 * 144 + size_t(k - 1) * 88 * 72;
            for (size_t r = 0; r < size; r++)
                for (size_t c = 0; c < size; c++) {
                    const size_t at = plane + (size * size_t(mb / 11) + r) * stride + size * size_t(mb % 11) + c;
                    const uint8_t want = expected ? (*expected)[at] : value;
                    if (picture[at] != want)
                        return ::testing::AssertionFailure()
                               << "macroblock " << mb << " plane " << k << " holds " << int(picture[at])
                               << " where " << int(want) << " belongs";
                }
        }
    }
    return ::testing::AssertionSuccess();
}

using DecompressDamagedStream = ReferenceIdct<::testing::Test>;

// make.sh inverts three bytes half-way through the 4th, 7th (a B-VOP) and
// 10th VOP of the stream (I P B P B ... in decoding order). Each of them still decodes as a success, stopped
// at the macroblock where FFmpeg's decoder finds the damage too
// (damaged.errors: column and row); each picture handed out carries its own
// VOP's line, the B picture's too (B pictures move between elements). What
// was decoded before the damage is FFmpeg's picture, and the clean stream
// shows FFmpeg's pictures with no line.
TEST_F(DecompressDamagedStream, AVopStoppedByDamageSaysWhereItsPictureEnds)
{
    const std::vector<std::string> want = ReadFrameMd5(FixturePath("damaged", "clean", ".md5"));
    ASSERT_EQ(want.size(), 12u);

    const DamageRun clean = DecodeRaw("clean");
    EXPECT_EQ(clean.md5, want);
    EXPECT_EQ(clean.stoppedAt, std::vector<int32_t>(12, -1));
    EXPECT_EQ(clean.damagedLines, std::vector<int32_t>(12, -1));

    std::vector<int32_t> ffmpeg;
    std::ifstream errors(FixturePath("damaged", "damaged", ".errors"));
    for (int32_t column = 0, row = 0; errors >> column >> row;)
        ffmpeg.push_back(column + 11 * row);
    ASSERT_EQ(ffmpeg.size(), 3u);
    const DamageRun damaged = DecodeRaw("damaged");
    EXPECT_EQ(damaged.stoppedAt,
              std::vector<int32_t>({-1, -1, -1, ffmpeg[0], -1, -1, ffmpeg[1], -1, -1, ffmpeg[2], -1, -1}));
    // Display order: those VOPs are P4, B5 and P10.
    std::vector<int32_t> lines(12, -1);
    lines[4] = 16 * (ffmpeg[0] / 11);
    lines[5] = 16 * (ffmpeg[1] / 11);
    lines[10] = 16 * (ffmpeg[2] / 11);
    EXPECT_EQ(damaged.damagedLines, lines);
    ASSERT_EQ(damaged.md5.size(), 12u);
    // Display order I0 B1 P2 comes before the first damaged VOP (P4).
    for (size_t k = 0; k < 3; k++)
        EXPECT_EQ(damaged.md5[k], want[k]) << "picture " << k;
}

// What damaged data kept a VOP from reaching shows the co-located area of
// the picture it predicts from, whatever the ring element held before: P4
// shows P2 there, B5 its past reference P4, P10 P8. An I-VOP shows the last
// reference decoded there, and mid-grey when the context has decoded none
// since it was made or reset (the fixture's I-VOP damaged as make.sh damages
// the others).
TEST_F(DecompressDamagedStream, WhatADamagedVopDidNotReachShowsThePictureItPredictsFrom)
{
    const DamageRun damaged = DecodeRaw("damaged");
    ASSERT_EQ(damaged.pictures.size(), 12u);
    const struct {
        size_t shown, from, vop;
    } filled[] = {{4, 2, 3}, {5, 4, 6}, {10, 8, 9}};
    for (const auto& f : filled) {
        ASSERT_GT(damaged.stoppedAt[f.vop], 0);
        EXPECT_TRUE(MacroblocksFrom(damaged.pictures[f.shown], damaged.stoppedAt[f.vop],
                                    &damaged.pictures[f.from], 0))
            << "picture " << f.shown;
    }

    SplitStream split = SplitAtVops(ReadFileBytes(FixturePath("damaged", "clean", ".m4v")));
    Bytes& intra = split.vops[0];
    for (size_t i = intra.size() / 2; i < intra.size() / 2 + 3; i++)
        intra[i] ^= 0xFF;
    // I0 damaged, P2 clean, then I0 again: I0 P2 I0 come out, or, with a
    // reset before the second I0 (which drops P2, held back), I0 I0.
    split.vops = {split.vops[0], split.vops[1], split.vops[0]};
    for (size_t resetAt : {size_t(SIZE_MAX), size_t(2)}) {
        SCOPED_TRACE(resetAt == 2 ? "reset before the second I-VOP" : "no reset");
        const DamageRun run = DecodeVops(split, resetAt);
        ASSERT_EQ(run.pictures.size(), resetAt == 2 ? 2u : 3u);
        ASSERT_GT(run.stoppedAt[0], 0);
        EXPECT_EQ(run.stoppedAt[2], run.stoppedAt[0]);
        EXPECT_TRUE(MacroblocksFrom(run.pictures[0], run.stoppedAt[0], nullptr, 128));
        EXPECT_TRUE(MacroblocksFrom(run.pictures.back(), run.stoppedAt[0], resetAt == 2 ? nullptr : &run.pictures[1],
                                    128));
    }
}

// ---- configuration headers -------------------------------------------------------------------------------------

class DecompressHeaders : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Codec_Startup(), kStatusOK); }
    void TearDown() override { Codec_Shutdown(); }

    static Bytes Config(const char* name)
    {
        return SplitAtVops(ReadFileBytes(FixturePath("headers", name, ".m4v"))).config;
    }
};

TEST_F(DecompressHeaders, ParseHeaderRefusesOnlyDataPartitioning)
{
    const struct {
        const char* name;
        CodecStatus status;
        int32_t width;
        uint8_t delayed;  // the VOL announces reordered pictures
    } cases[] = {{"simple", kStatusOK, 176, 0},
                 {"odd_size", kStatusOK, 350, 1},
                 {"bframes_ntsc", kStatusOK, 176, 1},
                 {"partitioned", kStatusUnsupported, 176, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes config = Config(c.name);
        // Exactly the configuration bytes: nothing past them may be read.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[config.size()]);
        std::memcpy(exact.get(), config.data(), config.size());
        VantoParams* ctx = Params_Create(kKindMPEG4, 4, 64, 64, 64, 64);
        EXPECT_EQ(Decompress_ParseHeader(ctx, exact.get(), int32_t(config.size())), c.status);
        EXPECT_EQ(ctx->codedWidth, c.width);
        EXPECT_EQ(ctx->volDelayed, c.delayed);
        Params_Destroy(ctx);
    }
    // No bytes leave the context's values as they were.
    VantoParams* ctx = Params_Create(kKindMPEG4, 4, 64, 48, 64, 48);
    EXPECT_EQ(Decompress_ParseHeader(ctx, nullptr, 0), kStatusOK);
    EXPECT_EQ(ctx->codedHeight, 48);
    Params_Destroy(ctx);
}

// What FFmpeg read from a header fixture's whole stream (<name>.txt): the
// picture size, and each VOP's coding type and data-partitioning flag in
// decoding order.
struct FFmpegReading {
    int32_t width = 0, height = 0;
    std::string types;
    std::string partitioned;
};

FFmpegReading ReadFFmpeg(const char* name)
{
    FFmpegReading r;
    std::ifstream in(FixturePath("headers", name, ".txt"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("stream width=", 0) == 0)
            r.width = std::stoi(line.substr(13));
        else if (line.rfind("stream height=", 0) == 0)
            r.height = std::stoi(line.substr(14));
        else if (line.rfind("vop ", 0) == 0) {
            std::istringstream words(line);
            for (std::string w; words >> w;) {
                if (w == "I" || w == "P" || w == "B" || w == "S")
                    r.types += w;
                else if (w.rfind("part:", 0) == 0)
                    r.partitioned += w.substr(5);
            }
        }
    }
    return r;
}

TEST_F(DecompressHeaders, ParseHeaderInPlaceReadsWhatFFmpegReadsAndRefusesNothing)
{
    for (const char* name : {"simple", "odd_size", "interlaced", "partitioned"}) {
        SCOPED_TRACE(name);
        const FFmpegReading want = ReadFFmpeg(name);
        ASSERT_FALSE(want.partitioned.empty());
        const Bytes config = Config(name);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[config.size()]);
        std::memcpy(exact.get(), config.data(), config.size());
        VantoParams* ctx = Params_Create(kKindMPEG4, 4, 64, 64, 64, 64);
        // A data-partitioned stream is read like any other.
        EXPECT_EQ(Decompress_ParseHeaderInPlace(ctx, exact.get(), int32_t(config.size())), kStatusOK);
        EXPECT_EQ(ctx->codedWidth, want.width);
        EXPECT_EQ(ctx->codedHeight, want.height);
        EXPECT_EQ(ctx->dataPartitioned, want.partitioned[0] - '0');
        // The context's reader is not left on the bytes it read.
        EXPECT_EQ(ctx->bitStream.data, nullptr);
        EXPECT_EQ(ctx->bitStream.len, 0u);
        Params_Destroy(ctx);
    }
    // No bytes leave the context as it was.
    VantoParams* ctx = Params_Create(kKindMPEG4, 4, 64, 48, 64, 48);
    EXPECT_EQ(Decompress_ParseHeaderInPlace(ctx, nullptr, 0), kStatusOK);
    EXPECT_EQ(ctx->codedWidth, 64);
    EXPECT_EQ(ctx->codedHeight, 48);
    Params_Destroy(ctx);
}

TEST_F(DecompressHeaders, IsKeyFrameTellsWhetherTheLastVopWasAnIVop)
{
    for (const char* name : {"simple", "bframes_ntsc", "xvid_gmc_pan"}) {
        SCOPED_TRACE(name);
        const FFmpegReading want = ReadFFmpeg(name);
        // The fixture keeps each VOP's first bytes only: enough for its header.
        const SplitStream split = SplitAtVops(ReadFileBytes(FixturePath("headers", name, ".m4v")));
        ASSERT_EQ(split.vops.size(), want.types.size());
        VantoParams* ctx = Params_Create(kKindMPEG4, 16, want.width, want.height, want.width, want.height);
        ASSERT_EQ(Decompress_ParseHeader(ctx, split.config.data(), int32_t(split.config.size())), kStatusOK);
        for (size_t k = 0; k < split.vops.size(); k++) {
            Bytes chunk = split.vops[k];
            ctx->data = chunk.data();
            ctx->length = int32_t(chunk.size());
            PlaneQElem* e = nullptr;
            Decompress_Frame(ctx, &e, 0);
            Decompress_ReturnFrame(e);
            uint8_t key = 0xEE;
            EXPECT_EQ(Decompress_IsKeyFrame(ctx, &key), kStatusOK);
            EXPECT_EQ(key, want.types[k] == 'I' ? 1 : 0) << "VOP " << k << " " << want.types[k];
            EXPECT_EQ(ctx->bytesUsed, 0);
        }
        Params_Destroy(ctx);
    }
}

TEST_F(DecompressHeaders, StreamInfoPutsVisualObjectHeadersInFrontWhenMissing)
{
    const Bytes full = Config("simple");
    StreamInfo info{};
    const int32_t size = Decompress_ReadStreamInfo(full.data(), int32_t(full.size()), &info, nullptr);
    ASSERT_GT(info.headerOffsets[1], 0);
    EXPECT_EQ(size, info.headerOffsets[3]);
    EXPECT_EQ(info.codedWidth, 176);
    EXPECT_EQ(info.codedHeight, 144);
    Bytes out(static_cast<size_t>(size));
    EXPECT_EQ(Decompress_ReadStreamInfo(full.data(), int32_t(full.size()), nullptr, out.data()), size);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), full.begin()));

    // The video object layer alone: fresh visual object headers come first.
    const Bytes vol(full.begin() + info.headerOffsets[2], full.begin() + info.headerOffsets[3]);
    StreamInfo bare{};
    const int32_t grown = Decompress_ReadStreamInfo(vol.data(), int32_t(vol.size()), &bare, nullptr);
    EXPECT_EQ(bare.headerOffsets[1], 0);
    EXPECT_EQ(grown, 15 + int32_t(vol.size()));
    Bytes rewritten(static_cast<size_t>(grown));
    EXPECT_EQ(Decompress_ReadStreamInfo(vol.data(), int32_t(vol.size()), nullptr, rewritten.data()), grown);
    StreamInfo again{};
    EXPECT_EQ(Decompress_ReadStreamInfo(rewritten.data(), grown, &again, nullptr), grown);
    EXPECT_EQ(again.headerOffsets[1], 15);
    EXPECT_EQ(again.codedWidth, 176);
    EXPECT_EQ(again.profileLevel, info.profileLevel);

    EXPECT_EQ(Decompress_ReadStreamInfo(nullptr, 5, &again, nullptr), 0);
    const Bytes noVol = {0, 0, 1, 0xB3, 1, 2, 3, 4};
    EXPECT_EQ(Decompress_ReadStreamInfo(noVol.data(), int32_t(noVol.size()), nullptr, nullptr), -1);
}

TEST_F(DecompressHeaders, RewriteHeaderReplacesTheAspectRatio)
{
    const Bytes full = Config("simple");
    StreamInfo before{};
    Decompress_ReadStreamInfo(full.data(), int32_t(full.size()), &before, nullptr);
    struct Case {
        int32_t code, parW, parH;
        int32_t sizeChange;
        int32_t aspect, wantW, wantH;
    };
    const Case cases[] = {{7, 0, 0, 2, 15, 15, 11}, {2, 0, 0, 0, 2, 12, 11}, {15, 24, 22, 0, 2, 12, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const int32_t size = Decompress_RewriteHeader(full.data(), int32_t(full.size()), nullptr, c.code, c.parW, c.parH);
        EXPECT_EQ(size, before.headerOffsets[3] + c.sizeChange);
        Bytes out(static_cast<size_t>(size));
        EXPECT_EQ(Decompress_RewriteHeader(full.data(), int32_t(full.size()), out.data(), c.code, c.parW, c.parH), size);
        StreamInfo after{};
        EXPECT_EQ(Decompress_ReadStreamInfo(out.data(), size, &after, nullptr), size);
        EXPECT_EQ(after.aspectRatio, c.aspect);
        EXPECT_EQ(after.parWidth, c.wantW);
        EXPECT_EQ(after.parHeight, c.wantH);
        EXPECT_EQ(after.codedWidth, before.codedWidth);
        EXPECT_EQ(after.codedHeight, before.codedHeight);
        EXPECT_EQ(after.timeIncrementBits, before.timeIncrementBits);
    }
    // Without visual object sequence headers there is nothing to rewrite.
    const Bytes vol(full.begin() + before.headerOffsets[2], full.begin() + before.headerOffsets[3]);
    EXPECT_EQ(Decompress_RewriteHeader(vol.data(), int32_t(vol.size()), nullptr, 7, 0, 0), -1);
}

}  // namespace

TEST(DecompressDelivery, PictureLargerThanThePlanesIsConvertedOnlyAsFarAsTheyReach)
{
    // A context whose picture size exceeds its coded size: delivery must not
    // read rows or columns the planes do not have (and writes none there).
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    for (int32_t code : {kPixBGRA, kPixYUYV, kPixI420, kPixRGB24}) {
        SCOPED_TRACE(code);
        VantoParams* ctx = Params_Create(kKindMPEG4, 2, 200, 120, 32, 48);
        ASSERT_NE(ctx, nullptr);
        PlaneQElem* e = ctx->ring->head;
        Plane_Fill(e->y, 100);
        Plane_Fill(e->cb, 90);
        Plane_Fill(e->cr, 160);
        e->isDecoded = 1;
        constexpr int32_t kRowBytes = 200 * 4;
        std::vector<uint8_t> out(size_t(kRowBytes) * 120 * 2, 0xEE);
        ctx->pixMap->base = out.data();
        ctx->pixMap->rowBytes = kRowBytes;
        ctx->pixelFormat = code;
        EXPECT_EQ(Decompress_DeliverFrame(e), kStatusOK);
        // The first row holds the converted picture's 32 columns, nothing past them.
        const int32_t bytesPerPixel = code == kPixBGRA ? 4 : code == kPixRGB24 ? 3 : code == kPixYUYV ? 2 : 1;
        EXPECT_NE(out[0], 0xEE);
        EXPECT_NE(out[size_t(31 * bytesPerPixel)], 0xEE);
        EXPECT_EQ(out[size_t(32 * bytesPerPixel)], 0xEE);
        // No luma row past the planes' 48 rows was written.
        if (code != kPixI420) {
            EXPECT_NE(out[size_t(kRowBytes) * 47], 0xEE);
            EXPECT_EQ(out[size_t(kRowBytes) * 48], 0xEE);
        }
        Params_Destroy(ctx);
    }
    Codec_Shutdown();
}

TEST(DecompressDelivery, WriteOutputConvertsWithoutMarkingDelivery)
{
    ASSERT_EQ(Codec_Startup(), kStatusOK);
    VantoParams* ctx = Params_Create(kKindMPEG4, 2, 32, 16, 32, 16);
    ASSERT_NE(ctx, nullptr);
    PlaneQElem* e = ctx->ring->head;
    std::mt19937 rng(9);
    for (Plane* p : {e->y, e->cb, e->cr})
        for (int64_t i = 0; i < int64_t(p->stride) * p->rows; i++)
            p->buffer[i] = uint8_t(rng());
    e->isDelivered = 0;
    Bytes out(32 * 16 * 3 / 2, 0xEE), want(out.size(), 0xEE);
    VantoPixMap pix = {want.data(), 32, 32, 0, 16, 0};
    ConvertOut_I420(e->y, e->cb, e->cr, &pix);
    ctx->pixMap->base = out.data();
    ctx->pixMap->rowBytes = 32;
    ctx->pixelFormat = kPixI420;
    EXPECT_EQ(Decompress_WriteOutput(ctx, e), kStatusOK);
    EXPECT_EQ(out, want);
    EXPECT_EQ(e->isDelivered, 0);
    // Without a destination nothing is written, even for the codes that
    // describe the planes through the destination.
    ctx->pixMap->base = nullptr;
    ctx->pixelFormat = kPixPlanarPointers;
    EXPECT_EQ(Decompress_WriteOutput(ctx, e), kStatusOK);
    Params_Destroy(ctx);
    Codec_Shutdown();
}
