// Stream headers: the writers' exact layout, round trips through the parser,
// and parser cases built bit by bit.
#include <cstring>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Div4BitsHeaders.h"
#include "core/QuantTables.h"
#include "core/ZigZag.h"
#include "header_test_support.h"

namespace {

// Runs HeaderTablesSetUp once for the whole suite rather than before each test, so every test here
// starts from the state that call leaves.
class StreamHeaders : public testing::Test {
protected:
    static void SetUpTestSuite() { HeaderTablesSetUp(); }
};

// Four bytes 00 00 01 B6. Tests write it after the headers so the parser has a VOP start to stop
// at; ParseWritten's result and headerOffsets[4] then point at it.
void PutVopStartCode(BitStream* bs)
{
    BitStream_PutBits(bs, 0x1B6, 32);
}

// Parses what the writer holds into the context; returns where the reader stopped.
uint32_t ParseWritten(HeaderContext& h, TestWriter& w)
{
    // The reader's offset counts bits, so a reader stopped at byte n returns 8n, as the
    // group_of_vop cases check with vopAt * 8.
    ExactReader r(w.Bytes());
    G2_ParseStreamHeaders(&h.ctx, &r.bs);
    return r.bs.offset;
}

// The encoder's own headers for 320 x 240, Simple profile, square pixels.
TEST_F(StreamHeaders, OwnHeaderLayoutAndPositions)
{
    // 320 x 240, Simple profile, square pixels, with the headers ended by stuffing and a VOP start
    // code.
    TestWriter w;
    uint8_t bits = 0;
    G2_PutVOLHeader(&w.bs, 320, 240, 0, &bits, 0, 0, 1, 1, 1);
    // A time resolution of 25 gives increments 0..24, which need 5 bits: 16 < 25 ≤ 32.
    EXPECT_EQ(bits, 5);
    BitStream_PutStuffingForStartCode(&w.bs);
    PutVopStartCode(&w.bs);
    const std::vector<uint8_t> bytes = w.Bytes();
    // 30 bytes of headers plus the 4-byte VOP start code. headerOffsets[4] and the reader's 240
    // bits, 30 × 8, both point at that start code.
    ASSERT_EQ(bytes.size(), 34u);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 15);
    EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0}));

    HeaderContext h;
    ExactReader r(bytes);
    G2_ParseStreamHeaders(&h.ctx, &r.bs);
    const VantoParams& c = h.ctx;
    EXPECT_EQ(std::vector<int32_t>(c.headerOffsets, c.headerOffsets + 5), (std::vector<int32_t>{0, 15, 15, 30, 30}));
    EXPECT_EQ(r.bs.offset, 240u);
    EXPECT_EQ(c.profileLevel, 1);
    EXPECT_EQ(c.objectType, 1);
    EXPECT_EQ(c.verid, 1);
    EXPECT_EQ(c.codedWidth, 320);
    EXPECT_EQ(c.codedHeight, 240);
    EXPECT_EQ(h.vop.timeResolution, 25);
    EXPECT_EQ(c.timeIncrementBits, 5);
}

