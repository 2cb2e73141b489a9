// --seek through every decode path: each seek point of a B-VOP track, of a
// --seek through every decode path: each seek point of a B-VOP track, of a
// packed one, of interlaced ones and of tracks whose index calls every chunk
// key gives the pictures of the whole decode from the picture asked for on,
// each path reads the chunks from the key frame on, and a seek past the last
// picture is refused, alone, with status 2 and an existing output left as it
// was. On damaged files (an index that counts a chunk the file does not
// hold, chunks that fail) every path gives the same pictures, the same count
// and the same status from every seek point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "host_program_support.h"
#include "mpeg4_decode_support.h"

using namespace plugin_test;

namespace {

struct SeekPath {
    const char* name;
    const char* options;
    bool every;  // every seek point, else those next to each key frame
};

const SeekPath kPaths[] = {
    {"haiku", "--pp 0", true},
    {"beos", "--pp 0 --api beos", false},
    {"library", "--via library", false},
};

// Under the sanitizers, which look for memory faults rather than wrong
// pictures, every path takes only the seek points next to each key frame:
// each start of the host costs a third of a second there, and the points
// between go through the same code.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The pictures of a y4m file (4:2:2 through the add-ons, 4:2:0 through the
// library), each with its FRAME line, and the bytes of their luma planes.
std::vector<std::string> Pictures(const std::string& path, size_t* lumaBytes = nullptr)
{
    const std::string file = Slurp(path);
    std::vector<std::string> pictures;
    const size_t end = file.find('\n');
    std::smatch m;
    const std::string header = file.substr(0, end);
    if (end == std::string::npos || !std::regex_search(header, m, std::regex(" W(\\d+) H(\\d+)")))
        return pictures;
    const size_t width = std::stoul(m[1]), height = std::stoul(m[2]);
    const size_t luma = width * height;
    if (lumaBytes != nullptr)
        *lumaBytes = luma;
    // The chroma planes of an odd size round up.
    const size_t chroma = (width + 1) / 2 * (header.find(" C422") != std::string::npos ? height : (height + 1) / 2);
    const size_t size = 6 + luma + 2 * chroma;
    size_t at = end + 1;
    for (; at + size <= file.size(); at += size)
        pictures.push_back(file.substr(at, size));
    EXPECT_EQ(at, file.size()) << path;
    return pictures;
}

// The seek points of the stream (input, its key frames every keyInterval
// pictures), two pictures from each, through each path: the whole decode's
// pictures from the one asked for, every stamp at its place; past the last
// picture (and a few beyond) a refusal that names the count and leaves an
// existing output byte for byte (with pastTheEnd).
void ExpectEverySeekPoint(const std::string& input, const char* name, size_t pictures, size_t keyInterval = 10,
                          bool pastTheEnd = true, bool nextToKeys = false)
{
    const std::string base = ScratchBase(std::string("seek_") + name);
    for (const SeekPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        const bool every = path.every && !kSanitized && !nextToKeys;
        const std::string whole = base + "_whole.y4m", out = base + "_seek.y4m";
        const HostRun run = Host("decode " + input + " " + path.options + " -o " + whole);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> want = Pictures(whole);
        ASSERT_EQ(want.size(), pictures);
        for (size_t seek = 1; seek < pictures; seek++) {
            const size_t phase = seek % keyInterval;
            if (!every && phase > 1 && phase != keyInterval - 1)
                continue;
            SCOPED_TRACE("--seek " + std::to_string(seek));
            const HostRun sought = Host("decode " + input + " " + path.options + " --seek " + std::to_string(seek) +
                                        " --frames 2 -o " + out);
            ASSERT_EQ(sought.status, 0) << sought.err;
            const size_t count = std::min<size_t>(2, pictures - seek);
            const std::vector<std::string> got = Pictures(out);
            ASSERT_EQ(got.size(), count);
            for (size_t k = 0; k < count; k++)
                EXPECT_TRUE(got[k] == want[seek + k]) << "picture " << seek + k;
            if (path.name != std::string("library")) {
                EXPECT_NE(sought.err.find(" " + Counted(int64_t(count), "time stamp", "time stamps") +
                                          " checked, 0 wrong;"),
                          std::string::npos)
                    << sought.err;
            }
        }
        for (size_t seek : {pictures, pictures + 1, pictures + 8}) {
            if (!pastTheEnd || (!every && seek != pictures))
                continue;
            SCOPED_TRACE("--seek " + std::to_string(seek));
            WriteText(out, "keep");
            const HostRun past = Host("decode " + input + " " + path.options + " --seek " + std::to_string(seek) +
                                      " -o " + out);
            EXPECT_EQ(past.status, 2);
            EXPECT_NE(past.err.find("kelo-host: --seek " + std::to_string(seek) + ": the track holds " +
                                    Counted(int64_t(pictures), "place", "places") + " (0 to " +
                                    std::to_string(pictures - 1) + ")\n"),
                      std::string::npos)
                << past.err;
            EXPECT_EQ(past.err.find(" pictures from "), std::string::npos) << past.err;
            EXPECT_EQ(Slurp(out), "keep");
        }
        std::remove(whole.c_str());
        std::remove(out.c_str());
    }
}

// The luma planes of a y4m file's pictures, 4:2:2 or 4:2:0 (the add-ons' and
// the library's pictures compare by them).
std::vector<std::string> Lumas(const std::string& path)
{
    size_t luma = 0;
    std::vector<std::string> lumas = Pictures(path, &luma);
    for (std::string& picture : lumas)
        picture = picture.substr(6, luma);
    return lumas;
}

// What a decode said and wrote: its status, its own lines with what only one
// path or one source says left out (the add-ons' time stamp check and decode
// rate, the status of an add-on's failure, the names of the input and the
// output, the words on an index, which a pipe never reads), and the luma
// planes of its pictures.
struct SeekOutcome {
    int status;
    std::string said;
    std::vector<std::string> lumas;
};

std::string Said(const std::string& err, const std::string& input)
{
    static const std::regex kOnePath(" through the library|; \\d+ time stamps? checked, \\d+ wrong|"
                                     "; [\\d.]+ pictures/s; post-processing levels used: [^;]*|"
                                     "(could be decoded[^:]*): .*");
    static const std::regex kOutput(" into [^ ;]+");
    std::string said;
    size_t at = 0;
    for (size_t end = err.find('\n'); end != std::string::npos; at = end + 1, end = err.find('\n', at)) {
        std::string line = err.substr(at, end - at);
        if (line.rfind("kelo-host: ", 0) != 0 || line.find(" stamped ") != std::string::npos ||
            line.find("but its index is damaged") != std::string::npos)
            continue;
        for (const std::string& name : {input, std::string("standard input")})
            for (size_t i = line.find(name); i != std::string::npos; i = line.find(name, i))
                line.replace(i, name.size(), "INPUT");
        line = std::regex_replace(std::regex_replace(line, kOnePath, "$1"), kOutput, " into OUT");
        said += line + "\n";
    }
    return said;
}

SeekOutcome Seek(const std::string& input, const SeekPath& path, size_t seek, const std::string& out,
                 bool pipe = false, const std::string& more = "")
{
    std::remove(out.c_str());
    const std::string sought = (seek > 0 ? " --seek " + std::to_string(seek) : "") + more;
    const HostRun run = pipe ? Host("decode - " + std::string(path.options) + sought + " -o " + out, Slurp(input))
                             : Host("decode " + input + " " + path.options + sought + " -o " + out);
    return SeekOutcome{run.status, Said(run.err, input), Lumas(out)};
}

// Seek points of a damaged file (past its end too) through the three paths:
// one list of pictures, one status and one summary, whatever the path read
// ahead or started from, and the pictures a tail of the whole decode's (with
// fromWhole: its pictures from the one asked for on). Every point from the
// file, or without every (and under the sanitizers) only those in some;
// with piped, those in some from a pipe too, which the decoder reads from the
// track's start.
void ExpectOneOutcomePerSeekPoint(const std::string& input, const char* name, size_t points,
                                  const std::vector<size_t>& some, bool fromWhole, bool every = true,
                                  bool piped = true)
{
    const std::string out = ScratchBase(std::string("seek_damaged_") + name) + ".y4m";
    const SeekOutcome whole = Seek(input, kPaths[2], 0, out);
    ASSERT_EQ(whole.status, 0) << whole.said;
    std::vector<size_t> seeks = some;
    if (!kSanitized && every) {
        seeks.clear();
        for (size_t seek = 1; seek <= points; seek++)
            seeks.push_back(seek);
    }
    for (size_t seek : seeks) {
        SCOPED_TRACE("--seek " + std::to_string(seek));
        const SeekOutcome haiku = Seek(input, kPaths[0], seek, out);
        const size_t n = haiku.lumas.size();
        EXPECT_LE(n, whole.lumas.size());
        EXPECT_TRUE(n <= whole.lumas.size() &&
                    haiku.lumas == std::vector<std::string>(whole.lumas.end() - long(n), whole.lumas.end()));
        if (fromWhole && seek < whole.lumas.size()) {
            EXPECT_EQ(haiku.status, 0);
            EXPECT_EQ(n, whole.lumas.size() - seek);
        }
        const bool alsoPiped = piped && std::find(some.begin(), some.end(), seek) != some.end();
        for (const bool pipe : {false, true}) {
            for (const SeekPath& path : kPaths) {
                if ((pipe && !alsoPiped) || (!pipe && &path == &kPaths[0]))
                    continue;
                SCOPED_TRACE(std::string(path.name) + (pipe ? " through a pipe" : ""));
                const SeekOutcome other = Seek(input, path, seek, out, pipe);
                EXPECT_EQ(other.status, haiku.status);
                EXPECT_EQ(other.said, haiku.said);
                EXPECT_EQ(other.lumas.size(), n);
                EXPECT_TRUE(other.lumas == haiku.lumas);
            }
        }
    }
    std::remove(out.c_str());
}

}  // namespace

