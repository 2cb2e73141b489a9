// kelo-host decode reading its input as it goes: memory that does not grow
// with the input, a seek past the end that leaves the output as it was, a
// file that ends early, an input that never comes, an MP4 whose index a
// pipe cannot reach, and the time line of a seek in an interlaced track read
// from near its key frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "PluginTestSupport.h"
#include "decoder/Decompress.h"
#include "host_program_support.h"
#include "tools/HostPlaces.h"

namespace {

// An FFmpeg encode of a lavfi source into path; false when FFmpeg fails.
bool MakeClip(const std::string& source, const std::string& flags, const std::string& path)
{
    return std::system(("ffmpeg -nostdin -v error -f lavfi -i '" + source + "' " + flags + " -y " + path).c_str()) ==
           0;
}

// The track of from copied into to by FFmpeg (flags before the input, then
// after it); false when FFmpeg fails.
bool Remux(const std::string& inputFlags, const std::string& from, const std::string& flags, const std::string& to)
{
    return std::system(("ffmpeg -nostdin -v error " + inputFlags + " -i " + from + " -c copy " + flags + " -y " + to)
                           .c_str()) == 0;
}

// The pictures of a y4m file: its size past the header over the size of one.
size_t Y4MPictures(const std::string& path, size_t pictureBytes)
{
    const std::string y4m = Slurp(path);
    const size_t header = y4m.find('\n');
    return header == std::string::npos ? 0 : (y4m.size() - header - 1) / (6 + pictureBytes);
}

// Where each packet of the video track starts in the file, and its size.
std::vector<std::pair<long, long>> PacketPlaces(const std::string& file)
{
    std::vector<std::pair<long, long>> places;
    std::FILE* p = popen(("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + file)
                             .c_str(),
                         "r");
    long size = 0, pos = 0;
    while (p && std::fscanf(p, "%ld,%ld", &size, &pos) == 2)
        places.emplace_back(pos, size);
    if (p)
        pclose(p);
    return places;
}

// kelo-host started with its standard error into err, in a process group of
// its own; its pid.
pid_t StartHost(const std::string& arguments, const std::string& err)
{
    const std::string command = std::string("exec ") + KELO_HOST_COMMAND + " " + arguments + " > /dev/null 2> " + err;
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// Waits (10 s at most) until the process sleeps in the kernel function
// named (its /proc wchan) holds what: waiting for a FIFO's writer or
// for a pipe to carry more.
void WaitUntilBlocked(pid_t pid, const std::string& what)
{
    for (int wait = 0; wait < 200; wait++) {
        if (Slurp("/proc/" + std::to_string(pid) + "/wchan").find(what) != std::string::npos)
            return;
        usleep(50000);
    }
}

// Its exit status, or 128 + the signal that ended it.
int WaitFor(pid_t pid)
{
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// A long input decodes in the memory of a short one, from a file and from a
// pipe, through the add-on (the default) and the library: no chunk is held
// longer than the decoder needs it.
TEST_F(KeloHostProgram, DecodeMemoryStaysFlatWithTheInputLength)
{
    const std::string noise = "color=gray:s=176x144:r=25,noise=alls=60:allf=t";
    const std::string shortClip = Scratch("_30.avi"), longClip = Scratch("_300.avi");
    ASSERT_TRUE(MakeClip(noise, "-frames:v 30 -c:v mpeg4 -q:v 2 -vtag XVID", shortClip));
    // The same pictures ten times over, copied.
    ASSERT_TRUE(Remux("-stream_loop 9", shortClip, "", longClip));
    struct stat info {};
    ASSERT_EQ(stat(longClip.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 8 << 20) << "the long input should be large enough to show";
    // The library path read a file as it went before; a pipe it held whole.
    for (const auto& [via, piped] : {std::pair<std::string, bool>{"", false}, {"", true}, {" --via library", true}}) {
        SCOPED_TRACE(via + (piped ? " from a pipe" : " from a file"));
        const auto run = [&, via = via, piped = piped](const std::string& clip) {
            return piped ? Host("decode - -o /dev/null" + via, Slurp(clip))
                         : Host("decode " + clip + " -o /dev/null" + via);
        };
        const HostRun few = run(shortClip);
        ASSERT_EQ(few.status, 0) << few.err;
        const HostRun many = run(longClip);
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_NE(many.err.find("300 pictures from 300 places on the track"), std::string::npos) << many.err;
#if !defined(__SANITIZE_ADDRESS__)
        // A child's peak counts the pages of the test it was forked from;
        // under AddressSanitizer the test is the larger of the two.
        EXPECT_LT(many.peakKiB - few.peakKiB, 2 * 1024) << few.peakKiB << " KiB for 30 pictures, " << many.peakKiB
                                                        << " KiB for 300";
#endif
    }
}

// A seek past the last picture is refused before the output is opened, on
// every path: with the container's count at once, and without one (a raw
// stream) when the end is reached. An existing output stays as it was.
TEST_F(KeloHostProgram, SeekPastTheEndLeavesTheOutputAsItWas)
{
    const std::string avi = Scratch(".avi"), m4v = Scratch(".m4v"), out = Scratch(".y4m");
    ASSERT_TRUE(MakeClip("testsrc2=s=96x64:r=25", "-frames:v 12 -c:v mpeg4 -bf 1 -q:v 4 -vtag XVID", avi));
    ASSERT_TRUE(Remux("", avi, "-f m4v", m4v));
    const std::string precious = "pictures decoded yesterday\n";
    // The add-on paths refuse an AVI's seek as they did; the raw stream has
    // no count.
    for (const auto& [input, via] : {std::pair{avi, "--via library"}, {m4v, "--via library"}, {m4v, "--api beos"}}) {
        SCOPED_TRACE(input + " " + via);
        WriteText(out, precious);
        const HostRun run = Host("decode " + input + " " + via + " --seek 12 -o " + out);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find("--seek 12: the track holds 12 places (0 to 11)"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(out), precious);
    }
    // Within the track the pictures from the seek on are written.
    const HostRun sought = Host("decode " + m4v + " --via library --seek 9 -o " + out);
    EXPECT_EQ(sought.status, 0) << sought.err;
    EXPECT_EQ(Y4MPictures(out, 96 * 64 * 3 / 2), 3u);
}

// A file cut short, in AVI and in MP4: the pictures it still holds are
// written, the summary counts the picture decoded from the cut chunk as
// damaged, and a line says that the file ends early and what its container
// promised. The status is 0, as FFmpeg's: the pictures that could be decoded
// are there.
TEST_F(KeloHostProgram, AFileThatEndsEarlyIsSaid)
{
    const std::string avi = Scratch(".avi"), mp4 = Scratch(".mp4"), cutAvi = Scratch("_cut.avi"),
                      cutMp4 = Scratch("_cut.mp4"), out = Scratch(".y4m");
    ASSERT_TRUE(MakeClip("testsrc2=s=96x64:r=25", "-frames:v 12 -c:v mpeg4 -bf 1 -q:v 4 -vtag XVID", avi));
    ASSERT_TRUE(Remux("", avi, "-movflags +faststart", mp4));
    for (const auto& [whole, cut] : {std::pair{avi, cutAvi}, {mp4, cutMp4}}) {
        // Cut in the middle of the ninth picture's chunk.
        const std::vector<std::pair<long, long>> packets = PacketPlaces(whole);
        ASSERT_EQ(packets.size(), 12u) << whole;
        WriteText(cut, Slurp(whole).substr(0, size_t(packets[8].first + packets[8].second / 2)));
    }
    const struct {
        std::string input;
        const char* via;
        bool piped;
    } cases[] = {{cutAvi, "--api haiku", false}, {cutAvi, "--via library", false}, {cutMp4, "--via library", false},
                 {cutAvi, "--api beos", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.via + (c.piped ? " from a pipe" : ""));
        const HostRun run = c.piped ? Host(std::string("decode - ") + c.via + " -o " + out, Slurp(c.input))
                                    : Host("decode " + c.input + " " + c.via + " -o " + out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find((c.piped ? "standard input" : c.input) + " ends early: its container promises 12 "
                               "pictures and the file holds 9; its last chunk is cut short"),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(" 1 decode error"), std::string::npos) << run.err;
        EXPECT_GE(Y4MPictures(out, std::string(c.via) == "--via library" ? 96 * 64 * 3 / 2 : 96 * 64 * 2), 8u);
    }
}

// Ctrl-C while the decode waits for input that does not come: before a FIFO
// has a writer (its open waits), and while a writer holds it open with
// nothing more to say. The decode ends with status 130 and says what it
// wrote.
TEST_F(KeloHostProgram, AnInterruptedWaitForInputIsSaid)
{
    const std::string avi = Scratch(".avi"), fifo = Scratch("_fifo"), out = Scratch(".y4m"), err = Scratch(".err");
    // Longer than the five seconds libavformat reads ahead to know a track.
    ASSERT_TRUE(MakeClip("testsrc2=s=96x64:r=25", "-frames:v 200 -c:v mpeg4 -bf 1 -q:v 4 -vtag XVID", avi));
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::remove(out.c_str());
    pid_t pid = StartHost("decode " + fifo + " -o " + out, err);
    WaitUntilBlocked(pid, "wait_for_partner");
    kill(pid, SIGINT);
    EXPECT_EQ(WaitFor(pid), 130);
    EXPECT_NE(Slurp(err).find("kelo-host: interrupted before " + fifo + " could be read: nothing was written"),
              std::string::npos)
        << Slurp(err);
    struct stat info {};
    EXPECT_NE(stat(out.c_str(), &info), 0) << "no output is opened";
    // Three quarters of the file, then the writer waits. Under the 32-bit
    // emulator a signal handled beside a second thread (the add-on path's
    // output reader) leaves the main thread with the other's thread-local
    // storage (the emulator shares one descriptor table), so there the
    // library path waits.
    const bool emulated = std::string(KELO_HOST_COMMAND).find("qemu") != std::string::npos;
    pid = StartHost("decode " + fifo + (emulated ? " --via library" : "") + " -o " + out, err);
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string bytes = Slurp(avi);
    const size_t part = bytes.size() * 3 / 4;
    ASSERT_EQ(write(writer, bytes.data(), part), ssize_t(part));
    const size_t picture = 6 + 96 * 64 * (emulated ? 3 : 4) / 2;
    for (int wait = 0; wait < 100 && (stat(out.c_str(), &info) != 0 || size_t(info.st_size) < 3 * picture); wait++)
        usleep(100000);
    WaitUntilBlocked(pid, "pipe");
    kill(pid, SIGINT);
    const int status = WaitFor(pid);
    close(writer);
    EXPECT_EQ(status, 130);
    const std::string said = Slurp(err);
    const size_t at = said.find("kelo-host: interrupted: " + out + " holds ");
    ASSERT_NE(at, std::string::npos) << said;
    const long held = std::atol(said.c_str() + at + std::string("kelo-host: interrupted: ").size() + out.size() + 7);
    EXPECT_GT(held, 0) << said;
    EXPECT_EQ(Y4MPictures(out, picture - 6), size_t(held)) << said;
}

// A raw MPEG-4 stream that libavformat's probe takes for H.263 (FFmpeg's,
// interlaced, in video packets whose resync markers read as H.263 picture
// start codes) is read as MPEG-4 video, with FFmpeg's pictures: by its
// first bytes (from a file of another name, from a pipe) and by its name
// (.m4v) where junk before its first start code hides them; an MP4 named
// .m4v stays an MP4. A raw H.263 stream, which names no FourCC, is refused
// naming its codec.
TEST_F(KeloHostProgram, ARawStreamProbedAsH263IsReadAsMpeg4Video)
{
    const std::string fixture = std::string(KELO_TEST_DATA) + "/probe/interlaced_packets.m4v";
    const std::vector<std::string> ffmpeg = Md5Lines("cat " + fixture.substr(0, fixture.size() - 4) + ".md5");
    ASSERT_EQ(ffmpeg.size(), 1u);
    const std::string bytes = Slurp(fixture), unnamed = Scratch(".stream"), junk = Scratch("_junk.m4v");
    const std::string out = Scratch(".y4m");
    WriteText(unnamed, bytes);
    WriteText(junk, "junk" + bytes);
    const struct {
        std::string input, piped, via;
    } cases[] = {
        {fixture, "", " --via library --idct reference"}, {fixture, "", ""},
        {unnamed, "", " --via library --idct reference"}, {"-", bytes, " --via library --idct reference"},
        {junk, "", " --via library --idct reference"},
    };
    const std::string mp4 = Scratch("_mp4.m4v");
    WriteText(mp4, Slurp(std::string(KELO_TEST_DATA) + "/haiku/mpeg4_bf1.mp4"));
    const HostRun container = Host("decode " + mp4 + " -o " + out + " --via library");
    EXPECT_EQ(container.status, 0) << container.err;
    EXPECT_NE(container.err.find("20 pictures from 20 places on the track"), std::string::npos) << container.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + c.via);
        const HostRun run = Host("decode " + c.input + " -o " + out + c.via, c.piped);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("1 picture from 1 place on the track"), std::string::npos) << run.err;
        if (!c.via.empty()) {
            EXPECT_EQ(FrameMd5(out), ffmpeg);
        }
    }
    const std::string h263 = Scratch(".h263");
    ASSERT_TRUE(MakeClip("testsrc=s=176x144:r=25", "-frames:v 2 -c:v h263 -f h263", h263));
    for (const char* via : {" --via library", ""}) {
        const HostRun run = Host("decode " + h263 + " -o " + out + via);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(*via ? "the library does not decode h263 video, which the file names by no FourCC"
                                    : "the add-on registers no format for h263 video, which the file names by no "
                                      "FourCC"),
                  std::string::npos)
            << run.err;
    }
}

// A raw stream that lost its layer header (FFmpeg's +global_header puts it
// in a container's configuration, which a raw stream has not) starts with a
// group_of_vop or a VOP header: no probe knows it, and from a file and a
// pipe alike it is read as MPEG-4 video that has no picture size.
TEST_F(KeloHostProgram, ARawStreamWithoutItsLayerHeaderIsSaidAlikeFromAFileAndAPipe)
{
    const std::string m4v = Scratch(".m4v"), stream = Scratch(".stream"), out = Scratch(".y4m");
    ASSERT_TRUE(MakeClip("testsrc2=s=64x48:r=25", "-frames:v 3 -c:v mpeg4 -flags +global_header -f m4v", m4v));
    const std::string gov = Slurp(m4v);
    ASSERT_EQ(gov.compare(0, 4, std::string("\0\0\1\xB3", 4)), 0);
    // As FFmpeg writes it (a group_of_vop header first), and from its first VOP.
    for (const std::string& bytes : {gov, gov.substr(gov.find(std::string("\0\0\1\xB6", 4)))}) {
        WriteText(m4v, bytes);
        WriteText(stream, bytes);
        const struct {
            std::string input, via;
        } cases[] = {{m4v, " --via library"}, {stream, " --via library"}, {"-", " --via library"}, {"-", ""}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.input + c.via + (bytes == gov ? " from its group_of_vop header" : " from its VOP"));
            const HostRun run = Host("decode " + c.input + " -o " + out + c.via, c.input == "-" ? bytes : "");
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("kelo-host: the video track of " +
                                   (c.input == "-" ? std::string("standard input") : c.input) + " has no picture size"),
                      std::string::npos)
                << run.err;
        }
    }
}