// G2_PutStreamHeaders for the encoder's tool sets, parsed back.
TEST_F(StreamHeaders, EncoderHeadersParseBack)
{
    // Options bits as the cases use them: 0x4 quarter pel, 0x10 B-VOPs, 0x80 MPEG quantisation.
    // Any of them moves the stream to profile 0xF1, object type 17 and verid 2.
    struct Case {
        uint32_t options;
        int32_t aspect, parWidth, parHeight;
        int32_t wantProfile, wantAspect, wantParW, wantParH;
    };
    const Case kCases[] = {
        {0x0, 1, 1, 1, 0x01, 1, 1, 1},          // Simple
        {0x4, 2, 1, 1, 0xF1, 2, 12, 11},        // quarter pel
        {0x80, 7, 0, 0, 0xF1, 15, 15, 11},      // MPEG quantisation, aspect preset 7
        {0x10, 15, 24, 22, 0xF1, 2, 12, 11},    // B-VOPs, PAR 24:22
        {0x94, 15, 100, 37, 0xF1, 15, 100, 37}, // everything
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << "options 0x" << std::hex << k.options);
        HeaderContext enc;
        // The default matrices go in here, so the writer signals them instead of loading lists.
        std::memcpy(enc.ctx.intraMatrix, gDefaultIntraMatrix, sizeof enc.ctx.intraMatrix);
        std::memcpy(enc.ctx.interMatrix, gDefaultInterMatrix, sizeof enc.ctx.interMatrix);
        enc.ctx.encoder.options = k.options;
        enc.ctx.codedWidth = 352;
        enc.ctx.codedHeight = 288;
        // 25 pictures a second, as the encoder sets them: a layer header
        // whose time resolution is 0 is damaged, and not taken.
        enc.vop.timeResolution = 25;
        // Together with the time resolution of 25, this gives one increment per picture.
        enc.ctx.fixedTimeIncrement = 1;
        enc.ctx.prefs.aspectRatio = k.aspect;
        enc.ctx.prefs.parWidth = k.parWidth;
        enc.ctx.prefs.parHeight = k.parHeight;
        TestWriter w;
        const int32_t bits = G2_PutStreamHeaders(&w.bs, &enc.ctx);
        EXPECT_EQ(enc.ctx.quarterSample, (k.options & 0x4) ? 1 : 0);
        PutVopStartCode(&w.bs);
        const std::vector<uint8_t> bytes = w.Bytes();
        // The headers end on a byte boundary and take at most 46 bytes.
        EXPECT_EQ(bits % 8, 0);
        EXPECT_LE(bits / 8, 46);

        HeaderContext dec;
        // 77 is no default weight, so any list the parser loaded would overwrite it. Position 5
        // still reading 77 shows nothing was loaded.
        for (int i = 0; i < 64; i++)
            dec.ctx.intraMatrix[i] = dec.ctx.interMatrix[i] = 77;
        ExactReader r(bytes);
        G2_ParseStreamHeaders(&dec.ctx, &r.bs);
        const VantoParams& c = dec.ctx;
        const bool advanced = k.wantProfile == 0xF1;
        EXPECT_EQ(c.profileLevel, k.wantProfile);
        EXPECT_EQ(c.objectType, advanced ? 17 : 1);
        EXPECT_EQ(c.verid, advanced ? 2 : 1);
        EXPECT_EQ(c.priority, 1);
        EXPECT_EQ(c.aspectRatio, k.wantAspect);
        EXPECT_EQ(c.parWidth, k.wantParW);
        EXPECT_EQ(c.parHeight, k.wantParH);
        EXPECT_EQ(c.codedWidth, 352);
        EXPECT_EQ(c.codedHeight, 288);
        EXPECT_EQ(c.quantType, (k.options & 0x80) ? 1 : 0);
        EXPECT_EQ(c.quarterSample, (k.options & 0x4) ? 1 : 0);
        EXPECT_EQ(c.interlaced, 0);
        EXPECT_EQ(c.spriteEnable, 0);
        EXPECT_EQ(c.resyncMarkerDisable, 1);
        EXPECT_EQ(c.dataPartitioned, 0);
        EXPECT_EQ(c.intraMatrix[5], 77);  // the default matrices are signalled: nothing loaded
        EXPECT_EQ(c.sourceEncoderKind, kSourceKelo);
        // The VOP start code is the last four bytes written, so it begins at size - 4.
        EXPECT_EQ(c.headerOffsets[4], int32_t(bytes.size()) - 4);
        EXPECT_EQ(c.headerOffsets[0], 0);
        EXPECT_EQ(c.headerOffsets[1], 15);

        // With B-VOPs, vol_control_parameters 1 then chroma_format 1, low_delay 0, vbv 0.
        ExactReader at(bytes);
        // headerOffsets[6] is put straight into a reader's offset, so unlike the byte offsets
        // checked above it holds a bit position.
        at.bs.offset = uint32_t(c.headerOffsets[6]);
        EXPECT_EQ(BitStream_GetBit(&at.bs), (k.options & 0x10) ? 1u : 0u);
        if (k.options & 0x10) {
            // chroma_format 01, low_delay 0 and vbv 0 read as the 4 bits 0100, which is 0x4.
            EXPECT_EQ(BitStream_GetBits(&at.bs, 4), 0x4u);
        }
    }
}