// An index entry of an empty chunk that says it holds 16 bytes: from there
// on the index counts one chunk more than the file holds, so a seek by the
// index alone lands a chunk early. (Through a pipe, which reads no index,
// this file's last chunk, an empty one, is not seen: it reads as ending a
// tick early, where a file whose index is read is said to be whole.)
TEST(HostSeek, EverySeekPointOfADamagedIndexGivesOneOutcome)
{
    ExpectOneOutcomePerSeekPoint(std::string(KELO_TEST_DATA) + "/seek/damaged_index.avi", "index", 31, {12, 15, 20},
                                 true, true, false);
}

// DivX 3 chunks 26 to 44 fail: their places give no picture on any path.
TEST(HostSeek, EverySeekPointOfADivX3TrackWithFailedChunksGivesOneOutcome)
{
    ExpectOneOutcomePerSeekPoint(std::string(KELO_TEST_DATA) + "/damaged/div3_ring.avi", "ring", 61,
                                 {25, 30, 45, 47, 60}, false);
}

// The last chunk fails: a seek to its picture decodes none (status 1 on
// every path), one past it is past the end (status 2).
TEST(HostSeek, EverySeekPointOfADivX3TrackWhoseLastChunkFailsGivesOneOutcome)
{
    ExpectOneOutcomePerSeekPoint(std::string(KELO_TEST_DATA) + "/seek/div3_last_fails.avi", "last", 25, {23, 24},
                                 false);
}

