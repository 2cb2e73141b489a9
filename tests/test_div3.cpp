// DivX 3 picture decoding: FFmpeg-written streams against FFmpeg's own decode,
// hand-built pictures for the choices FFmpeg never writes, the rules of the
// picture layer, and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "decoder/Decompress.h"
#include "div3_test_support.h"
#include "div3_writer.h"

using namespace div3test;

namespace {

class Div3Fixtures : public ::testing::TestWithParam<const char*> {
protected:
    LibraryScope library{true};
};

TEST_P(Div3Fixtures, EveryPictureMatchesFFmpeg)
{
    const std::string name = GetParam();
    const auto chunks = SplitChunks(ReadFile(DataPath(name + ".chunks")));
    const Md5Listing ref = ReadMd5Listing(DataPath(name + ".md5"));
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.size(), ref.frames.size());
    Session s(ref.width, ref.height);
    ASSERT_NE(s.ctx(), nullptr);
    for (size_t i = 0; i < chunks.size(); i++) {
        ASSERT_EQ(s.Decode(chunks[i]), kDecoded) << "picture " << i;
        EXPECT_EQ(s.LastMd5(), ref.frames[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FFmpeg, Div3Fixtures,
                         ::testing::Values("q2", "q5", "q9", "q31", "vbr", "fast", "odd", "mp43", "noise"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// Through the decode interface: DivX 3 contexts stay in low-delay mode, so
// each call hands out the picture it decoded.
TEST(Div3Pipeline, PicturesComeOutOfTheDecodeInterface)
{
    LibraryScope library{true};
    for (const char* name : {"q5", "odd", "slices"}) {
        const auto chunks = SplitChunks(ReadFile(DataPath(std::string(name) + ".chunks")));
        const Md5Listing ref = ReadMd5Listing(DataPath(std::string(name) + ".md5"));
        ASSERT_EQ(chunks.size(), ref.frames.size()) << name;
        VantoParams* ctx = Params_Create(kKindDIV3, 16, ref.width, ref.height, ref.width, ref.height);
        ASSERT_NE(ctx, nullptr);
        for (size_t i = 0; i < chunks.size(); i++) {
            ctx->data = const_cast<uint8_t*>(chunks[i].data());
            ctx->length = int32_t(chunks[i].size());
            PlaneQElem* out = nullptr;
            ASSERT_EQ(Decompress_Frame(ctx, &out, 0), kStatusOK) << name << " picture " << i;
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(PictureMd5(out->y, out->cb, out->cr, ref.width, ref.height), ref.frames[i])
                << name << " picture " << i;
            Decompress_DeliverFrame(out);
            Decompress_ReturnFrame(out);
        }
        // Last, the second picture again cut short: it fails (status 3),
        // hands nothing out and gives its element back, the cursor on it.
        std::vector<uint8_t> cut(chunks[1].begin(), chunks[1].begin() + long(chunks[1].size() / 2));
        ctx->data = cut.data();
        ctx->length = int32_t(cut.size());
        PlaneQElem* const cursor = ctx->cursor;
        PlaneQElem* out = nullptr;
        EXPECT_EQ(Decompress_Frame(ctx, &out, 0), kStatusFrameFailed) << name;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(ctx->cursor, cursor);
        EXPECT_TRUE(cursor->isFree && cursor->notReference);
        Params_Destroy(ctx);
    }
}

// --- hand-built pictures -----------------------------------------------------------

struct HandBuilt {
    const char* name;
    int width, height;
    uint32_t seed;
    std::vector<PictureOptions> pictures;
};

PictureOptions I(int q, int sliceCode, int acLuma, int acChroma, int dcTable, bool flipFlop)
{
    PictureOptions o;
    o.intra = true;
    o.q = q;
    o.sliceCode = sliceCode;
    o.acLuma = acLuma;
    o.acChroma = acChroma;
    o.dcTable = dcTable;
    o.flipFlop = flipFlop;
    return o;
}

PictureOptions P(int q, int ac, int dcTable, int mvTable, bool skipCodes, bool extremeVectors = false)
{
    PictureOptions o;
    o.q = q;
    o.acLuma = ac;
    o.dcTable = dcTable;
    o.mvTable = mvTable;
    o.skipCodes = skipCodes;
    o.extremeVectors = extremeVectors;
    return o;
}

// Table choices and flags that FFmpeg's encoder never writes: DC table 0,
// motion table 0, AC table 0, no skip codes, several slices, flip-flop
// rounding off, and vectors far outside the picture.
std::vector<HandBuilt> HandBuiltCases()
{
    return {
        {"tables", 176, 160, 1,
         {I(5, 23, 0, 0, 0, false), P(5, 0, 0, 0, false), P(6, 1, 0, 0, true), P(4, 2, 1, 0, false),
          I(7, 23, 1, 2, 0, false), P(7, 0, 1, 1, false), I(3, 23, 2, 0, 1, false), P(3, 2, 0, 0, true)}},
        {"slices", 176, 160, 2,
         {I(6, 25, 1, 0, 0, true), P(6, 0, 0, 0, true), P(6, 1, 1, 1, false), P(8, 2, 0, 1, true),
          I(4, 27, 0, 1, 1, true), P(4, 0, 0, 0, false)}},
        {"edges", 170, 150, 3,
         {I(5, 23, 2, 2, 1, true), P(5, 1, 0, 0, false, true), P(5, 1, 1, 1, true, true),
          P(6, 0, 0, 1, false, true)}},
    };
}

std::vector<std::vector<uint8_t>> Write(const HandBuilt& c)
{
    Div3Writer w(c.width, c.height, c.seed);
    std::vector<std::vector<uint8_t>> chunks;
    for (const PictureOptions& o : c.pictures)
        chunks.push_back(w.Picture(o));
    return chunks;
}

class Div3HandBuilt : public ::testing::TestWithParam<HandBuilt> {
protected:
    LibraryScope library{true};
};

// The streams are written here and compared with the copies that FFmpeg
// decoded for the checksums (tests/data/div3/make.sh); with
// KELO_DIV3_HANDBUILT_OUT set to a directory the test writes them there
// instead, for make.sh.
TEST_P(Div3HandBuilt, EveryPictureMatchesFFmpeg)
{
    const HandBuilt& c = GetParam();
    Session s(c.width, c.height);  // builds the code tables the writer reads too
    const auto chunks = Write(c);
    if (const char* out = std::getenv("KELO_DIV3_HANDBUILT_OUT")) {
        const std::string base = std::string(out) + "/" + c.name;
        const auto bytes = JoinChunks(chunks);
        std::ofstream(base + ".chunks", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
        std::ofstream(base + ".size") << c.width << "x" << c.height << "\n";
        GTEST_SKIP() << "written to " << base;
    }
    ASSERT_EQ(JoinChunks(chunks), ReadFile(DataPath(std::string(c.name) + ".chunks")))
        << "the writer no longer writes the stream FFmpeg decoded; run make.sh";
    const Md5Listing ref = ReadMd5Listing(DataPath(std::string(c.name) + ".md5"));
    ASSERT_EQ(ref.frames.size(), chunks.size());
    for (size_t i = 0; i < chunks.size(); i++) {
        ASSERT_EQ(s.Decode(chunks[i]), kDecoded) << "picture " << i;
        EXPECT_EQ(s.LastMd5(), ref.frames[i]) << "picture " << i;
        // Flip-flop rounding: 1 in I pictures, then alternating when the last
        // I picture's trailer set it, else 0.
        if (!c.pictures[i].intra) {
            size_t k = i;
            while (!c.pictures[k].intra)
                k--;
            const int expected = c.pictures[k].flipFlop ? int((i - k) % 2 == 0) : 0;
            EXPECT_EQ(s.vop()->rounding, expected) << "picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Written, Div3HandBuilt, ::testing::ValuesIn(HandBuiltCases()),
                         [](const ::testing::TestParamInfo<HandBuilt>& i) { return std::string(i.param.name); });

// --- picture-layer rules --------------------------------------------------------------

// A reader over bits written by the callback.
template <typename F>
std::vector<uint8_t> Bits(F write)
{
    std::vector<uint8_t> buf(64);
    BitStream w{};
    BitStream_OpenWriter(&w, buf.data(), uint32_t(buf.size()));
    write(&w);
    BitStream_Flush(&w);
    buf.resize((w.offset + 7) / 8);
    return buf;
}

BitStream Reader(std::vector<uint8_t>& bytes)
{
    BitStream bs{};
    bs.data = bytes.data();
    bs.len = uint32_t(bytes.size() * 8);
    return bs;
}

// A 32-bit window that is not a code of the table, found by trying every
// prefix of up to `bits` bits followed by zeros or ones; false when there is none.
bool InvalidWindow(const VLC* vlc, int maxBits, uint32_t* out)
{
    for (int bits = 1; bits <= maxBits; bits++)
        for (uint32_t p = 0; p < (1u << bits); p++)
            for (uint32_t tail : {0u, ~0u}) {
                const uint32_t window = (p << (32 - bits)) | (tail >> bits);
                int32_t length;
                if (VLC_Decode(vlc, window, &length) < 0) {
                    *out = window;
                    return true;
                }
            }
    return false;
}

std::vector<uint8_t> WindowBytes(uint32_t window)
{
    return {uint8_t(window >> 24), uint8_t(window >> 16), uint8_t(window >> 8), uint8_t(window)};
}

class Div3Rules : public ::testing::Test {
protected:
    LibraryScope library{false};
    Session s{176, 160};  // 11 x 10 macroblocks
};

TEST_F(Div3Rules, HeaderSetsDCScalesAndSliceHeight)
{
    struct Case {
        int type, q, sliceCode;
        int16_t result;
        int luma, chroma, sliceHeight;
    };
    const Case cases[] = {
        {0, 4, 23, 0, 8, 8, 10},   {0, 5, 25, 0, 10, 9, 3},   {0, 9, 31, 0, 17, 11, 1},
        {0, 31, 24, 0, 39, 22, 5}, {0, 2, 22, -1, 8, 8, 5},   // slice code 22: refused, quantiser kept
        {1, 8, 0, 0, 16, 10, 5},   {2, 12, 0, 0, 20, 12, 5},  // types 2 and 3 decode as P
    };
    for (const Case& c : cases) {
        auto bytes = Bits([&](BitStream* w) {
            BitStream_PutBits(w, uint32_t(c.type), 2);
            BitStream_PutBits(w, uint32_t(c.q), 5);
            BitStream_PutBits(w, uint32_t(c.sliceCode), 5);  // P: skip flag, AC, DC and MV table bits
            BitStream_PutBits(w, 0, 8);
        });
        BitStream bs = Reader(bytes);
        EXPECT_EQ(DecodePictureHeader_DIV3(s.ctx(), &bs), c.result) << "q " << c.q;
        EXPECT_EQ(s.vop()->qp, c.q);
        EXPECT_EQ(s.vop()->vopMode, c.type + 1);
        EXPECT_EQ(s.ctx()->div3.lumaDcScale, c.luma) << "q " << c.q;
        EXPECT_EQ(s.ctx()->div3.chromaDcScale, c.chroma) << "q " << c.q;
        EXPECT_EQ(s.ctx()->div3.sliceHeight, c.sliceHeight) << "q " << c.q;
    }
}

TEST_F(Div3Rules, HeaderRefusesQuantiserZero)
{
    s.vop()->qp = 7;
    for (int type : {0, 1}) {
        auto bytes = Bits([&](BitStream* w) { BitStream_PutBits(w, uint32_t(type) << 5, 7); });
        BitStream bs = Reader(bytes);
        EXPECT_EQ(DecodePictureHeader_DIV3(s.ctx(), &bs), -1);
        EXPECT_EQ(s.vop()->qp, 7);
    }
}

TEST_F(Div3Rules, HeaderReadsTableChoices)
{
    // I: slice 23, chroma AC 11 (2), luma AC 10 (1), DC 0; P: skip 1, AC 0, DC 1, MV 0.
    auto bytes = Bits([](BitStream* w) {
        BitStream_PutBits(w, 0, 2);
        BitStream_PutBits(w, 3, 5);
        BitStream_PutBits(w, 23, 5);
        BitStream_PutBits(w, 0x3, 2);
        BitStream_PutBits(w, 0x2, 2);
        BitStream_PutBits(w, 0, 1);
        BitStream_PutBits(w, 1, 2);
        BitStream_PutBits(w, 3, 5);
        BitStream_PutBits(w, 1, 1);
        BitStream_PutBits(w, 0, 1);
        BitStream_PutBits(w, 1, 1);
        BitStream_PutBits(w, 0, 1);
    });
    BitStream bs = Reader(bytes);
    const VantoDIV3Decoder& d = s.ctx()->div3;
    ASSERT_EQ(DecodePictureHeader_DIV3(s.ctx(), &bs), 0);
    EXPECT_EQ(d.acChromaTableIndex, 2);
    EXPECT_EQ(d.acLumaTableIndex, 1);
    EXPECT_EQ(d.dcTableIndex, 0);
    EXPECT_EQ(s.vop()->rounding, 1);
    ASSERT_EQ(DecodePictureHeader_DIV3(s.ctx(), &bs), 0);
    EXPECT_EQ(d.useSkipCode, 1);
    EXPECT_EQ(d.acLumaTableIndex, 0);
    EXPECT_EQ(d.acChromaTableIndex, 0);
    EXPECT_EQ(d.dcTableIndex, 1);
    EXPECT_EQ(d.mvTableIndex, 0);
    EXPECT_EQ(s.vop()->rounding, 0);  // no flip-flop flag read yet
    EXPECT_EQ(bs.offset, 28u);
}

TEST_F(Div3Rules, TrailerNeedsSeventeenBits)
{
    VantoDIV3Decoder d{};
    d.flipFlopRounding = 1;
    d.bitRate = 9;
    auto bytes = Bits([](BitStream* w) { BitStream_PutBits(w, (25u << 12) | (300u << 1) | 1u, 17); });
    BitStream bs = Reader(bytes);
    bs.len = 16;
    DecodeExtHeader_DIV3(&bs, &d);
    EXPECT_EQ(d.flipFlopRounding, 0);
    EXPECT_EQ(d.bitRate, 0);
    bs.len = 17;
    DecodeExtHeader_DIV3(&bs, &d);
    EXPECT_EQ(d.frameRate, 25);
    EXPECT_EQ(d.bitRate, 300);
    EXPECT_EQ(d.flipFlopRounding, 1);
}

TEST_F(Div3Rules, MedianPrediction)
{
    struct Case {
        int l, t, tr, notFirstRow, expected;
    };
    const Case cases[] = {{1, 5, 3, 1, 3}, {-4, -9, 7, 1, -4}, {6, 6, -60, 1, 6}, {2, 40, 50, 0, 2}};
    for (const Case& c : cases) {
        int16_t out[2];
        MacroBlock_PredictMVMedian(out, c.l, -c.l, c.t, -c.t, c.tr, -c.tr, c.notFirstRow);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], -c.expected);
    }
}

TEST_F(Div3Rules, MotionCodesWrapAndEscape)
{
    for (int table = 0; table < 2; table++) {
        s.ctx()->div3.mvTableIndex = table;
        const MVTable& t = mv_tables[table];
        int symbol = 0;
        while (t.mvx[symbol] != 42)
            symbol++;
        // Table value 42 on a prediction of 60 gives 70, which wraps to 6.
        auto bytes = Bits([&](BitStream* w) {
            BitStream_PutBits(w, t.codes[symbol], t.lengths[symbol]);
            BitStream_PutBits(w, t.codes[t.n], t.lengths[t.n]);
            BitStream_PutBits(w, 32, 6);
            BitStream_PutBits(w, 32, 6);
            BitStream_PutBits(w, t.codes[t.n], t.lengths[t.n]);
            BitStream_PutBits(w, 0, 6);
            BitStream_PutBits(w, 63, 6);
        });
        BitStream bs = Reader(bytes);
        int16_t x = 60, y = -40;
        ASSERT_EQ(DecodeMotion_DIV3(s.vop(), &bs, &x, &y), 0);
        EXPECT_EQ(x, 6);
        EXPECT_EQ(y, t.mvy[symbol] - 40 - 32 <= -64 ? t.mvy[symbol] - 72 + 64 : t.mvy[symbol] - 72);
        // An escape with (32, 32) reproduces the prediction.
        x = -17, y = 63;
        ASSERT_EQ(DecodeMotion_DIV3(s.vop(), &bs, &x, &y), 0);
        EXPECT_EQ(x, -17);
        EXPECT_EQ(y, 63);
        // (0, 63) on (-40, 40): -72 wraps to -8, 71 to 7.
        x = -40, y = 40;
        ASSERT_EQ(DecodeMotion_DIV3(s.vop(), &bs, &x, &y), 0);
        EXPECT_EQ(x, -8);
        EXPECT_EQ(y, 7);
    }
}

TEST_F(Div3Rules, DCDifferentials)
{
    for (int table = 0; table < 2; table++) {
        s.ctx()->div3.dcTableIndex = table;
        for (uint8_t block : {0, 4}) {
            const uint32_t(*codes)[2] = block < 4 ? (table ? table1_dc_lum : table0_dc_lum)
                                                  : (table ? table1_dc_chroma : table0_dc_chroma);
            auto bytes = Bits([&](BitStream* w) {
                BitStream_PutBits(w, codes[119][0], int(codes[119][1]));  // escape, 200, negative
                BitStream_PutBits(w, 200, 8);
                BitStream_PutBits(w, 1, 1);
                BitStream_PutBits(w, codes[0][0], int(codes[0][1]));  // 0, no sign bit
                BitStream_PutBits(w, codes[37][0], int(codes[37][1]));
                BitStream_PutBits(w, 0, 1);
            });
            BitStream bs = Reader(bytes);
            EXPECT_EQ(DecodeDC_DIV3(s.vop(), &bs, block), -200);
            EXPECT_EQ(DecodeDC_DIV3(s.vop(), &bs, block), 0);
            EXPECT_EQ(bs.offset, codes[119][1] + 9 + codes[0][1]);
            EXPECT_EQ(DecodeDC_DIV3(s.vop(), &bs, block), 37);

        }
    }
}

// The built-in macroblock, motion and DC codes are complete prefix codes (every
// bit string starts with one of them), so the decoder's handling of a code
// that is not in its table is shown with a table cut down to its first few
// codes put in place of the real one.
class Div3InvalidCodes : public Div3Rules {
protected:
    // Puts a lookup of the first four codes in place of *slot until the test ends.
    void CutDown(VLC* slot, const void* lengths, int lengthStride, int lengthSize, const void* codes, int codeStride,
                 int codeSize)
    {
        VLC cut{};
        ASSERT_EQ(InitVLCTable(&cut, 9, 4, lengths, lengthStride, lengthSize, codes, codeStride, codeSize), 0);
        saved_.push_back({slot, *slot});
        *slot = cut;
        ASSERT_TRUE(InvalidWindow(slot, 16, &window_));
    }
    void TearDown() override
    {
        for (auto& r : saved_) {
            FreeVLCTable(r.first);
            *r.first = r.second;
        }
    }
    std::vector<std::pair<VLC*, VLC>> saved_;
    uint32_t window_ = 0;
};

TEST_F(Div3InvalidCodes, MotionCodeFailsWithoutReadingTheTable)
{
    MVTable& t = mv_tables[1];
    s.ctx()->div3.mvTableIndex = 1;
    CutDown(&t.vlc, t.lengths, 1, 1, t.codes, 2, 2);
    auto bytes = WindowBytes(window_);
    BitStream bs = Reader(bytes);
    int16_t x = 5, y = 6;
    EXPECT_EQ(DecodeMotion_DIV3(s.vop(), &bs, &x, &y), -1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
}

TEST_F(Div3InvalidCodes, DCCodeIsReported)
{
    s.ctx()->div3.dcTableIndex = 0;
    CutDown(&chroma_dc_vlc[0], &table0_dc_chroma[0][1], 8, 4, &table0_dc_chroma[0][0], 8, 4);
    auto bytes = WindowBytes(window_);
    BitStream bs = Reader(bytes);
    EXPECT_EQ(DecodeDC_DIV3(s.vop(), &bs, 5), kDIV3InvalidDC);
    EXPECT_EQ(bs.offset, 0u);
}

TEST_F(Div3InvalidCodes, MacroblockCodeFailsThePicture)
{
    CutDown(&mb_intra_vlc, &table_mb_intra[0][1], 4, 2, &table_mb_intra[0][0], 4, 2);
    // A valid I-picture header, then the invalid code where the first macroblock starts.
    auto bytes = Bits([&](BitStream* w) {
        BitStream_PutBits(w, 0, 2);
        BitStream_PutBits(w, 5, 5);
        BitStream_PutBits(w, 23, 5);
        BitStream_PutBits(w, 0, 3);
        BitStream_PutBits(w, window_, 32);
    });
    EXPECT_EQ(s.Decode(bytes), kPictureFailed);
}

// --- damaged input -------------------------------------------------------------------

// Truncated and bit-flipped copies of the fixtures decode without a read or
// write outside any buffer (the sanitizer build checks) and without a hang;
// each picture either decodes or reports its failure.
TEST(Div3Damaged, TruncatedAndFlippedStreams)
{
    LibraryScope library{false};
    std::mt19937 rng(2024);
    for (const char* name : {"q5", "fast", "odd", "vbr", "tables", "slices", "edges"}) {
        const auto chunks = SplitChunks(ReadFile(DataPath(std::string(name) + ".chunks")));
        const Md5Listing ref = ReadMd5Listing(DataPath(std::string(name) + ".md5"));
        ASSERT_FALSE(chunks.empty()) << name;
        for (int trial = 0; trial < 6; trial++) {
            Session s(ref.width, ref.height);
            for (std::vector<uint8_t> c : chunks) {
                if (trial % 3 != 1)
                    c.resize(rng() % (c.size() + 1));
                if (trial % 3 != 0 && !c.empty())
                    for (int k = 1 + int(rng() % 8); k > 0; k--)
                        c[rng() % c.size()] ^= uint8_t(1u << (rng() % 8));
                const DecodeResult r = s.Decode(c);
                EXPECT_TRUE(r == kDecoded || r == kHeaderRefused || r == kPictureFailed);
            }
        }
    }
}

// The bits after the end of a chunk read as zeros; a picture that needs them
// fails instead of being decoded from them, and it does not become the newest
// reference.
TEST(Div3Damaged, TruncatedPictureFails)
{
    LibraryScope library{false};
    const auto chunks = SplitChunks(ReadFile(DataPath("q9.chunks")));
    Session s(176, 144);
    ASSERT_EQ(s.Decode(chunks[0]), kDecoded);
    EXPECT_EQ(s.vop()->mbDecoded, s.vop()->mbCount);
    const Plane* reference = s.vop()->newY;
    for (size_t keep : {chunks[1].size() / 2, size_t(3)}) {
        std::vector<uint8_t> cut(chunks[1].begin(), chunks[1].begin() + long(keep));
        EXPECT_EQ(s.Decode(cut), kPictureFailed) << keep;
        EXPECT_EQ(s.vop()->newY, reference);
        // Where the picture stopped: part-way down for half of its data.
        EXPECT_LT(s.vop()->mbDecoded, s.vop()->mbCount) << keep;
        EXPECT_EQ(s.vop()->mbDecoded > 0, keep > 3) << keep;
    }
    std::vector<uint8_t> cut(chunks[0].begin(), chunks[0].begin() + long(chunks[0].size() / 2));
    EXPECT_EQ(s.Decode(cut), kPictureFailed);
}

TEST(Div3Setup, FourCCs)
{
    CodecKind kind;
    for (uint32_t fourCC : {FourCC('D', 'I', 'V', '3'), FourCC('M', 'P', '4', '3'), FourCC('d', 'i', 'v', '4')}) {
        EXPECT_EQ(Codec_KindForFourCC(fourCC, &kind, 15), kStatusOK);
        EXPECT_EQ(kind, kKindDIV3);
        EXPECT_EQ(Codec_StateForKind(kind), kCodecStateDIV3);
    }
    // MS-MPEG-4 version 2 streams are refused when the track is set up.
    for (uint32_t fourCC : {FourCC('M', 'P', '4', '2'), FourCC('D', 'I', 'V', '2')})
        EXPECT_EQ(Codec_KindForFourCC(fourCC, &kind, 15), kStatusUnsupported);
}

}  // namespace
