// Each picture's place on a track's time line, worked out chunk by chunk as
// the chunks are read, and the check of the stamps an add-on gives the
// pictures against those places: neither needs the whole track at once.
#pragma once

#include <MediaDefs.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "HostTrack.h"
#include "core/VantoParams.h"
#include "decoder/Decompress.h"

struct HostPlace {
    int64_t place;
    size_t chunk;  // the chunk that holds the picture
};

// A key chunk met while the places were counted: one whose picture is intra,
// as its chunk says whatever the container's index marks (an MPEG-4 or
// 'KEL1' chunk whose first coded VOP is an I-VOP, a DivX 3 intra picture
// whose header its decoder reads), and the pictures of the chunks before it
// as a decoder counts them.
struct HostKeyChunk {
    size_t chunk;
    int64_t position;
};

// The places of a track's pictures: the order in which they are shown,
// B-VOPs before the reference that precedes them in the track. The chunks are
// taken as the library's decoder takes them, one VOP a chunk: a chunk's first
// VOP, as its reader finds it; the VOPs after it wait while a coded B-VOP
// whose header reads whole is among them (a packed chunk's), and while any
// wait, each chunk decodes the one that waits longest instead and its own wait
// behind them, but for a chunk with no coded VOP of its own (a placeholder),
// which waits for nothing, and a key chunk, before which whatever waits is
// dropped. A VOP that is a placeholder (once a B-VOP has been read, a
// not-coded VOP that repeats the newest reference's time, or follows a B-VOP
// in a stream marked packed) shows nothing, and its chunk holds no place of
// its own; any other chunk, damaged or empty ones too, holds one place. A
// chunk whose VOP cannot be read (as none before the stream's first headers
// can) is taken for a B-VOP in a track that has
// B-VOPs (most of its pictures are), else for a reference. In a track read
// through its container's index (an AVI, an MP4, a MOV), where a seek lands
// on a chunk by its position, every chunk holds the place of its position: a
// chunk that holds no picture leaves its place empty. A reference gets its
// place when the next one is read, and a chunk whose VOP cannot be read waits
// for the first B-VOP of the track (a few chunks at most; past kLookahead the
// track is taken to have none): the places come a few chunks behind the
// reading.
class HostPlaces {
public:
    static constexpr size_t kLookahead = 512;

    explicit HostPlaces(const HostTrack& track);
    // The chunks come from chunk on (after a seek), the pictures before it
    // taken to hold one place each; placeholders are told from there on, as
    // a decoder started there tells them. Before the first Add.
    void StartAt(size_t chunk);
    // The next chunk of the track, in file order.
    void Add(size_t chunk, const uint8_t* data, size_t size);
    // From now on every key chunk placed is kept, for TakeKey().
    void KeepKeys() { fKeepKeys = true; }
    // The next key chunk kept, in file order; false when none is waiting.
    bool TakeKey(HostKeyChunk* key);
    // The track has ended: every place is handed out.
    void End();
    bool Ended() const { return fEnded; }
    // The places handed out so far: after End, the track's pictures.
    int64_t Count() const { return fShown; }
    // The next place in rising order; false when none is known yet or, after
    // End, none is left.
    bool Take(HostPlace* place);
    // The lowest chunk some of whose places are still to be taken (SIZE_MAX: none).
    size_t LowestOpen() const;
    // The y4m tag of the stream's field order: 'p' progressive, or for an
    // interlaced one 't' (top field first) or 'b' as its first VOP read
    // gives it ('p' while none has).
    char FieldOrder() const { return fInterlaced ? fFieldOrder : 'p'; }
    // Whether chunk has been placed (and, were it a key chunk, kept).
    bool Placed(size_t chunk) const { return fPlacedEnd > chunk; }
    // Places the chunks read so far now, as if the lookahead had run out
    // (those waiting for the stream's headers or for a B-VOP): for a reader
    // that cannot wait longer.
    void Hurry();

private:
    // A VOP of a chunk: its VOPMODE (0: not coded), whether it is coded as
    // a B-VOP, and its time.
    struct Vop {
        int32_t type;
        bool b;
        uint32_t modulo;  // whole seconds after the reference before it
        uint32_t increment;
        char fieldOrder;  // 't' or 'b' in an interlaced layer; 0 when not read
        int32_t at;       // where its start code lies in the chunk
        bool whole;       // its header reads whole, marker bits and all
        bool bare;        // no header: a chunk of fewer than 40 bits, which the decoder takes as not coded
    };
    struct Chunk {
        size_t index;
        bool empty;
        bool read;  // its VOPs are known; else data waits for the stream headers
        std::vector<Vop> vops;  // at each VOP start code, in order
        std::vector<uint8_t> data;
    };
    void ReadVops(Chunk* chunk, const uint8_t* data, size_t size) const;
    bool Intra(const uint8_t* data, size_t size);
    void HeadersFound(const StreamInfo& info);
    void Headers(const StreamInfo& info);
    void NoteFieldOrder(const Chunk& chunk);
    bool Placeholder(const Vop& vop);
    void Settle();
    void Place(const Chunk& chunk);
    // The decoder decodes vop in the call of chunk.
    void Decoded(size_t chunk, const Vop& vop);
    void KeepRest();
    void Picture(size_t chunk, bool b);

