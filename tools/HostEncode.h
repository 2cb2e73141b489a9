// The host's encode: a YUV4MPEG2 file (or raw frames) through the encoder
// add-on kelo.encoder as the BeOS Media Kit drives it, or through the
// library's Compress_Frame (--via library), into an AVI or MP4 file (muxed
// with the platform's libavformat) or a raw MPEG-4 elementary stream (.m4v,
// the VOPs one after another).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "encoder/TwoPass.h"

class HostLogFile;
struct VantoParams;
struct VantoPrefs;

struct HostEncodeOptions {
    std::string input;
    std::string output;
    int32_t mode = 0;  // EncoderMode: cq 0, abr 1, pass1 2, pass2 3, cbr 4
    int32_t quant = 4;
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
    // Key frames at most this many pictures apart (1: every picture one): the
    // encoder's key-frame span, the delta pictures after each key frame, is
    // one less. 301 keeps the encoder's own span of 300.
    int32_t keyint = 301;
    int64_t maxFrames = -1;
    bool quiet = false;         // --quiet: the add-on's own lines and the progress line left out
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

// What the summary counts of one chunk handed to the muxer.
struct HostVopCount {
    int32_t type = 0;       // VOPMODE: 0 skipped (not coded), 1 I, 2 P, 3 B; -1 a first-pass placeholder (no VOP)
    int32_t qp = 0;
    int32_t rateSkip = -1;  // 1 skipped as the rate control's buffer ran over, 0 not; -1 not known
    int64_t textureBits = 0, otherBits = 0;  // of its macroblock layer, where known
};

// What an encode coded, counted VOP by VOP, for its closing summary: the
// same figures on both paths.
struct HostEncodeTally {
    int64_t pictures = 0;      // read from the input
    int64_t bytes = 0;         // of the VOPs handed out
    int64_t vops[4] = {};      // by VOPMODE: 0 skipped (not coded), 1 I, 2 P, 3 B
    int64_t qpSum = 0;         // over the coded VOPs: a skipped one carries a stale QP
    int32_t qpMax = 0;
    int64_t rateSkips = -1;    // skipped as the rate control's buffer ran over; -1 when not known
    int64_t placeholders = 0;  // first-pass chunks that carry no VOP
    int64_t textureBits = 0, otherBits = 0;  // of the macroblock layer, where known

    int64_t qps[32] = {};      // the coded VOPs by their QP

    void Add(int32_t type, int32_t qp, int64_t size);
    void Add(const HostVopCount& vop, int64_t size);
    int64_t Coded() const { return vops[1] + vops[2] + vops[3]; }
    // The chunks counted: VOPs and placeholders.
    int64_t Chunks() const { return vops[0] + Coded() + placeholders; }
};

// The output file of an encode, written as the packets come: the file is
// opened before the first picture is coded (an unwritable path is found at
// once), each VOP goes to libavformat as it is coded (or straight into a raw
// .m4v stream) and on to the file, and Close finishes the container. Nothing
// is kept beyond the muxer's own interleaving and an MKV file's cluster of
// at most a second. A regular file is written aside, into a new file beside
// it, which takes its name once it holds a whole picture a reader finds (an
// MP4 file once its index is written): until then an earlier file at the
// name stays as it was, whether the encode codes nothing, fails to write
// or is stopped.
class HostMuxer {
public:
    HostMuxer() = default;
    ~HostMuxer();
    HostMuxer(const HostMuxer&) = delete;
    HostMuxer& operator=(const HostMuxer&) = delete;