TEST_F(StreamHeaders, AspectRatioChoice)
{
    struct Case {
        int32_t code, w, h;
        int32_t wantCode, wantW, wantH;
    };
    // Each case gives the code written first. Presets 6, 7 and 9 come out as the extended code 15
    // with their ratio. A requested ratio that reduces to a preset comes out as that preset: 24:22
    // is 12:11, code 2, and 80:66 is 40:33, code 5. A zero side, a side over 255, 7:7, code 0 and
    // code 12 all come out as code 1.
    const Case kCases[] = {
        {3, 9, 9, 3, 0, 0},       {7, 0, 0, 15, 15, 11},  {6, 0, 0, 15, 59, 36},  {9, 1, 1, 15, 20, 11},
        {15, 24, 22, 2, 0, 0},    {15, 20, 22, 3, 0, 0},  {15, 32, 22, 4, 0, 0},  {15, 80, 66, 5, 0, 0},
        {15, 0, 5, 1, 0, 0},      {15, 300, 5, 1, 0, 0},  {15, 7, 7, 1, 0, 0},    {15, 5, 3, 15, 5, 3},
        {0, 4, 3, 1, 0, 0},       {12, 4, 3, 1, 0, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(testing::Message() << k.code << " " << k.w << ":" << k.h);
        TestWriter w;
        G2_PutAspectRatio(&w.bs, k.code, k.w, k.h);
        // The bit count matches what is written: 4 bits for a preset, 20 for code 15 with its two
        // 8-bit sides.
        EXPECT_EQ(int32_t(w.bs.offset), G2_AspectRatioBits(k.code, k.w, k.h));
        ExactReader r(w.Bytes());
        EXPECT_EQ(int32_t(BitStream_GetBits(&r.bs, 4)), k.wantCode);
        if (k.wantCode == 15) {
            EXPECT_EQ(int32_t(BitStream_GetBits(&r.bs, 8)), k.wantW);
            EXPECT_EQ(int32_t(BitStream_GetBits(&r.bs, 8)), k.wantH);
        }
    }
}

TEST_F(StreamHeaders, VisualObjectHeaderBits)
{
    for (int identifier : {0, 1})
        for (int verid : {1, 2})
            for (int type : {1, 2, 3})
                for (int priority : {0, 3, 9}) {
                    TestWriter w;
                    // Starting one byte in checks that G2_VOSHeaderBits counts only the header's
                    // own bits. It is also why the header's offset reads 1 when the parse starts
                    // at byte 0.
                    w.bs.offset = 8;  // a byte in already
                    G2_PutVOSHeader(&w.bs, 0xF1, identifier, verid, priority, type, 0);
                    EXPECT_EQ(int32_t(w.bs.offset) - 8, G2_VOSHeaderBits(0xF1, identifier, verid, priority, type, 0));
                    HeaderContext h;
                    ParseWritten(h, w);
                    EXPECT_EQ(h.ctx.profileLevel, 0xF1);
                    if (identifier || verid != 1) {
                        EXPECT_EQ(h.ctx.verid, verid);
                        // Priority reads back as 1 when 0 is asked for and as 7 when 9 is asked
                        // for.
                        EXPECT_EQ(h.ctx.priority, priority == 0 ? 1 : priority > 7 ? 7 : priority);
                    }
                    // Only a visual object of type 1 is followed by a video_object start code.
                    const bool identified = identifier || verid != 1;
                    EXPECT_EQ(h.ctx.headerOffsets[0], type == 1 ? 1 : 0);
                    // Writing the identifier fields takes one more byte before the video_object
                    // start code, so that code ends at 16 instead of 15.
                    EXPECT_EQ(h.ctx.headerOffsets[1], type == 1 ? (identified ? 16 : 15) : 0);
                }
    // 120 bits is 15 bytes, the same length as the identified header in
    // OwnHeaderLayoutAndPositions.
    EXPECT_EQ(G2_VOSHeaderBits(1, 1, 1, 1, 1, 0), 120);
}

// ---- parser cases built bit by bit --------------------------------------------

struct VolSpec {
    bool identifier = true;
    int verid = 1;
    int aspect = 1;
    int interlaced = 0, obmcDisable = 1;
    int quantType = 0;
    std::vector<int> intraList, interList;  // loaded when non-empty
    int quarterSample = 0;
};

// Writes a video_object_layer field by field: object type 17, 640 x 480, a time resolution of
// 30000 with a fixed increment of 1001. It ends with stuffing to the next byte.
void PutVol(BitStream* bs, const VolSpec& v)
{
    BitStream_PutBits(bs, 0x120, 32);
    BitStream_PutBits(bs, 0, 1);
    BitStream_PutBits(bs, 17, 8);
    BitStream_PutBits(bs, v.identifier, 1);
    if (v.identifier) {
        BitStream_PutBits(bs, uint32_t(v.verid), 4);
        // Priority 2 in three bits, written only when the identifier is set.
        BitStream_PutBits(bs, 2, 3);
    }
    BitStream_PutBits(bs, uint32_t(v.aspect), 4);
    BitStream_PutBits(bs, 0, 1);       // vol_control_parameters
    BitStream_PutBits(bs, 0, 2);       // rectangular
    BitStream_PutBits(bs, 1, 1);
    // 30000 lies between 2^14 and 2^15, so the layer's time increments take 15 bits, as the
    // aspect-0 case checks.
    BitStream_PutBits(bs, 30000, 16);  // resolution: 15-bit increments
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 1, 1);       // fixed_vop_rate
    BitStream_PutBits(bs, 1001, 15);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 640, 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, 480, 13);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, uint32_t(v.interlaced), 1);
    BitStream_PutBits(bs, uint32_t(v.obmcDisable), 1);
    // One zero bit for a verid-1 layer, two otherwise.
    BitStream_PutBits(bs, 0, v.identifier && v.verid == 1 ? 1 : 2);
    BitStream_PutBits(bs, 0, 1);  // not_8_bit
    BitStream_PutBits(bs, uint32_t(v.quantType), 1);
    if (v.quantType) {
        // Each list gets a load bit, then its values as given. A short list therefore has to carry
        // its own terminating 0, and a list of 64 values has none.
        for (const std::vector<int>* list : {&v.intraList, &v.interList}) {
            BitStream_PutBits(bs, list->empty() ? 0 : 1, 1);
            for (int x : *list)
                BitStream_PutBits(bs, uint32_t(x), 8);
        }
    }
    // A layer without the identifier is written in the verid-2 form. It parses correctly only when
    // a visual object before it supplies verid 2, as in the third parser case.
    const bool verid1 = v.identifier && v.verid == 1;
    if (!verid1)
        BitStream_PutBits(bs, uint32_t(v.quarterSample), 1);
    BitStream_PutBits(bs, 1, 1);  // complexity_estimation_disable
    BitStream_PutBits(bs, 0, 1);  // resync_marker_disable
    BitStream_PutBits(bs, 0, 1);  // data_partitioned
    // The two zero bits that follow data_partitioned in the verid-2 form.
    if (!verid1)
        BitStream_PutBits(bs, 0, 2);
    BitStream_PutBits(bs, 0, 1);  // scalability
    BitStream_PutStuffingForStartCode(bs);
}