// An MP4 whose index (its moov atom) follows the pictures cannot be read
// through a pipe: the message says why and how to make one that streams;
// the same pictures with the index first decode from the pipe.
TEST_F(KeloHostProgram, AnMP4WhoseIndexComesLastIsExplainedOnAPipe)
{
    const std::string last = Scratch("_last.mp4"), first = Scratch("_first.mp4");
    ASSERT_TRUE(MakeClip("testsrc2=s=320x240:r=25", "-frames:v 25 -c:v mpeg4 -q:v 2", last));
    ASSERT_TRUE(Remux("", last, "-movflags +faststart", first));
    ASSERT_GT(Slurp(last).size(), size_t(64 << 10)) << "larger than what a pipe's reader keeps to go back to";
    for (const char* via : {"", " --via library"}) {
        SCOPED_TRACE(via);
        const HostRun run = Host(std::string("decode - -o /dev/null") + via, Slurp(last));
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("the index of standard input (its moov atom) comes after the pictures, and a pipe "
                               "cannot go back to them; ffmpeg -i IN -c copy -movflags +faststart OUT.mp4"),
                  std::string::npos)
            << run.err;
    }
    const HostRun streamed = Host("decode - -o /dev/null --via library", Slurp(first));
    EXPECT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_NE(streamed.err.find("25 pictures from 25 places on the track"), std::string::npos) << streamed.err;
}