// Each chunk carries a second VOP whose header is broken (its marker bit
// cleared): the places count none for it, and the decoders, which take a
// chunk's VOPs after its first as the places are counted, decode none either
// (where they handed out a picture for some that the track had no place for:
// 27 pictures for 24 places). Every path writes the same 24 pictures, from the
// start and from the seek points next to each key frame, in between and past
// the end, from the file and through a pipe.
TEST(HostSeek, SeekPointsOfATrackWhoseChunksCarryBrokenVopsGiveOneOutcome)
{
    const std::string input = std::string(KELO_TEST_DATA) + "/seek/second_vop.avi";
    const std::string out = ScratchBase("seek_second_vop") + ".y4m";
    for (const SeekPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        const SeekOutcome whole = Seek(input, path, 0, out);
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.said, "kelo-host: 24 pictures from 24 places on the track into OUT; 0 decode errors\n");
        EXPECT_EQ(whole.lumas.size(), 24u);
    }
    std::remove(out.c_str());
    ExpectOneOutcomePerSeekPoint(input, "second_vop", 25, {1, 5, 11, 12, 13, 23, 24, 25}, false, false);
}

namespace {

// A damaged file of tests/data/seek: its whole decode, a seek point and
// what it writes and says, and other seek points, each of which must give
// one outcome on the three paths from the file and a pipe.
struct DamagedTrack {
    const char* file;
    const char* whole;  // the summary of the whole decode
    size_t seek;        // a seek point
    int status;         // its exit status
    size_t pictures;    // the pictures it writes: the whole decode's last ones
    const char* said;   // a line it says, with its end (none: not checked)
    std::vector<size_t> more;  // other seek points
};

void ExpectDamagedTrack(const DamagedTrack& c)
{
    SCOPED_TRACE(c.file);
    const std::string input = std::string(KELO_TEST_DATA) + "/seek/" + c.file;
    const std::string out = ScratchBase("seek_findings") + ".y4m";
    const SeekOutcome whole = Seek(input, kPaths[0], 0, out);
    EXPECT_EQ(whole.status, 0) << whole.said;
    EXPECT_EQ(whole.said.substr(0, whole.said.find('\n')), std::string("kelo-host: ") + c.whole);
    const SeekOutcome sought = Seek(input, kPaths[0], c.seek, out);
    EXPECT_EQ(sought.status, c.status) << sought.said;
    EXPECT_EQ(sought.lumas.size(), c.pictures);
    if (c.said != nullptr) {
        EXPECT_NE(sought.said.find(c.said), std::string::npos) << sought.said;
    }
    std::remove(out.c_str());
    std::vector<size_t> seeks = {0, c.seek};
    if (!kSanitized)
        seeks.insert(seeks.end(), c.more.begin(), c.more.end());
    ExpectOneOutcomePerSeekPoint(input, c.file, 0, seeks, false, false);
}

}  // namespace