// Writes a visual object sequence with profile 0xF3, then a visual object with an identifier, the
// given verid, priority 5 and type 1, then a video_object start code.
void PutVisualObject(BitStream* bs, int verid)
{
    BitStream_PutBits(bs, 0x1B0, 32);
    BitStream_PutBits(bs, 0xF3, 8);
    BitStream_PutBits(bs, 0x1B5, 32);
    BitStream_PutBits(bs, 1, 1);
    BitStream_PutBits(bs, uint32_t(verid), 4);
    BitStream_PutBits(bs, 5, 3);
    BitStream_PutBits(bs, 1, 4);
    BitStream_PutBits(bs, 0, 1);
    BitStream_PutStuffingForStartCode(bs);
    // The visual object takes 4 bytes of start code plus 13 bits stuffed to 2 bytes, after 9 bytes
    // of sequence header: 15 bytes. That is where the VOL's offsets land.
    BitStream_PutBits(bs, 0x100, 32);
}

void PutUserData(BitStream* bs, const char* text)
{
    BitStream_PutBits(bs, 0x1B2, 32);
    // headerOffsets[3] comes out at 4 plus the text's length, that is, just past the text.
    BitStream_PutString(bs, text);
}

TEST_F(StreamHeaders, ParsedVolCases)
{
    {
        SCOPED_TRACE("aspect_ratio_info 0");
        TestWriter w;
        VolSpec v;
        v.aspect = 0;
        PutVol(&w.bs, v);
        HeaderContext h;
        ParseWritten(h, w);
        // An aspect_ratio_info of 0 is read back as code 1, and the parse also sets padToVolSize.
        EXPECT_EQ(h.ctx.aspectRatio, 1);
        EXPECT_EQ(h.ctx.padToVolSize, 1);
        EXPECT_EQ(h.ctx.codedWidth, 640);
        EXPECT_EQ(h.ctx.timeIncrementBits, 15);
        // A VOL without the three start codes before it.
        EXPECT_EQ(h.ctx.headerOffsets[0], 0);
        EXPECT_EQ(h.ctx.headerOffsets[1], 0);
        EXPECT_EQ(h.ctx.headerOffsets[2], 0);
    }
    {
        SCOPED_TRACE("loaded matrices");
        TestWriter w;
        VolSpec v;
        v.quantType = 1;
        // The intra list stops at its 0 after three values. The remaining positions repeat the
        // last value, 10, and the matrix is stored through zigzag_scan.
        v.intraList = {8, 9, 10, 0};
        v.interList.assign(64, 0);
        for (int k = 0; k < 64; k++)
            v.interList[size_t(k)] = 100 + k;  // 64 values: no terminating 0
        PutVol(&w.bs, v);
        HeaderContext h;
        ParseWritten(h, w);
        for (int k = 0; k < 64; k++) {
            EXPECT_EQ(h.ctx.intraMatrix[zigzag_scan[k]], k < 3 ? 8 + k : 10) << k;
            EXPECT_EQ(h.ctx.interMatrix[zigzag_scan[k]], 100 + k) << k;
            EXPECT_EQ(h.ctx.intraQuantTable[zigzag_scan[k]], k < 3 ? 8 + k : 10) << k;
        }
        EXPECT_EQ(h.ctx.quantType, 1);
        EXPECT_EQ(h.ctx.codedHeight, 480);  // the fields after the lists line up
        EXPECT_EQ(h.ctx.resyncMarkerDisable, 0);
    }
    {
        SCOPED_TRACE("verid from the visual object");
        TestWriter w;
        PutVisualObject(&w.bs, 2);
        VolSpec v;
        v.identifier = false;
        v.quarterSample = 1;
        PutVol(&w.bs, v);
        PutVopStartCode(&w.bs);
        HeaderContext h;
        ParseWritten(h, w);
        EXPECT_EQ(h.ctx.verid, 2);
        EXPECT_EQ(h.ctx.priority, 5);
        EXPECT_EQ(h.ctx.quarterSample, 1);
        EXPECT_EQ(h.ctx.profileLevel, 0xF3);
        EXPECT_EQ(h.ctx.headerOffsets[1], 15);
        EXPECT_EQ(h.ctx.headerOffsets[2], 15);
    }
    for (int obmc : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "interlaced with obmc_disable " << obmc);
        TestWriter w;
        VolSpec v;
        v.interlaced = 1;
        v.obmcDisable = obmc;
        PutVol(&w.bs, v);
        HeaderContext h;
        ParseWritten(h, w);
        EXPECT_EQ(h.ctx.interlaced, obmc);
    }
    {
        // Its time code (1:02:03, then closed_gov and broken_link) gives
        // the seconds the VOPs after it count from.
        SCOPED_TRACE("group_of_vop before the VOP");
        TestWriter w;
        PutVol(&w.bs, VolSpec{});
        BitStream_PutBits(&w.bs, 0x1B3, 32);
        // 23 bits: hours 1 in bits 22..18, minutes 2 in 17..12, the marker in 11, seconds 3 in
        // 10..5, closed_gov 1 in 4, broken_link 0 in 3, and zeros below. That gives 3600 + 120 + 3
        // = 3723 seconds.
        BitStream_PutBits(&w.bs, (1u << 18) | (2u << 12) | (1u << 11) | (3u << 5) | (1u << 4), 23);
        BitStream_PutStuffingForStartCode(&w.bs);
        const uint32_t vopAt = w.bs.offset / 8;
        PutVopStartCode(&w.bs);
        BitStream_PutBits(&w.bs, 0x1234, 16);
        HeaderContext h;
        // 7 is set beforehand so that an update, or its absence, shows.
        h.vop.currentSeconds = 7;
        // The whole group_of_vop is consumed, and the reader stops at the VOP start code.
        EXPECT_EQ(ParseWritten(h, w), vopAt * 8);
        EXPECT_EQ(h.ctx.headerOffsets[4], int32_t(vopAt));
        EXPECT_EQ(h.vop.currentSeconds, 3600 + 2 * 60 + 3);
    }
    for (int32_t kept : {0, 1, 2}) {
        // Cut short: the next start code begins inside the time code. The
        // header says no time, and the VOP's start code after it is found.
        SCOPED_TRACE(testing::Message() << "group_of_vop cut to " << kept << " bytes");
        TestWriter w;
        PutVol(&w.bs, VolSpec{});
        BitStream_PutBits(&w.bs, 0x1B3, 32);
        const uint32_t timeCode[2] = {0x08, 0x30};  // 1:02, the marker, then the top of 3 s
        // With no stuffing after the cut bytes, the VOP start code follows immediately and the
        // time code is left incomplete.
        for (int32_t k = 0; k < kept; k++)
            BitStream_PutBits(&w.bs, timeCode[k], 8);
        const uint32_t vopAt = w.bs.offset / 8;
        PutVopStartCode(&w.bs);
        BitStream_PutBits(&w.bs, 0x1234, 16);
        HeaderContext h;
        h.vop.currentSeconds = 7;
        EXPECT_EQ(ParseWritten(h, w), vopAt * 8);
        EXPECT_EQ(h.ctx.headerOffsets[4], int32_t(vopAt));
        EXPECT_EQ(h.vop.currentSeconds, 7);
    }
}

