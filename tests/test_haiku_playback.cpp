// Playing fixture tracks through the real kelo_decoder shared library:
// pictures against the library's own decode and FFmpeg's display order, time
// stamps, B-VOP delay, packed chunks, seeking, the end of a stream,
// adaptive post-processing, and two loaded copies keeping apart.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "PluginTestSupport.h"
#include "core/CodecTypes.h"

using namespace plugin_test;

namespace {

constexpr int32_t kWidth = kFixtureWidth;
constexpr int32_t kHeight = kFixtureHeight;
constexpr size_t kYUYVRow = kWidth * 2;
constexpr size_t kBGRARow = kWidth * 4;

class HaikuPlayback : public testing::Test {
protected:
    void SetUp() override { LoadPlugin(plugin); }

    Played PlayTrack(const HostTrack& track, color_space space, size_t rowBytes, bigtime_t deadline = 0)
    {
        Session session = NewSession(plugin, track);
        testing::internal::CaptureStdout();
        EXPECT_EQ(SetUpSession(session, TrackFormat(plugin, track), space, uint32_t(rowBytes)), B_OK);
        Played played = Play(session, rowBytes, uint32_t(track.height), deadline);
        session.decoder.reset();
        printed = testing::internal::GetCapturedStdout();
        return played;
    }

    HostPlugin plugin;
    std::string printed;
};

// xvid_packed.m4v is the raw stream of xvid_packed.avi: its placeholders come
// after the B-VOPs they stand for, and it shows the AVI's pictures.
const char* const kPlayable[] = {"mpeg4_bf2.avi", "mpeg4_ip.avi",  "xvid_packed.avi", "xvid_packed.m4v",
                                 "mpeg4_bf1.mp4", "mpeg4_raw.m4v", "div3.avi"};

TEST_F(HaikuPlayback, EveryPictureInDisplayOrderAsTheLibraryDecodesIt)
{
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        const HostTrack track = LoadTrack(name);
        const Played yuyv = PlayTrack(track, B_YCbCr422, kYUYVRow);
        EXPECT_EQ(yuyv.end, B_LAST_BUFFER_ERROR);
        EXPECT_EQ(yuyv.errors, 0);
        EXPECT_EQ(yuyv.frames, LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow)));
        std::string thumbs(name);
        thumbs = thumbs.substr(0, thumbs.rfind('.')) + ".thumbs";
        ExpectDisplayOrder(yuyv.frames, thumbs.c_str());
        for (size_t i = 0; i < yuyv.frames.size(); i++) {
            EXPECT_EQ(yuyv.stamps[i], bigtime_t(i) * 40000) << i;
            EXPECT_EQ(yuyv.sequence[i], uint32_t(i)) << i;
        }

        const Played bgra = PlayTrack(track, B_RGB32, kBGRARow);
        EXPECT_EQ(bgra.frames, LibraryDecode(track, kPixBGRA, int32_t(kBGRARow)));
    }
}

TEST_F(HaikuPlayback, BVopsMakeTheDecoderRunAhead)
{
    // A track whose VOL announces B-VOPs shows its first picture once the
    // next reference picture is decoded; once the library has seen a run of
    // B-VOPs, the queue holds that many pictures more, so the decoder reads
    // ahead of what it delivers.
    struct Case {
        const char* name;
        size_t chunksForFirst;
        size_t ahead;
    };
    for (const Case c : {Case{"mpeg4_ip.avi", 1, 0}, Case{"mpeg4_bf2.avi", 2, 2}}) {
        const HostTrack track = LoadTrack(c.name);
        Session session = NewSession(plugin, track);
        testing::internal::CaptureStdout();
        ASSERT_EQ(SetUpSession(session, TrackFormat(plugin, track), B_YCbCr422, kYUYVRow), B_OK);
        const Played first = Play(session, kYUYVRow, kHeight, 0, 1);
        const size_t chunksForFirst = session.chunks->Position();
        const Played more = Play(session, kYUYVRow, kHeight, 0, 9);
        const size_t chunksForTen = session.chunks->Position();
        session.decoder.reset();
        testing::internal::GetCapturedStdout();
        // The first picture is stamped 0.
        ASSERT_EQ(first.frames.size(), 1u);
        EXPECT_EQ(chunksForFirst, c.chunksForFirst) << c.name;
        EXPECT_EQ(first.stamps[0], 0);
        EXPECT_EQ(first.sequence[0], 0u);
        ASSERT_EQ(more.frames.size(), 9u);
        EXPECT_EQ(chunksForTen, c.chunksForFirst + 9 + c.ahead) << c.name;
    }
}

