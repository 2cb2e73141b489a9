// The host's part of the media framework: a file's first video track read
// with the platform's demuxing library, the track's encoded format built from
// the formats a plugin registers, and the chunk source a decoder reads from.
#pragma once

#include <Decoder.h>
#include <DecoderPlugin.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "decoder/Decompress.h"

struct AVFormatContext;
struct AVPacket;

struct HostChunk {
    std::vector<uint8_t> data;
    bool key;
};

struct HostTrack {
    media_format_family family;  // the container's: QuickTime for MP4/MOV and raw streams, AVI for AVI
    uint32_t fourCC;             // first character in the most significant byte
    int32_t width;
    int32_t height;
    int32_t rateNum;  // frames per second as a fraction; 0/0 when the file gives none
    int32_t rateDen;
    bool mpeg4Visual = false;  // the demuxer knows the track as MPEG-4 video, whatever its FourCC
    std::string codec;         // the demuxer's name of the track's codec ("mpeg4", "h263")
    bool fourCCNamed = false;  // the file names the codec by fourCC (else it was chosen by the codec, or is 0)
    // An AVI, MP4 or MOV: a container whose index a seek goes to a chunk's
    // position by, from a file (read through a pipe too).
    bool positioned = false;
    int64_t pictures = 0;  // as the container gives them (an AVI's chunks at the picture rate); 0 when it does not
    // The pixel aspect ratio: the container's where it gives one, else the
    // stream's headers' as libavcodec read them; 0:0 unknown.
    int32_t parWidth = 0;
    int32_t parHeight = 0;
    int32_t containerParWidth = 0;  // the container's own; 0:0 when it gives none
    int32_t containerParHeight = 0;
    // An MP4 or MOV read once whose index (its moov atom) comes after the
    // pictures: they have gone by when the index is read, out of reach but
    // for what the reader keeps to go back to.
    bool indexAfterData = false;
    std::vector<uint8_t> headers;  // the container's decoder configuration, if any
    std::vector<HostChunk> chunks;  // read whole: HostTrack_Open without a chunk source

    float FieldRate() const { return rateDen > 0 ? float(double(rateNum) / double(rateDen)) : 0.0f; }
};

// Prints "kelo-host: " and the message on standard error; returns 1, the
// host's exit status for a failure.
int Host_Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// libavformat's words for one of its (negative) statuses.
std::string Host_AvError(int status);

class HostChunkSource;

// The gaps in a track's time line: pictures shown one after another whose
// time stamps lie more than a picture apart.
struct HostGaps {
    int64_t gaps = 0;
    int64_t pictures = 0;  // the pictures' time they leave out, at the track's picture rate
    double seconds = 0;    // that time
    double firstAt = 0;    // where the first begins, seconds from the track's start
};

// Reads the description of the first video track of path ("-" for standard
// input). False with *error set when the file cannot be opened or has no
// video track (or a signal came while it waited for its input). With source
// null every chunk is read into track->chunks; with a source, none is: the
// source takes the open file and hands the chunks out as they are asked for.
bool HostTrack_Open(const char* path, HostTrack* track, std::string* error, HostChunkSource* source = nullptr);

// Why an MP4 or MOV read once whose index comes after its pictures cannot
// be decoded, and the way out.
std::string HostTrack_IndexAfterData(const char* path);

// Asked while the demuxer waits for input: non-zero (a signal came) stops it.
void HostTrack_InterruptWith(int (*interrupted)());

// Whether path can be read only once: standard input, a pipe, a FIFO or
// another file that is not a plain one.
bool HostTrack_ReadsOnce(const char* path);

// The chunks of a track's file read from the demuxer as they are asked for,
// one held at a time, so that a long file is decoded in the memory of a short
// one. A file read once (a pipe, a FIFO, standard input) is read forward
// only; a plain file seeks with its container's index, or by reading again
// from its start when it has none.
class HostChunkSource {
public:
    // Told of every chunk read, handed out or passed over, in file order
    // (index, bytes), and of the track's end.
    using ChunkWatcher = std::function<void(size_t chunk, const uint8_t* data, size_t size)>;
    using EndWatcher = std::function<void()>;

    HostChunkSource() = default;
    ~HostChunkSource();
    HostChunkSource(const HostChunkSource&) = delete;
    HostChunkSource& operator=(const HostChunkSource&) = delete;

