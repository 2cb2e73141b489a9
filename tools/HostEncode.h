// The host's encode: a YUV4MPEG2 file (or raw frames) through the encoder
// add-on kelo.encoder as the BeOS Media Kit drives it, or through the
// library's Compress_Frame (--via library), into an AVI or MP4 file (muxed
// with the platform's libavformat) or a raw MPEG-4 elementary stream (.m4v,
// the VOPs one after another).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct HostEncodeOptions {
    std::string input;
    std::string output;
    int32_t mode = 0;  // EncoderMode: cq 0, abr 1, pass1 2, pass2 3, cbr 4
    int32_t quant = 4;
    bool quantGiven = false;  // --quant also pins the QP of the rate modes
    int32_t kbps = 0;         // target of abr, cbr and pass2
    int32_t minQuant = 2;
    int32_t maxQuant = 22;
    std::string log = "kelo2pass.log";
    int32_t goal = 0;            // DualPassGoal: 0 quality, 1 constant bit rate
    int32_t creditsFrames = 0;   // dual pass: last frames treated as credits
    int32_t creditsPercent = 20;  // their share of a proportional budget
    bool adaptiveQuant = false;
    bool fullFirstPass = false;
    bool bframes = false;
    bool qpel = false;
    bool fourMV = false;
    bool mpegQuant = false;
    int32_t keyint = 300;
    int64_t maxFrames = -1;
    int64_t qpMapPicture = -1;  // display index whose macroblock QPs go to standard output
    bool viaLibrary = false;
    // Library path: start from the library's default record, as the add-on
    // does, with the options above setting or clearing their bits.
    bool libraryDefaults = false;
    // Add-on path.
    std::string addon;  // empty: kelo.encoder next to the host
    float quality = 0.85f;
    bool qualityGiven = false;
    std::vector<std::pair<int32_t, int32_t>> params;  // --param ID=VALUE, in order
    // Settings chosen on the add-on's panel (--panel LIST, or --set NAME=VALUE
    // of the panel command), in order.
    std::vector<std::pair<std::string, std::string>> panel;
    std::string png;  // panel command: draw the panel into this file
    // Raw input (not .y4m): all three are needed.
    int32_t rawWidth = 0, rawHeight = 0;
    std::string pixFmt;  // bgra, yuyv or i420
    int32_t rateNum = 0, rateDen = 1;
};

// The output file of an encode, written as the packets come: the file is
// opened before the first picture is coded (an unwritable path is found at
// once), each VOP goes to libavformat as it is coded (or straight into a raw
// .m4v stream), and Close finishes the container. Nothing is kept beyond the
// muxer's own interleaving.
class HostMuxer {
public:
    HostMuxer() = default;
    ~HostMuxer();
    HostMuxer(const HostMuxer&) = delete;
    HostMuxer& operator=(const HostMuxer&) = delete;

    // .m4v as the VOPs one after another, .avi/.mp4/.mkv muxed; reordered
    // when B-VOPs may come (their decode times then run one picture behind).
    bool Open(const std::string& path, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
              bool reordered, std::string* error);
    // One VOP in coding order, stamped with its display index. The first
    // carries the stream headers the container keeps as its configuration.
    bool Write(const uint8_t* data, size_t size, int64_t pts, bool key, std::string* error);
    // Finishes the file. A file that got no packet is removed: no player
    // could open it.
    bool Close(std::string* error);
    int64_t Packets() const { return fPackets; }

private:
    bool WriteHeader(const uint8_t* first, size_t size, std::string* error);

    std::string fPath;
    std::FILE* fRaw = nullptr;
    struct AVFormatContext* fFormat = nullptr;
    struct AVStream* fStream = nullptr;
    struct AVPacket* fPacket = nullptr;
    int32_t fRateNum = 25, fRateDen = 1;
    bool fReordered = false;
    bool fHeaderWritten = false;
    int64_t fPackets = 0;
};

// A YUV4MPEG2 reader of 8-bit 4:2:0 files, or of standard input ("-").
class Y4MReader {
public:
    enum Result {
        kPicture,   // a whole picture
        kEnd,       // the end of the input after a whole picture (or none)
        kShortEnd,  // the input ends inside its last picture: *message says so
        kError,     // *message names the picture and what is wrong
    };

    ~Y4MReader();
    // False with *error set when the input cannot be read, or its header is
    // not an 8-bit 4:2:0 one of a size and rate the encoder takes.
    bool Open(const std::string& path, std::string* error);
    // The next picture as I420 with rows of RowBytes() bytes (chroma rows of
    // half that).
    Result Next(std::vector<uint8_t>* picture, std::string* message);
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    int32_t RateNum() const { return fRateNum; }
    int32_t RateDen() const { return fRateDen; }
    // Luma row bytes of the pictures handed out: the width rounded up to even.
    int32_t RowBytes() const { return fWidth + (fWidth & 1); }
    // Bytes of one picture handed out.
    size_t PictureBytes() const;
    // Bytes of one picture in the file (without row padding).
    size_t PictureBytesInFile() const;
    // The pictures a regular file holds by its size; -1 for a pipe.
    int64_t PicturesInFile() const { return fPicturesInFile; }
    // Pictures read so far.
    int64_t Read() const { return fRead; }

private:
    std::string fPath;
    std::FILE* fFile = nullptr;
    bool fOwned = false;
    int32_t fWidth = 0, fHeight = 0, fRateNum = 25, fRateDen = 1;
    int64_t fPicturesInFile = -1;
    int64_t fRead = 0;
};

// Microseconds from the start of the stream to picture number frame at
// rateNum/rateDen pictures a second, without overflow for any frame count a
// file can hold.
int64_t HostEncode_StartTime(int64_t frame, int32_t rateNum, int32_t rateDen);

// After a read: true when a picture was read and is to be coded. Otherwise
// reading stops, at the end of the input, at SIGINT/SIGTERM or at a fault,
// and a fault is said on standard error: a short last picture as a warning
// (it is not coded), anything else as a failure (*failed set).
bool HostEncode_Take(Y4MReader::Result result, const std::string& message, bool* failed);

// Finishes the file after the last picture and says what it holds when the
// encode was interrupted or failed; the exit status.
int HostEncode_Finish(HostMuxer* muxer, const std::string& path, bool failed);

// Runs the encode; 0 on success, 1 with a message on standard error.
int HostEncode_Run(const HostEncodeOptions& options);
// Prints the encoder add-on's parameter web and the values of its ids, after
// the --param settings of options; 0 on success.
int HostEncode_Params(const HostEncodeOptions& options);
// The add-on's settings panel in a stand-in window, with the --set choices
// applied: its view tree and what the encoder reads on standard output, the
// picture with --png; 0 on success.
int HostEncode_Panel(const HostEncodeOptions& options);
// The add-on path of HostEncode_Run.
int HostEncode_RunAddon(const HostEncodeOptions& options);