    bool fMpeg4 = false;
    CodecKind fKind = kKindUnknown;
    bool fByPosition = false;  // every chunk holds the place of its position
    bool fHeaders = false;  // the time increment's width is known
    size_t fLookedFor = 0;  // 'KEL1' chunks searched for headers
    uint8_t fTimeIncrementBits = 0;
    bool fPackedMark = false;  // the stream's signature marks its B-VOPs packed
    bool fInterlaced = false;
    char fFieldOrder = 'p';  // the first VOP's that gives one
    bool fFieldOrderRead = false;
    bool fHasB = false;
    // What the library's decoding has seen, for telling its placeholders:
    int fReferences = 0;  // references decoded, saturating at 2
    bool fReadB = false;        // a B-VOP has been read
    bool fAfterB = false;       // the VOP before was a B-VOP
    uint32_t fIncrement = 0;    // the newest reference's time increment
    std::deque<Vop> fQueue;     // the VOPs that wait, as the decoder keeps them
    bool fEnded = false;
    bool fHurried = false;
    size_t fPlacedEnd = 0;  // one past the last chunk placed
    int64_t fShown = 0;
    bool fHolding = false;
    size_t fHeld = 0;  // the chunk of the reference not yet shown
    int64_t fGiven = 0;  // the pictures of the chunks placed, in file order
    bool fKeepKeys = false;
    std::deque<HostKeyChunk> fKeys;
    std::deque<Chunk> fWaiting;
    size_t fWaitingBytes = 0;
    std::deque<HostPlace> fPlaces;
};

// Where a decode that is to show picture on starts: the last key chunk whose
// own picture is shown at or before picture (the B-VOPs that follow a key
// chunk but are shown before it need the reference before it), found by
// reading the chunks (not decoding them) from a key chunk or two before, or
// from the file's start when its container has no index to seek with. The
// chunks read from must be a key chunk itself: where the index calls key a
// chunk that is not, the reading starts again further back. A track with no
// key chunk at or before picture starts at its first.
struct HostSeekPlan {
    size_t from = 0;        // the places are counted from this chunk on
    size_t key = 0;         // the decoder starts at this chunk
    int64_t position = 0;   // the pictures of the chunks before key, as the decoder counts them
    bool ended = false;     // the track's end was reached: pictures is its count
    int64_t pictures = 0;
    // The time line of an interlaced MPEG-4 track's chunks before key, as a
    // decode from the track's start has it there (or its seconds a whole
    // number off, where the layer's fixed VOP rate makes that the same),
    // which the decoder takes at key: read from a key chunk or two before
    // key where the chunks carry group_of_vop headers or the layer declares
    // a fixed rate, and the index finds the key chunks; else from the
    // track's start, with the places where they are read from there (no
    // headers read for any other track, or a key chunk at the start).
    StreamTimes times{};
    bool timesRead = false;  // times was read with the places
    // The places of the chunks from from to the first the source still
    // holds, as the decode counts them (StartAt(from) and the chunks from
    // there added), where the decode goes on from the plan's reading: the
    // source hands out the chunks the plan read from there on before it
    // reads any more. Null where the decode reads them again (the plan let
    // them go, or read other chunks after).
    std::shared_ptr<HostPlaces> places;
};