// Damaged files of the kinds a seek parted on: DivX 3 chunks zeroed (5, 12
// and 30) and an index entry that gives a chunk holding a picture 0 bytes
// (chunk 20: by the index alone, every chunk after it is one off); libxvid's
// packed B-VOPs with chunks emptied (12, a packed P- and B-VOP, whose
// placeholder then waits for nothing, and 23, a placeholder, after which a
// packed B-VOP waits) or zeroed (5, 12 and 30); FFmpeg's B-VOPs with three
// extra broken VOPs in chunks 4, 5, 6, 17 and 30, and with a repeated video
// object layer header that does not read whole. FRAME is a place on the
// track: each seek point gives the same pictures, status and summary on every
// path, from the file and through a pipe, the whole decode's pictures from
// the first at that place on; past the last place it is refused. (Before,
// their seeks from the file and from a pipe, or through the add-ons and the
// library, parted: pictures a place off, pictures counted as unplaced, a seek
// past the track's places written, a wrong stamp failing the add-ons only.)
//
// Key frames decoded only in part (8 zero bytes inside an I-VOP of FFmpeg's,
// raw and in an AVI; the second half of libxvid's packed key chunk 12): a
// decoder started there shows mid-grey below the damage, where the whole
// decode shows the picture before, so a seek onto one decodes from the
// track's start. (Before, from the file, every picture up to the next key
// frame differed, 14 to 37 dB, and the packed file's seek said 0 decode
// errors.)
//
// A DivX 3 file cut inside key chunk 12: the seek there decodes from the
// start again, and counts the chunk cut short once (before: 2 decode errors,
// and a picture counted as damaged that was never decoded).
//
// Chunks dropped from movi and idx1 with the header still counting them
// (FFmpeg's, and libxvid's packed B-VOPs, whose time line has gaps): the file
// says it ends early as a pipe does (before, only a pipe said so), counting
// the places the summary counts (before, its chunks as pictures).
//
// The last three chunks zeroed: a seek to the first of them says that no
// picture could be decoded from there on (before: none of the track).
TEST(HostSeek, DamagedTracksGiveOneOutcomePerSeekPointFromAFileAndAPipe)
{
    const DamagedTrack cases[] = {
        {"div3_zeroed_chunks.avi", "57 pictures from 60 places on the track into OUT; 3 decode errors", 10, 0, 48,
         nullptr, {12, 57, 60}},
        {"div3_index_zero_size.avi", "60 pictures from 60 places on the track into OUT; 0 decode errors", 47, 0, 13,
         nullptr, {21, 59, 60}},
        {"packed_emptied_chunks.avi", "27 pictures from 28 places on the track into OUT; 0 decode errors", 15, 0, 13,
         nullptr, {13, 24, 28}},
        {"extra_vops.avi", "48 pictures from 48 places on the track into OUT; 0 decode errors", 47, 0, 1, nullptr,
         {7, 31, 55}},
        {"xvid_zeroed_chunks.avi", "42 pictures from 46 places on the track into OUT; 2 decode errors", 31, 0, 15,
         nullptr, {12, 13, 46}},
        {"keyframe_damaged_partway.m4v", "8 pictures from 8 places on the track into OUT; 1 decode error", 4, 0, 4,
         "kelo-host: 1 picture is damaged: damaged data stopped its decoding part-way down, and its lower part is "
         "missing\n",
         {}},
        {"keyframe_damaged_partway.avi", "8 pictures from 8 places on the track into OUT; 1 decode error", 4, 0, 4,
         nullptr, {}},
        {"xvid_packed_key_halfzero.avi", "33 pictures from 34 places on the track into OUT; 1 decode error", 12, 0, 22,
         "kelo-host: 22 pictures from 22 places on the track into OUT; 1 decode error\n", {}},
        {"div3_key_cut_short.avi", "12 pictures from 13 places on the track into OUT; 1 decode error", 12, 1, 0,
         "kelo-host: 0 pictures from 1 place on the track into OUT; 1 decode error\nkelo-host: INPUT ends early: its "
         "container promises 36 pictures and the file holds 13; its last chunk is cut short, and no picture could be "
         "decoded from it (it is counted among the decode errors)\n",
         {}},
        {"avi_chunks_dropped.avi", "33 pictures from 33 places on the track into OUT; 0 decode errors", 20, 0, 13,
         "kelo-host: INPUT ends early: its container promises 36 pictures and the file holds 33\n", {}},
        {"xvid_packed_dropped.avi", "30 pictures from 31 places on the track into OUT; 0 decode errors", 12, 0, 18,
         "kelo-host: INPUT ends early: its container promises 1.44 s (36 pictures' time, the gaps' empty chunks "
         "included) and the file holds 1.32 s of it in 31 places on the track\n",
         {}},
        {"last_chunks_zeroed.avi", "33 pictures from 36 places on the track into OUT; 3 decode errors", 33, 1, 0,
         "kelo-host: no picture could be decoded from place 33 on the track\n", {}},
        // The second key picture's layer header does not read whole: the
        // first one's stays, and the VOPs after it decode as they would
        // without the damaged one, from any seek point.
        {"damaged_vol.avi", "36 pictures from 36 places on the track into OUT; 0 decode errors", 12, 0, 24, nullptr,
         {11, 13, 14}},
    };
    for (const DamagedTrack& c : cases)
        ExpectDamagedTrack(c);
}

