// The host program as a user runs it: its exit status, its summary and the
// frames it writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PluginTestSupport.h"
#include "encoder_road_support.h"
#include "mpeg4_decode_support.h"

using namespace plugin_test;

namespace {

struct HostRun {
    int status;
    std::string errors;  // standard error
    std::string output;  // standard output
};

HostRun RunHost(const std::string& arguments)
{
    // ctest runs the tests side by side: one file per test (a test of a
    // table has a '/' in its name).
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string base = std::string(KELO_TEST_SCRATCH) + "/host_" + name;
    const std::string command =
        std::string(KELO_HOST_COMMAND) + " " + arguments + " > " + base + "_stdout.txt 2> " + base + "_stderr.txt";
    const int raw = std::system(command.c_str());
    const std::vector<char> errors = ReadFile(base + "_stderr.txt"), output = ReadFile(base + "_stdout.txt");
    return HostRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(errors.begin(), errors.end()),
                   std::string(output.begin(), output.end())};
}

// The luma of each frame of a y4m file (4:2:2, or 4:2:0 with chroma420),
// laid out as YUYV rows.
std::vector<std::vector<uint8_t>> ReadY4M(const std::string& path, bool chroma420 = false)
{
    const std::vector<char> file = ReadFile(path);
    std::vector<std::vector<uint8_t>> frames;
    const size_t w = kFixtureWidth, h = kFixtureHeight;
    const size_t frameBytes = 6 + w * h + (chroma420 ? w * h / 2 : w * h);
    size_t at = std::string(file.begin(), file.end()).find('\n');
    if (at == std::string::npos)
        return frames;
    for (at++; at + frameBytes <= file.size(); at += frameBytes) {
        std::vector<uint8_t> yuyv(w * h * 2, 128);
        for (size_t i = 0; i < w * h; i++)
            yuyv[2 * i] = uint8_t(file[at + 6 + i]);
        frames.push_back(yuyv);
    }
    return frames;
}

TEST(KeloHost, PlaysFixturesInDisplayOrder)
{
    for (const char* name : {"mpeg4_bf2.avi", "xvid_packed.avi", "mpeg4_bf1.mp4", "div3.avi"}) {
        SCOPED_TRACE(name);
        const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_out.y4m";
        const HostRun run = RunHost("decode " + FixturePath(name) + " -o " + out + " --pp 2");
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(" 0 wrong;"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("post-processing levels used: 0,1,2;"), std::string::npos) << run.errors;
        std::string thumbs(name);
        thumbs = thumbs.substr(0, thumbs.rfind('.')) + ".thumbs";
        ExpectDisplayOrder(ReadY4M(out), thumbs.c_str());

        const HostRun library = RunHost("decode " + FixturePath(name) + " --via library -o " + out);
        EXPECT_EQ(library.status, 0) << library.errors;
        ExpectDisplayOrder(ReadY4M(out, true), thumbs.c_str());
    }
}

// bytes written into the scratch file name; its path.
std::string WriteScratch(const std::string& name, const std::vector<char>& bytes)
{
    const std::string path = std::string(KELO_TEST_SCRATCH) + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr) << path;
    if (out != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    return path;
}

// A copy of a fixture with the VOP start code of the given chunks broken in
// place (one bit flipped), so that the file stays a valid container.
std::string DamagedCopy(const char* name, const std::vector<size_t>& chunks)
{
    const HostTrack track = LoadTrack(name);
    std::vector<char> file = ReadFile(FixturePath(name));
    size_t from = 0;
    for (size_t i = 0; i < track.chunks.size(); i++) {
        const std::vector<uint8_t>& data = track.chunks[i].data;
        const std::string needle(data.begin(), data.begin() + std::min<size_t>(data.size(), 64));
        const size_t at = std::string(file.begin(), file.end()).find(needle, from);
        EXPECT_NE(at, std::string::npos) << "chunk " << i;
        if (at == std::string::npos)
            break;
        from = at + data.size();
        if (std::find(chunks.begin(), chunks.end(), i) == chunks.end())
            continue;
        for (size_t k = at; k + 3 < at + data.size(); k++)
            if (file[k] == 0 && file[k + 1] == 0 && file[k + 2] == 1 && uint8_t(file[k + 3]) == 0xB6)
                file[k + 3] ^= 1;
    }
    return WriteScratch(std::string("damaged_") + name, file);
}

