// VOP header fields, time stamps and B-VOP distances, sprite trajectories and
// the global-motion parameters derived from them.
#include <gtest/gtest.h>

#include "core/VopBits.h"
#include "header_test_support.h"
#include "mpeg4_stream_writer.h"

namespace {

// Fixture for the VOP header tests; each test builds its own HeaderContext, so only what the suite
// setup prepares is shared between tests.
class VopHeader : public testing::Test {
protected:
    // Runs once before the first test of the suite rather than before each test, so
    // HeaderTablesSetUp is not repeated for the many cases below.
    static void SetUpTestSuite() { HeaderTablesSetUp(); }
};

using m4w::PutTrajectoryValue;

// The header after the time stamp of an S-VOP with the given trajectory.
std::vector<uint8_t> SpriteVopTail(const std::vector<std::pair<int32_t, int32_t>>& points, bool duMarker = true)
{
    // Writes the S-VOP fields in the order Vop_GetHeader reads them: coded, rounding,
    // intra_dc_vlc_thr, the trajectory, then vop_quant 9 and vop_fcode_forward 3. A test that sees
    // qp 9 and fcode 3 therefore knows the reader ended in step with the writer.
    TestWriter w;
    BitStream_PutBits(&w.bs, 1, 1);  // vop_coded
    BitStream_PutBits(&w.bs, 1, 1);  // rounding (sprite_enable 2)
    BitStream_PutBits(&w.bs, 0, 3);  // intra_dc_vlc_thr
    // Each point is written as du then dv through PutTrajectoryValue; dv is always followed by a
    // marker bit, du only when duMarker is set.
    for (const auto& p : points) {
        PutTrajectoryValue(&w.bs, p.first);
        // With duMarker false the marker after du is dropped, giving the stream form the DivX case
        // in OnePointTrajectory reads; such a point costs one bit less.
        if (duMarker)
            BitStream_PutBits(&w.bs, 1, 1);
        PutTrajectoryValue(&w.bs, p.second);
        BitStream_PutBits(&w.bs, 1, 1);
    }
    BitStream_PutBits(&w.bs, 9, 5);  // vop_quant
    BitStream_PutBits(&w.bs, 3, 3);  // vop_fcode_forward
    return w.Bytes();
}

// Snapshot of the global-motion results in the context (offsets, deltas, shifts and effective
// point count), so a whole warp compares and prints as one value.
struct Gmc {
    int32_t offset[4], delta[4], shift[2], points;
};
// Copies four offsets, four deltas, two shifts and the point count out of the context.
Gmc GmcOf(const VantoParams& c)
{
    Gmc g;
    std::memcpy(g.offset, c.spriteOffset, sizeof g.offset);
    std::memcpy(g.delta, c.spriteDelta, sizeof g.delta);
    std::memcpy(g.shift, c.spriteShift, sizeof g.shift);
    g.points = c.spriteEffectivePoints;
    return g;
}
// Compares the raw bytes of the eleven int32_t members, so any differing offset, delta, shift or
// point count fails the match.
bool operator==(const Gmc& a, const Gmc& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// Lets gtest print both sides of a failed Gmc comparison as labelled offset (O), delta (G) and
// shift (S) lists.
std::ostream& operator<<(std::ostream& os, const Gmc& g)
{
    return os << "O " << g.offset[0] << "," << g.offset[1] << "," << g.offset[2] << "," << g.offset[3] << " G "
              << g.delta[0] << "," << g.delta[1] << "," << g.delta[2] << "," << g.delta[3] << " S " << g.shift[0]
              << "," << g.shift[1] << " points " << g.points;
}

// Reads an S-VOP header tail with the context set to n points.
CodecStatus ReadSpriteVop(HeaderContext& h, int32_t n, const std::vector<uint8_t>& tail, uint32_t* bitsRead = nullptr)
{
    // The caller fills accuracy, sizes and any preset warp values in ctx first; this sets only
    // sprite_enable 2, the point count and the S coding type.
    h.ctx.spriteEnable = 2;
    h.ctx.spriteWarpingPoints = n;
    h.vop.vopMode = VOP_S;
    ExactReader r(tail);
    // bitsRead reports how far the reader got, which shows whether a refusal came before or inside
    // the trajectory.
    const CodecStatus status = Vop_GetHeader(&h.vop, &r.bs, 2);
    if (bitsRead)
        *bitsRead = r.bs.offset;
    return status;
}

TEST_F(VopHeader, CodingTypes)
{
    // Every 2-bit value reads back as itself plus one, so 00 gives mode 1 and 11 gives mode 4.
    for (uint32_t bits = 0; bits < 4; bits++) {
        HeaderContext h;
        TestWriter w;
        BitStream_PutBits(&w.bs, bits, 2);
        ExactReader r(w.Bytes());
        Vop_GetCodingType(&h.vop, &r.bs);
        EXPECT_EQ(h.vop.vopMode, int32_t(bits) + 1);
    }
    // Written: not coded as P, 1..4 as themselves less one, above 4 nothing.
    const int32_t kWritten[6] = {1, 0, 1, 2, 3, -1};
    for (int32_t mode = 0; mode <= 5; mode++) {
        HeaderContext h;
        h.vop.vopMode = mode;
        TestWriter w;
        Vop_PutCodingType(&h.vop, &w.bs);
        if (kWritten[mode] < 0) {
            EXPECT_EQ(w.bs.offset, 0u);
            continue;
        }
        ASSERT_EQ(w.bs.offset, 2u);
        // The two bits sit at the top of the first byte, hence the shift by 6; for example mode 3
        // writes 10, seen as 0x80 >> 6 = 2.
        EXPECT_EQ(int32_t(w.Bytes()[0] >> 6), kWritten[mode]);
    }
}

TEST_F(VopHeader, StartCodes)
{
    struct Case {
        std::vector<uint8_t> bytes;
        CodecStatus status;
    };
    // Each case pairs a byte sequence with the status Vop_GetStartCode returns: 0xB2 followed by
    // one data byte before the VOP start code is accepted, but 0xB2 followed directly by it is
    // refused, as are a sequence that never reaches 0xB6 and an empty buffer.
    const Case kCases[] = {
        {{0, 0, 1, 0xB6}, kStatusOK},
        {{0, 0, 1, 0xB2, 0x44, 0, 0, 1, 0xB6}, kStatusOK},
        {{0, 0, 1, 0xB3, 0, 0, 1, 0xB6}, kStatusOK},  // any other 32 bits, then the VOP start code
        {{0, 0, 1, 0xB2, 0, 0, 1, 0xB6}, kStatusUnsupported},
        {{0, 0, 1, 0xB0, 0x01}, kStatusUnsupported},
        {{}, kStatusUnsupported},
    };
    for (const Case& c : kCases) {
        ExactReader r(c.bytes);
        EXPECT_EQ(Vop_GetStartCode(&r.bs), c.status);
    }
}

TEST_F(VopHeader, TimeStamps)
{
    HeaderContext h;
    Vop& v = h.vop;
    v.timeResolution = 25;
    v.currentSeconds = 3;
    v.vopMode = VOP_P;
    TestWriter w;
    BitStream_PutBits(&w.bs, 0x6, 3);  // modulo_time_base 110
    BitStream_PutBits(&w.bs, 7, 5);
    ExactReader r(w.Bytes());
    // 110 is two ones and the terminating zero, so moduloTimeBase is 2 after three bits.
    Vop_GetModuloTimeBase(&v, &r.bs);
    EXPECT_EQ(v.moduloTimeBase, 2);
    // A P-VOP's time is (currentSeconds 3 + 2) * 25 + 7 = 132; the old seconds 3 move to timeBase,
    // currentSeconds becomes 5, and as a reference its time becomes lastRefTime.
    Vop_GetTimeIncrement(&v, &r.bs, 5);
    EXPECT_EQ(v.vopTime, 132);
    EXPECT_EQ(v.timeBase, 3);
    EXPECT_EQ(v.currentSeconds, 5);
    EXPECT_EQ(v.lastRefTime, 132);

    // A product beyond 32 bits keeps its low 32 bits, zero-extended.
    v.currentSeconds = 100000;
    v.moduloTimeBase = 0;
    v.timeResolution = 30000;
    TestWriter w2;
    // 29999 needs 15 bits, the width passed to the reader.
    BitStream_PutBits(&w2.bs, 29999, 15);
    ExactReader r2(w2.Bytes());
    Vop_GetTimeIncrement(&v, &r2.bs, 15);
    EXPECT_EQ(v.vopTime, int64_t(uint32_t(uint64_t(100000) * 30000 + 29999)));
    EXPECT_EQ(v.lastRefTime, v.vopTime);

    // A run of ones to the end of the data ends there.
    const std::vector<uint8_t> ones(64, 0xFF);
    ExactReader r3(ones);
    Vop_GetModuloTimeBase(&v, &r3.bs);
    EXPECT_EQ(v.moduloTimeBase, 512);
}

// References at ticks 0 and 3 (resolution 10), B-VOPs between and beyond.
TEST_F(VopHeader, BDistances)
{
    struct Case {
        int32_t bTime;
        int64_t trb;  // the distance to the future reference, on the 32-bit time line
        bool skip;
    };
    // With the past reference at 0 and the future one at 3, trb is 3 minus the B tick on the
    // unsigned 32-bit line: tick 1 gives 2, tick 3 gives 0 and is kept, tick 0 gives 3 (equal to
    // trd) and is skipped, and tick 4 wraps to 0xFFFFFFFF and is skipped.
    const Case kCases[] = {{1, 2, false}, {2, 1, false}, {3, 0, false}, {0, 3, true}, {4, 0xFFFFFFFF, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bTime);
        HeaderContext h;
        Vop& v = h.vop;
        v.timeResolution = 10;
        // Resets moduloTimeBase so every stamp falls in the same second, and writes the tick in
        // the 4 bits the reader takes.
        auto stamp = [&](int32_t mode, int32_t tick) {
            v.vopMode = mode;
            v.moduloTimeBase = 0;
            TestWriter w;
            BitStream_PutBits(&w.bs, uint32_t(tick), 4);
            ExactReader r(w.Bytes());
            Vop_GetTimeIncrement(&v, &r.bs, 4);
        };
        stamp(VOP_I, 0);
        stamp(VOP_P, 3);
        // The P-VOP sets trd to its distance from the I-VOP, 3 - 0; the B-VOP must leave it
        // unchanged.
        EXPECT_EQ(v.trd, 3);
        stamp(VOP_B, c.bTime);
        EXPECT_EQ(v.trb, c.trb);
        EXPECT_EQ(v.trd, 3);
        EXPECT_EQ(v.skipBVop, c.skip ? 1 : 0);
        if (!c.skip) {
            EXPECT_EQ(v.trd - v.trb, c.bTime);  // the distance from the past reference
        }
    }

    // No distance between the references yet: the B-VOP's distance stands in.
    HeaderContext h;
    h.vop.timeResolution = 10;
    // With lastRefTime 5, trd 0 and a B-VOP at tick 3, the 5 - 3 = 2 becomes trd, trb reads 0, and
    // the B-VOP is not skipped.
    h.vop.lastRefTime = 5;
    h.vop.trd = 0;
    h.vop.vopMode = VOP_B;
    TestWriter w;
    BitStream_PutBits(&w.bs, 3, 4);
    ExactReader r(w.Bytes());
    Vop_GetTimeIncrement(&h.vop, &r.bs, 4);
    EXPECT_EQ(h.vop.trd, 2);
    EXPECT_EQ(h.vop.trb, 0);
    EXPECT_EQ(h.vop.skipBVop, 0);
}

// Interlaced direct mode takes its frame duration from the first B-VOP
// between two references read: its distance from the past one. References
// that run backwards (a distance that wraps past half of the 32-bit time
// line) give none; a time line that wraps forward between them does.
TEST_F(VopHeader, FrameDurationOnlyFromReferencesThatRunForward)
{
    struct Case {
        const char* name;
        int64_t past;       // the past reference's time on the 32-bit time line
        int32_t future, b;  // ticks of the future reference and the B-VOP (resolution 10)
        int64_t duration;
    };
    // The duration is the B time minus the past reference time: 1 - 0 = 1 in order; 0 when the
    // future reference at 2 lies behind the past one at 5; and 0 - 0xFFFFFFFE, wrapping to 2, when
    // the line wraps forward from 0xFFFFFFFE to the future reference at 1.
    const Case kCases[] = {
        {"in order", 0, 3, 1, 1},
        {"the future reference before the past one", 5, 2, 1, 0},
        {"the time line wrapping between them", 0xFFFFFFFE, 1, 0, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HeaderContext h;
        Vop& v = h.vop;
        v.timeResolution = 10;
        // The past reference is preset through lastRefTime and refTimes instead of being read, so
        // only the future reference and the B-VOP come from bits.
        v.lastRefTime = c.past;
        v.refTimes = 1;
        // P first, then B: the B-VOP has to arrive after both references to be measured between
        // them.
        for (const auto& [mode, tick] : {std::pair<int32_t, int32_t>{VOP_P, c.future}, {VOP_B, c.b}}) {
            v.vopMode = mode;
            TestWriter w;
            BitStream_PutBits(&w.bs, uint32_t(tick), 4);
            ExactReader r(w.Bytes());
            Vop_GetTimeIncrement(&v, &r.bs, 4);
        }
        EXPECT_EQ(v.fieldTimeUnit, c.duration);
    }
}

// References 65,536 ticks apart or more (resolution 65535, so whole seconds
// come through modulo_time_base) keep their whole distances.
TEST_F(VopHeader, BDistancesPastSixteenBits)
{
    struct Case {
        int64_t future, b;  // ticks; the past reference is at 0
        bool skip;
    };
    // The past reference is at 0, and 65535 ticks make one second, so 65536 is one second and one
    // tick. The last two cases put the B-VOP at the past reference (0) and one tick beyond the
    // future one (65537), and both are skipped.
    const Case kCases[] = {
        {65534, 32767, false}, {65535, 32768, false}, {65536, 32768, false}, {98301, 32767, false},
        {98301, 65534, false}, {196605, 131070, false}, {65536, 0, true},    {65536, 65537, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "future " << c.future << ", B-VOP " << c.b);
        HeaderContext h;
        Vop& v = h.vop;
        v.timeResolution = 65535;
        auto stamp = [&](int32_t mode, int64_t ticks) {
            v.vopMode = mode;
            // Splits the ticks into whole seconds, sent as modulo_time_base, and a 16-bit
            // remainder; for example 98301 is one second and 32766 ticks.
            const int32_t seconds = int32_t(ticks / 65535);
            // A B-VOP counts its seconds from timeBase and a reference counts from currentSeconds,
            // so the difference written reproduces the intended absolute seconds.
            v.moduloTimeBase = seconds - (mode == VOP_B ? v.timeBase : v.currentSeconds);
            TestWriter w;
            BitStream_PutBits(&w.bs, uint32_t(ticks % 65535), 16);
            ExactReader r(w.Bytes());
            Vop_GetTimeIncrement(&v, &r.bs, 16);
        };
        stamp(VOP_I, 0);
        stamp(VOP_P, c.future);
        EXPECT_EQ(v.trd, c.future);
        stamp(VOP_B, c.b);
        EXPECT_EQ(v.vopTime, c.b);
        EXPECT_EQ(v.trd, c.future);
        EXPECT_EQ(v.skipBVop, c.skip ? 1 : 0);
        if (!c.skip) {
            // trb is the whole distance to the future reference, for example 196605 - 131070 =
            // 65535, and is not cut to 16 bits.
            EXPECT_EQ(v.trb, c.future - c.b);
        }
    }
}

// The fields after the time stamp, by coding type.
TEST_F(VopHeader, FieldsByCodingType)
{
    struct Case {
        int32_t mode;
        int interlaced;
        uint32_t bits;  // expected to be read
    };
    // Bits read after the time stamp: vop_coded 1, rounding 1 only for P, intra_dc_vlc_thr 3, the
    // two interlace bits, vop_quant 5, then one 3-bit f_code for P and two for B. A not-coded VOP
    // stops after its single zero bit. The writer always appends every field, so the surplus bits
    // stay unread.
    const Case kCases[] = {
        {VOP_I, 0, 1 + 3 + 5}, {VOP_P, 0, 1 + 1 + 3 + 5 + 3}, {VOP_B, 0, 1 + 3 + 5 + 3 + 3},
        {VOP_I, 1, 1 + 3 + 2 + 5}, {VOP_B, 1, 1 + 3 + 2 + 5 + 6}, {VOP_NOT_CODED, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " interlaced " << c.interlaced);
        HeaderContext h;
        h.ctx.interlaced = c.interlaced;
        // A not-coded case enters as P and must leave as VOP_NOT_CODED once the zero coded bit is
        // read.
        h.vop.vopMode = c.mode == VOP_NOT_CODED ? VOP_P : c.mode;
        h.vop.rounding = 1;
        TestWriter w;
        BitStream_PutBits(&w.bs, c.mode != VOP_NOT_CODED, 1);
        if (c.mode == VOP_P)
            BitStream_PutBits(&w.bs, 1, 1);
        BitStream_PutBits(&w.bs, 5, 3);  // intra_dc_vlc_thr: read past
        if (c.interlaced)
            BitStream_PutBits(&w.bs, 2, 2);  // top_field_first 1, alternate 0
        BitStream_PutBits(&w.bs, 17, 5);
        BitStream_PutBits(&w.bs, 2, 3);
        BitStream_PutBits(&w.bs, 5, 3);
        ExactReader r(w.Bytes());
        EXPECT_EQ(Vop_GetHeader(&h.vop, &r.bs, 0), kStatusOK);
        EXPECT_EQ(r.bs.offset, c.bits);
        if (c.mode == VOP_NOT_CODED) {
            EXPECT_EQ(h.vop.vopMode, VOP_NOT_CODED);
            continue;
        }
        EXPECT_EQ(h.vop.qp, 17);
        EXPECT_EQ(h.vop.rounding, c.mode == VOP_P ? 1 : 0);
        EXPECT_EQ(h.vop.topFieldFirst, c.interlaced);
        if (c.mode != VOP_I) {
            EXPECT_EQ(h.vop.fcodeForward, 2);
        }
        if (c.mode == VOP_B) {
            EXPECT_EQ(h.vop.fcodeBackward, 5);
        }
    }
}

TEST_F(VopHeader, ZeroFCodeRefused)
{
    for (int32_t mode : {VOP_P, VOP_B}) {
        // Three refusals are checked: a zero forward f_code for P, and a zero forward or backward
        // f_code for B. P has no backward field, so that pairing is skipped.
        for (int zeroAt : {0, 1}) {
            if (mode == VOP_P && zeroAt == 1)
                continue;
            HeaderContext h;
            h.vop.vopMode = mode;
            h.vop.fcodeForward = 4;
            h.vop.fcodeBackward = 6;
            TestWriter w;
            BitStream_PutBits(&w.bs, 1, 1);
            if (mode == VOP_P)
                BitStream_PutBits(&w.bs, 0, 1);
            BitStream_PutBits(&w.bs, 0, 3);
            BitStream_PutBits(&w.bs, 9, 5);
            BitStream_PutBits(&w.bs, zeroAt == 0 ? 0 : 2, 3);
            BitStream_PutBits(&w.bs, zeroAt == 1 ? 0 : 2, 3);
            ExactReader r(w.Bytes());
            EXPECT_EQ(Vop_GetHeader(&h.vop, &r.bs, 0), kStatusUnsupported);
            // The preset f_codes 4 and 6 must survive a refused header, so neither f_code is
            // stored from the rejected read.
            EXPECT_EQ(h.vop.fcodeForward, 4);
            EXPECT_EQ(h.vop.fcodeBackward, 6);
        }
    }
}

// What the encoder writes reads back as the same header.
TEST_F(VopHeader, WritersReadBack)
{
    struct Case {
        int32_t mode;
        int64_t time;
        int32_t timeBase;
    };
    const Case kCases[] = {{VOP_I, 0, 0}, {VOP_P, 7, 0}, {VOP_P, 83, 1}, {VOP_B, 80, 1}, {VOP_NOT_CODED, 100, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.time);
        HeaderContext enc;
        Vop& e = enc.vop;
        e.vopMode = c.mode;
        e.vopTime = c.time;
        e.timeBase = c.timeBase;
        e.timeResolution = 25;
        e.qp = 13;
        e.rounding = 1;
        TestWriter w;
        // Written in the order the decoder reads below: start code, coding type, modulo_time_base,
        // marker, 5-bit increment, marker, then the coded flag and the fields that depend on the
        // type.
        Vop_PutStartCode(&e, &w.bs);
        Vop_PutCodingType(&e, &w.bs);
        Vop_PutModuloTimeBase(&e, &w.bs);
        BitStream_PutBits(&w.bs, 1, 1);
        Vop_PutTimeIncrement(&e, &w.bs, 5);
        BitStream_PutBits(&w.bs, 1, 1);
        Vop_PutCoded(&e, &w.bs);
        if (c.mode != VOP_NOT_CODED) {
            if (c.mode == VOP_P)
                Vop_PutRoundingType(&e, &w.bs);
            Vop_PutIntraDCVLCThreshold(&e, &w.bs);
            Vop_PutQuant(&e, &w.bs);
            if (c.mode != VOP_I)
                Vop_PutFCode(&w.bs, 2);
            if (c.mode == VOP_B)
                Vop_PutFCode(&w.bs, 3);
        }

        HeaderContext dec;
        Vop& d = dec.vop;
        d.timeResolution = 25;
        d.currentSeconds = c.timeBase;  // the decoder's seconds of the newest reference
        d.timeBase = c.timeBase;
        // The preset reference state gives the B case at tick 80 a future reference at 83 and a
        // reference distance of 10.
        d.lastRefTime = 83;
        d.trd = 10;
        ExactReader r(w.Bytes());
        ASSERT_EQ(Vop_GetStartCode(&r.bs), kStatusOK);
        Vop_GetCodingType(&d, &r.bs);
        // A not-coded VOP is sent with the P coding type, so it reads as P until its coded bit.
        EXPECT_EQ(d.vopMode, c.mode == VOP_NOT_CODED ? VOP_P : c.mode);
        Vop_GetModuloTimeBase(&d, &r.bs);
        EXPECT_EQ(BitStream_GetBit(&r.bs), 1u);
        Vop_GetTimeIncrement(&d, &r.bs, 5);
        EXPECT_EQ(BitStream_GetBit(&r.bs), 1u);
        // Times such as 83 and 100 at resolution 25 check that seconds and increment combine back
        // to the encoder's time across several seconds.
        EXPECT_EQ(d.vopTime, c.time);
        EXPECT_EQ(Vop_GetHeader(&d, &r.bs, 0), kStatusOK);
        // Reader and writer end at the same bit, so Vop_GetHeader consumed exactly the fields the
        // writers produced.
        EXPECT_EQ(r.bs.offset, w.bs.offset);
        if (c.mode == VOP_NOT_CODED) {
            EXPECT_EQ(d.vopMode, VOP_NOT_CODED);
            continue;
        }
        EXPECT_EQ(d.qp, 13);
        EXPECT_EQ(d.rounding, c.mode == VOP_P ? 1 : 0);
        if (c.mode != VOP_I) {
            EXPECT_EQ(d.fcodeForward, 2);
        }
        if (c.mode == VOP_B) {
            EXPECT_EQ(d.fcodeBackward, 3);
        }
    }
}

TEST_F(VopHeader, OnePointTrajectory)
{
    HeaderContext h;
    // Accuracy 3 makes a = 16, so a/2 = 8 scales the point (3, -2) to the luma offset (24, -16);
    // here chroma gets half, (12, -8), and delta (16, 0, 0, 16) with shift 0 is a pure
    // translation.
    h.ctx.spriteWarpingAccuracy = 3;
    h.ctx.codedWidth = 352;
    h.ctx.codedHeight = 288;
    uint32_t bits = 0;
    const std::vector<uint8_t> tail = SpriteVopTail({{3, -2}});
    ASSERT_EQ(ReadSpriteVop(h, 1, tail, &bits), kStatusOK);
    EXPECT_EQ(GmcOf(h.ctx), (Gmc{{24, -16, 12, -8}, {16, 0, 0, 16}, {0, 0}, 1}));
    EXPECT_EQ(h.vop.qp, 9);
    EXPECT_EQ(h.vop.fcodeForward, 3);
    // Each of du and dv takes five bits here, plus its marker.
    EXPECT_EQ(bits, 1 + 1 + 3 + (3 + 2 + 1) * 2 + 5 + 3);

    // At accuracy 0 (a = 2) the sprite point can be odd: chroma keeps the odd bit.
    HeaderContext odd;
    odd.ctx.codedWidth = 352;
    odd.ctx.codedHeight = 288;
    ASSERT_EQ(ReadSpriteVop(odd, 1, SpriteVopTail({{3, -3}})), kStatusOK);
    EXPECT_EQ(GmcOf(odd.ctx), (Gmc{{3, -3, 1, -1}, {2, 0, 0, 2}, {0, 0}, 1}));

    // DivX 5.00 build 413 omits the marker after du and scales the points by a.
    HeaderContext d;
    d.ctx.spriteWarpingAccuracy = 3;
    d.ctx.divxVersion = 500;
    d.ctx.divxBuild = 413;
    d.ctx.codedWidth = 352;
    d.ctx.codedHeight = 288;
    // Without the du marker the point costs one bit less, and the luma offset equals the raw point
    // (3, -2) rather than 8 times it.
    ASSERT_EQ(ReadSpriteVop(d, 1, SpriteVopTail({{3, -2}}, false), &bits), kStatusOK);
    EXPECT_EQ(GmcOf(d.ctx), (Gmc{{3, -2, 1, -1}, {16, 0, 0, 16}, {0, 0}, 1}));
    EXPECT_EQ(d.vop.qp, 9);
    EXPECT_EQ(bits, 1 + 1 + 3 + (3 + 2) * 2 + 1 + 5 + 3);
}

TEST_F(VopHeader, TrajectoryRefusalsAndNoPoints)
{
    // Distinct nonzero values are preset into every warp field, so any write to them during a
    // refused or empty trajectory shows up.
    const Gmc kBefore = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}, 2};
    auto preset = [&](HeaderContext& h) {
        std::memcpy(h.ctx.spriteOffset, kBefore.offset, sizeof kBefore.offset);
        std::memcpy(h.ctx.spriteDelta, kBefore.delta, sizeof kBefore.delta);
        std::memcpy(h.ctx.spriteShift, kBefore.shift, sizeof kBefore.shift);
        h.ctx.spriteEffectivePoints = kBefore.points;
        h.ctx.spriteWarpingAccuracy = 3;
    };
    {
        SCOPED_TRACE("no warping points: no trajectory");
        HeaderContext h;
        preset(h);
        uint32_t bits;
        ASSERT_EQ(ReadSpriteVop(h, 0, SpriteVopTail({}), &bits), kStatusOK);
        // With zero points the header goes straight from intra_dc_vlc_thr to vop_quant.
        EXPECT_EQ(bits, 1 + 1 + 3 + 5 + 3u);
        EXPECT_EQ(GmcOf(h.ctx), kBefore);
    }
    {
        SCOPED_TRACE("more points than a trajectory holds");
        HeaderContext h;
        preset(h);
        // The tail for 63 points is written in full, so the refusal comes from the count and not
        // from running out of data.
        std::vector<std::pair<int32_t, int32_t>> points(63, {1, 1});
        uint32_t bits;
        EXPECT_EQ(ReadSpriteVop(h, 63, SpriteVopTail(points), &bits), kStatusUnsupported);
        EXPECT_EQ(bits, 1 + 1 + 3u);  // nothing of the trajectory read
        EXPECT_EQ(GmcOf(h.ctx), kBefore);
    }
    {
        SCOPED_TRACE("an invalid dmv_length code");
        HeaderContext h;
        preset(h);
        TestWriter w;
        BitStream_PutBits(&w.bs, 0x3, 2);  // coded, rounding
        BitStream_PutBits(&w.bs, 0, 3);
        // Twelve one bits followed by sixteen more form no valid dmv_length code, so the read
        // fails while reading the first point.
        BitStream_PutBits(&w.bs, 0xFFF, 12);
        BitStream_PutBits(&w.bs, 0xFFFF, 16);
        EXPECT_EQ(ReadSpriteVop(h, 1, w.Bytes()), kStatusUnsupported);
        EXPECT_EQ(GmcOf(h.ctx), kBefore);
    }
    {
        SCOPED_TRACE("four points: read, parameters kept");
        HeaderContext h;
        preset(h);
        // Setting the shifts to 16 beforehand makes the expectation the preset itself, with only
        // the point count changed to 4.
        h.ctx.spriteShift[0] = h.ctx.spriteShift[1] = 16;
        Gmc want = GmcOf(h.ctx);
        want.points = 4;
        uint32_t bits;
        ASSERT_EQ(ReadSpriteVop(h, 4, SpriteVopTail({{1, 1}, {2, 2}, {3, 3}, {-4, 4}}), &bits), kStatusOK);
        EXPECT_EQ(h.vop.qp, 9);
        EXPECT_EQ(GmcOf(h.ctx), want);
    }
}

// Global-motion parameters computed in 64 bits from the same definitions;
// equal to the 32-bit results whenever those do not wrap.
Gmc ModelGmc(int32_t n, int32_t accuracy, int32_t w, int32_t h, const std::vector<std::pair<int32_t, int32_t>>& d)
{
    // a = 2 << accuracy is 2, 4, 8 or 16, so r = 16 / a is 8, 4, 2 or 1, and rho = 3 - accuracy
    // runs from 3 down to 0.
    const int64_t a = int64_t(2) << accuracy, rho = 3 - accuracy, r = 16 / a;
    int64_t alpha = 0, beta = 0;
    // alpha and beta are the smallest exponents with 2^alpha >= w and 2^beta >= h; for 352x288
    // both are 9, so Wp = Hp = 512.
    while ((int64_t(1) << alpha) < w)
        alpha++;
    while ((int64_t(1) << beta) < h)
        beta++;
    const int64_t W = w, H = h, Wp = int64_t(1) << alpha, Hp = int64_t(1) << beta;
    // Sprite points of the corners (0,0), (W,0), (0,H).
    const int64_t cx[3] = {0, W, 0}, cy[3] = {0, 0, H};
    int64_t sx[3], sy[3];
    // Corner k's sprite point adds point k's displacement to point 0's, so later points are
    // relative to the first; with a = 16 and du0 = 3, corner 0 gives sx = 8 * 3 = 24, in units of
    // 1/a.
    for (int k = 0; k < 3; k++) {
        const int64_t dx = d[0].first + (k ? d[size_t(k)].first : 0);
        const int64_t dy = d[0].second + (k ? d[size_t(k)].second : 0);
        sx[k] = a / 2 * (2 * cx[k] + dx);
        sy[k] = a / 2 * (2 * cy[k] + dy);
    }
    // Rounds to the nearest value with halves away from zero: rdiv(5, 2) = 3, rdiv(-5, 2) = -3,
    // and rdiv(0, m) is 0 for m >= 2.
    auto rdiv = [](int64_t x, int64_t m) { return (x < 1 ? x - m / 2 : x + m / 2) / m; };
    // These are the sprite points of the virtual corners (Wp, 0) and (0, Hp), interpolated from
    // the real corners; the factor r brings 1/a units to 1/16.
    const int64_t x00 = 16 * Wp + rdiv((W - Wp) * r * sx[0] + Wp * (r * sx[1] - 16 * W), W);
    const int64_t y00 = rdiv((W - Wp) * r * sy[0] + Wp * r * sy[1], W);
    const int64_t x10 = rdiv((H - Hp) * r * sx[0] + Hp * r * sx[2], H);
    const int64_t y10 = 16 * Hp + rdiv((H - Hp) * r * sy[0] + Hp * (r * sy[2] - 16 * H), H);
    int64_t o[4], g[4], s[2];
    // With two points the model is rotation and zoom: deltas (p, q, -q, p) with shift alpha + rho.
    if (n == 2) {
        const int64_t e = alpha + rho, p = x00 - r * sx[0], q = r * sy[0] - y00;
        o[0] = sx[0] * (int64_t(1) << e) + (int64_t(1) << (e - 1));
        o[1] = sy[0] * (int64_t(1) << e) + (int64_t(1) << (e - 1));
        o[2] = p + q + 2 * Wp * r * sx[0] - 16 * Wp + (int64_t(1) << (e + 1));
        o[3] = -q + p + 2 * Wp * r * sy[0] - 16 * Wp + (int64_t(1) << (e + 1));
        g[0] = p, g[1] = q, g[2] = -q, g[3] = p;
        s[0] = e, s[1] = e + 2;
    } else {
        // With three points the model is fully affine; scaling by hm or wm brings both axes to the
        // common exponent e = alpha + beta + rho - min(alpha, beta).
        const int64_t m = std::min(alpha, beta), e = alpha + beta + rho - m, hm = Hp >> m, wm = Wp >> m;
        const int64_t p = x00 - r * sx[0], q = x10 - r * sx[0], rr = y00 - r * sy[0], t = y10 - r * sy[0];
        o[0] = sx[0] * (int64_t(1) << e) + (int64_t(1) << (e - 1));
        o[1] = sy[0] * (int64_t(1) << e) + (int64_t(1) << (e - 1));
        o[2] = p * hm + q * wm + 2 * Wp * hm * r * sx[0] - 16 * Wp * hm + (int64_t(1) << (e + 1));
        o[3] = rr * hm + t * wm + 2 * Wp * hm * r * sy[0] - 16 * Wp * hm + (int64_t(1) << (e + 1));
        g[0] = p * hm, g[1] = q * wm, g[2] = rr * hm, g[3] = t * wm;
        s[0] = e, s[1] = e + 2;
    }
    Gmc out;
    // A pure translation (zoom a at shift s0 with no cross terms) collapses to the one-point form:
    // offsets divided down with rounding toward negative infinity, delta a and shift 0.
    if (g[0] == a * (int64_t(1) << s[0]) && g[1] == 0 && g[2] == 0 && g[3] == g[0]) {
        const int64_t div0 = int64_t(1) << s[0], div1 = int64_t(1) << s[1];
        // floorDiv(-3, 2) = -2, where truncating division would give -1.
        auto floorDiv = [](int64_t x, int64_t m) { return x >= 0 ? x / m : -((-x + m - 1) / m); };
        const int64_t oo[4] = {floorDiv(o[0], div0), floorDiv(o[1], div0), floorDiv(o[2], div1),
                               floorDiv(o[3], div1)};
        for (int i = 0; i < 4; i++)
            out.offset[i] = int32_t(oo[i]);
        out.delta[0] = out.delta[3] = int32_t(a);
        out.delta[1] = out.delta[2] = 0;
        out.shift[0] = out.shift[1] = 0;
        out.points = 1;
    } else {
        // Otherwise every value is rescaled to 16 fractional bits: luma offsets by s0, chroma
        // offsets by s1 and all deltas by s0.
        for (int i = 0; i < 4; i++) {
            out.offset[i] = int32_t(o[i] * (int64_t(1) << (16 - s[i < 2 ? 0 : 1])));
            out.delta[i] = int32_t(g[i] * (int64_t(1) << (16 - s[0])));
        }
        out.shift[0] = out.shift[1] = 16;
        out.points = n;
    }
    return out;
}

TEST_F(VopHeader, WarpParametersAgainstModel)
{
    struct Size {
        int32_t w, h;
    };
    // The warp follows the VOL's size, also where the planes are padded to
    // whole macroblocks.
    const Size kSizes[] = {{352, 288}, {176, 144}, {720, 576}, {1920, 1088}, {64, 1024}, {352, 280}, {170, 130}};
    // Each trajectory lists three points, and n 2 uses only the first two; they mix a lone point-0
    // move with differing corner moves.
    const std::vector<std::vector<std::pair<int32_t, int32_t>>> kTrajectories = {
        {{3, -2}, {0, 0}, {0, 0}},      {{-5, 7}, {12, -3}, {2, 9}},   {{0, 0}, {-40, 17}, {33, -1}},
        {{100, -60}, {1, 1}, {-1, -1}}, {{1, 0}, {0, 1}, {-1, 0}},      {{-2, -2}, {0, 0}, {64, 0}},
    };
    for (const Size& size : kSizes) {
        for (int32_t accuracy = 0; accuracy < 4; accuracy++) {
            for (int32_t n : {2, 3}) {
                for (const auto& t : kTrajectories) {
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " accuracy " << accuracy << " n "
                                                    << n << " du0 " << t[0].first);
                    HeaderContext h;
                    h.ctx.spriteWarpingAccuracy = accuracy;
                    h.ctx.codedWidth = size.w;
                    h.ctx.codedHeight = size.h;
                    // The padded sizes round up to whole macroblocks, for example 280 to 288 and
                    // 170 to 176, while the model gets the coded size, so a warp taken from the
                    // padded size would fail.
                    h.vop.paddedWidth = (size.w + 15) & ~15;
                    h.vop.paddedHeight = (size.h + 15) & ~15;
                    const std::vector<std::pair<int32_t, int32_t>> used(t.begin(), t.begin() + n);
                    ASSERT_EQ(ReadSpriteVop(h, n, SpriteVopTail(used)), kStatusOK);
                    // The model always reads three points. For n 2 the third is zeroed, and that
                    // branch of the model never uses it.
                    std::vector<std::pair<int32_t, int32_t>> padded = t;
                    if (n == 2)
                        padded[2] = {0, 0};
                    EXPECT_EQ(GmcOf(h.ctx), ModelGmc(n, accuracy, size.w, size.h, padded));
                }
            }
        }
    }
}

