// The two decoder add-ons side by side, each through its real shared library
// and its own kit's calls: the same pictures in the same order with the same
// time stamps, repositioning by frame and by time, where the BeOS add-on's
// decode call differs, and both loaded into one process keeping apart.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "PluginTestSupport.h"
#include "core/CodecTypes.h"
#include "decoder/Decompress.h"

using namespace plugin_test;

namespace {

constexpr int32_t kWidth = kFixtureWidth;
constexpr int32_t kHeight = kFixtureHeight;
constexpr size_t kYUYVRow = kWidth * 2;
constexpr size_t kBGRARow = kWidth * 4;
constexpr bigtime_t kGenerous = 3600LL * 1000000;
constexpr HostApi kApis[] = {HostApi::kHaiku, HostApi::kBeOS};

const char* ApiName(HostApi api)
{
    return api == HostApi::kHaiku ? "haiku" : "beos";
}

class BothAddons : public testing::Test {
protected:
    void SetUp() override
    {
        LoadAddon(haiku, HostApi::kHaiku);
        LoadAddon(beos, HostApi::kBeOS);
    }

    const HostAddon& Addon(HostApi api) const { return api == HostApi::kHaiku ? haiku : beos; }

    // Plays the whole track through a fresh decoder, keeping what it printed.
    Played PlayTrack(HostApi api, const HostTrack& track, color_space space, size_t rowBytes,
                     bigtime_t deadline = 0)
    {
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(api), track);
        EXPECT_EQ(SetUpSession(session, TrackFormat(Addon(api), track), space, uint32_t(rowBytes)), B_OK);
        Played played = Play(session, rowBytes, uint32_t(track.height), deadline);
        session.decoder.reset();
        printed = testing::internal::GetCapturedStdout();
        return played;
    }

    HostAddon haiku;
    HostAddon beos;
    std::string printed;
};

// xvid_packed.m4v is the raw stream of xvid_packed.avi: its placeholders come
// after the B-VOPs they stand for, and it shows the AVI's pictures.
const char* const kPlayable[] = {"mpeg4_bf2.avi", "mpeg4_ip.avi",  "xvid_packed.avi", "xvid_packed.m4v",
                                 "mpeg4_bf1.mp4", "mpeg4_raw.m4v", "div3.avi"};

TEST_F(BothAddons, PlayEveryFixtureAlike)
{
    for (const char* name : kPlayable) {
        SCOPED_TRACE(name);
        const HostTrack track = LoadTrack(name);
        const auto library = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
        const auto libraryBGRA = LibraryDecode(track, kPixBGRA, int32_t(kBGRARow));
        for (HostApi api : kApis) {
            SCOPED_TRACE(ApiName(api));
            const Played yuyv = PlayTrack(api, track, B_YCbCr422, kYUYVRow);
            EXPECT_EQ(yuyv.end, B_LAST_BUFFER_ERROR);
            EXPECT_EQ(yuyv.errors, 0);
            EXPECT_EQ(yuyv.frames, library);
            ASSERT_EQ(yuyv.stamps.size(), library.size());
            for (size_t i = 0; i < yuyv.stamps.size(); i++) {
                EXPECT_EQ(yuyv.stamps[i], bigtime_t(i) * 40000) << i;
                EXPECT_EQ(yuyv.sequence[i], uint32_t(i)) << i;
            }
            EXPECT_EQ(PlayTrack(api, track, B_RGB32, kBGRARow).frames, libraryBGRA);
        }
        std::string thumbs(name);
        ExpectDisplayOrder(library, (thumbs.substr(0, thumbs.rfind('.')) + ".thumbs").c_str());

        // With the deblocking level rising after every call, each picture is
        // deblocked at the level it is shown at, whatever the queue holds
        // (the BeOS add-on's one picture more, FillPhaseAsksForTwoMorePictures):
        // the same pictures on the way up and from the top level on.
        const Played rising[2] = {PlayTrack(HostApi::kHaiku, track, B_YCbCr422, kYUYVRow, kGenerous),
                                  PlayTrack(HostApi::kBeOS, track, B_YCbCr422, kYUYVRow, kGenerous)};
        ASSERT_EQ(rising[0].frames.size(), library.size());
        ASSERT_EQ(rising[1].frames.size(), library.size());
        EXPECT_EQ(rising[0].stamps, rising[1].stamps);
        for (size_t i = 0; i < library.size(); i++)
            EXPECT_TRUE(rising[0].frames[i] == rising[1].frames[i]) << "picture " << i;
        EXPECT_FALSE(rising[1].frames[library.size() / 2] == library[library.size() / 2]);  // deblocked
    }
}