// The chunk source hands out a file's chunks as the track read whole holds
// them, and a player's seek through the chunk provider goes to the chunk
// asked for, back and forth: with the container's index (AVI, MP4) or by
// reading the file again from its start (a raw stream).
TEST(HostChunkSource, SeeksBackAndForthToTheChunkAskedFor)
{
    for (const char* name : {"xvid_packed.avi", "mpeg4_bf1.mp4", "mpeg4_raw.m4v"}) {
        SCOPED_TRACE(name);
        const HostTrack whole = plugin_test::LoadTrack(name);
        const size_t count = whole.chunks.size();
        ASSERT_GT(count, 4u);
        HostTrack track;
        HostChunkSource source;
        std::string error;
        ASSERT_TRUE(HostTrack_Open(plugin_test::FixturePath(name).c_str(), &track, &error, &source)) << error;
        EXPECT_TRUE(track.chunks.empty());
        HostChunkProvider provider(&source);
        for (const size_t at : {size_t(0), count - 2, count / 2, size_t(1), count / 2 + 1, size_t(0)}) {
            ASSERT_TRUE(provider.SetPosition(at)) << at << ": " << source.Error();
            for (size_t i = at; i < std::min(at + 3, count); i++) {
                const void* data = nullptr;
                size_t size = 0;
                ASSERT_EQ(provider.GetNextChunk(&data, &size, nullptr), B_OK) << i;
                const uint8_t* bytes = static_cast<const uint8_t*>(data);
                EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + size) == whole.chunks[i].data) << "chunk " << i;
                EXPECT_EQ(provider.Position(), i + 1);
            }
        }
        // The last chunk, then the end of the track.
        ASSERT_TRUE(provider.SetPosition(count - 1)) << source.Error();
        const void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(provider.GetNextChunk(&data, &size, nullptr), B_OK);
        EXPECT_EQ(provider.GetNextChunk(&data, &size, nullptr), B_LAST_BUFFER_ERROR);
        EXPECT_TRUE(source.AtEnd());
        EXPECT_EQ(source.Error(), "");
    }
}