TEST(KeloHost, ChecksStampsAgainstEachPicturesPlaceOnTheTrack)
{
    // Three B-VOPs (places 1, 8 and 14) fail: the other pictures keep their
    // places, which the host checks against the track, through both kits.
    const std::string damaged = DamagedCopy("mpeg4_bf2.avi", {2, 9, 15});
    const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_damaged.y4m";
    for (const char* api : {"haiku", "beos"}) {
        SCOPED_TRACE(api);
        const HostRun run = RunHost("decode " + damaged + " -o " + out + " --pp 0 --api " + api);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find("27 pictures from 30 places on the track"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("27 time stamps checked, 0 wrong;"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(" 3 decode errors"), std::string::npos) << run.errors;
    }
    // The packed track's chunks lend their second VOP to the placeholders
    // that follow: healthy, every picture is at its place.
    const HostRun packed = RunHost("decode " + FixturePath("xvid_packed.avi") + " -o " + out + " --seek 13");
    EXPECT_EQ(packed.status, 0) << packed.errors;
    EXPECT_NE(packed.errors.find("15 time stamps checked, 0 wrong;"), std::string::npos) << packed.errors;
}

// A damaged packed track: a placeholder's VOP header says it is coded, and a
// B-VOP packed behind its reference has a broken marker bit. The decoders
// take a chunk's VOPs after its first as the places are counted, by headers
// that read whole: that B-VOP is not decoded and its place stays empty (where
// it was decoded as a picture the track had no place for, one more than the
// chunks' places), and the coded placeholder shows as a picture at its own.
// Every path writes the same 27 pictures, every stamp at its place.
TEST(KeloHost, APackedVopWhoseHeaderDoesNotReadWholeTakesNoPlace)
{
    std::vector<char> file = ReadFile(FixturePath("xvid_packed.avi"));
    std::vector<size_t> vops;
    for (size_t k = 0; k + 5 < file.size(); k++)
        if (file[k] == 0 && file[k + 1] == 0 && file[k + 2] == 1 && uint8_t(file[k + 3]) == 0xB6)
            vops.push_back(k);
    ASSERT_GT(vops.size(), 14u);
    // The fifth VOP is the first placeholder (vop_coded 0), the fifteenth the
    // B-VOP packed behind the second I-VOP: at 25 fps both headers keep
    // vop_coded and the marker after the time increment in the second byte
    // after the start code.
    char& placeholder = file[vops[4] + 5];
    char& packedB = file[vops[14] + 5];
    ASSERT_EQ(uint8_t(file[vops[14] + 4]) >> 6, 2) << "a B-VOP";
    ASSERT_EQ(placeholder & 0x20, 0) << "not coded";
    ASSERT_EQ(packedB & 0x40, 0x40) << "a marker bit";
    placeholder ^= 0x20;
    packedB ^= 0x40;
    const std::string damaged = WriteScratch("damaged_places_xvid_packed.avi", file);

    const std::string pictures = std::string(KELO_TEST_SCRATCH) + "/host_unplaced.y4m";
    std::vector<std::vector<uint8_t>> first;
    for (const char* path : {"--api haiku --pp 0", "--api beos --pp 0", "--via library"}) {
        SCOPED_TRACE(path);
        const HostRun run = RunHost("decode " + damaged + " -o " + pictures + " " + path);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find("27 pictures from 28 places on the track into "), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find(" unplaced"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("kelo-host: 1 place on the track between the first and the last picture written "
                                  "gave no picture"),
                  std::string::npos)
            << run.errors;
        if (std::string(path) != "--via library") {
            EXPECT_NE(run.errors.find("27 time stamps checked, 0 wrong;"), std::string::npos) << run.errors;
        }
        const std::vector<std::vector<uint8_t>> lumas = ReadY4M(pictures, std::string(path) == "--via library");
        EXPECT_EQ(lumas.size(), 27u);
        if (first.empty())
            first = lumas;
        EXPECT_TRUE(lumas == first);
    }
}

// With the reference transform the library path writes FFmpeg's pictures bit
// for bit (a noisy stream: every block's rounding counts); the add-on path has
// no such choice.
TEST(KeloHost, ReferenceTransformMatchesFFmpegThroughTheLibrary)
{
    const std::string data = std::string(KELO_TEST_DATA) + "/mpeg4/noise_b";
    const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_reference.y4m";
    const HostRun run = RunHost("decode " + data + ".m4v --via library --idct reference -o " + out);
    ASSERT_EQ(run.status, 0) << run.errors;

    const std::vector<char> file = ReadFile(out);
    const std::vector<std::string> want = ReadFrameMd5(data + ".md5");
    const size_t frameBytes = 64 * 64 * 3 / 2;
    std::vector<std::string> got;
    size_t at = std::string(file.begin(), file.end()).find('\n');
    ASSERT_NE(at, std::string::npos);
    for (at++; at + 6 + frameBytes <= file.size(); at += 6 + frameBytes)  // "FRAME\n"
        got.push_back(Md5Hex(reinterpret_cast<const uint8_t*>(file.data()) + at + 6, frameBytes));
    EXPECT_EQ(got, want);

    EXPECT_EQ(RunHost("decode " + data + ".m4v --idct reference -o " + out).status, 2);
    EXPECT_EQ(RunHost("decode " + data + ".m4v --via library --idct jrev -o " + out).status, 2);
}

// The pictures of a y4m file as written (Y then the chroma planes, 4:2:0 or
// 4:2:2 by the header's C tag), and the size the header gives.
struct Y4MFile {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> Luma(size_t k) const
    {
        return std::vector<uint8_t>(pictures[k].begin(), pictures[k].begin() + long(width) * height);
    }
};

Y4MFile ReadY4MFile(const std::string& path)
{
    const std::vector<char> file = ReadFile(path);
    const std::string text(file.begin(), file.end());
    Y4MFile y;
    const size_t end = text.find('\n');
    if (end == std::string::npos)
        return y;
    const std::string header = text.substr(0, end);
    std::sscanf(header.c_str() + header.find(" W") + 2, "%d", &y.width);
    std::sscanf(header.c_str() + header.find(" H") + 2, "%d", &y.height);
    const bool c422 = header.find(" C422") != std::string::npos;
    const size_t cw = size_t(y.width + 1) / 2, ch = c422 ? size_t(y.height) : size_t(y.height + 1) / 2;
    const size_t bytes = size_t(y.width) * size_t(y.height) + 2 * cw * ch;
    for (size_t at = end + 1; at + 6 + bytes <= file.size(); at += 6 + bytes)  // "FRAME\n"
        y.pictures.emplace_back(file.begin() + long(at + 6), file.begin() + long(at + 6 + bytes));
    return y;
}

// MPEG quantisation with custom matrices, CIF, in AVI: the headers load both
// matrices through the kernel table, which the host reads (in its own copy of
// the library) before any decoder exists. The library path with the
// reference transform writes FFmpeg's pictures bit for bit; both add-ons
// write the library's luma, picture for picture.
TEST(KeloHost, CustomMatricesPlayThroughBothAddOnsAndTheLibrary)
{
    const std::string track = FixturePath("mpeg4_matrix.avi");
    const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_matrix";
    const HostRun reference = RunHost("decode " + track + " --via library --idct reference -o " + out + "_ref.y4m");
    ASSERT_EQ(reference.status, 0) << reference.errors;
    const Y4MFile ref = ReadY4MFile(out + "_ref.y4m");
    ASSERT_EQ(ref.width, 352);
    std::vector<std::string> got;
    for (const std::vector<uint8_t>& p : ref.pictures)
        got.push_back(Md5Hex(p.data(), p.size()));
    EXPECT_EQ(got, ReadFrameMd5(FixturePath("mpeg4_matrix.md5")));

    const HostRun library = RunHost("decode " + track + " --via library -o " + out + "_lib.y4m");
    ASSERT_EQ(library.status, 0) << library.errors;
    const Y4MFile lib = ReadY4MFile(out + "_lib.y4m");
    ASSERT_EQ(lib.pictures.size(), ref.pictures.size());
    for (const char* api : {"haiku", "beos"}) {
        SCOPED_TRACE(api);
        const HostRun run = RunHost("decode " + track + " --pp 0 --api " + api + " -o " + out + "_addon.y4m");
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find(" 0 wrong;"), std::string::npos) << run.errors;
        const Y4MFile addon = ReadY4MFile(out + "_addon.y4m");
        ASSERT_EQ(addon.pictures.size(), lib.pictures.size());
        for (size_t k = 0; k < addon.pictures.size(); k++)
            EXPECT_EQ(addon.Luma(k), lib.Luma(k)) << "picture " << k;
    }
}