// The plan for a seek to picture (more than 0); a file read once starts at
// its start. With plan->places set, the source holds the chunks the plan
// read from the first that can still be the key chunk on, for the decode to
// go on from (SeekSource in kelo-host); else a Seek must follow. False when
// the file cannot be read (the source's Error() says why; without, a signal
// came).
bool HostPlaces_PlanSeek(HostChunkSource* source, const HostTrack& track, int64_t picture, HostSeekPlan* plan);

// The places of the pictures a decoder hands out, in the order it hands them
// out: each takes the earliest place not yet taken, at or after first and of
// a chunk from fromChunk on (the decoder started there), whose chunk did not
// fail. Where damaged headers leave the track fewer places than the decoder
// hands out pictures, the pictures past the last place have none.
class HostPlaceOrder {
public:
    HostPlaceOrder(HostPlaces* places, int64_t first, size_t fromChunk = 0)
        : fPlaces(places), fFirst(first), fFromChunk(fromChunk), fCountFrom(first)
    {
    }
    // A chunk the decoder could not decode gives up its places.
    void Failed(size_t chunk) { fFailed.emplace(chunk, false); }
    // The next picture's place: 1 with *place set, 0 when it is not known
    // yet, -1 when the track has no place left.
    int Next(HostPlace* place);
    // The failed chunks whose places have all gone by are forgotten.
    void Forget();
    // The failed chunks are counted from the one that holds place on (by
    // default first).
    void CountFailedFrom(int64_t place) { fCountFrom = place; }
    // The failed chunks with a place at or after that one that the pictures
    // have passed, each once.
    int64_t FailedChunks() const { return fFailedChunks; }
    // The track has ended and the decode ran to its end: the places no
    // picture took are passed, the failed chunks among them counted.
    void PassTheRest();

private:
    HostPlaces* fPlaces;
    int64_t fFirst;
    size_t fFromChunk;
    int64_t fCountFrom;
    int64_t fFailedChunks = 0;
    std::map<size_t, bool> fFailed;  // whether each has been counted
};

// Every picture an add-on delivers must be stamped with its own place on the
// track: the earliest place not yet shown whose chunk did not fail. When
// damaged headers leave the track fewer places than the add-on delivers
// pictures, the pictures past the last place are unplaced; their stamps must
// still rise. Pictures and failed chunks are checked in the order they come,
// each as soon as the places it needs are known.
class HostStampCheck {
public:
    // Places before first are not shown (a seek passed them).
    HostStampCheck(HostPlaces* places, float fieldRate, int64_t first)
        : fOrder(places, first), fFieldRate(fieldRate)
    {
    }
    // The next picture delivered, the picture'th.
    void Delivered(const media_header& header, int64_t picture);
    // A chunk the add-on could not decode gives up its places.
    void Failed(size_t chunk);
    // Checks what the places known allow; true when nothing is left waiting.
    bool Settle();
    // Drops what waits (the decode stopped at a signal).
    void Drop() { fEvents.clear(); }
    // The failed chunks with a place at or after the first shown that the
    // pictures have passed, each once; with PassTheRest (the decode ran to
    // the track's end, every event settled) those after the last picture too.
    int64_t FailedChunks() const { return fOrder.FailedChunks(); }
    void PassTheRest() { fOrder.PassTheRest(); }

    int64_t checked = 0;
    int64_t wrong = 0;     // a picture off its place on the track
    int64_t unplaced = 0;  // a picture after the last place the track's headers give
    int64_t falling = 0;   // a stamp not after the one before it
    int64_t firstPlace = -1;  // the places of the first and the last picture placed
    int64_t lastPlace = -1;

private:
    struct Event {
        bool failed;
        size_t chunk;
        int64_t picture;
        bigtime_t stamp;
        uint32_t sequence;
    };
    void Check(const Event& event, const HostPlace* place);

    HostPlaceOrder fOrder;
    float fFieldRate;
    std::deque<Event> fEvents;
    bool fStamped = false;
    bigtime_t fLastStamp = 0;
};
