// The host's library-level encode: a YUV4MPEG2 file through Compress_Frame
// into an AVI or MP4 file (muxed with the platform's libavformat) or a raw
// MPEG-4 elementary stream (.m4v, the VOPs one after another).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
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
};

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