// A raw packed stream whose first layer header does not read (its output
// the width that damaged header gives, 3297): the chunks before the next
// one's hold a place each, as the decoders, which read none of them, count
// them (before, the places read them with the later header and counted 10
// for 13, so that the add-ons' stamps were all called wrong).
TEST(HostSeek, ARawStreamWhoseFirstLayerHeaderIsDamagedGivesOneOutcome)
{
    ExpectDamagedTrack({"packed_first_vol_damaged.m4v",
                        "18 pictures from 31 places on the track into OUT; 19 decode errors", 20, 0, 11, nullptr,
                        {5, 13, 30}});
}

// Open GOPs: the two B-VOPs after each key frame but the first are shown
// before it and need the reference before it.
TEST(HostSeek, EverySeekPointOfAnOpenGopTrack)
{
    ExpectEverySeekPoint(FixturePath("mpeg4_bf2_open.avi"), "mpeg4_bf2_open.avi", 30);
}

// Packed B-VOPs: each rides in its reference's chunk, a placeholder in its
// own (30 chunks, 28 pictures).
TEST(HostSeek, EverySeekPointOfAPackedTrack)
{
    ExpectEverySeekPoint(FixturePath("xvid_packed.avi"), "xvid_packed.avi", 28);
}

// Its raw stream: every VOP a chunk of its own, the placeholders after the
// B-VOPs they stand for (37 chunks), some of which the reader takes for key
// chunks.
TEST(HostSeek, EverySeekPointOfAPackedRawStream)
{
    ExpectEverySeekPoint(FixturePath("xvid_packed.m4v"), "xvid_packed.m4v", 28);
}