TEST_F(BothAddons, RepositionByFrameAndByTime)
{
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    const auto all = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_EQ(all.size(), 30u);
    const size_t key = HostTrack_KeyChunkBefore(track, 15);
    ASSERT_EQ(key, 10u);
    for (HostApi api : kApis) {
        for (bool byTime : {false, true}) {
            SCOPED_TRACE(std::string(ApiName(api)) + (byTime ? " by time" : " by frame"));
            testing::internal::CaptureStdout();
            AddonSession session = NewSession(Addon(api), track);
            ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), track), B_YCbCr422, kYUYVRow), B_OK);
            const Played before = Play(session, kYUYVRow, kHeight, 0, 5);
            // As a file reader: back to the key chunk before frame 15, then
            // the decoder is told where the reader is and where to go.
            session.chunks->SetPosition(key);
            int64_t reached = int64_t(key);
            bigtime_t reachedTime = bigtime_t(key) * 40000;
            const status_t status = byTime ? session.decoder->SeekToTime(600000, &reached, &reachedTime)
                                           : session.decoder->SeekToFrame(15, &reached, &reachedTime);
            const Played after = Play(session, kYUYVRow, kHeight);
            session.decoder.reset();
            testing::internal::GetCapturedStdout();

            ASSERT_EQ(status, B_OK);
            EXPECT_EQ(reached, 15);
            EXPECT_EQ(reachedTime, 600000);
            ASSERT_EQ(before.frames.size(), 5u);
            EXPECT_TRUE(std::equal(before.frames.begin(), before.frames.end(), all.begin()));
            // No picture from before the reset, none lost after it.
            ASSERT_EQ(after.frames.size(), 15u);
            for (size_t i = 0; i < after.frames.size(); i++) {
                EXPECT_TRUE(after.frames[i] == all[15 + i]) << "frame " << 15 + i;
                EXPECT_EQ(after.stamps[i], bigtime_t(15 + i) * 40000);
                EXPECT_EQ(after.sequence[i], uint32_t(15 + i));
            }
            EXPECT_EQ(after.end, B_LAST_BUFFER_ERROR);
        }
    }
}

// Each add-on shows every picture at the deblocking level it has reached,
// deblocked once, as the picture deblocked by itself at that level: its last
// pictures too, which the end of the track delivers while the library still
// holds them as references, the references of tracks with runs of one and two
// B-VOPs, which the library stops predicting from only after the level has
// risen again, and, in the Haiku plugin, those of a track with runs of two
// B-VOPs, whose queue (the longest run + 1) lets them out one call before the
// library deblocks them. From the start and after a seek, the level rises by
// one a picture, so the pictures are the whole decode's at each level on the
// way up and at the top level from the picture that reached it on.
TEST_F(BothAddons, EveryPictureShownAtALevelIsDeblockedAtIt)
{
    // Runs of two B-VOPs, of one, packed in pairs, and none. The reader
    // goes back to the key chunk before the picture sought (in the packed
    // track, to the start: its key chunk's picture is not the first shown
    // from there).
    struct Case {
        const char* name;
        int64_t seek;
        bool fromStart;
    };
    for (const Case& c : {Case{"mpeg4_bf2.avi", 15, false}, Case{"mpeg4_bf1.mp4", 13, false},
                          Case{"xvid_packed.avi", 14, true}, Case{"div3.avi", 3, false}}) {
        const HostTrack track = LoadTrack(c.name);
        const int64_t key = c.fromStart ? 0 : int64_t(HostTrack_KeyChunkBefore(track, size_t(c.seek)));
        std::vector<std::vector<std::vector<uint8_t>>> atLevel;
        for (int level = 0; level <= 3; level++)
            atLevel.push_back(LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow), level));
        for (int level = 1; level <= 3; level++) {
            ASSERT_EQ(atLevel[size_t(level)].size(), atLevel[0].size());
            EXPECT_FALSE(atLevel[size_t(level)].back() == atLevel[size_t(level) - 1].back());
        }
        for (int level : {2, 3}) {
            for (HostApi api : kApis) {
                for (bool seek : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + " " + ApiName(api) + " level " + std::to_string(level) +
                                 (seek ? " after a seek" : ""));
                    testing::internal::CaptureStdout();
                    AddonSession session = NewSession(Addon(api), track);
                    ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), track), B_YCbCr422, kYUYVRow), B_OK);
                    const int64_t first = seek ? c.seek : 0;
                    if (seek) {
                        session.chunks->SetPosition(size_t(key));
                        int64_t reached = key;
                        bigtime_t reachedTime = key * 40000;
                        ASSERT_EQ(session.decoder->SeekToFrame(first, &reached, &reachedTime), B_OK);
                    }
                    // Calls within a generous deadline raise the level by
                    // one each, and calls without a deadline hold it.
                    Played played = Play(session, kYUYVRow, kHeight, kGenerous, level);
                    const Played rest = Play(session, kYUYVRow, kHeight);
                    session.decoder.reset();
                    testing::internal::GetCapturedStdout();
                    played.frames.insert(played.frames.end(), rest.frames.begin(), rest.frames.end());
                    ASSERT_EQ(played.frames.size(), atLevel[0].size() - size_t(first));
                    for (size_t i = size_t(first); i < atLevel[0].size(); i++) {
                        const size_t shownAt = std::min(i - size_t(first), size_t(level));
                        EXPECT_TRUE(played.frames[i - size_t(first)] == atLevel[shownAt][i])
                            << "picture " << i << " at level " << shownAt;
                    }
                }
            }
        }
    }
}

