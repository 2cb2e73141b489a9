// What kelo-host decode writes and says, held to what FFmpeg does and the
// README says: an AVI's empty chunks, the pixel aspect ratio on every path,
// raw BGRA and raw planes, standard error as an output, the version and the
// README's pipe into FFmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host_program_support.h"

namespace {

const char* const kPaths[] = {"--api haiku", "--api beos", "--via library"};

// FFmpeg run on the shell; false when it fails.
bool FFmpeg(const std::string& arguments)
{
    return std::system(("ffmpeg -nostdin -v error -y " + arguments).c_str()) == 0;
}

// The A tag of a y4m header ("A16:11"), or "" when there is none.
std::string AspectTag(const std::string& y4m)
{
    const std::string header = y4m.substr(0, y4m.find('\n'));
    const size_t at = header.find(" A");
    return at == std::string::npos ? "" : header.substr(at + 1, header.find(' ', at + 1) - at - 1);
}

class KeloHostDecodeTruths : public KeloHostProgram {
protected:
    // A 176x144 clip of FFmpeg's MPEG-4 encoder (flags after the input) into path.
    bool Clip(const std::string& flags, const std::string& path)
    {
        return FFmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 6 " + flags + " " + path);
    }
};

// The figures of the summary line: its pictures and chunks ("12 pictures
// from 14 chunks", "1 picture from 1 chunk"); -1 each when there is none.
std::pair<long, long> FramesAndChunks(const std::string& err)
{
    long frames = -1, chunks = -1;
    const size_t at = err.find("kelo-host: ");
    for (size_t line = at; line != std::string::npos; line = err.find("kelo-host: ", line + 1)) {
        const size_t from = err.find(" from ", line);
        if (std::sscanf(err.c_str() + line, "kelo-host: %ld picture", &frames) == 1 &&
            from < err.find('\n', line) && std::sscanf(err.c_str() + from, " from %ld chunk", &chunks) == 1)
            break;
        frames = chunks = -1;
    }
    return {frames, chunks};
}

// Where the chunk'th packet of a file's video track lies: its byte offset and size.
std::pair<long, long> Packet(const std::string& file, int chunk)
{
    const std::string lines =
        Capture("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of compact=p=0 " + file);
    size_t at = 0;
    for (int i = 0; i < chunk && at != std::string::npos; i++)
        at = lines.find('\n', at) + 1;
    long pos = -1, size = -1;
    std::sscanf(lines.c_str() + at, "size=%ld|pos=%ld", &size, &pos);
    return {pos, size};
}

// FFmpeg copies a raw stream into an AVI with an empty chunk after every
// picture. The index leaves them out, and the file holds every picture it
// promises, from a pipe too, where only the header's count of chunks is
// known; a copy cut short promises the pictures, not the chunks, and holds
// the pictures it gives. The time stamps skip a tick at every picture, a
// steady pace and no gap.
TEST_F(KeloHostDecodeTruths, AnAvisEmptyChunksAreNoPictures)
{
    const std::string m4v = Scratch(".m4v"), avi = Scratch(".avi"), cut = Scratch("_cut.avi"), out = Scratch(".y4m");
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 12 -c:v mpeg4 -bf 1 -q:v 4 " + m4v));
    ASSERT_TRUE(FFmpeg("-i " + m4v + " -c:v copy -vtag DX50 " + avi));
    ASSERT_EQ(Capture("ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 " + avi), "24\n");
    const std::string whole = Slurp(avi);
    WriteText(cut, whole.substr(0, whole.size() * 6 / 10));
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        // The paths share the reading of the file: one reads it through a pipe.
        const bool piped = std::string(path) == "--via library";
        const HostRun run = piped ? Host(std::string("decode - ") + path + " -o " + out, whole)
                                  : Host("decode " + avi + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("ends early"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("time line"), std::string::npos) << run.err;
        EXPECT_EQ(Occurrences(Slurp(out), "FRAME\n"), 12u);
        const HostRun shorter = Host("decode " + cut + " " + path + " -o " + out);
        const long frames = FramesAndChunks(shorter.err).first;
        EXPECT_GT(frames, 0) << shorter.err;
        EXPECT_LT(frames, 12) << shorter.err;
        EXPECT_NE(shorter.err.find(cut + " ends early: its container promises 12 pictures and the file holds " +
                                   std::to_string(frames)),
                  std::string::npos)
            << shorter.err;
    }
}

// An idx1 entry that gives 16 bytes to an empty chunk makes the index list
// 31 chunks with data where the whole file has 30: the file does not end
// early, its index is damaged, and every path says so.
TEST_F(KeloHostDecodeTruths, AWholeAviWithADamagedIndexEntryDoesNotEndEarly)
{
    const std::string avi = std::string(KELO_TEST_DATA) + "/seek/damaged_index.avi", out = Scratch(".y4m");
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        const HostRun run = Host("decode " + avi + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FramesAndChunks(run.err), std::make_pair(30L, 30L)) << run.err;
        EXPECT_EQ(run.err.find("ends early"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("kelo-host: " + avi + " is whole, but its index is damaged: it lists 31 chunks that "
                               "hold data, and the file has 30\n"),
                  std::string::npos)
            << run.err;
    }
}

// A chunk cut short by the file's end gives a damaged picture where the
// decoder goes on with what is there (MPEG-4), and none where it fails the
// picture (DivX 3): the line that says the file ends early says which.
TEST_F(KeloHostDecodeTruths, AChunkCutShortIsSaidAsWhatItGave)
{
    const std::string mpeg4 = Scratch("_mpeg4.avi"), div3 = Scratch("_div3.avi"), cut = Scratch("_cut.avi"),
                      out = Scratch(".y4m");
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 21 -c:v mpeg4 -vtag DX50 " + mpeg4));
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 21 -c:v msmpeg4 -vtag DIV3 " + div3));
    const struct {
        std::string input, said;
    } cases[] = {
        {mpeg4, "and the picture decoded from it is counted as damaged"},
        {div3, "and no picture could be decoded from it (it is counted among the decode errors)"},
    };
    for (const auto& c : cases) {
        // Cut half-way through the last picture.
        const auto [pos, size] = Packet(c.input, 20);
        ASSERT_GT(size, 100) << c.input;
        WriteText(cut, Slurp(c.input).substr(0, size_t(pos + 8 + size / 2)));
        for (const char* path : kPaths) {
            SCOPED_TRACE(c.input + " " + path);
            const HostRun run = Host("decode " + cut + " " + path + " -o " + out);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(" 1 decode error\n"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(cut + " ends early: its container promises 21 pictures and the file holds 21; its "
                                         "last chunk is cut short, " + c.said + "\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

// A decode that writes no picture fails and says why: an AVI cut right
// after its movi word, an MP4 whose index (moov) is cut before its chunk
// offsets. The line that says the file ends early stays.
TEST_F(KeloHostDecodeTruths, ADecodeThatWritesNoPictureFails)
{
    const std::string avi = Scratch(".avi"), mp4 = Scratch(".mp4"), cutAvi = Scratch("_cut.avi"),
                      cutMp4 = Scratch("_cut.mp4"), out = Scratch(".y4m");
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50", avi));
    ASSERT_TRUE(Clip("-c:v mpeg4", mp4));
    const std::string aviBytes = Slurp(avi), mp4Bytes = Slurp(mp4);
    ASSERT_NE(aviBytes.find("movi"), std::string::npos);
    ASSERT_NE(mp4Bytes.rfind("stco"), std::string::npos);
    WriteText(cutAvi, aviBytes.substr(0, aviBytes.find("movi") + 4));
    WriteText(cutMp4, mp4Bytes.substr(0, mp4Bytes.rfind("stco") - 4));
    for (const std::string& input : {cutAvi, cutMp4}) {
        for (const char* path : kPaths) {
            SCOPED_TRACE(input + " " + path);
            // An existing output stays as it was, and none is made.
            WriteText(out, "keep");
            HostRun run = Host("decode " + input + " " + path + " -o " + out);
            EXPECT_EQ(Slurp(out), "keep");
            std::remove(out.c_str());
            run = Host("decode " + input + " " + path + " -o " + out);
            EXPECT_NE(access(out.c_str(), F_OK), 0) << "a file was made";
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(input + " ends early: its container promises 6 pictures and the file holds 0\n"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("kelo-host: no picture was written: " + input +
                                   " holds no chunk of its video track\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

// A time line with gaps (pictures missing from the middle of a track, their
// time kept) is said with the time the gaps leave out, which FFmpeg fills
// with repeated pictures.
TEST_F(KeloHostDecodeTruths, GapsInTheTimeLineAreSaid)
{
    const std::string gaps = Scratch(".mkv"), out = Scratch(".y4m");
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -frames:v 40 -vf "
                       "select='not(between(n\\,10\\,19)+between(n\\,30\\,34))' -fps_mode passthrough -c:v "
                       "mpeg4 -bf 1 " + gaps));
    // FFmpeg's pictures at the track's constant rate, and ours.
    const size_t theirs = Occurrences(Capture("ffmpeg -nostdin -v error -i " + gaps + " -f yuv4mpegpipe -"), "FRAME");
    ASSERT_EQ(theirs, 55u);
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        const HostRun run = Host("decode " + gaps + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Occurrences(Slurp(out), "FRAME"), 40u);
        EXPECT_NE(run.err.find("kelo-host: the time line of " + gaps + " has 2 gaps, 15 pictures' time (0.60 s) in "
                               "all, the first after 0.40 s; the output holds one picture rate, so the pictures "
                               "after a gap come that much early"),
                  std::string::npos)
            << run.err;
        // A decode stopped short of the end leaves out the B-VOPs it did not
        // read, not pictures of the time line.
        const HostRun cut = Host("decode " + std::string(KELO_TEST_DATA) + "/edges/il_b_mv4_176x144.m4v " + path +
                                 " --seek 30 --frames 2 -o " + out);
        EXPECT_EQ(cut.status, 0) << cut.err;
        EXPECT_EQ(cut.err.find("time line"), std::string::npos) << cut.err;
    }
}

// The first match of pattern in text: its groups; empty when there is none.
std::vector<std::string> Find(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    std::vector<std::string> groups;
    if (std::regex_search(text, m, std::regex(pattern)))
        for (const auto& group : m)
            groups.push_back(group.str());
    return groups;
}

// The pictures an AVI of 30 pictures at 25 per second keeps of its source,
// every fifth from the fourth on dropped: the source picture of each, a gap
// (an empty chunk) where one was dropped.
std::vector<int> KeptOfEveryFive()
{
    std::vector<int> kept;
    for (int n = 0; kept.size() < 30; n++)
        if (n % 5 != 3)
            kept.push_back(n);
    return kept;
}

// The gaps said are those between the first and the last picture written,
// timed from the track's start, the same on every path: after a seek, with
// --frames, both.
TEST_F(KeloHostDecodeTruths, TheGapsSaidAreThoseOfThePicturesWritten)
{
    const std::string avi = Scratch(".avi"), out = Scratch(".y4m");
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -vf \"select='not(eq(mod(n\\,5)\\,3))'\" -frames:v 30 "
                       "-fps_mode passthrough -c:v mpeg4 -vtag DX50 -bf 0 -g 12 " + avi));
    const std::vector<int> kept = KeptOfEveryFive();
    const struct {
        const char* options;
        int first, last;  // the pictures written
    } cases[] = {{"", 0, 29}, {"--seek 22", 22, 29}, {"--frames 20", 0, 19}, {"--seek 22 --frames 2", 22, 23},
                 {"--seek 24 --frames 2", 24, 25}};
    for (const auto& c : cases) {
        int gaps = 0;
        double firstAt = 0;
        for (int k = c.first + 1; k <= c.last; k++)
            if (kept[size_t(k)] - kept[size_t(k - 1)] > 1 && gaps++ == 0)
                firstAt = (kept[size_t(k - 1)] + 1) / 25.0;
        for (const char* path : kPaths) {
            SCOPED_TRACE(std::string(c.options) + " " + path);
            const HostRun run = Host("decode " + avi + " " + path + " " + c.options + " -o " + out);
            EXPECT_EQ(run.status, 0) << run.err;
            const std::vector<std::string> said =
                Find(run.err, "the time line of \\S+ has (a gap of|(\\d+) gaps,) (\\d+) picture(?:'s|s') time "
                              "\\(([0-9.]+) s\\)( in all, the first)? after ([0-9.]+) s;");
            if (gaps == 0) {
                EXPECT_TRUE(said.empty()) << run.err;
                continue;
            }
            ASSERT_FALSE(said.empty()) << run.err;
            EXPECT_EQ(said[2].empty() ? 1 : std::stoi(said[2]), gaps) << run.err;
            EXPECT_EQ(std::stoi(said[3]), gaps) << run.err;
            EXPECT_NEAR(std::stod(said[6]), firstAt, 0.005) << run.err;
        }
    }
}

// An AVI cut short, with empty chunks at its gaps and no index left: its
// header counts ticks, the empty chunks' too, so what it promises is said as
// time, and what the file holds as time and the places its chunks give the
// track, as the summary counts them.
TEST_F(KeloHostDecodeTruths, AnAviCutShortWithGapsSaysItsTimeAndPictures)
{
    const std::string avi = Scratch(".avi"), cut = Scratch("_cut.avi"), out = Scratch(".y4m");
    ASSERT_TRUE(FFmpeg("-f lavfi -i testsrc2=s=96x64:r=25 -vf \"select='not(eq(mod(n\\,5)\\,3))'\" -frames:v 30 "
                       "-fps_mode passthrough -c:v mpeg4 -vtag DX50 -bf 0 -g 12 " + avi));
    // 30 pictures and 7 gaps: 37 ticks.
    ASSERT_EQ(Capture("ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 " + avi), "37\n");
    const std::string whole = Slurp(avi);
    WriteText(cut, whole.substr(0, whole.size() * 6 / 10));
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        const HostRun run = Host("decode " + cut + " " + path + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> said =
            Find(run.err, "ends early: its container promises 1\\.48 s \\(37 pictures' time, the gaps' empty "
                          "chunks included\\) and the file holds ([0-9.]+) s of it in (\\d+) places? on the track");
        ASSERT_FALSE(said.empty()) << run.err;
        const int pictures = std::stoi(said[2]);
        EXPECT_EQ(Find(run.err, "kelo-host: \\d+ pictures? from (\\d+) places? on the track").at(1), said[2])
            << run.err;
        // The pictures held and the gaps between them make the time held.
        const std::vector<int> kept = KeptOfEveryFive();
        ASSERT_GT(pictures, 0);
        ASSERT_LT(pictures, 30);
        EXPECT_NEAR(std::stod(said[1]), (kept[size_t(pictures - 1)] + 1) / 25.0, 0.045) << run.err;
    }
}

// Chunks that give no picture (DivX 3 chunks 26 to 44 fail) leave the output
// a picture short for each between the first and the last picture written,
// said as the gaps are, the same on every path; none is said when the
// pictures written lie on one side of them.
TEST_F(KeloHostDecodeTruths, PlacesThatGaveNoPictureAreSaid)
{
    const std::string ring = std::string(KELO_TEST_DATA) + "/damaged/div3_ring.avi", out = Scratch(".y4m");
    const struct {
        const char* options;
        bool said;
    } cases[] = {{"", true}, {"--seek 20 --frames 7", true}, {"--seek 30", false}, {"--frames 26", false}};
    for (const auto& c : cases) {
        for (const char* path : kPaths) {
            SCOPED_TRACE(std::string(c.options) + " " + path);
            const HostRun run = Host("decode " + ring + " " + path + " " + c.options + " -o " + out);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("kelo-host: 19 places on the track between the first and the last picture "
                                   "written gave no picture (their chunks are damaged): the output holds one picture "
                                   "rate, so the pictures after them come that many pictures' time early (0.76 s in "
                                   "all)\n") != std::string::npos,
                      c.said)
                << run.err;
            EXPECT_EQ(run.err.find("gave no picture") != std::string::npos, c.said) << run.err;
        }
    }
}

// The y4m header's I and C tags are FFmpeg's for the same stream, on every
// path: the field order the stream's pictures give (not the container's),
// and MPEG-4's chroma siting, C420mpeg2, where FFmpeg's DivX 3 decode has
// C420jpeg; the add-ons' 4:2:2 stays C422.
TEST_F(KeloHostDecodeTruths, TheY4MTagsAreFFmpegs)
{
    const std::string progressive = Scratch("_p.avi"), top = Scratch("_t.avi"), bottom = Scratch("_b.avi"),
                      div3 = Scratch("_div3.avi"), saysBottom = Scratch("_says_b.mkv");
    ASSERT_TRUE(Clip("-c:v mpeg4 -bf 1 -vtag DX50", progressive));
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50 -flags +ildct+ilme -top 1", top));
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50 -flags +ildct+ilme -top 0", bottom));
    ASSERT_TRUE(Clip("-c:v msmpeg4 -vtag DIV3", div3));
    // The container's field order against the stream's.
    ASSERT_TRUE(FFmpeg("-i " + top + " -c copy -field_order bb " + saysBottom));
    // A tag of a y4m header ("I" gives "It"), or "" when there is none.
    const auto tag = [](const std::string& y4m, char name) {
        const std::string header = " " + y4m.substr(0, y4m.find('\n')) + " ";
        const size_t at = header.find(std::string(" ") + name);
        return at == std::string::npos ? "" : header.substr(at + 1, header.find(' ', at + 1) - at - 1);
    };
    const struct {
        std::string input, interlace;
    } cases[] = {{progressive, "Ip"}, {top, "It"}, {bottom, "Ib"}, {div3, "Ip"}, {saysBottom, "It"}};
    const std::string out = Scratch(".y4m");
    for (const auto& c : cases) {
        const std::string theirs =
            Capture("ffmpeg -nostdin -v error -i " + c.input + " -frames:v 1 -f yuv4mpegpipe - | head -c 200");
        ASSERT_EQ(tag(theirs, 'I'), c.interlace) << c.input;
        // The add-ons share the host's reading of the stream: the BeOS one
        // is run on the bottom-first case.
        for (const char* path : kPaths) {
            if (std::string(path) == "--api beos" && c.input != bottom)
                continue;
            SCOPED_TRACE(c.input + " " + path);
            const HostRun run = Host("decode " + c.input + " " + path + " --frames 2 -o " + out);
            EXPECT_EQ(run.status, 0) << run.err;
            const std::string ours = Slurp(out);
            EXPECT_EQ(tag(ours, 'I'), c.interlace);
            EXPECT_EQ(tag(ours, 'C'), std::string(path) == "--via library" ? tag(theirs, 'C') : "C422");
        }
    }
}

// Every path takes the pixel aspect ratio as FFmpeg does: the container's
// where it gives one, else the stream's headers', else A0:0.
TEST_F(KeloHostDecodeTruths, EveryPathTakesThePixelAspectRatioAsFFmpegDoes)
{
    const std::string sar = Scratch("_sar.mp4"), one = Scratch("_one.avi"), div3 = Scratch("_div3.avi");
    // The clips carry their ratio in the stream and in the container; the copies change the container's.
    ASSERT_TRUE(Clip("-c:v mpeg4 -vf setsar=16/11", sar));
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50", one));
    ASSERT_TRUE(Clip("-c:v msmpeg4 -vtag DIV3", div3));
    const struct {
        std::string input, copy, expected;  // copied by FFmpeg with the flags, when there are any
    } cases[] = {
        {sar, "-aspect 4:3 -f mp4", "A12:11"},  // the container over the stream
        {one, "-aspect 16:9 -f matroska", "A16:11"},
        {one, "-aspect 16:9 -vtag DX50 -f avi", "A16:11"},
        {div3, "-aspect 16:9 -vtag DIV3 -f avi", "A16:11"},  // DivX 3 headers carry none
        {std::string(KELO_TEST_DATA) + "/haiku/mpeg4_raw.m4v", "", ""},  // the stream's alone
    };
    const std::string copy = Scratch("_copy"), out = Scratch(".y4m");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.copy);
        std::string input = c.input;
        if (!c.copy.empty()) {
            ASSERT_TRUE(FFmpeg("-i " + c.input + " -c copy " + c.copy + " " + copy));
            input = copy;
        }
        const std::string theirs =
            AspectTag(Capture("ffmpeg -nostdin -v error -i " + input + " -frames:v 1 -f yuv4mpegpipe - | head -c 200"));
        if (!c.expected.empty()) {
            EXPECT_EQ(theirs, c.expected);
        }
        // The add-ons share the host's choice: the BeOS one is run on the first case.
        for (const char* path : kPaths) {
            if (&c != cases && std::string(path) == "--api beos")
                continue;
            const HostRun run = Host("decode " + input + " " + path + " --frames 1 -o " + out);
            EXPECT_EQ(run.status, 0) << path << "\n" << run.err;
            EXPECT_EQ(AspectTag(Slurp(out)), theirs) << path;
        }
    }
}

// --layout rgb32 writes opaque pixels, into OUTPUT without its extension
// and with the picture size, whatever the extension.
TEST_F(KeloHostDecodeTruths, RawBGRAIsOpaqueAndNamedOneWay)
{
    const std::string avi = Scratch(".avi");
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50", avi));
    for (const char* extension : {".y4m", ".rgb", ".bgra", ""}) {
        SCOPED_TRACE(extension);
        const std::string bgra = Scratch("_rgb_176x144.bgra");
        std::remove(bgra.c_str());
        const HostRun run = Host("decode " + avi + " --layout rgb32 -o " + base + "_rgb" + extension);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string pixels = Slurp(bgra);
        ASSERT_EQ(pixels.size(), 6u * 176 * 144 * 4);
        size_t clear = 0;
        for (size_t at = 3; at < pixels.size(); at += 4)
            clear += pixels[at] != '\xff' ? 1 : 0;
        EXPECT_EQ(clear, 0u);
    }
}

// A .yuv output holds raw planes, as FFmpeg writes raw video: the library's
// 4:2:0 pictures byte for byte FFmpeg's, the add-ons' 4:2:2 the y4m's
// pictures without their headers.
TEST_F(KeloHostDecodeTruths, AYuvOutputHoldsRawPlanes)
{
    const std::string avi = Scratch(".avi"), yuv = Scratch(".yuv"), upper = Scratch(".YUV"), y4m = Scratch(".y4m");
    ASSERT_TRUE(Clip("-c:v mpeg4 -bf 1 -vtag DX50", avi));
    const HostRun library = Host("decode " + avi + " --via library --idct reference -o " + yuv);
    EXPECT_EQ(library.status, 0) << library.err;
    const std::string planes = Slurp(yuv);
    EXPECT_EQ(planes.size(), 6u * 176 * 144 * 3 / 2);
    EXPECT_TRUE(planes == Capture("ffmpeg -nostdin -v error -idct int -flags +bitexact -i " + avi +
                                  " -f rawvideo -pix_fmt yuv420p -"));
    for (const char* path : {"--api haiku --pp 0", "--api beos --pp 0"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(Host("decode " + avi + " " + path + " -o " + upper).status, 0);
        ASSERT_EQ(Host("decode " + avi + " " + path + " -o " + y4m).status, 0);
        std::string planes;
        const std::string pictures = Slurp(y4m);
        for (size_t at = pictures.find("FRAME\n"); at != std::string::npos; at = pictures.find("FRAME\n", at + 6))
            planes += pictures.substr(at + 6, 176 * 144 * 2);
        EXPECT_EQ(planes.size(), 6u * 176 * 144 * 2);
        EXPECT_TRUE(Slurp(upper) == planes);
    }
}

// The level of --pp N rises by one a picture from 0 to N, after a seek too,
// as --help says, and the summary names every level a picture was shown at,
// no level reached after the last picture. The track's runs of two B-VOPs
// hold the queue longer than the level, so that it does not grow, and say,
// at every rise.
TEST_F(KeloHostDecodeTruths, TheSummaryNamesEveryLevelAPictureWasShownAt)
{
    const std::string help = Flowed(Host("decode --help").out);
    EXPECT_NE(help.find("rising by one a picture from 0 to N, after --seek too"), std::string::npos) << help;
    const std::string clip = std::string(KELO_TEST_DATA) + "/haiku/mpeg4_bf2.avi", out = Scratch(".y4m");
    const std::pair<const char*, const char*> cases[] = {{"--pp 3", "0,1,2,3"},
                                                         {"--pp 3 --seek 15", "0,1,2,3"},
                                                         {"--pp 5 --frames 3", "0,1,2"},
                                                         {"--pp 0", "0"}};
    for (const char* api : {"--api haiku", "--api beos"}) {
        for (const auto& [flags, levels] : cases) {
            SCOPED_TRACE(std::string(api) + " " + flags);
            const HostRun run = Host("decode " + clip + " " + api + " " + flags + " -o " + out);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("post-processing levels used: " + std::string(levels) + ";"), std::string::npos)
                << run.err;
        }
    }
}

// Standard error carries the messages: pictures sent there by any name
// would mix with them, so decode refuses it before anything is opened.
TEST_F(KeloHostDecodeTruths, StandardErrorIsNoOutput)
{
    const std::string avi = Scratch(".avi"), link = Scratch("_link");
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50", avi));
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/dev/stderr", link.c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {
        {"/dev/stderr", "--api haiku"}, {"/dev/fd/2", "--via library"}, {"/proc/self/fd/2", "--api beos"},
        {link, "--via library"}};
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name + " " + path);
        const HostRun run = Host("decode " + avi + " " + path + " -o " + name);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("-o " + name + ": it leads to standard error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("YUV4MPEG2"), std::string::npos);
    }
}

// FFmpeg's interlaced streams with field motion and B-VOPs decode through
// the library as FFmpeg's own single-threaded decode shows them, the
// README's recipe with -threads 1 (its frame-threaded decode differs).
TEST_F(KeloHostDecodeTruths, InterlacedBVopStreamsMatchFFmpegsSingleThreadedDecode)
{
    const std::string m4v = Scratch(".m4v"), out = Scratch(".y4m");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=176x144:r=25 -vf noise=alls=4:allf=t "
                           "-frames:v 12 -c:v mpeg4 -q:v 4 -flags +ildct+ilme -bf 2 -top 1 -y " + m4v).c_str()),
              0);
    const HostRun run = Host("decode " + m4v + " --via library --idct reference -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> theirs = FrameMd5(m4v, "-threads 1 -idct int -flags +bitexact");
    ASSERT_EQ(theirs.size(), 12u);
    EXPECT_EQ(FrameMd5(out), theirs);
    const std::string readme = Flowed(Readme());
    const size_t recipe = readme.find("For interlaced streams with field motion and");
    ASSERT_NE(recipe, std::string::npos);
    EXPECT_NE(readme.find("add `-threads 1`", recipe), std::string::npos);
}