TEST_F(StreamHeaders, WriterSignatures)
{
    struct Case {
        const char* text;
        int32_t kind, version, build, flags, pad;
    };
    constexpr int32_t kXvid = kSourceIntraWithoutMismatch | kSourceGmcStopsAtPicture;
    constexpr int32_t kLavc = kSourceBlocksStopAtPicture | kSourceFieldQpelHalves | kSourceLavcPackets;
    const Case kCases[] = {
        {"kelo5.3", kSourceKelo, 0, 0, 0, 0},
        {"DivX503b1393p", kSourceDivX, 503, 1393, kSourceDivXAfter502, 0},
        {"DivX501b1000", kSourceDivX, 501, 1000, kSourceDivXUpTo502, 0},
        {"DivX502Build777", kSourceDivX, 502, 777, kSourceDivXUpTo502, 0},
        {"DivX-1b5", kSourceDivX, -1, 5, kSourceDivXAfter502, 0},  // compared unsigned
        {"DivX99999999999999b7", kSourceDivX, INT32_MAX, 7, kSourceDivXAfter502, 0},
        {"DivXb", kSourceUnknown, 0, 0, 0, 0},
        // Xvid: intra blocks of MPEG quantisation without the mismatch
        // control, global motion stopping at the picture's size; builds
        // after 17 pad from the aligned size.
        {"XviD0039", kSourceXviD, 0, 0, kXvid, 0},
        {"XviD0018", kSourceXviD, 0, 0, kXvid, 0},
        {"XviD0017", kSourceXviD, 0, 0, kXvid, 1},
        {"XviD0012", kSourceXviD, 0, 0, kXvid, 1},
        {"Xvid0039", kSourceUnknown, 0, 0, 0, 0},
        {"FFmpeg0.4.9b4718", kSourceFFmpeg, 0, 0, 0, 1},
        {"FFmpeg v0.4.9 / libavcodec build: 4718", kSourceFFmpeg, 0, 0, 0, 1},
        {"FFmpegv0.4.9/libavcodec build:4718", kSourceFFmpeg, 0, 0, 0, 1},  // format spaces match none
        {"FFmpeg0.4", kSourceUnknown, 0, 0, 0, 0},
        {"ffmpeg", kSourceFFmpeg, 0, 0, 0, 1},
        // FFmpeg's libavcodec: its 8x8 blocks stop at the picture size, its
        // quarter-sample field blocks are two 8x8 halves, its video packets
        // are its own, and it pads from the aligned size; only its full
        // version counts.
        {"Lavc59.37.100", kSourceFFmpeg, 0, 0, kLavc, 0},
        {"Lavc51.40.4", kSourceFFmpeg, 0, 0, kLavc, 0},
        {"Lavc59.37", kSourceUnknown, 0, 0, 0, 0},
        {"Lavf59.27.100", kSourceUnknown, 0, 0, 0, 0},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.text);
        TestWriter w;
        PutUserData(&w.bs, k.text);
        HeaderContext h;
        ParseWritten(h, w);
        EXPECT_EQ(h.ctx.sourceEncoderKind, k.kind);
        EXPECT_EQ(h.ctx.divxVersion, k.version);
        EXPECT_EQ(h.ctx.divxBuild, k.build);
        EXPECT_EQ(h.ctx.sourceEncoderFlags, k.flags);
        EXPECT_EQ(h.ctx.padToVolSize, k.pad);
        // The offset is the end of the text, 4 bytes of start code past the text's length.
        EXPECT_EQ(h.ctx.headerOffsets[3], int32_t(4 + strlen(k.text)));
    }

    // At most 255 bytes are taken; the scan then finds the VOP after them.
    TestWriter w(1024);
    PutUserData(&w.bs, ("XviD12" + std::string(400, 'x')).c_str());
    PutVopStartCode(&w.bs);
    HeaderContext h;
    ParseWritten(h, w);
    EXPECT_EQ(h.ctx.sourceEncoderKind, kSourceXviD);
    EXPECT_EQ(h.ctx.headerOffsets[3], 4 + 255);
    // The VOP start code follows the 6 + 400 text bytes and is found even though only 255 of them
    // were taken.
    EXPECT_EQ(h.ctx.headerOffsets[4], 4 + 406);
}