// The largest B-frame depth the queue reported (printed as depth - 1).
int LargestReportedBFrameDepth(const std::string& printed)
{
    int largest = -1;
    for (size_t at = printed.find("Queue PP/BF ["); at != std::string::npos;
         at = printed.find("Queue PP/BF [", at + 1)) {
        int pp = -1, bf = -1;
        if (std::sscanf(printed.c_str() + at, "Queue PP/BF [%d/%d]", &pp, &bf) == 2)
            largest = std::max(largest, bf + 1);
    }
    return largest;
}

TEST_F(BothAddons, FillPhaseAsksForTwoMorePictures)
{
    // The longest B-VOP run of the track is 2: the Haiku plugin asks for a
    // B-frame depth of 3, the BeOS add-on for 4, and so reads one chunk
    // further ahead of what it delivers.
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    struct Case {
        HostApi api;
        int depth;
        size_t chunksForTen;
    };
    for (const Case& c : {Case{HostApi::kHaiku, 3, 13}, Case{HostApi::kBeOS, 4, 14}}) {
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(c.api), track);
        ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(c.api), track), B_YCbCr422, kYUYVRow), B_OK);
        const Played ten = Play(session, kYUYVRow, kHeight, 0, 10);
        const size_t chunksForTen = session.chunks->Position();
        session.decoder.reset();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ten.frames.size(), 10u);
        EXPECT_EQ(LargestReportedBFrameDepth(out), c.depth) << ApiName(c.api) << "\n" << out;
        EXPECT_EQ(chunksForTen, c.chunksForTen) << ApiName(c.api);
    }
}

TEST_F(BothAddons, ChunkRequestsCarryTheDecodeInfoOnlyOnBeOS)
{
    const HostTrack track = LoadTrack("mpeg4_ip.avi");
    for (HostApi api : kApis) {
        std::vector<uint8_t> picture(kYUYVRow * kHeight);
        media_header header;
        media_decode_info info = {};
        int64_t count = 0;
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(api), track);
        ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), track), B_YCbCr422, kYUYVRow), B_OK);
        EXPECT_EQ(session.decoder->Decode(picture.data(), &count, &header, &info), B_OK);
        session.decoder.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, 1);
        EXPECT_EQ(session.chunks->LastInfo(), api == HostApi::kBeOS ? &info : nullptr) << ApiName(api);
    }
}