    // .m4v as the VOPs one after another, .avi/.mp4/.mkv muxed; reordered
    // when B-VOPs may come (their decode times then run one picture behind).
    // /dev/null, or no path, takes the VOPs and writes nothing; "-" (or
    // "pipe:") writes them as a raw stream to standard output. A container
    // carries the pixel aspect ratio parWidth:parHeight when given (0:0:
    // the one of the stream's headers).
    bool Open(const std::string& path, int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
              bool reordered, std::string* error, int32_t parWidth = 0, int32_t parHeight = 0);
    // One VOP in coding order, stamped with its display index, and what the
    // summary counts of it. The first carries the stream headers the
    // container keeps as its configuration. True once the VOP is in the
    // file (or, in an MKV file, in the cluster the muxer gathers). After a
    // failed write, false with *error empty: the failure was said.
    bool Write(const uint8_t* data, size_t size, int64_t pts, bool key, const HostVopCount& count,
               std::string* error);
    // Finishes the file. A file that got no packet is removed when the
    // encode made it: no player could open it. False with *error empty after
    // a failed write, the file then cut back to its last whole VOP (an MKV
    // file to its last whole cluster; an MP4 file gets the index of the
    // whole VOPs before which its room allows). A second call returns what
    // the first did, with *error empty.
    bool Close(std::string* error);
    // After a failed write and Close: what the file holds, for a person
    // ("x.avi holds 12 pictures"); empty when there is nothing to say (a
    // device, standard output, no file opened).
    std::string Left() const;
    // The chunks handed to Write.
    int64_t Packets() const { return fPackets; }
    // The chunks whole in the file and their figures (pictures: their
    // count): after Close, what a reader finds in it. Without a file, every
    // chunk handed.
    const HostEncodeTally& Held() const { return fHeld; }
    // After Close: the pixel aspect ratio a reader finds in the container
    // file; false when it finds none (or there is no such file).
    bool StoredAspect(int32_t* num, int32_t* den) const;
    // Whether the VOPs go into a file.
    bool Writes() const { return !fDiscard; }
    // Whether they go into a container (AVI, MP4, MKV), not a raw stream.
    bool Container() const { return fContainer; }
    // Whether a write failed (and was said).
    bool WriteFailed() const { return fFailed; }
    // After Open failed: whether a signal ended its wait for a reader of a
    // FIFO, before anything was written.
    bool ReaderAwaited() const { return fReaderAwaited; }
    // The other names (hard links) of the earlier file that the file
    // written aside replaced, which keep the earlier file; 0 when none.
    int64_t OtherNamesKept() const { return fPlaced ? fOtherNames : 0; }

private:
    // One VOP whole in an MP4 file: what its index needs of it.
    struct Sample {
        int64_t end;   // the byte after it in the file
        int64_t size;
        int64_t pts;   // display index
        bool key;
        HostVopCount count;
    };

    // The file written aside; 1 made, 0 none (the name is written itself),
    // -1 with *error set when the name cannot be written.
    int MakeAside(std::string* error);
    bool OpenFile(std::string* error);
    // The file written aside takes the name; false with *error set.
    bool Place(std::string* error);
    // The name of the file being written.
    const std::string& Writing() const { return !fAside.empty() && !fPlaced ? fAside : fLocal; }
    // After a failed write of an MP4 file: the index of its whole VOPs,
    // written after them, giving up the last ones where it needs their
    // room. The VOPs a reader then finds; 0 when no index found room.
    int64_t WriteIndex();
    bool WriteIndexOf(int fd, size_t samples);
    bool WriteHeader(const uint8_t* first, size_t size, std::string* error);
    // Notes that the file cannot be written; the message, in the system's
    // or libavformat's words.
    std::string Failed(int status);
    // Counts a chunk as whole in the file.
    void Hold(const HostVopCount& count, int64_t size);