// A 'p' right after the build number of a DivX signature marks B-VOPs packed
// behind their reference; Xvid writes such a signature beside its own, also
// in the video object layers after the first.
TEST_F(StreamHeaders, PackedBVopMark)
{
    const struct {
        std::vector<const char*> texts;
        uint8_t packed;
    } kCases[] = {
        {{"DivX503b1393p"}, 1},
        {{"DivX503Build1393p"}, 1},
        {{"DivX503b1393"}, 0},
        {{"DivX503b1393q"}, 0},
        {{"DivX503bp"}, 0},
        {{"DivXp"}, 0},
        {{"XviD0069", "DivX503b1393p"}, 1},
        {{"XviD0069p"}, 0},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.texts.back());
        TestWriter w;
        for (const char* text : k.texts)
            PutUserData(&w.bs, text);
        HeaderContext h;
        ParseWritten(h, w);
        EXPECT_EQ(h.ctx.packedBVops, k.packed);
    }
}

TEST_F(StreamHeaders, ESDescriptorLayout)
{
    const uint8_t config[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    TestWriter w;
    // The 4 ends up as 0x11: 4 shifted left two, with the low bit set.
    G2_PutESDescriptor(&w.bs, config, 5, 0, 0, 0, 0x20, 4, 4096, 4096, 4096);
    // Each length is written as three 0x80 continuation bytes plus a final byte. ES_Descr's 34 is
    // 3 bytes of its own fields, 28 for DecoderConfig (5 + 23) and 3 for the last descriptor.
    // DecoderConfig's 23 is 13 bytes of fields plus 5 + 5 for the config. 4096 appears as 00 10 00
    // in the 3-byte buffer size and as 00 00 10 00 in each bitrate.
    const std::vector<uint8_t> want = {
        0, 0, 0, 0,                                            // version, flags
        0x03, 0x80, 0x80, 0x80, 34, 0, 0, 0x10,                // ES_Descr, ES_ID, flags
        0x04, 0x80, 0x80, 0x80, 23, 0x20, 0x11, 0, 0x10, 0,    // DecoderConfig, bufferSizeDB
        0, 0, 0x10, 0, 0, 0, 0x10, 0,                          // maxBitrate, avgBitrate
        0x05, 0x80, 0x80, 0x80, 5, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
        0x06, 0x01, 0x02,
    };
    EXPECT_EQ(w.Bytes(), want);
}

}  // namespace