TEST_F(BothAddons, StatisticsLeaveTheFrameCountAlone)
{
    // After a stream of 30 frames the BeOS add-on reports 29 frames, as it
    // always has, but keeps counting from 30: a track played on without a
    // reset is stamped on from frame 30 by both add-ons.
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    for (HostApi api : kApis) {
        SCOPED_TRACE(ApiName(api));
        const bool beos = api == HostApi::kBeOS;
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(api), track);
        ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), track), B_YCbCr422, kYUYVRow), B_OK);
        const Played first = Play(session, kYUYVRow, kHeight);
        const std::string atEnd = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        session.chunks->SetPosition(0);
        const Played again = Play(session, kYUYVRow, kHeight, 0, 2);
        session.decoder.reset();
        const std::string atDeletion = testing::internal::GetCapturedStdout();

        ASSERT_EQ(first.frames.size(), 30u);
        EXPECT_NE(atEnd.find(beos ? "Processed 29 Frames\n" : "Processed 30 Frames\n"), std::string::npos) << atEnd;
        EXPECT_NE(atEnd.find(beos ? "to draw 29 frame(s)" : "to draw 30 frame(s)"), std::string::npos) << atEnd;
        ASSERT_EQ(again.frames.size(), 2u);
        EXPECT_EQ(again.stamps[0], 30 * 40000);
        EXPECT_EQ(again.sequence[0], 30u);
        EXPECT_NE(atDeletion.find(beos ? "Processed 31 Frames\n" : "Processed 32 Frames\n"), std::string::npos)
            << atDeletion;

        // Only the BeOS add-on reports its call durations, always.
        for (const std::string* out : {&atEnd, &atDeletion}) {
            const size_t at = out->find("Min decode time ");
            ASSERT_EQ(at != std::string::npos, beos) << *out;
            if (!beos)
                continue;
            int64_t low = -1, high = -1, average = -1;
            ASSERT_EQ(std::sscanf(out->c_str() + at, "Min decode time %" SCNd64 ", Max decode time %" SCNd64
                                  " Avg %" SCNd64, &low, &high, &average), 3) << *out;
            EXPECT_GT(low, 0);
            EXPECT_LE(low, high);
            EXPECT_EQ(average, (low + high) / 2);
        }
    }
}

TEST_F(BothAddons, DamagedChunksPlayToTheEnd)
{
    HostTrack track = LoadTrack("mpeg4_ip.avi");
    uint32_t seed = 777;
    for (HostChunk& chunk : track.chunks)
        if (!chunk.key)
            for (size_t i = 8; i < chunk.data.size(); i++) {
                seed = seed * 1103515245u + 12345u;
                chunk.data[i] = uint8_t(seed >> 24);
            }
    const Played played[2] = {PlayTrack(HostApi::kHaiku, track, B_YCbCr422, kYUYVRow),
                              PlayTrack(HostApi::kBeOS, track, B_YCbCr422, kYUYVRow)};
    for (const Played& p : played) {
        EXPECT_EQ(p.end, B_LAST_BUFFER_ERROR);
        EXPECT_GE(p.frames.size(), 3u);  // the key pictures at least
    }
    EXPECT_EQ(played[0].frames, played[1].frames);
    EXPECT_EQ(played[0].errors, played[1].errors);
}

// Ways of damaging a chunk that the decoders meet in broken files.
enum class Damage {
    kFlipStartCode,  // a bit of the VOP start code flipped: no VOP can be found
    kTruncate,       // cut to its first 40 bytes
    kTrailingJunk,   // bytes after the VOP, as a packed chunk has
};

void DamageChunk(HostChunk& chunk, Damage damage)
{
    if (damage == Damage::kTrailingJunk) {
        chunk.data.insert(chunk.data.end(), 16, 0x5A);
        return;
    }
    if (damage == Damage::kTruncate) {
        chunk.data.resize(std::min<size_t>(chunk.data.size(), 40));
        return;
    }
    for (size_t i = 0; i + 3 < chunk.data.size(); i++)
        if (chunk.data[i] == 0 && chunk.data[i + 1] == 0 && chunk.data[i + 2] == 1 && chunk.data[i + 3] == 0xB6)
            chunk.data[i + 3] ^= 1;
}