TEST_F(HaikuPlayback, SeekingToAFrameAndPlayingOn)
{
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    const auto all = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_EQ(all.size(), 30u);

    Session session = NewSession(plugin, track);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SetUpSession(session, TrackFormat(plugin, track), B_YCbCr422, kYUYVRow), B_OK);
    const Played before = Play(session, kYUYVRow, kHeight, 0, 5);
    // As a file reader: back to the key chunk before frame 15, then seek.
    const size_t key = HostTrack_KeyChunkBefore(track, 15);
    ASSERT_EQ(key, 10u);
    session.chunks->SetPosition(key);
    int64_t reached = int64_t(key);
    bigtime_t reachedTime = 0;
    ASSERT_EQ(session.decoder->Seek(1, 15, &reached, 0, &reachedTime), B_OK);
    EXPECT_EQ(reached, 15);
    EXPECT_EQ(reachedTime, 600000);
    const Played after = Play(session, kYUYVRow, kHeight);
    session.decoder.reset();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(before.frames.size(), 5u);
    EXPECT_TRUE(std::equal(before.frames.begin(), before.frames.end(), all.begin()));
    // No picture from before the seek, none lost after it.
    ASSERT_EQ(after.frames.size(), 15u);
    for (size_t i = 0; i < after.frames.size(); i++) {
        EXPECT_TRUE(after.frames[i] == all[15 + i]) << "frame " << 15 + i;
        EXPECT_EQ(after.stamps[i], bigtime_t(15 + i) * 40000);
        EXPECT_EQ(after.sequence[i], uint32_t(15 + i));
    }
    EXPECT_EQ(after.end, B_LAST_BUFFER_ERROR);
}

TEST_F(HaikuPlayback, StreamEndDeliversEverythingThenReportsTheChunkStatusAgainAndAgain)
{
    const HostTrack track = LoadTrack("xvid_packed.avi");
    Session session = NewSession(plugin, track);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SetUpSession(session, TrackFormat(plugin, track), B_YCbCr422, kYUYVRow), B_OK);
    const Played played = Play(session, kYUYVRow, kHeight);
    const Played again = Play(session, kYUYVRow, kHeight);
    session.decoder.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(played.frames.size(), track.chunks.size());  // one picture per chunk, placeholders included
    EXPECT_EQ(played.end, B_LAST_BUFFER_ERROR);
    EXPECT_TRUE(again.frames.empty());
    EXPECT_EQ(again.end, B_LAST_BUFFER_ERROR);
    EXPECT_NE(out.find("All done\n"), std::string::npos);
}

// The post-processing levels the queue reported, in order.
std::vector<int> ReportedLevels(const std::string& printed)
{
    std::vector<int> levels;
    for (size_t at = printed.find("Queue PP/BF ["); at != std::string::npos;
         at = printed.find("Queue PP/BF [", at + 1)) {
        int pp = -1, bf = -1;
        if (std::sscanf(printed.c_str() + at, "Queue PP/BF [%d/%d]", &pp, &bf) == 2)
            levels.push_back(pp);
    }
    return levels;
}

TEST_F(HaikuPlayback, PostProcessingDepthRisesWithAGenerousDeadlineAndRestartsAfterASeek)
{
    const HostTrack track = LoadTrack("mpeg4_ip.avi");
    const bigtime_t generous = 3600LL * 1000000;
    Session session = NewSession(plugin, track);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SetUpSession(session, TrackFormat(plugin, track), B_YCbCr422, kYUYVRow), B_OK);
    const Played fast = Play(session, kYUYVRow, kHeight, generous, 12);
    const std::string beforeSeek = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    session.chunks->SetPosition(HostTrack_KeyChunkBefore(track, 8));
    int64_t reached = 8;
    bigtime_t time = 0;
    ASSERT_EQ(session.decoder->Seek(1, 8, &reached, 0, &time), B_OK);
    const Played resumed = Play(session, kYUYVRow, kHeight, generous, 2);
    const std::string afterSeek = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    Session still = NewSession(plugin, track);
    ASSERT_EQ(SetUpSession(still, TrackFormat(plugin, track), B_YCbCr422, kYUYVRow), B_OK);
    const Played none = Play(still, kYUYVRow, kHeight, 0);
    still.decoder.reset();
    session.decoder.reset();
    const std::string unhurried = testing::internal::GetCapturedStdout();

    const std::vector<int> rising = ReportedLevels(beforeSeek);
    EXPECT_EQ(rising, (std::vector<int>{1, 2, 3, 4, 5})) << beforeSeek;
    EXPECT_EQ(ReportedLevels(afterSeek), (std::vector<int>{1, 2})) << afterSeek;
    EXPECT_TRUE(ReportedLevels(unhurried).empty());
    // Deblocked pictures differ from the unfiltered decode; the first, shown
    // at level 0, does not.
    const auto plain = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_EQ(fast.frames.size(), 12u);
    EXPECT_TRUE(fast.frames[0] == plain[0]);
    EXPECT_FALSE(fast.frames[11] == plain[11]);
    EXPECT_EQ(none.frames, plain);
    ASSERT_EQ(resumed.frames.size(), 2u);
    EXPECT_EQ(resumed.sequence[0], 8u);
}