// An MP4 with B-VOPs, whose edit list delays its pictures, seeks by its
// index: going to a chunk reads that chunk and the one the demuxer lands
// on before it, not the file from its start, and hands out the chunk asked
// for.
TEST(HostChunkSource, AnMP4WithBVopsSeeksByItsIndex)
{
    const std::string path = plugin_test::FixturePath("mpeg4_bf1.mp4");
    const HostTrack whole = plugin_test::LoadTrack("mpeg4_bf1.mp4");
    HostTrack track;
    HostChunkSource source;
    std::string error;
    ASSERT_TRUE(HostTrack_Open(path.c_str(), &track, &error, &source)) << error;
    for (const size_t at : {size_t(17), size_t(9), size_t(12)}) {
        SCOPED_TRACE(at);
        const int64_t before = source.ChunksRead();
        ASSERT_TRUE(source.Seek(at)) << source.Error();
        const uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(source.Next(&data, &size));
        EXPECT_TRUE(std::vector<uint8_t>(data, data + size) == whole.chunks[at].data);
        EXPECT_LE(source.ChunksRead() - before, 3);
    }
}

// The time line of a track read whole, from its start to chunk end.
StreamTimes TimesFromStart(const HostTrack& track, size_t end)
{
    StreamTimes times{};
    Decompress_StartTimes(&times, track.headers.data(), int32_t(track.headers.size()));
    for (size_t k = 0; k < end; k++)
        Decompress_ReadTimes(&times, track.chunks[k].data.data(), int32_t(track.chunks[k].data.size()));
    return times;
}