TEST_F(BothAddons, DamagedChunksKeepTheirPlacesOnTheTimeLine)
{
    // A chunk that fails still takes its place: every picture after it is
    // stamped where it stands in the track. In the MPEG-4 tracks the damaged
    // chunks are ones no other picture depends on (B-VOPs, or the last
    // picture before a key chunk), so each picture must equal the undamaged
    // track's picture of the same place; the DivX 3 track has one key picture
    // only, so that holds there up to the first damaged chunk.
    constexpr Damage kFlip = Damage::kFlipStartCode;
    struct Case {
        const char* file;
        std::vector<std::pair<size_t, Damage>> damaged;  // chunks
        std::vector<int64_t> lost;  // places whose picture is not shown
        int errors;
        size_t sameUntil;  // pictures at places before this equal the undamaged ones
    };
    const Case cases[] = {
        {"mpeg4_ip.avi", {{7, kFlip}, {15, kFlip}}, {7, 15}, 2, SIZE_MAX},
        // Bytes after the VOP of chunk 3 make the library hand pictures out a
        // call late from then on: chunk 3's picture comes out of the call of
        // chunk 6, after two failed chunks, and keeps place 3.
        {"mpeg4_ip.avi", {{3, Damage::kTrailingJunk}, {4, kFlip}, {5, kFlip}}, {4, 5}, 2, 4},
        // B-VOPs in chunks 2, 9 and 15 are shown at places 1, 8 and 14.
        {"mpeg4_bf2.avi", {{2, kFlip}, {9, kFlip}, {15, kFlip}}, {1, 8, 14}, 3, SIZE_MAX},
        {"div3.avi", {{3, Damage::kTruncate}, {6, Damage::kTruncate}, {11, Damage::kTruncate}}, {3, 6, 11}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const HostTrack clean = LoadTrack(c.file);
        HostTrack damaged = clean;
        for (const auto& [chunk, damage] : c.damaged)
            DamageChunk(damaged.chunks[chunk], damage);
        for (HostApi api : kApis) {
            SCOPED_TRACE(ApiName(api));
            const Played whole = PlayTrack(api, clean, B_YCbCr422, kYUYVRow);
            const Played played = PlayTrack(api, damaged, B_YCbCr422, kYUYVRow);
            EXPECT_EQ(played.end, B_LAST_BUFFER_ERROR);
            EXPECT_EQ(played.errors, c.errors);
            ASSERT_EQ(whole.frames.size(), clean.chunks.size());
            ASSERT_EQ(played.frames.size(), whole.frames.size() - c.lost.size());
            size_t next = 0;
            for (size_t i = 0; i < played.frames.size(); i++, next++) {
                while (std::find(c.lost.begin(), c.lost.end(), int64_t(next)) != c.lost.end())
                    next++;
                EXPECT_EQ(played.stamps[i], bigtime_t(next) * 40000) << "picture " << i;
                EXPECT_EQ(played.sequence[i], uint32_t(next)) << "picture " << i;
                if (next < c.sameUntil) {
                    EXPECT_TRUE(played.frames[i] == whole.frames[next]) << "picture " << i << " at place " << next;
                }
            }
        }
    }
}

TEST_F(BothAddons, DamagedChunkAfterASeekDropsOnlyItsOwnPicture)
{
    // After a seek the library hands pictures out one call late: the call
    // whose DivX 3 chunk fails hands out nothing, and the picture before it
    // comes out of the next call, in its own place.
    const HostTrack clean = LoadTrack("div3.avi");
    const auto all = LibraryDecode(clean, kPixYUYV, int32_t(kYUYVRow));
    ASSERT_EQ(all.size(), 12u);
    HostTrack damaged = clean;
    DamageChunk(damaged.chunks[8], Damage::kTruncate);
    for (HostApi api : kApis) {
        SCOPED_TRACE(ApiName(api));
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(api), damaged);
        ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), damaged), B_YCbCr422, kYUYVRow), B_OK);
        session.chunks->SetPosition(0);
        int64_t reached = 0;
        bigtime_t reachedTime = 0;
        ASSERT_EQ(session.decoder->SeekToFrame(5, &reached, &reachedTime), B_OK);
        const Played after = Play(session, kYUYVRow, kHeight);
        session.decoder.reset();
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(after.errors, 1);
        EXPECT_EQ(after.sequence, (std::vector<uint32_t>{5, 6, 7, 9, 10, 11}));
        ASSERT_EQ(after.frames.size(), 6u);
        for (size_t i = 0; i < 3; i++)
            EXPECT_TRUE(after.frames[i] == all[5 + i]) << "frame " << 5 + i;
    }
}

// An interlaced track with B-VOPs in field direct mode (a layer header and a
// group_of_vop header with each I-VOP, tests/data/edges/make.sh), and the
// time line of its chunks before chunk as a decode from its start reads it.
struct TimedTrack {
    HostTrack track;
    size_t key = 0;  // the chunk of its second I-VOP (picture 27)
    StreamTimes TimesBefore(size_t chunk) const
    {
        StreamTimes times{};
        Decompress_StartTimes(&times, track.headers.data(), int32_t(track.headers.size()));
        for (size_t k = 0; k < chunk; k++)
            Decompress_ReadTimes(&times, track.chunks[k].data.data(), int32_t(track.chunks[k].data.size()));
        return times;
    }
};