// Every point moved alike is a translation, whatever the point count: the
// parameters collapse to those of one point.
TEST_F(VopHeader, UniformTrajectoriesAreTranslations)
{
    for (int32_t accuracy = 0; accuracy < 4; accuracy++) {
        for (const auto& d : std::vector<std::pair<int32_t, int32_t>>{{3, -2}, {-17, 40}, {0, 0}, {255, -255}}) {
            SCOPED_TRACE(testing::Message() << "accuracy " << accuracy << " d " << d.first << "," << d.second);
            HeaderContext one;
            one.ctx.spriteWarpingAccuracy = accuracy;
            one.ctx.codedWidth = 352;
            one.ctx.codedHeight = 288;
            ASSERT_EQ(ReadSpriteVop(one, 1, SpriteVopTail({d})), kStatusOK);
            for (int32_t n : {2, 3}) {
                HeaderContext many;
                many.ctx.spriteWarpingAccuracy = accuracy;
                many.ctx.codedWidth = 352;
                many.ctx.codedHeight = 288;
                // Points after the first are zero displacements, which are relative to point 0, so
                // every corner moves by d alike.
                std::vector<std::pair<int32_t, int32_t>> points(size_t(n), {0, 0});
                points[0] = d;
                ASSERT_EQ(ReadSpriteVop(many, n, SpriteVopTail(points)), kStatusOK);
                const Gmc a = GmcOf(one.ctx), b = GmcOf(many.ctx);
                EXPECT_EQ(b.points, 1);
                // Only the luma offsets and the deltas are compared with the one-point read,
                // together with the collapsed point count of 1.
                EXPECT_EQ(std::vector<int32_t>(b.offset, b.offset + 2), std::vector<int32_t>(a.offset, a.offset + 2));
                EXPECT_EQ(std::vector<int32_t>(b.delta, b.delta + 4), std::vector<int32_t>(a.delta, a.delta + 4));
            }
        }
    }
}

// Largest pictures and largest displacements: the 32-bit arithmetic wraps as
// defined (the sanitizer build checks there is no undefined behaviour).
TEST_F(VopHeader, ExtremeTrajectoriesStayDefined)
{
    // Accuracy 0 with sides up to 16384 and displacements of plus or minus 16383 pushes the 32-bit
    // products furthest. The only checks are that the header parses and that vop_quant 9 is
    // reached after the trajectory.
    for (int32_t n : {1, 2, 3}) {
        for (int32_t side : {16, 8192, 16384}) {
            HeaderContext h;
            h.ctx.spriteWarpingAccuracy = 0;
            h.ctx.codedWidth = side;
            h.ctx.codedHeight = side;
            std::vector<std::pair<int32_t, int32_t>> points = {{16383, -16383}, {-16383, 16383}, {16383, 16383}};
            points.resize(size_t(n));
            EXPECT_EQ(ReadSpriteVop(h, n, SpriteVopTail(points)), kStatusOK);
            EXPECT_EQ(h.vop.qp, 9);
        }
    }
}

}  // namespace