// A seek into an interlaced track with B-VOPs hands the decoder the time
// line of the chunks before its key frame, which the seek plan reads from
// near that key frame, not from the track's start: a seek near the end of a
// track of 600 pictures reads a few groups of VOPs' worth of chunks. The
// time line is the one read from the track's start: the seconds (each group
// of VOPs counts them from its header's time code), the newest reference's
// time and, where the key chunk brings no layer header of its own, the frame
// duration of interlaced direct mode, which comes from the track's first
// B-VOP when the layer header is in the configuration only (picture 1 is
// dropped, so that B-VOP lies two ticks from its past reference, the later
// ones one).
TEST(HostSeekPlan, AnInterlacedTracksTimeLineIsReadFromNearItsKeyFrame)
{
    // The encoder's flags: a layer header with each I-VOP, or in the
    // configuration only.
    for (const char* flags : {"+ildct+ilme", "+ildct+ilme+global_header"}) {
        SCOPED_TRACE(flags);
        const std::string path = ScratchBase("plan_times") + ".avi";
        ASSERT_TRUE(MakeClip("testsrc2=s=64x64:r=25,select=not(eq(n\\,1))",
                             std::string("-frames:v 600 -fps_mode passthrough -threads 1 -c:v mpeg4 -vtag DX50 "
                                         "-bf 2 -g 12 -q:v 8 -flags ") +
                                 flags,
                             path));
        HostTrack whole;
        std::string error;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &whole, &error)) << error;
        HostTrack track;
        HostChunkSource source;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &track, &error, &source)) << error;
        HostSeekPlan plan;
        ASSERT_TRUE(HostPlaces_PlanSeek(&source, track, 590, &plan)) << source.Error();
        ASSERT_GT(plan.key, 570u);
        ASSERT_LT(plan.key, whole.chunks.size());
        EXPECT_LT(source.ChunksRead(), 100);

        const StreamTimes times = TimesFromStart(whole, plan.key);
        EXPECT_EQ(plan.times.headers, 1);
        EXPECT_EQ(plan.times.interlaced, 1);
        EXPECT_EQ(plan.times.timeBase, times.timeBase);
        EXPECT_EQ(plan.times.currentSeconds, times.currentSeconds);
        EXPECT_EQ(plan.times.lastRefTime, times.lastRefTime);
        const std::vector<uint8_t>& key = whole.chunks[plan.key].data;
        if (Decompress_ReadStreamInfo(key.data(), int32_t(key.size()), nullptr, nullptr) < 0) {
            EXPECT_EQ(times.fieldTimeUnit, 2);
            EXPECT_EQ(plan.times.fieldTimeUnit, times.fieldTimeUnit);
        }
        std::remove(path.c_str());
    }
}