TEST_F(HaikuPlayback, DamagedChunksPlayToTheEnd)
{
    HostTrack track = LoadTrack("mpeg4_ip.avi");
    // Garbage in place of the coded data of every chunk but the key ones.
    uint32_t seed = 12345;
    auto scramble = [&seed](HostChunk& chunk, size_t from) {
        for (size_t i = from; i < chunk.data.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            chunk.data[i] = uint8_t(seed >> 24);
        }
    };
    for (HostChunk& chunk : track.chunks)
        if (!chunk.key)
            scramble(chunk, 8);
    const Played played = PlayTrack(track, B_YCbCr422, kYUYVRow);
    EXPECT_EQ(played.end, B_LAST_BUFFER_ERROR);
    EXPECT_GE(played.frames.size(), 3u);  // the key pictures at least

    // DivX 3 chunks that cannot be decoded fail their call and take no ring
    // element with them: after more failures than the ring has elements the
    // stream still plays on.
    const HostTrack clean = LoadTrack("div3.avi");
    HostTrack div3 = clean;
    div3.chunks.assign(200, clean.chunks[1]);
    for (HostChunk& chunk : div3.chunks)
        scramble(chunk, 0);
    div3.chunks.insert(div3.chunks.end(), clean.chunks.begin(), clean.chunks.end());
    const Played recovered = PlayTrack(div3, B_YCbCr422, kYUYVRow);
    EXPECT_EQ(recovered.end, B_LAST_BUFFER_ERROR);
    EXPECT_GT(recovered.errors, 16);
    const auto expected = LibraryDecode(clean, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_GE(recovered.frames.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), recovered.frames.end() - long(expected.size())));
}

TEST_F(HaikuPlayback, TwoLoadedCopiesShareNoState)
{
    // Two file names, as two add-ons would have.
    const std::vector<char> image = ReadFile(KELO_DECODER_PATH);
    const std::string pathA = std::string(KELO_TEST_SCRATCH) + "/kelo_decoder_copy_a";
    const std::string pathB = std::string(KELO_TEST_SCRATCH) + "/kelo_decoder_copy_b";
    for (const std::string& path : {pathA, pathB}) {
        std::ofstream out(path, std::ios::binary);
        out.write(image.data(), std::streamsize(image.size()));
    }
    HostPlugin a, b;
    LoadPlugin(a, pathA);
    LoadPlugin(b, pathB);
    std::remove(pathA.c_str());  // loaded copies stay mapped
    std::remove(pathB.c_str());
    EXPECT_NE(a.Handle(), b.Handle());

    // Each copy has its own format list.
    ASSERT_NE(a.Formats(), b.Formats());
    Dl_info infoA, infoB;
    ASSERT_NE(dladdr(a.Formats(), &infoA), 0);
    ASSERT_NE(dladdr(b.Formats(), &infoB), 0);
    EXPECT_EQ(pathA, infoA.dli_fname);
    EXPECT_EQ(pathB, infoB.dli_fname);
    b.Formats()[0].require_flags = 0x1234;
    media_format* list = nullptr;
    size_t count = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(a.Plugin()->GetSupportedFormats(&list, &count), B_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(b.Formats()[0].require_flags, 0x1234u);
    // The registry is the media kit's, shared: both copies meet on the same encodings.
    EXPECT_EQ(a.Formats()[5].u.encoded_video.encoding, b.Formats()[5].u.encoded_video.encoding);

    // Each copy has its own library: the last decoder of copy A shuts its
    // library down (freeing its tables) while copy B's decoder plays on.
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    Session sa = NewSession(a, track), sb = NewSession(b, track);
    testing::internal::CaptureStdout();
    ASSERT_EQ(SetUpSession(sa, TrackFormat(a, track), B_YCbCr422, kYUYVRow), B_OK);
    ASSERT_EQ(SetUpSession(sb, TrackFormat(b, track), B_YCbCr422, kYUYVRow), B_OK);
    const Played firstA = Play(sa, kYUYVRow, kHeight, 0, 3);
    const Played firstB = Play(sb, kYUYVRow, kHeight, 0, 3);
    sa.decoder.reset();
    const Played restB = Play(sb, kYUYVRow, kHeight);
    sb.decoder.reset();
    testing::internal::GetCapturedStdout();
    const auto all = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_EQ(firstB.frames.size() + restB.frames.size(), all.size());
    EXPECT_TRUE(std::equal(firstA.frames.begin(), firstA.frames.end(), all.begin()));
    EXPECT_TRUE(std::equal(restB.frames.begin(), restB.frames.end(), all.begin() + 3));
}

}  // namespace