    // The next chunk, valid until the next call. False at the end of the
    // track, when the file cannot be read further (Error() says why) or
    // when a signal interrupts a read.
    bool Next(const uint8_t** data, size_t* size);
    // The index of the chunk Next hands out next.
    size_t Position() const { return fPosition; }
    // Moves so that Next hands out chunk next: false with Error() set when
    // the file cannot go there (a file read once cannot go back), without
    // when a signal interrupts a read.
    bool Seek(size_t next);
    // Reads on to chunk next, the chunks on the way passed over (and
    // watched); false with Error() set when the track ends first (without,
    // when a signal interrupts a read).
    bool ReadTo(size_t next);
    // The index of the last key chunk at or before chunk (0 when there is
    // none), and in *keyBefore the key chunk before that one: from the
    // container's index, or by reading the file from its start when it has
    // none (then a Seek must follow); a file read once answers 0.
    size_t KeyChunkBefore(size_t chunk, size_t* keyBefore = nullptr);
    void Watch(ChunkWatcher chunk, EndWatcher end);
    // Whether the container's index reaches chunk: a seek there reads nothing before it.
    bool IndexReaches(size_t chunk) const { return IndexCovers(chunk); }
    // Reads the chunks from chunk from on, unwatched, handing each to look
    // (index, bytes, whether the container marks it key) until look returns
    // false or the track ends, the cut chunks and the pictures reached left
    // as they were; *ended tells whether the track ended. A Seek must follow.
    // False with Error() set when the file cannot be read (without, when a
    // signal interrupts a read, or when the file can be read only once).
    using ChunkLooker = std::function<bool(size_t chunk, const uint8_t* data, size_t size, bool key)>;
    bool Look(size_t from, const ChunkLooker& look, bool* ended);
    // A reading that the decode goes on from instead of reading the chunks
    // again (a seek plan's): Hold goes to chunk from as Seek does, and the
    // chunks ReadAhead reads from there are held, not handed out. PassHeld
    // hands those before a chunk to the watchers, as a reading passes them;
    // Next and ReadTo hand out the rest before they read on. Unhold lets
    // them go and leaves the source as Look does (the cut chunks and the
    // pictures reached as before Hold, no watcher): a Seek must follow; so
    // does a Seek elsewhere. False, as from Seek, when the file cannot go
    // there.
    bool Hold(size_t from);
    // The next chunk read into the held ones, and its index; its bytes are
    // valid while it is held (after Unhold, until the next read). False at
    // the end of the track (*ended), when the file cannot be read further
    // (Error() says why) or at a signal.
    bool ReadAhead(size_t* chunk, const uint8_t** data, size_t* size, bool* ended);
    void PassHeld(size_t upTo);
    void Unhold();
    bool Holding() const { return fHolding; }
    // The bytes held, with what each chunk costs besides its own.
    size_t HeldBytes() const { return fHeldBytes; }

    bool ReadsOnce() const { return fReadsOnce; }
    // The end of the track was reached (not a read error or a signal), and
    // every chunk held has been handed out.
    bool AtEnd() const { return fAtEnd && fHeld.empty(); }
    // Whether the chunk handed out last was cut short (the file ends, or
    // the demuxer read less than its index gives), and how many were since
    // the reading last moved (Seek).
    bool LastCut() const { return fLastCut; }
    int64_t CutChunks() const { return fCutChunks; }
    // The chunks of an AVI's index read with its header, which leaves out
    // the empty ones; 0 without one.
    int64_t Indexed() const { return fIndexed; }
    // Whether the file reaches the end of every chunk that index lists: a
    // file not cut short, whatever its chunks give.
    bool IndexInFile() const { return fIndexInFile; }
    // The pictures of the track up to the last chunk read as the container
    // counts them: an AVI's by its ticks at the picture rate, the empty
    // chunks' too (with an index read or without), else the chunks.
    int64_t Reached() const;
    // Why the file could not be read; empty when it could.
    const std::string& Error() const { return fError; }
    // The track's chunks read from the file since it was opened, each read
    // counted (a chunk read again, by a seek or a look, counts again).
    int64_t ChunksRead() const { return fChunksRead; }
    // The gaps in the time stamps of the chunks read since the last move
    // between the pictures at places first and last (the stamps in rising
    // order taken for the places, from that of the chunk read first): those
    // of the pictures written, timed from the track's start.
    HostGaps Gaps(int64_t first, int64_t last) const;
    // While decoding: the pictures written so far lie at places first to
    // last (-1 when none has been), none before seek. The gaps no later
    // Gaps() can want go, and those it will count are counted, so that the
    // time line holds only the gaps after the last picture written, however
    // long the track.
    void KeepGaps(int64_t seek, int64_t first, int64_t last);

private:
    friend bool HostTrack_Open(const char*, HostTrack*, std::string*, HostChunkSource*);
    bool Reopen();
    // The next packet of the track into fPacket; false at the end or on an error.
    bool ReadPacket();
    // The first chunk held into fPacket, as the next one handed out.
    void TakeHeld();
    void DropHeld();
    void Passed();  // the chunk in fPacket is taken: the watchers are told
    bool IndexCovers(size_t chunk) const;
    bool SeekWithIndex(size_t next);
    // The time line: each chunk's stamp, shown in rising order.
    struct Gap {
        int64_t at;       // the place of the picture after it
        int64_t missing;  // the pictures' time it leaves out
        int64_t before;   // the stamp before it
    };
    struct TimeLine {
        std::vector<int64_t> waiting;  // a min-heap: the stamps not yet in order
        int64_t last = INT64_MIN;      // the stamp shown last
        int64_t shown = 0;             // the stamps shown, from the place of the chunk read first
        int64_t after = -1;            // the gaps at places up to this one are not wanted
        int64_t through = -1;          // those after it up to this one are counted
        HostGaps counted;
        std::deque<Gap> gaps;  // the gaps after through, in rising order
    };
    void Show(TimeLine* line, size_t keep) const;
    // A gap shown: dropped, counted or kept by line's after and through.
    void Keep(TimeLine* line, const Gap& gap) const;
    // Sets line's after and through, and drops or counts the gaps kept.
    void Fold(TimeLine* line, int64_t after, int64_t through) const;