    std::string fPath;
    std::string fLocal;  // the name in the file system ("file:" taken off)
    bool fDiscard = false;
    std::FILE* fRaw = nullptr;
    bool fRawStream = false;  // .m4v or standard output
    struct AVFormatContext* fFormat = nullptr;
    struct AVStream* fStream = nullptr;
    struct AVPacket* fPacket = nullptr;
    int32_t fRateNum = 25, fRateDen = 1;
    int32_t fParWidth = 0, fParHeight = 0;
    bool fReordered = false;
    bool fStandardOutput = false;
    bool fHeaderWritten = false;
    bool fFailed = false;    // a write failed and was said: nothing more is written
    bool fOpened = false;    // the file is open for writing (or was)
    bool fReaderAwaited = false;  // a signal ended the open of a FIFO that had no reader
    std::string fAside;      // the file written in the name's place until it holds a whole VOP; empty: none
    std::string fTarget;     // the file the name leads to, which the one aside replaces
    bool fPlaced = false;    // the file aside has taken the name
    bool fRemoved = false;   // the file the encode wrote holds nothing a reader finds, and is gone
    std::vector<Sample> fSamples;  // an MP4 file's whole VOPs, for an index written at a cut
    int64_t fGivenUp = 0;    // VOPs of an MP4 file cut short whose room its index took
    bool fExisted = false;   // a regular file stood at the path before: replaced at the first VOP
    int64_t fOtherNames = 0;  // other names of that file (hard links)
    bool fCreated = false;   // the encode made the file
    bool fRegular = false;   // the output is a regular file (not a device or a pipe)
    bool fMp4 = false;       // an MP4 (or MOV) file, whose index is written last
    bool fClustered = false;  // an MKV file, whose muxer gathers the VOPs of a cluster before writing them
    bool fContainer = false;  // AVI, MP4, MKV
    bool fClosed = false, fCloseResult = false;
    int64_t fWhole = 0;      // bytes in the file up to the end of the last whole VOP (or cluster)
    int64_t fPackets = 0;
    int64_t fFound = -1;     // after a failed write: the VOPs a reader finds, when fewer than held; else -1
    HostEncodeTally fHeld;   // the chunks whole in the file
    // A cluster's chunks not yet in the file, with their sizes.
    std::vector<std::pair<HostVopCount, int64_t>> fGathered;
};

// An input read by name ("-" is standard input) whose first bytes can be
// looked at before the reader that suits them takes over: a pipe or a FIFO
// cannot be rewound.
class HostInput {
public:
    HostInput() = default;
    ~HostInput();
    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    // False with *error set when it cannot be opened.
    bool Open(const std::string& path, std::string* error);
    // Whether the input starts with text; the bytes read to tell are handed
    // out by the reads that follow.
    bool StartsWith(const char* text);
    // Whether the input holds no byte at all (before anything is read).
    bool IsEmpty();
    // Up to n bytes: fewer at the end of the input or at a fault (Failed).
    size_t Read(uint8_t* to, size_t n);
    // Rows of width bytes, pitch bytes apart, into to; the bytes read are
    // added to *got. False when the input ended or failed first.
    bool ReadRows(uint8_t* to, size_t pitch, size_t width, size_t rows, size_t* got);
    // The next byte, or EOF.
    int Get();
    bool Failed() const;
    // The path, or "standard input".
    const std::string& Name() const { return fName; }
    // The size of a regular file; -1 for a pipe, a FIFO or a terminal.
    int64_t FileSize() const { return fSize; }
    // Bytes handed out so far.
    int64_t Position() const { return fPosition; }
    // Goes to byte position of a regular file; false for any other input or
    // at a fault.
    bool SeekTo(int64_t position);

private:
    std::FILE* fFile = nullptr;
    bool fOwned = false;
    std::string fName;
    std::string fAhead;  // read to look at, not yet handed out
    size_t fAheadAt = 0;
    int64_t fSize = -1;
    int64_t fPosition = 0;
};

// The first bytes of every YUV4MPEG2 file.
extern const char kY4MSignature[];

// A YUV4MPEG2 reader of 8-bit 4:2:0 files, or of standard input ("-").
class Y4MReader {
public:
    enum Result {
        kPicture,   // a whole picture
        kEnd,       // the end of the input after a whole picture (or none, which *message says)
        kShortEnd,  // the input ends inside its last picture: *message says so
        kError,     // *message names the picture and what is wrong
    };

