// The host's encode: a YUV4MPEG2 file (or raw frames) through the encoder
// add-on kelo.encoder as the BeOS Media Kit drives it, or through the
// library's Compress_Frame (--via library), into an AVI or MP4 file (muxed
// with the platform's libavformat) or a raw MPEG-4 elementary stream (.m4v,
// the VOPs one after another).
#pragma once

#include <cstdint>
#include <cstdio>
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

// One coded VOP as the muxer takes it: its bytes, its display index and
// whether a player may start at it.
struct HostPacket {
    std::vector<uint8_t> data;
    int64_t pts;
    bool key;
};

// Writes the packets (in coding order) to path: .m4v as the VOPs one after
// another, .avi/.mp4/.mkv muxed; false with *error set on failure.
bool HostEncode_Write(const std::string& path, const std::vector<HostPacket>& packets, int32_t width,
                      int32_t height, int32_t rateNum, int32_t rateDen, bool reordered, std::string* error);

// A YUV4MPEG2 reader of 8-bit 4:2:0 files.
class Y4MReader {
public:
    ~Y4MReader();
    // False with *error set when the file cannot be read or is not 8-bit 4:2:0.
    bool Open(const std::string& path, std::string* error);
    // The next picture as I420 with rows of RowBytes() bytes (chroma rows of
    // half that): false at the end of the file or on a short picture.
    bool Next(std::vector<uint8_t>* picture);
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    int32_t RateNum() const { return fRateNum; }
    int32_t RateDen() const { return fRateDen; }
    // Luma row bytes of the pictures handed out: the width rounded up to even.
    int32_t RowBytes() const { return fWidth + (fWidth & 1); }
    // Bytes of one picture handed out.
    size_t PictureBytes() const;

private:
    std::FILE* fFile = nullptr;
    int32_t fWidth = 0, fHeight = 0, fRateNum = 25, fRateDen = 1;
};

// Runs the encode; 0 on success, 1 with a message on standard error.
int HostEncode_Run(const HostEncodeOptions& options);
// Prints the encoder add-on's parameter web and the values of its ids, after
// the --param settings of options; 0 on success.
int HostEncode_Params(const HostEncodeOptions& options);
// The add-on's settings panel in a stand-in window, with the --set choices
// applied: its view tree and what the encoder reads on standard error, the
// picture with --png; 0 on success.
int HostEncode_Panel(const HostEncodeOptions& options);
// The add-on path of HostEncode_Run.
int HostEncode_RunAddon(const HostEncodeOptions& options);