// Interlaced B-VOPs in field direct mode, key frames every twelfth picture:
// the frame duration that scales their field vectors is the same from
// whichever key frame the decode starts, though the two B-VOPs after each
// key frame but the first lie before it and point to a reference the seek
// never decoded.
TEST(HostSeek, EverySeekPointOfAnInterlacedTrack)
{
    ExpectEverySeekPoint(std::string(KELO_TEST_DATA) + "/edges/il_b_mv4_176x144.m4v", "il_b_mv4_176x144.m4v", 58, 12);
}

// The same at quarter-sample accuracy.
TEST(HostSeek, EverySeekPointOfAnInterlacedQuarterSampleTrack)
{
    ExpectEverySeekPoint(std::string(KELO_TEST_DATA) + "/edges/il_qpel_176x144.m4v", "il_qpel_176x144.m4v", 20, 12);
}

// Interlaced B-VOPs in field direct mode where the picture spacing varies:
// their field vectors scale by the frame duration of the first B-VOP after
// the last video object layer header, which may lie before the key frame a
// seek starts at (the stream's first B-VOP, where the layer header is in the
// configuration only) or be one shown before it, whose past reference the
// seek never reads. The seek hands the decoder the time line of the chunks
// before its key frame on every path. Reported streams: a capture with one
// picture dropped (MKV), and a raw stream with a layer header before every
// I-VOP.
TEST(HostSeek, EverySeekPointOfAnInterlacedTrackWithADroppedPicture)
{
    ExpectEverySeekPoint(std::string(KELO_TEST_DATA) + "/edges/il_b_dropped_picture.mkv", "il_b_dropped_picture.mkv",
                         48, 12);
}

TEST(HostSeek, EverySeekPointOfAnInterlacedRawStreamOfVaryingSpacing)
{
    ExpectEverySeekPoint(std::string(KELO_TEST_DATA) + "/edges/il_b_vfr_vol_per_key.m4v",
                         "il_b_vfr_vol_per_key.m4v", 36, 12);
}

// Four pictures dropped, two next to key frames, in a raw stream, its AVI
// copy (empty chunks in the gaps) and an MKV with its layer header in the
// configuration: the points next to each key frame on every path.
void ExpectVaryingSpacingSeekPoints(const char* file)
{
    ExpectEverySeekPoint(std::string(KELO_TEST_DATA) + "/edges/" + file, file, 32, 12, false, true);
}

TEST(HostSeek, SeekPointsOfAnInterlacedRawStreamOfVaryingSpacing)
{
    ExpectVaryingSpacingSeekPoints("il_vfr_176x144.m4v");
}