TimedTrack LoadTimedTrack()
{
    TimedTrack t;
    std::string error;
    EXPECT_TRUE(HostTrack_Open((std::string(KELO_TEST_DATA) + "/edges/il_b_gov_96x64.avi").c_str(), &t.track, &error))
        << error;
    t.key = HostTrack_KeyChunkBefore(t.track, 40);
    EXPECT_EQ(t.key, 25u);
    return t;
}

// Plays the track from picture 27 on, the reader gone back to its key chunk
// (the chunks before it hold pictures 0 to 24), handing with chunk `with`
// the time line times (none when with is SIZE_MAX).
Played PlayFromPicture27(const HostAddon& addon, const TimedTrack& t, size_t with, const StreamTimes& times,
                         std::string* printed)
{
    testing::internal::CaptureStdout();
    AddonSession session = NewSession(addon, t.track);
    const size_t row = size_t(t.track.width) * 2;
    EXPECT_EQ(SetUpSession(session, TrackFormat(addon, t.track), B_YCbCr422, uint32_t(row)), B_OK);
    session.chunks->SetPosition(t.key);
    if (with != SIZE_MAX)
        session.chunks->HandTimes(with, times);
    int64_t reached = int64_t(t.key);
    bigtime_t reachedTime = 0;
    EXPECT_EQ(session.decoder->SeekToFrame(27, &reached, &reachedTime), B_OK);
    const Played played = Play(session, row, uint32_t(t.track.height));
    session.decoder.reset();
    *printed = testing::internal::GetCapturedStdout();
    return played;
}

// A time line comes for the key chunk a seek starts at: handed with any
// other chunk, from the start of the track or after a seek, the add-on does
// not take it, and the pictures are those played without it. (The time line
// here, of the chunks before the chunk it comes with, has three times their
// frame duration, which would change the B pictures up to the next layer
// header.)
TEST_F(BothAddons, TakeATimeLineOnlyWithTheKeyChunkAfterASeek)
{
    const TimedTrack t = LoadTimedTrack();
    const size_t with = t.key + 2;  // after the B-VOP that gives the frame duration
    StreamTimes wrong = t.TimesBefore(with);
    ASSERT_GT(wrong.fieldTimeUnit, 0);
    wrong.fieldTimeUnit *= 3;
    const size_t row = size_t(t.track.width) * 2;
    for (HostApi api : kApis) {
        SCOPED_TRACE(ApiName(api));
        const Played plain = PlayTrack(api, t.track, B_YCbCr422, row);
        testing::internal::CaptureStdout();
        AddonSession session = NewSession(Addon(api), t.track);
        ASSERT_EQ(SetUpSession(session, TrackFormat(Addon(api), t.track), B_YCbCr422, uint32_t(row)), B_OK);
        session.chunks->HandTimes(with, wrong);
        const Played handed = Play(session, row, uint32_t(t.track.height));
        session.decoder.reset();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(handed.errors, 0);
        EXPECT_TRUE(handed.frames == plain.frames);

        std::string printed;
        const Played sought = PlayFromPicture27(Addon(api), t, SIZE_MAX, wrong, &printed);
        const Played afterKey = PlayFromPicture27(Addon(api), t, with, wrong, &printed);
        EXPECT_EQ(afterKey.errors, 0);
        EXPECT_FALSE(sought.frames.empty());
        EXPECT_TRUE(afterKey.frames == sought.frames);
    }
}

// A time line the library refuses with the key chunk after a seek (here
// the honest one with both of its seconds 2 less, which do not give its
// times) is said, and its chunk fails as one the library cannot take in:
// the same pictures, places and decode error as when the key chunk holds
// no header and no VOP.
TEST_F(BothAddons, ARefusedTimeLineFailsItsChunkAsAnUnreadableOneDoes)
{
    const TimedTrack t = LoadTimedTrack();
    StreamTimes shifted = t.TimesBefore(t.key);
    shifted.timeBase -= 2;
    shifted.currentSeconds -= 2;
    TimedTrack damaged = t;
    damaged.track.chunks[t.key].data.assign(64, 0x5A);
    for (HostApi api : kApis) {
        SCOPED_TRACE(ApiName(api));
        std::string printed, damagedPrinted;
        const Played refused = PlayFromPicture27(Addon(api), t, t.key, shifted, &printed);
        const Played lost = PlayFromPicture27(Addon(api), damaged, SIZE_MAX, shifted, &damagedPrinted);
        EXPECT_NE(printed.find("VantoxDecoder: the time line handed with the chunk was refused\n"), std::string::npos)
            << printed;
        EXPECT_EQ(lost.errors, 1);
        EXPECT_EQ(refused.errors, lost.errors);
        EXPECT_EQ(refused.sequence, lost.sequence);
        EXPECT_TRUE(refused.frames == lost.frames);
    }
}