// The idx1 entries of an AVI's video chunks: where each entry's flags lie.
std::vector<size_t> VideoEntries(const std::string& avi)
{
    std::vector<size_t> entries;
    const size_t idx1 = avi.rfind("idx1");
    if (idx1 == std::string::npos || idx1 + 8 > avi.size())
        return entries;
    size_t bytes = 0;
    for (int k = 3; k >= 0; k--)
        bytes = bytes << 8 | uint8_t(avi[idx1 + 4 + size_t(k)]);
    for (size_t at = idx1 + 8; at + 16 <= avi.size() && at + 16 <= idx1 + 8 + bytes; at += 16)
        if (avi.compare(at + 2, 2, "dc") == 0 || avi.compare(at + 2, 2, "db") == 0)
            entries.push_back(at + 4);
    return entries;
}

// A seek near the end of a track whose seek plan reads its chunks from the
// start (an MKV, whose cues name times, not places; a raw stream; an AVI
// whose index is not used or calls every chunk key; an MP4 without a
// key-frame table) reads what lies before the seek point once: the decode
// goes on from the plan's reading, the chunk source handing out the chunks
// the plan read from the key frame on. Gone to the key chunk as the host
// goes there and read to the end, the track's 300 chunks are read once (the
// plan looks for a real key chunk near the seek point first where an index
// calls every chunk key: a few chunks more), and the pictures from the seek
// point on take the places a reading of the whole track gives them. (Before,
// the plan read the chunks up to the seek point, and the decode read them
// again from the start: about 600 chunks.)
TEST(HostSeekPlan, ASeekNearTheEndReadsWhatLiesBeforeItOnce)
{
    enum Edit { kNone, kEveryChunkKey, kIndexNotUsed, kNoKeyTable };
    const struct {
        const char* name;
        const char* codec;
        const char* extension;
        Edit edit;
    } kinds[] = {
        {"MKV", "-c:v mpeg4 -bf 2", ".mkv", kNone},
        {"interlaced MKV", "-c:v mpeg4 -bf 2 -flags +ildct+ilme", ".mkv", kNone},
        {"DivX 3 MKV", "-c:v msmpeg4", ".mkv", kNone},
        {"raw stream", "-c:v mpeg4 -bf 2 -f m4v", ".m4v", kNone},
        {"AVI whose index calls every chunk key", "-c:v mpeg4 -bf 2 -vtag XVID", ".avi", kEveryChunkKey},
        {"AVI whose index gives a chunk 0 bytes", "-c:v mpeg4 -bf 2 -vtag XVID", ".avi", kIndexNotUsed},
        {"MP4 without a key-frame table", "-c:v mpeg4 -bf 2", ".mp4", kNoKeyTable},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = ScratchBase("seek_once") + kind.extension;
        ASSERT_TRUE(MakeClip("testsrc2=s=64x64:r=25",
                             std::string("-frames:v 300 -threads 1 -q:v 8 -g 12 ") + kind.codec, path));
        if (kind.edit != kNone) {
            std::string bytes = Slurp(path);
            if (kind.edit == kNoKeyTable) {
                const size_t stss = bytes.find("stss");
                ASSERT_NE(stss, std::string::npos);
                bytes.replace(stss, 4, "free");
            } else {
                const std::vector<size_t> entries = VideoEntries(bytes);
                ASSERT_EQ(entries.size(), 300u);
                for (size_t flags : entries)
                    if (kind.edit == kEveryChunkKey)
                        bytes[flags] = char(bytes[flags] | 0x10);
                if (kind.edit == kIndexNotUsed)
                    bytes.replace(entries[20] + 8, 4, std::string(4, '\0'));
            }
            WriteText(path, bytes);
        }
        HostTrack whole;
        std::string error;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &whole, &error)) << error;
        ASSERT_EQ(whole.chunks.size(), 300u);
        HostPlaces all(whole);
        for (size_t k = 0; k < whole.chunks.size(); k++)
            all.Add(k, whole.chunks[k].data.data(), whole.chunks[k].data.size());
        all.End();
        const int64_t at = 290;
        std::vector<std::pair<int64_t, size_t>> want, got;
        for (HostPlace place{}; all.Take(&place);)
            if (place.place >= at)
                want.emplace_back(place.place, place.chunk);

        HostTrack track;
        HostChunkSource source;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &track, &error, &source)) << error;
        HostSeekPlan plan;
        ASSERT_TRUE(HostPlaces_PlanSeek(&source, track, at, &plan)) << source.Error();
        ASSERT_GT(plan.key, 270u);
        // As the host goes to the key chunk.
        HostPlaces own(track);
        HostPlaces* places = plan.places ? plan.places.get() : &own;
        if (!plan.places) {
            ASSERT_TRUE(source.Seek(plan.from)) << source.Error();
            own.StartAt(plan.from);
        }
        source.Watch([places](size_t chunk, const uint8_t* data, size_t size) { places->Add(chunk, data, size); },
                     [places]() { places->End(); });
        ASSERT_TRUE(source.ReadTo(plan.key)) << source.Error();
        const uint8_t* data = nullptr;
        size_t size = 0;
        while (source.Next(&data, &size)) {
        }
        EXPECT_TRUE(source.AtEnd());
        EXPECT_LE(source.ChunksRead(), 300 + (kind.edit == kEveryChunkKey || kind.edit == kNoKeyTable ? 40 : 0));
        for (HostPlace place{}; places->Take(&place);)
            if (place.place >= at)
                got.emplace_back(place.place, place.chunk);
        EXPECT_EQ(got, want);
        std::remove(path.c_str());
    }
}