// A group_of_vop header cut short (its last byte gone, so the VOP's start
// code follows two bytes of its time code) is passed over: the VOP after it
// decodes on every path, and the pictures are those of FFmpeg's decode of
// the stream whole (tests/data/mpeg4/make.sh).
TEST_F(KeloHostDecodeTruths, AGroupOfVopHeaderCutShortLosesNoPicture)
{
    const std::string data = std::string(KELO_TEST_DATA) + "/mpeg4/";
    const std::string out = Scratch(".y4m");
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        const bool library = std::string(path) == "--via library";
        const HostRun run =
            Host("decode " + data + "gov_cut.m4v " + path + (library ? " --idct reference" : " --pp 0") + " -o " + out);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("24 pictures from 24 places"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; 0 decode errors"), std::string::npos) << run.err;
        if (library)
            EXPECT_EQ(FrameMd5(out), Md5Lines("cat " + data + "gov_cut.md5"));
        else
            EXPECT_NE(run.err.find("24 time stamps checked, 0 wrong"), std::string::npos) << run.err;
    }
}

// The README says what --version prints, and its pipe into FFmpeg makes a
// file players take (4:2:0).
TEST_F(KeloHostDecodeTruths, TheReadmesVersionAndPipeHold)
{
    const std::string readme = Readme();
    ASSERT_NE(readme.find("## Decoding"), std::string::npos);
    const HostRun version = Host("--version");
    ASSERT_EQ(version.status, 0);
    const std::string line = version.out.substr(0, version.out.find(" (libavformat "));
    EXPECT_NE(readme.find("`" + line + " (libavformat "), std::string::npos) << line;

    const std::string pipe = "-o - | ffmpeg ";
    const size_t at = readme.find(pipe);
    ASSERT_NE(at, std::string::npos);
    const size_t start = readme.rfind('`', at) + 1, end = readme.find('`', at);
    std::string command = readme.substr(start, end - start);
    ASSERT_EQ(command.rfind("kelo-host decode IN.avi ", 0), 0u) << command;
    const std::string avi = Scratch(".avi"), mp4 = Scratch(".mp4");
    ASSERT_TRUE(Clip("-c:v mpeg4 -vtag DX50", avi));
    command.replace(command.find("IN.avi"), 6, avi);
    command.replace(command.find("OUT.mp4"), 7, "-y " + mp4);
    command = "(" + std::string(KELO_HOST_COMMAND) + command.substr(9) + ") 2> /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " + mp4), "yuv420p\n");
}

}  // namespace