    // False with *error set when the input cannot be read, or its header is
    // not an 8-bit 4:2:0 one of a size and rate the encoder takes. A header
    // marking the pictures interlaced is said on standard error.
    // quiet: nothing said about the header (a second reading of an input).
    bool Open(const std::string& path, std::string* error, bool quiet = false);
    // The same from an input already opened, which stays the caller's.
    bool Open(HostInput* input, std::string* error, bool quiet = false);
    // Goes to picture index (from 0) of a regular file of bare FRAME lines
    // and whole pictures (PicturesInFile() known); false otherwise.
    bool SeekPicture(int64_t index);
    // The next picture as I420 with rows of RowBytes() bytes (chroma rows of
    // half that).
    Result Next(std::vector<uint8_t>* picture, std::string* message);
    int32_t Width() const { return fWidth; }
    int32_t Height() const { return fHeight; }
    int32_t RateNum() const { return fRateNum; }
    int32_t RateDen() const { return fRateDen; }
    // The pixel aspect ratio of the header's A tag as it stands; 0:0 when it
    // gives none or calls it unknown.
    int32_t AspectWidth() const { return fAspectWidth; }
    int32_t AspectHeight() const { return fAspectHeight; }
    // Luma row bytes of the pictures handed out: the width rounded up to even.
    int32_t RowBytes() const { return fWidth + (fWidth & 1); }
    // Bytes of one picture handed out.
    size_t PictureBytes() const;
    // Bytes of one picture in the file (without row padding).
    size_t PictureBytesInFile() const;
    // The pictures a regular file of bare FRAME lines and whole pictures
    // holds by its size; -1 for a pipe, or any other file.
    int64_t PicturesInFile() const { return fPicturesInFile; }
    // Pictures read so far.
    int64_t Read() const { return fRead; }
    // After Open failed: whether the input is no y4m at all (no signature).
    bool NotY4M() const { return fNotY4M; }

private:
    bool ReadHeader(std::string* error);
    bool ReadToken(const std::string& token, std::string* error);