    std::string fPath;
    bool fReadsOnce = false;
    bool fAvi = false;
    bool fIndexAfterData = false;
    int64_t fIndexed = 0;  // an AVI's chunks that hold data, by the index read with its header
    bool fIndexInFile = false;
    // The index lists the chunks the demuxer hands out, one for one, so that
    // a seek by it lands on the chunk of its position: 1 yes, 0 no, -1 not
    // checked yet (an AVI's is checked when a seek first asks for it).
    mutable int8_t fIndexTrusted = 1;
    double fPicturesPerTick = 1.0;  // an AVI's pictures in a tick of its time stamps
    double fTicksPerPicture = 0;    // at the track's picture rate; 0 when it has none
    double fSecondsPerTick = 0;
    int64_t fStartStamp = 0;        // the track's start
    TimeLine fTimeLine;
    AVFormatContext* fFile = nullptr;
    int fStream = -1;
    AVPacket* fPacket = nullptr;  // the chunk handed out last
    bool fPeeked = false;  // fPacket holds the next chunk, read ahead by a seek
    size_t fPosition = 0;
    int64_t fChunksRead = 0;
    int64_t fLastDts = -1;
    bool fAtEnd = false;
    bool fEndTold = false;
    bool fLastCut = false;
    int64_t fCutChunks = 0;
    std::string fError;
    ChunkWatcher fOnChunk;
    EndWatcher fOnEnd;
    // Held chunks: fPosition on, read ahead of the chunks handed out; the
    // next one read ahead is fAhead.
    bool fHolding = false;
    std::deque<AVPacket*> fHeld;
    size_t fHeldBytes = 0;
    size_t fAhead = 0;
    int64_t fCutBeforeHold = 0;
    int64_t fLastDtsBeforeHold = -1;
};

// The registered format for the track's FourCC, looked up among formats
// (as an add-on registers them): in the container's family first, then in the
// other. The Haiku plugin registers AVI FourCCs byte-reversed (aviReversed),
// the BeOS add-on as written. False when no row matches.
bool HostTrack_FindFormat(const HostTrack& track, const media_format* formats, size_t count,
                          media_format* encoded, bool aviReversed = true);

// The track's encoded format: the registered format with the track's size,
// field rate, pixel aspect ratio and headers as meta data. False when the add-on registers no
// format for the track's FourCC.
bool HostTrack_EncodedFormat(const HostTrack& track, const media_format* formats, size_t count,
                             media_format* encoded, bool aviReversed = true);

// The index of the last key chunk at or before chunk (0 when there is none).
size_t HostTrack_KeyChunkBefore(const HostTrack& track, size_t chunk);

// Hands out a track's chunks in order, from a position the host can move
// (as a file reader does when the player seeks), to a decoder of either kit:
// from chunks held in memory, or read from the file as they are asked for.
class HostChunkProvider : public BPrivate::media::ChunkProvider, public BPrivate::ChunkProvider {
public:
    explicit HostChunkProvider(const std::vector<HostChunk>& chunks) : fChunks(&chunks) {}
    explicit HostChunkProvider(HostChunkSource* source) : fSource(source) {}
    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader) override;
    status_t GetNextChunk(const void** chunkBuffer, size_t* chunkSize, media_header* mediaHeader,
                          media_decode_info* info) override;
    // False when the source cannot go there.
    bool SetPosition(size_t next);
    size_t Position() const { return fSource != nullptr ? fSource->Position() : fNext; }
    // The decode info the last chunk was asked for with (BeOS decoders pass theirs on).
    const media_decode_info* LastInfo() const { return fLastInfo; }
    // Hands the decoder, with chunk, the time line of the chunks before it.
    void HandTimes(size_t chunk, const StreamTimes& times)
    {
        fTimesChunk = chunk;
        fTimes = times;
    }
    // Gives each chunk the time of its position in the track at the field
    // rate, as a reader that goes to a chunk by its container's index does.
    void GivePositions(float fieldRate) { fFieldRate = fieldRate; }

private:
    float fFieldRate = 0;
    size_t fTimesChunk = SIZE_MAX;
    StreamTimes fTimes{};
    const std::vector<HostChunk>* fChunks = nullptr;
    HostChunkSource* fSource = nullptr;
    size_t fNext = 0;
    const media_decode_info* fLastInfo = nullptr;
};