TEST_F(BothAddons, DamagedPackedChunkDoesNotShiftTheRestOfTheTrack)
{
    // Chunk 4 of the packed track carries the P-VOP of place 6 and the B-VOP
    // of place 4; without it the pictures up to the next placeholder come out
    // a place early, but from the next key picture (place 12) on every
    // picture is the undamaged track's picture at its own place.
    const HostTrack clean = LoadTrack("xvid_packed.avi");
    HostTrack damaged = clean;
    DamageChunk(damaged.chunks[4], Damage::kFlipStartCode);
    for (HostApi api : kApis) {
        SCOPED_TRACE(ApiName(api));
        const Played whole = PlayTrack(api, clean, B_YCbCr422, kYUYVRow);
        const Played played = PlayTrack(api, damaged, B_YCbCr422, kYUYVRow);
        EXPECT_EQ(played.end, B_LAST_BUFFER_ERROR);
        EXPECT_EQ(played.errors, 1);
        ASSERT_EQ(whole.frames.size(), clean.chunks.size());
        size_t fromKey = 0;
        for (size_t i = 0; i < played.frames.size(); i++) {
            if (i > 0) {
                EXPECT_GT(played.stamps[i], played.stamps[i - 1]);
            }
            const size_t place = played.sequence[i];
            EXPECT_EQ(played.stamps[i], bigtime_t(place) * 40000);
            ASSERT_LT(place, whole.frames.size());
            if (place < 12)
                continue;
            fromKey++;
            EXPECT_TRUE(played.frames[i] == whole.frames[place]) << "picture " << i << " at place " << place;
        }
        EXPECT_EQ(fromKey, whole.frames.size() - 12);
    }
}

TEST_F(BothAddons, LoadedTogetherKeepSeparateState)
{
    // The Haiku format list lies in the plugin's image (the BeOS lists are
    // made on the heap); each entry point in its own add-on's.
    Dl_info info;
    ASSERT_NE(dladdr(haiku.Formats(), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), KELO_DECODER_PATH);
    for (HostApi api : kApis) {
        void* entry = dlsym(Addon(api).Handle(), api == HostApi::kHaiku ? "instantiate_plugin" : "register_decoder");
        ASSERT_NE(dladdr(entry, &info), 0);
        EXPECT_EQ(std::string(info.dli_fname), AddonPath(api));
    }

    // Each add-on has its own library: the last decoder of one shuts its
    // library down (freeing its tables) while the other's plays on.
    const HostTrack track = LoadTrack("mpeg4_bf2.avi");
    const auto all = LibraryDecode(track, kPixYUYV, int32_t(kYUYVRow));
    for (HostApi first : kApis) {
        SCOPED_TRACE(ApiName(first));
        const HostApi second = first == HostApi::kHaiku ? HostApi::kBeOS : HostApi::kHaiku;
        testing::internal::CaptureStdout();
        AddonSession a = NewSession(Addon(first), track), b = NewSession(Addon(second), track);
        ASSERT_EQ(SetUpSession(a, TrackFormat(Addon(first), track), B_YCbCr422, kYUYVRow), B_OK);
        ASSERT_EQ(SetUpSession(b, TrackFormat(Addon(second), track), B_YCbCr422, kYUYVRow), B_OK);
        const Played firstA = Play(a, kYUYVRow, kHeight, 0, 3);
        const Played firstB = Play(b, kYUYVRow, kHeight, 0, 4);
        a.decoder.reset();
        const Played restB = Play(b, kYUYVRow, kHeight);
        b.decoder.reset();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(firstB.frames.size() + restB.frames.size(), all.size());
        EXPECT_TRUE(std::equal(firstA.frames.begin(), firstA.frames.end(), all.begin()));
        EXPECT_TRUE(std::equal(restB.frames.begin(), restB.frames.end(), all.begin() + 4));
    }
}

}  // namespace