// A packed track (libxvid puts each B-VOP into the chunk of the reference
// before it, and a not-coded placeholder in the B-VOP's own place) and its
// raw stream, in which every VOP is a chunk of its own and the placeholders
// follow the B-VOPs they stand for: FFmpeg's pictures, as many as FFmpeg
// shows, through the library. Through an add-on the raw stream's pictures
// are each at its place, also after a seek to a placeholder that the reader
// takes for a key chunk (the add-ons' pictures themselves are compared with
// FFmpeg's in the playback tests).
TEST(KeloHost, PackedTrackAndItsRawStreamShowTheSamePictures)
{
    const std::vector<std::string> want = ReadFrameMd5(FixturePath("xvid_packed.md5"));
    ASSERT_EQ(want.size(), 28u);
    const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_packed.y4m";
    for (const char* name : {"xvid_packed.avi", "xvid_packed.m4v"}) {
        SCOPED_TRACE(name);
        const HostRun run = RunHost("decode " + FixturePath(name) + " --via library --idct reference -o " + out);
        ASSERT_EQ(run.status, 0) << run.errors;
        std::vector<std::string> got;
        for (const std::vector<uint8_t>& p : ReadY4MFile(out).pictures)
            got.push_back(Md5Hex(p.data(), p.size()));
        EXPECT_EQ(got, want);
    }
    // Chunk 16 of the raw stream is the placeholder after the second I-VOP's
    // B-VOPs.
    for (const char* seek : {"", " --seek 16"}) {
        SCOPED_TRACE(seek);
        const HostRun run = RunHost("decode " + FixturePath("xvid_packed.m4v") + " --pp 0" + seek + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.errors;
        // The places from the one sought on, which the placeholders hold none of.
        EXPECT_NE(run.errors.find(*seek ? "12 pictures from 12 places on the track"
                                        : "28 pictures from 28 places on the track"),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find(" 0 wrong;"), std::string::npos) << run.errors;
    }
}

TEST(KeloHost, RefusedTracksAndBadFilesEndWithAStatus)
{
    const std::string out = std::string(KELO_TEST_SCRATCH) + "/host_refused.y4m";
    const HostRun h264 = RunHost("decode " + FixturePath("h264.avi") + " -o " + out);
    EXPECT_NE(h264.status, 0);
    EXPECT_NE(h264.errors.find("status 0x80000004"), std::string::npos) << h264.errors;
    // A track is named by the FourCC its file gives, and a raw stream, which
    // gives none, by its codec.
    EXPECT_NE(h264.errors.find("the add-on refused the track ('H264')"), std::string::npos) << h264.errors;
    const HostRun raw = RunHost("decode " + FixturePath("partitioned.m4v") + " -o " + out);
    EXPECT_EQ(raw.status, 1);
    EXPECT_NE(raw.errors.find("the add-on refused the track (mpeg4 video, which the file names by no FourCC)"),
              std::string::npos)
        << raw.errors;

    const HostRun missing = RunHost("decode " + FixturePath("no-such-file.avi") + " -o " + out);
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.errors.find("cannot open"), std::string::npos) << missing.errors;

    EXPECT_EQ(RunHost("decode " + FixturePath("div3.avi") + " -o " + out + " --pp 9").status, 2);
    EXPECT_EQ(RunHost("decode " + FixturePath("div3.avi")).status, 2);
}