TEST(HostSeek, SeekPointsOfAnInterlacedAviOfVaryingSpacing)
{
    ExpectVaryingSpacingSeekPoints("il_vfr_176x144.avi");
}

TEST(HostSeek, SeekPointsOfAnInterlacedMkvOfVaryingSpacing)
{
    ExpectVaryingSpacingSeekPoints("il_vfr_176x144.mkv");
}

// Interlaced B-VOPs across whole seconds: a group_of_vop header before each
// I-VOP gives the second that the VOPs after it count their time from, and
// the P-VOP before it lies in the second before (tests/data/edges/make.sh).
// Through the library, with FFmpeg's inverse transform, the pictures are
// FFmpeg's own from the start and from the seek points next to each key
// frame to the track's end; every path gives the whole decode's pictures
// from every seek point. In the raw stream, its AVI copy (where a seek reads
// the time line from the key chunk before its key frame) and an AVI with the
// layer header in its configuration only (the frame duration then comes from
// the track's first B-VOPs).
TEST(HostSeek, EverySeekPointOfAnInterlacedTrackAcrossWholeSeconds)
{
    const std::string edges = std::string(KELO_TEST_DATA) + "/edges/";
    const std::vector<std::string> ffmpeg = ReadFrameMd5(edges + "il_b_gov_96x64.md5");
    ASSERT_EQ(ffmpeg.size(), 60u);
    const std::string out = ScratchBase("seek_gov") + ".y4m";
    for (const std::string file : {"il_b_gov_96x64.m4v", "il_b_gov_96x64.avi", "il_b_gov_global_96x64.avi"}) {
        SCOPED_TRACE(file);
        for (size_t seek : {0, 1, 26, 27, 28, 53, 54, 55, 59}) {
            SCOPED_TRACE("--seek " + std::to_string(seek));
            const std::string from = seek > 0 ? " --seek " + std::to_string(seek) : "";
            const HostRun run = Host("decode " + edges + file + " --via library --idct reference" + from + " -o " + out);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> got = Pictures(out);
            ASSERT_EQ(got.size(), ffmpeg.size() - seek);
            for (size_t k = 0; k < got.size(); k++) {
                EXPECT_EQ(Md5Hex(reinterpret_cast<const uint8_t*>(got[k].data()) + 6, got[k].size() - 6),
                          ffmpeg[seek + k])
                    << "picture " << seek + k;
            }
        }
        ExpectEverySeekPoint(edges + file, file.c_str(), 60, 27, true, file != "il_b_gov_96x64.m4v");
    }
    std::remove(out.c_str());
}

// Indexes that call every chunk key, as some writers' do: the seeks start at
// the intra pictures the chunks hold, MPEG-4 I-VOPs of open GOPs and DivX 3
// intra pictures, every tenth.
TEST(HostSeek, EverySeekPointOfAnOpenGopTrackWhoseIndexCallsEveryChunkKey)
{
    ExpectEverySeekPoint(FixturePath("mpeg4_bf2_allkey.avi"), "mpeg4_bf2_allkey.avi", 30, 10, false);
}

TEST(HostSeek, EverySeekPointOfADivX3TrackWhoseIndexCallsEveryChunkKey)
{
    ExpectEverySeekPoint(FixturePath("div3_allkey.avi"), "div3_allkey.avi", 20, 10, false);
}