    HostInput fOwnInput;
    HostInput* fInput = nullptr;
    int32_t fWidth = 0, fHeight = 0, fRateNum = 25, fRateDen = 1;
    int32_t fAspectWidth = 0, fAspectHeight = 0;
    bool fHaveWidth = false, fHaveHeight = false;
    std::string fInterlace;  // the header's It, Ib or Im
    bool fNotY4M = false;
    int64_t fPicturesInFile = -1;
    int64_t fFirstPicture = 0;  // byte position of the first FRAME line
    int64_t fRead = 0;
};

// What a file holds of chunks chunks ("12 pictures"), a first pass's
// placeholders apart from its pictures ("1 picture and 203 first-pass
// placeholders") when they are the chunks held counts.
std::string HostEncode_Held(const HostEncodeTally& held, int64_t chunks);

// Microseconds from the start of the stream to picture number frame at
// rateNum/rateDen pictures a second, without overflow for any frame count a
// file can hold.
int64_t HostEncode_StartTime(int64_t frame, int32_t rateNum, int32_t rateDen);

// After a read: true when a picture was read and is to be coded. Otherwise
// reading stops, at the end of the input, at SIGINT/SIGTERM or at a fault,
// and a fault is said on standard error: a short last picture as a warning
// (it is not coded), anything else as a failure (*failed set).
bool HostEncode_Take(Y4MReader::Result result, const std::string& message, bool* failed);

// Finishes the file after the last picture, before the summary: a write
// that fails at the end changes what the file holds. A failure is said on
// standard error; false then.
bool HostEncode_Close(HostMuxer* muxer);
// After the summary: says what the file holds when the encode was
// interrupted or failed (Close first); the exit status.
int HostEncode_Finish(HostMuxer* muxer, const std::string& path, bool failed);

// Whether an output name is one the encode writes: a container's or raw
// stream's extension among extensions (".avi", ...) in any case, or
// /dev/null.
bool HostEncode_OutputNamed(const std::string& path, std::initializer_list<const char*> extensions);


// The stream headers in front of an encode's first VOP, as far as its
// summary reads them: the time base and the pixel shape.
struct HostStreamHeaders {
    int32_t timeResolution = 0;   // ticks a second
    int32_t fixedIncrement = 0;   // ticks from picture to picture when the headers fix the rate; else 0
    uint8_t timeIncrementBits = 1;
    int32_t parWidth = 0;         // the pixel aspect ratio; 0:0 when the headers' code names none
    int32_t parHeight = 0;
};

// The first video object layer header in data; false when there is none.
bool HostEncode_ReadStreamHeaders(const uint8_t* data, size_t size, HostStreamHeaders* headers);

// One VOP header as written.
struct HostVopHeader {
    int32_t type = 0;         // VOPMODE: 0 not coded, 1 I, 2 P, 3 B, 4 S
    int32_t qp = 0;           // of a coded VOP
    int64_t seconds = 0;      // modulo_time_base: whole seconds on from the time base
    int32_t increment = 0;    // vop_time_increment
};

// What an encode's VOPs say of themselves as a decoder reads them, taken
// VOP by VOP in coding order: their types and quantisers, their times, and
// the rate and pixel shape of their headers.
class HostWrittenStream {
public:
    // The first VOP of a chunk, after the stream headers in front of the
    // first; *ticks its time on the stream's time line. False when the chunk
    // holds none (a first pass's placeholder) or no headers came before it.
    bool Take(const uint8_t* data, size_t size, HostVopHeader* vop, int64_t* ticks);
    // The VOP whose time is ticks is picture display of the stream.
    void Shown(int64_t display, int64_t ticks);
    // The pictures a second the stream's times give, reduced; false when
    // they do not tell (no headers, or one picture of a rate not fixed).
    bool Rate(int64_t* num, int64_t* den) const;
    // The headers, once a chunk carried them.
    const HostStreamHeaders* Headers() const { return fHaveHeaders ? &fHeaders : nullptr; }

private:
    HostStreamHeaders fHeaders;
    bool fHaveHeaders = false;
    int64_t fSeconds = 0;      // the time base of the last reference VOP
    int64_t fPastSeconds = 0;  // and of the one before, which B-VOPs count from
    int64_t fFirstDisplay = -1, fFirstTicks = 0, fLastDisplay = -1, fLastTicks = 0;
};

// kbit/s of bytes over pictures at rateNum/rateDen pictures a second; 0
// for no picture.
double HostEncode_Kbps(int64_t bytes, int64_t pictures, int32_t rateNum, int32_t rateDen);

// "B bytes, R kbit/s at N/D fps; I i P p B b skipped s; mean QP q": the
// figures both paths' summaries give.
std::string HostEncode_Figures(const HostEncodeTally& tally, int32_t rateNum, int32_t rateDen);

// What the summary's notes need to know of the settings and the input.
struct HostEncodeSettings {
    int32_t mode = 0;                   // EncoderMode
    bool bframes = false;               // B-VOPs allowed
    bool bOutOfReach = false;           // two pictures lie farther apart than a B-VOP's references may
    const char* bframesOption = "";     // how they were allowed, for the note
    int32_t keySpan = 300;              // the delta pictures after each key frame (0: every picture a key frame)
    std::string keySpanOption;          // how it was set ("--keyint 2")
    std::string keySpanForB;            // the setting from which B-VOP runs fit ("--keyint 4 or more")
    int32_t minQuant = 1;               // the finest QP the rate modes may use
    std::string minQuantOption;         // how to lower it
    int32_t maxQuant = 31;              // the coarsest QP the rate modes may use
    std::string maxQuantOption;         // how to raise it
    double targetKbps = 0;              // the rate modes' target, kbit/s
    bool fullFirstPass = false;         // a first pass writes the whole stream
    std::string fullFirstPassOption;    // how to ask for it; empty when it cannot be
    int32_t rateNum = 25, rateDen = 1;  // the input's rate
    std::string rateWhy;                // why the stream's headers may give another
    int32_t parWidth = 0, parHeight = 0;  // the input's pixel aspect ratio; 0:0 when unknown
    std::string aspectWhy;              // why the stream's headers may give another
    std::string passLog;                // a first pass: its log as named
    int64_t passRecords = -1;           // the whole records that log holds; -1 when it is no file, -2 none
    bool passLogRemoved = false;        // the pass made that log and it held no record: it is gone
    bool passLogKept = false;           // the pass wrote no record, and the earlier log stays
    int64_t passLogOtherNames = 0;      // other names of the earlier log replaced, which keep it
    bool passCut = false;               // the pass stopped before the end of its input
};

// The lines a person reading the summary needs: why pictures were skipped,
// why --bframes coded no B-VOP, why a rate mode missed its target, where the
// stream's rate or pixel shape differ from the input's, and that a
// first-pass file is not for playing. On standard error.
void HostEncode_Notes(const HostEncodeTally& tally, const HostEncodeSettings& settings, const HostMuxer& muxer,
                      const HostWrittenStream& written, const std::string& output);

// A pixel aspect ratio as the stream's headers carry it: *code 1 to 5 for
// the ratios with a code of their own, 15 with *width:*height otherwise,
// the ratio in its lowest terms or, where those pass 255, the nearest of
// terms from 1 to 255 (as FFmpeg reduces it); false when the headers hold
// that nearest one, not the ratio itself.
bool HostEncode_AspectCode(int32_t width, int32_t height, int32_t* code, int32_t* codeWidth, int32_t* codeHeight);

// Whether path names standard output ("-", "pipe:" or "pipe:1").
bool HostEncode_StandardOutput(const std::string& path);

// The first-pass log of a two-pass encode, checked before any picture: the
// second pass needs one it can read, the first pass one it can write.
// False with *error naming the log and what is wrong.
bool HostEncode_CheckLogFile(int32_t mode, const std::string& log, std::string* error);
// Why a second pass over width x height pictures refuses the log read at
// path, in the library's words (empty when it takes it); pictures: how
// many the input holds at least (0 when not known), for a log shorter than
// the input. *records: the log's records, when it could be read.
std::string HostEncode_LogFault(const std::string& path, int32_t width, int32_t height, int64_t pictures,
                                uint64_t* records = nullptr);
// Before a second pass: the whole message refusing the log (named log,
// read at path) for the pictures to be coded (-1 when not known), with both
// counts when it is shorter, or when it holds more records than the input
// file holds pictures (picturesInFile, -1 when not known); empty when the
// pass can use it.
std::string HostEncode_CheckLog(const std::string& path, const std::string& log, int32_t width, int32_t height,
                                int64_t pictures, int64_t picturesInFile, const std::string& input);
// How an encoder writes the pictures in which nothing needed coding, each
// a VOP of its own that a first-pass log records with no bytes: a P-VOP
// header with vop_coded 0 (with option 0x400, where no B-VOP waits for the
// picture as its reference), or a P-VOP of not-coded macroblocks.
using HostSkippedVops = DualPassSkippedForm;
// The form of the encoder of ctx, set up with its settings and rate.
HostSkippedVops HostEncode_SkippedVops(const VantoParams* ctx);
// The form of an encoder of width x height pictures at rateNum/rateDen
// pictures a second with the settings prefs, as the library sets it up.
HostSkippedVops HostEncode_SkippedVops(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen,
                                       const VantoPrefs* prefs);
// What a first pass coded, as the log it wrote tells (its file holds
// placeholders), with the VOPs of its skipped pictures as form says the
// pass wrote them (nullptr: left out): false when log is not the log of a
// pass that handed out vops chunks.
bool HostEncode_FirstPassTally(const std::string& log, int64_t vops, HostEncodeTally* tally,
                               const HostSkippedVops* form = nullptr);
// The summary's speed: "R unit/s" of the pictures handed to the encoder in
// seconds, with their count ("12 handed to the encoder at R unit/s") where
// the summary counts another number (what the file holds).
std::string HostEncode_Speed(int64_t handed, int64_t counted, double seconds, const char* unit);
// Whether a file stands at a first pass's log name, before the pass.
bool HostEncode_LogExists(const std::string& log);
// After a first pass, before its summary: its log, written through file,
// is cut back to its last whole record and put in its place
// (HostLogFile::Settle); a log that the pass made (existed: one stood there
// before) and that holds no whole record is removed, as no second pass can
// use it, and an earlier one stays. name: the log as the person named it
// (the panel's "/boot/home/..."); cut: the pass stopped before the end of
// its input (a failed write, a signal). Sets the settings' passLog (name),
// passRecords, passLogRemoved, passLogKept and passCut.
void HostEncode_SettleFirstPassLog(HostLogFile* file, const std::string& name, bool existed, bool cut,
                                   HostEncodeSettings* settings);
// A VOP as an encoder wrote it: its picture's place in display order, its
// type (VOP_NOT_CODED for a skipped picture) and bytes.
struct HostSampledVop {
    int64_t picture;
    int32_t type;
    int64_t bytes;
};
// The VOPs of runs of pictures of the y4m file input, each coded on its
// own as a second pass with prefs (its tools) codes at its least: at the
// coarsest QP it uses. A run of pictures from each picture of starts
// (ascending; a run that the one before reaches into is left out). Empty
// when input cannot be read again (standard input, a pipe) or the encoder
// fails.
std::vector<HostSampledVop> HostEncode_LeastSample(const std::string& input, const VantoPrefs& prefs,
                                                   const std::vector<int64_t>& starts, int64_t pictures);
// What HostEncode_LeastSample does with the settings of the pass at hand.
using HostEncodeLeastSampler =
    std::function<std::vector<HostSampledVop>(const std::vector<int64_t>& starts, int64_t pictures)>;
// About the least rate (kbit/s) a second pass over the log at path
// reaches, at the coarsest quantisers it uses: each record's estimate
// (DualPass_LeastBytes) and the VOPs of the skipped pictures as form
// writes them; with sampler, runs of the input coded so, at I-VOPs of the
// log and spread over it, scale the estimates of each kind of picture to
// what they came to. 0 for a log that cannot be read.
double HostEncode_LeastKbps(const std::string& path, int32_t rateNum, int32_t rateDen, const HostSkippedVops& form,
                            const HostEncodeLeastSampler& sampler);
// Before a second pass: says on standard error when the target is above
// the rate of the log's own first pass (named log, read at path), which it
// cannot go past, or below about the least rate the pass reaches
// (HostEncode_LeastKbps), which it cannot go under; the sampler codes runs
// of the input at that least when the target is near or under the estimate
// from the log alone (null: none). Both rates hold the
// VOPs of the pictures the first pass skipped, which the second pass writes
// as form says, the same at any quantiser.
void HostEncode_WarnTargetOutOfReach(const std::string& path, const std::string& log, double targetKbps,
                                     int32_t rateNum, int32_t rateDen, const HostSkippedVops& form,
                                     const HostEncodeLeastSampler& sampler);

// Runs the encode; 0 on success, 2 for settings it cannot use, 1 with a
// message on standard error for anything else.
int HostEncode_Run(const HostEncodeOptions& options);
// Prints the encoder add-on's parameter ids that carry a value, with their
// ranges and values after the --param settings of options; 0 on success.
int HostEncode_Params(const HostEncodeOptions& options);
// The add-on's settings panel in a stand-in window, with the --set choices
// applied: its view tree and what the encoder reads on standard output, the
// picture with --png; 0 on success.
int HostEncode_Panel(const HostEncodeOptions& options);
// The add-on path of HostEncode_Run.
int HostEncode_RunAddon(const HostEncodeOptions& options);
// Whether --param id=value is one the add-on takes: an id it reads and
// writes, a value in its range; onEncode: an id an encode does not replace
// (the add-on takes its mode from the panel). False with *error set.
bool HostEncode_CheckParam(int32_t id, int32_t value, bool onEncode, std::string* error);