TEST(KeloHost, ListsTheRegisteredFormats)
{
    const HostRun run = RunHost("formats");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("91 formats"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 44  avi        KEL1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" 91  avi        x264"), std::string::npos) << run.output;
}

TEST(KeloHost, DrivesTheBeOSAddOnAsTheBeOSMediaKitDoes)
{
    const HostRun formats = RunHost("formats --api beos");
    EXPECT_EQ(formats.status, 0);
    EXPECT_NE(formats.output.find("91 formats"), std::string::npos) << formats.output;
    EXPECT_NE(formats.output.find(" 44  avi        KEL1"), std::string::npos) << formats.output;

    // The same frames as through the Haiku plugin, from the start and after a
    // reset to frame 11 (inside the shortest track, div3.avi, of 12 pictures).
    const std::string haiku = std::string(KELO_TEST_SCRATCH) + "/host_api_haiku.y4m";
    const std::string beos = std::string(KELO_TEST_SCRATCH) + "/host_api_beos.y4m";
    for (const char* name : {"mpeg4_bf2.avi", "div3.avi", "mpeg4_bf1.mp4"}) {
        for (const char* seek : {"", " --seek 11"}) {
            SCOPED_TRACE(std::string(name) + seek);
            const std::string args = "decode " + FixturePath(name) + " --pp 0" + seek + " -o ";
            const HostRun viaHaiku = RunHost(args + haiku);
            const HostRun viaBeOS = RunHost(args + beos + " --api beos");
            EXPECT_EQ(viaHaiku.status, 0) << viaHaiku.errors;
            EXPECT_EQ(viaBeOS.status, 0) << viaBeOS.errors;
            EXPECT_NE(viaBeOS.errors.find(" 0 wrong;"), std::string::npos) << viaBeOS.errors;
            EXPECT_FALSE(ReadFile(beos).empty());
            EXPECT_EQ(ReadFile(haiku), ReadFile(beos));
        }
    }

    const HostRun h264 = RunHost("decode " + FixturePath("h264.avi") + " --api beos -o " + beos);
    EXPECT_NE(h264.status, 0);
    EXPECT_NE(h264.errors.find("status 0x80000004"), std::string::npos) << h264.errors;
    EXPECT_EQ(RunHost("formats --api be").status, 2);
}