// The summary counts the places on the track from the one asked for to the
// last picture written (to the track's end when the decode gets there), and
// the decode errors among them, whatever the path read ahead (the add-ons
// fill their queues) or started from (a pipe, from the track's start): the
// same words on every path, from a file and through a pipe. DivX 3 chunks 5,
// 12 and 30 fail. (Before, the chunks read were counted: 20 pictures from 25
// chunks through the add-ons and from 20 through the library, and the chunks
// and errors before the seek point through a pipe.)
TEST(HostSeek, SummaryCountsThePlacesFromTheOneAskedForOnEveryPath)
{
    const std::string damaged = std::string(KELO_TEST_DATA) + "/seek/div3_zeroed_chunks.avi";
    const std::string out = ScratchBase("seek_places") + ".y4m";
    const struct {
        std::string input;
        size_t seek;
        const char* frames;
        const char* said;
    } cases[] = {
        {damaged, 0, " --frames 20",
         "kelo-host: 20 pictures from 22 places on the track into OUT; 2 decode errors\n"
         "kelo-host: 2 places on the track between the first and the last picture written gave no picture (their "
         "chunks are damaged): the output holds one picture rate, so the pictures after them come that many "
         "pictures' time early (0.08 s in all)\n"},
        {damaged, 10, " --frames 5",
         "kelo-host: 5 pictures from 6 places on the track into OUT; 1 decode error\n"
         "kelo-host: 1 place on the track between the first and the last picture written gave no picture (its "
         "chunk is damaged): the output holds one picture rate, so the pictures after it come a picture's time "
         "early (0.04 s in all)\n"},
        {damaged, 22, " --frames 2", "kelo-host: 2 pictures from 2 places on the track into OUT; 0 decode errors\n"},
        {damaged, 28, "",
         "kelo-host: 31 pictures from 32 places on the track into OUT; 1 decode error\n"
         "kelo-host: 1 place on the track between the first and the last picture written gave no picture (its "
         "chunk is damaged): the output holds one picture rate, so the pictures after it come a picture's time "
         "early (0.04 s in all)\n"},
    };
    for (const auto& c : cases) {
        for (const bool pipe : {false, true}) {
            for (const SeekPath& path : kPaths) {
                SCOPED_TRACE(std::string(path.name) + (pipe ? " through a pipe" : "") + " --seek " +
                             std::to_string(c.seek) + c.frames);
                const SeekOutcome run = Seek(c.input, path, c.seek, out, pipe, c.frames);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.said, c.said);
            }
        }
    }
    std::remove(out.c_str());
}

// FRAME is a place on the track, a time, as --help and the README say it,
// later by the gaps in the time line before it (a track that leaves out two
// pictures of every seven shows place 10 at 0.56 s; before, both said it
// lies FRAME pictures' time after the start), and the refusal of a seek past
// the last place counts places.
TEST(HostSeek, HelpAndReadmeSayFrameIsAPlaceOnTheTrack)
{
    EXPECT_NE(Flowed(Host("--help").out).find("--seek N start at place N on the track (0 or more): the picture shown "
                                              "N pictures' time after its start, later by the gaps in its time line "
                                              "before it (they are no places); a damaged chunk keeps its place"),
              std::string::npos);
    const std::string readme = Flowed(Readme());
    const size_t seek = readme.find("- `--seek FRAME` starts at place FRAME on the track.");
    ASSERT_NE(seek, std::string::npos);
    for (const char* said : {"so place FRAME is shown FRAME pictures' time after the track's start, FRAME divided "
                             "by the picture rate, where the track's time line has no gaps",
                             "are no places: place FRAME lies later by the gaps before it",
                             "place 10 is shown at 0.56 s, not 0.40 s",
                             "a damaged chunk, which the decoders pass over, leaves its place empty",
                             "On every path, from a file and from a pipe, a seek writes the whole decode's pictures "
                             "from the first whose place is FRAME or later on",
                             "(\"the track holds 60 places (0 to 59)\")"})
        EXPECT_NE(readme.find(said, seek), std::string::npos) << said;
}

// Through a pipe a seek past the end shows at the track's end: refused alone,
// before the output is opened, on every path.
TEST(HostSeek, APipeSeekPastTheEndIsRefusedAlone)
{
    const std::string out = ScratchBase("seek_pipe") + ".y4m";
    for (const SeekPath& path : kPaths) {
        SCOPED_TRACE(path.name);
        WriteText(out, "keep");
        const HostRun run = Host(std::string("decode - ") + path.options + " --seek 30 -o " + out,
                                 Slurp(FixturePath("xvid_packed.m4v")));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("kelo-host: --seek 30: the track holds 28 places (0 to 27)\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(" pictures from "), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(out), "keep");
    }
    std::remove(out.c_str());
}