// The pictures of a y4m file, each with its FRAME line.
std::vector<std::string> Y4MFrames(const std::string& path)
{
    const std::string y4m = Slurp(path);
    std::vector<std::string> frames;
    for (size_t at = y4m.find("FRAME\n"); at != std::string::npos;) {
        const size_t next = y4m.find("FRAME\n", at + 6);
        frames.push_back(y4m.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return frames;
}

// Every kind of interlaced MPEG-4 track with B-VOPs has its seek's time
// line read from near the key frame: a seek near the end reads a few groups
// of VOPs' worth of chunks where the container's index finds the key chunks
// (an AVI, an MP4), and no chunk twice where the places are counted from the
// start (an MKV, whose time line is read with them). libxvid's streams carry
// no group_of_vop header: their seconds count from the chunk the time line
// is read from, which their layer's fixed VOP rate allows; every distance is
// the one read from the start (tests/data/seek/make.sh; the whole decode is
// libxvid's own). FFmpeg's stream whose layer header comes in its first
// chunk only is read from there, its key chunks' starts read going back.
// The library's pictures from the seek point are the whole decode's. (In
// the HostSeek suite, which drives the host program, for the 32-bit runs to
// leave out.)
TEST(HostSeek, EveryKindOfInterlacedTracksTimeLineIsReadFromNearItsKeyFrame)
{
    struct Kind {
        const char* name;
        const char* fixture;  // in tests/data/seek; else made by FFmpeg's mpeg4 with these flags
        const char* flags;
        const char* extension;
        bool indexed;      // the container's index finds the key chunks
        bool sameSeconds;  // the seconds count from a group_of_vop header's time code
        bool keyStarts;    // the start of every key chunk before is read
    };
    const Kind kinds[] = {
        {"libxvid AVI", "xvid_il_b.avi", "", ".avi", true, false, false},
        {"libxvid MP4", "xvid_il_b.mp4", "", ".mp4", true, false, false},
        {"FFmpeg MP4", nullptr, "", ".mp4", true, true, false},
        {"FFmpeg AVI, layer header in the first chunk only", nullptr, "-strict very -vtag DX50", ".avi", true, true,
         true},
        {"FFmpeg MKV", nullptr, "", ".mkv", false, true, false},
    };
    const std::string seek = std::string(KELO_TEST_DATA) + "/seek/";
    const std::vector<std::string> xvid = Md5Lines("grep -v '^#' " + seek + "xvid_il_b.md5");
    const std::string whole = ScratchBase("plan_kinds_whole") + ".y4m", sought = ScratchBase("plan_kinds") + ".y4m";
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = kind.fixture ? seek + kind.fixture : ScratchBase("plan_kinds") + kind.extension;
        if (!kind.fixture) {
            ASSERT_TRUE(MakeClip("testsrc2=s=64x64:r=25,select=not(eq(n\\,1))",
                                 std::string("-frames:v 600 -fps_mode passthrough -threads 1 -c:v mpeg4 -q:v 8 "
                                             "-bf 2 -g 12 -flags +ildct+ilme ") +
                                     kind.flags,
                                 path));
        }
        HostTrack all;
        std::string error;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &all, &error)) << error;
        const size_t pictures = kind.fixture ? 240 : 600, at = pictures - 10;
        HostTrack track;
        HostChunkSource source;
        ASSERT_TRUE(HostTrack_Open(path.c_str(), &track, &error, &source)) << error;
        HostSeekPlan plan;
        ASSERT_TRUE(HostPlaces_PlanSeek(&source, track, int64_t(at), &plan)) << source.Error();
        ASSERT_GT(plan.key, at - 20);
        ASSERT_LT(plan.key, all.chunks.size());
        if (kind.indexed) {
            EXPECT_LT(source.ChunksRead(), 80 + (kind.keyStarts ? int64_t(plan.key / 12) : 0));
        } else {
            EXPECT_LE(source.ChunksRead(), int64_t(all.chunks.size()));
        }

        const StreamTimes times = TimesFromStart(all, plan.key);
        ASSERT_EQ(plan.times.headers, 1);
        EXPECT_EQ(plan.times.interlaced, 1);
        const auto increment = [](const StreamTimes& t) {
            return t.lastRefTime - int64_t(t.currentSeconds) * t.timeResolution;
        };
        EXPECT_EQ(increment(plan.times), increment(times));
        EXPECT_EQ(plan.times.currentSeconds - plan.times.timeBase, times.currentSeconds - times.timeBase);
        EXPECT_EQ(plan.times.trd, times.trd);
        EXPECT_EQ(plan.times.refTimes, times.refTimes);
        EXPECT_EQ(plan.times.fieldTimeUnit, times.fieldTimeUnit);
        if (kind.sameSeconds) {
            EXPECT_EQ(plan.times.currentSeconds, times.currentSeconds);
        }

        const HostRun run = Host("decode " + path + " --via library -q -o " + whole);
        ASSERT_EQ(run.status, 0) << run.err;
        const HostRun from =
            Host("decode " + path + " --via library -q --seek " + std::to_string(at) + " -o " + sought);
        ASSERT_EQ(from.status, 0) << from.err;
        const std::vector<std::string> want = Y4MFrames(whole), got = Y4MFrames(sought);
        ASSERT_EQ(want.size(), pictures);
        ASSERT_EQ(got.size(), pictures - at);
        for (size_t k = 0; k < got.size(); k++)
            EXPECT_TRUE(got[k] == want[at + k]) << "picture " << at + k;
        if (kind.fixture) {
            EXPECT_EQ(FrameMd5(whole), xvid);
        } else {
            std::remove(path.c_str());
        }
    }
    std::remove(whole.c_str());
    std::remove(sought.c_str());
}

}  // namespace