// Odd sizes through both encode paths: the file holds the y4m's own size,
// FFmpeg's decode with the integer transform and ours with the reference one
// agree on every sample (luma and both chroma planes, whose last column and
// row belong to no full pair), and the pictures are the source's.
struct OddSize {
    const char* name;
    int32_t width, height, frames;
    const char* options;
};

class KeloHostOddSizes : public ::testing::TestWithParam<OddSize> {};

TEST_P(KeloHostOddSizes, CodeTheTrueSizeThatFFmpegAndOurDecoderPlayAlike)
{
    const OddSize& c = GetParam();
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string base = std::string(KELO_TEST_SCRATCH) + "/host_odd_" + c.name;
    // The source moves across the right and bottom edges; the generator
    // rounds its own size to even, so it is cropped to the odd one.
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=" + std::to_string(c.width + 1) + "x" +
                             std::to_string(c.height + 1) + ":r=25 -vf crop=" + std::to_string(c.width) + ":" +
                             std::to_string(c.height) + ":0:0:exact=1 -frames:v " + std::to_string(c.frames) +
                             " -pix_fmt yuv420p -y " + base + ".y4m";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const Y4MFile source = ReadY4MFile(base + ".y4m");
    ASSERT_EQ(source.width, c.width);
    ASSERT_EQ(source.height, c.height);

    const HostRun encode = RunHost("encode " + base + ".y4m -o " + base + ".avi " + c.options);
    ASSERT_EQ(encode.status, 0) << encode.errors;
    const HostRun ours = RunHost("decode " + base + ".avi --via library --idct reference -o " + base + "_ours.y4m");
    ASSERT_EQ(ours.status, 0) << ours.errors;
    const std::string play = "ffmpeg -nostdin -v error -err_detect explode -flags +bitexact -idct int -i " + base +
                             ".avi -vsync passthrough -f yuv4mpegpipe -pix_fmt yuv420p -y " + base + "_ffmpeg.y4m";
    ASSERT_EQ(std::system(play.c_str()), 0);

    const Y4MFile mine = ReadY4MFile(base + "_ours.y4m"), theirs = ReadY4MFile(base + "_ffmpeg.y4m");
    EXPECT_EQ(theirs.width, c.width);
    EXPECT_EQ(theirs.height, c.height);
    EXPECT_EQ(mine.width, c.width);
    EXPECT_EQ(mine.height, c.height);
    ASSERT_EQ(mine.pictures.size(), size_t(c.frames));
    ASSERT_EQ(theirs.pictures.size(), size_t(c.frames));
    // The mean squared difference from the source over the whole picture,
    // and over the last chroma column and row of both planes alone.
    const size_t lumaBytes = size_t(c.width) * size_t(c.height);
    const size_t cw = size_t(c.width + 1) / 2, ch = size_t(c.height + 1) / 2;
    for (size_t k = 0; k < mine.pictures.size(); k++) {
        EXPECT_TRUE(mine.pictures[k] == theirs.pictures[k]) << "picture " << k;
        const std::vector<uint8_t>& a = mine.pictures[k];
        const std::vector<uint8_t>& b = source.pictures[k];
        double whole = 0, edge = 0;
        for (size_t i = 0; i < a.size(); i++) {
            const double d = double(a[i] - b[i]) * double(a[i] - b[i]);
            whole += d;
            const size_t at = (i - lumaBytes) % (cw * ch);
            if (i >= lumaBytes && (at % cw == cw - 1 || at / cw == ch - 1))
                edge += d;
        }
        EXPECT_LT(whole / double(a.size()), 20.0) << "picture " << k;
        EXPECT_LT(edge / double(2 * (cw + ch - 1)), 20.0) << "the last chroma column and row of picture " << k;
    }
    for (const char* suffix : {".y4m", ".avi", "_ours.y4m", "_ffmpeg.y4m"})
        std::remove((base + suffix).c_str());
}

const OddSize kOddSizes[] = {
    {"cif_plus_one_library", 353, 289, 2, "--via library --quant 5"},
    {"cif_plus_one_addon", 353, 289, 2, ""},
    {"w33_library", 33, 33, 7, "--via library --bframes --qpel --4mv --mpeg-quant --quant 5"},
    {"w33_addon", 33, 33, 7, "--param 3=1"},
    {"w45_library", 45, 27, 7, "--via library --bframes --4mv --quant 4"},
    {"w45_addon", 45, 27, 7, "--param 3=1"},
};
INSTANTIATE_TEST_SUITE_P(Encode, KeloHostOddSizes, ::testing::ValuesIn(kOddSizes),
                         [](const ::testing::TestParamInfo<OddSize>& i) { return std::string(i.param.name); });

}  // namespace
