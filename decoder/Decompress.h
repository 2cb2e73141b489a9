// The decoder's front door: configuration headers, one chunk at a time into
// the frame ring, pictures handed out in display order, deblocked once no
// picture predicts from them any more, converted into the caller's layout
// and given back to the ring.
//
// A decoder add-on stores the chunk in the context (`data`, `length`) and
// calls Decompress_Frame once per chunk; it shows the elements it gets in the
// order it gets them, deblocking each with Decompress_FinishFrame and
// delivering it with Decompress_DeliverFrame (after
// storing `pixMap->base` and `pixelFormat`) and giving it back with
// Decompress_ReturnFrame. At the end of a stream it calls Decompress_Flush
// until no element comes out; after a seek, Decompress_Reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../core/CodecTypes.h"

struct BitStream;
struct PlaneQElem;
struct VantoParams;

// Deblocking level 0 (off) to 5; above 5 counts as 5.
typedef int32_t PostProcessLevel;

// What the stream-header parser leaves in a context, as Decompress_ReadStreamInfo
// reports it. codedWidth, codedHeight and timeIncrementBits are also inputs.
struct StreamInfo {
    int32_t headerOffsets[7];
    int32_t profileLevel;
    int32_t objectType;
    int32_t verid;
    int32_t priority;
    int32_t aspectRatio;
    int32_t parWidth;
    int32_t parHeight;
    int32_t codedWidth;
    int32_t codedHeight;
    uint8_t timeIncrementBits;
    uint8_t dataPartitioned;
    uint8_t packedBVops;  // the writer's signature marks B-VOPs packed behind their reference
    uint8_t interlaced;   // the layer's pictures are interlaced (their VOPs give the field order)
    int32_t timeResolution;  // ticks of the VOP times in a second
    int32_t fixedIncrement;  // the ticks between successive VOPs the layer declares fixed; 0 when it declares none
};

// The time line of an MPEG-4 stream as its headers give it, read chunk by
// chunk without decoding: what a decode that starts at a key frame needs of
// the chunks before it to time its VOPs as a decode from the track's start
// does (the frame duration that scales the field vectors of interlaced
// direct mode among them, which comes from the B-VOPs after the last video
// object layer header, and the seconds the VOP times count from).
struct StreamTimes {
    uint8_t headers;  // a video object layer header has been read
    uint8_t timeIncrementBits;
    uint8_t packedBVops;
    uint8_t interlaced;
    int32_t timeResolution;
    int32_t timeBase;        // seconds of the reference before the newest
    int32_t currentSeconds;  // seconds of the newest reference
    int32_t refTimes;        // reference VOPs read, saturating at 2
    uint8_t readB;           // a B-VOP has been read
    uint8_t afterB;          // the VOP read last was a B-VOP
    int64_t lastRefTime;     // the newest reference's time
    int64_t trd;             // its distance from the reference before it
    int64_t fieldTimeUnit;   // 0 while none is known
};

// The VOP decoder of one codec state. readHeader reads the VOP header up to
// where decodeData takes over (null: the state has no header step); non-zero
// means no VOP could be found. decodeData decodes the picture into the Vop's
// current planes (null: the state decodes nothing); non-zero means the
// picture could not be decoded. Both read from the padded copy of the chunk
// that the reader points at.
struct VopDecoder {
    CodecStatus (*readHeader)(VantoParams* ctx, BitStream* bs);
    CodecStatus (*decodeData)(VantoParams* ctx, BitStream* bs);
};
// Indexed by codec state 1..4; entry 0 serves every other state. Filled with
// the library's decoders; written only while no context decodes.
extern VopDecoder gVopDecoders[5];

// --- called by the decoder add-ons -------------------------------------------

// Parses configuration bytes into the context (from a padded copy; the bytes
// are read only up to count). 4 for a data-partitioned stream, -1 when no
// copy could be made, else 0.
CodecStatus Decompress_ParseHeader(VantoParams* ctx, const uint8_t* bytes, int32_t count);
// 4 when the parsed video object layer uses data partitioning, else 0.
CodecStatus Decompress_CheckHeader(VantoParams* ctx);

// Decodes the context's chunk into the ring element at the cursor and hands
// out the element to show next.
//   0: *out is set; or null when the chunk leaves nothing to show yet (the
//      first picture of a delayed stream, or after a reset, waits for the
//      next reference picture), or nothing at all: a placeholder, the
//      not-coded VOP that a packed stream puts in the place of a B-VOP it
//      sent early (ctx->placeholder is then 1: the chunk stands for a
//      picture handed out already and holds no place of its own).
//   5: no ring element may be decoded into (all lent out or still needed);
//      nothing was done and *out is not written.
//   3: the VOP data could not be decoded, no VOP header could be read, or
//      the chunk could not be taken in: *out is null, and the ring (its
//      cursor too) and the reference pictures are as they were, so that a
//      run of such chunks, however long, takes no element. (Also when the
//      rest of a packed chunk could not be kept: *out is set then.)
//   4: the codec state decodes nothing (*out is null).
// Every picture is handed out once, in display order; no element is handed
// out while it is lent, and no picture from before a reset. Pictures come
// out delayed by one reference picture once the stream has shown B-VOPs,
// packed chunks, or a VOL that announces them.
CodecStatus Decompress_Frame(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level);

// End of stream: hands out, one per call, the pictures still waiting (the
// VOPs kept from packed chunks, then the newest reference picture of a
// delayed stream). 0 with *out null once nothing is left; otherwise the
// results of Decompress_Frame.
CodecStatus Decompress_Flush(VantoParams* ctx, PlaneQElem** out, PostProcessLevel level);

// After a seek or at the end of a stream: every ring element free, decoded,
// not a reference, delivered and post-processed; kept VOPs dropped; the B-VOP
// runs cleared; delayed hand-out; no reference picture decoded (the part
// that damaged data keeps an I-VOP from reaching is then mid-grey); no
// reference's time known (Decompress_TakeTimes hands them over). Elements
// lent out count as given back. (Setting the ring's and the context's
// fields by hand has the same effect, except that such an I-VOP then shows
// the last picture decoded before them there.)
CodecStatus Decompress_Reset(VantoParams* ctx);

// The type code under which a host hands the decoder add-ons a time line
// with the chunk a seek starts at, in the chunk's media header's user data
// (a StreamTimes as its bytes; 'KTIM').
constexpr uint32_t kStreamTimesUserData = 0x4B54494D;

// A time line that starts with a track's configuration bytes (null or none:
// with the headers of its chunks).
void Decompress_StartTimes(StreamTimes* times, const uint8_t* bytes, int32_t count);
// What Decompress_ReadTimes met in a chunk: bits of its result.
enum StreamTimesMet : uint32_t {
    // A video object layer header: the frame duration is taken afresh from
    // the B-VOPs after it.
    kTimesLayer = 1,
    // A group_of_vop header before the chunk's first VOP: the seconds count
    // from its time code, as in a decode from the track's start, whatever
    // came before.
    kTimesGroup = 2,
    // A B-VOP while no frame duration was known, whose past reference's time
    // was not known either (it came before the time line's first chunk): a
    // time line read from the track's start might have taken the duration
    // from it.
    kTimesUnknownPast = 4,
};

// Reads the stream headers and the VOP headers of the track's next chunk onto
// the time line, as the decoder reads them, without decoding; the
// not-coded VOPs that a packed stream puts in the place of a B-VOP it sent
// early are passed over. What it met (StreamTimesMet bits).
uint32_t Decompress_ReadTimes(StreamTimes* times, const uint8_t* bytes, int32_t count);
// After Decompress_Reset: the decode goes on from the time line of the
// chunks before the next one, as a decode from the track's start has it.
// Without, a decode that starts at a key frame times the B-VOPs whose past
// reference came before it from their own distances, and interlaced direct
// mode takes its frame duration from the first B-VOP after it with both
// references decoded. Nothing for a time line without headers. A time
// line's ticks and durations are kept on the decoder's 32-bit time line (a
// distance off it is none); 4, taking nothing, for one whose seconds do not
// fit its times: negative, the newest reference's before those of its base,
// or its time (with references read) not within its second.
CodecStatus Decompress_TakeTimes(VantoParams* ctx, const StreamTimes* times);

// Marks the element delivered and converts its picture into the owner's
// pixMap by the owner's pixelFormat (nothing for an undecoded element, a
// missing base or a code without a converter); a pixMap larger than the
// planes is filled only as far as the planes reach. Always 0.
CodecStatus Decompress_DeliverFrame(PlaneQElem* element);
// Deblocks a handed-out element at the level before its delivery, unless it
// has been deblocked already: the pictures a caller delivers before the
// library has deblocked them (the last ones of a stream, those of a queue
// shorter than their time as references, or all of them for a caller that
// decodes at level 0 and deblocks each picture at the level it shows it
// at). A picture still predicted from stays as decoded: the element shows a
// deblocked copy (none when the ring has no spare element). Always 0.
CodecStatus Decompress_FinishFrame(PlaneQElem* element, PostProcessLevel level);
// Gives an element back to the ring (null allowed). Always 0.
CodecStatus Decompress_ReturnFrame(PlaneQElem* element);
// The first luma line of the element's picture (counted from its top) that
// its VOP's decoding did not reach in full: damaged data stopped the
// macroblock loop in that line's macroblock row, and from there down the
// picture is not its own (an MPEG-4 picture shows the picture it predicts
// from there; an older-format one keeps what the element held before). -1
// for a picture decoded whole (and for a null element).
int32_t Decompress_DamagedLine(const PlaneQElem* element);

// --- steps, open to the VOP decoders and to tests ------------------------------

// The MPEG-4 and older-format header step: stream headers in front of the
// VOP, then the VOP start code, coding type and time stamp. Fewer than 40
// bits make a not-coded VOP. 4 when no VOP start code is found.
CodecStatus Decompress_ReadMpeg4Headers(VantoParams* ctx, BitStream* bs);
// Deblocks the element's planes in place at the level with its quantiser.
// 3 (nothing filtered) when the element is marked as a reference or its
// planes are a picture that may still be predicted from; else 0.
CodecStatus Decompress_PostProcess(PlaneQElem* element, PostProcessLevel level);
// Converts the element's planes by the context's pixelFormat. Always 0.
CodecStatus Decompress_ConvertToColorSpace(VantoParams* ctx, PlaneQElem* element);
// The conversion alone, without the delivery marks: nothing when the context
// has no pixMap base or the element no planes. Always 0.
CodecStatus Decompress_WriteOutput(VantoParams* ctx, PlaneQElem* element);

// --- offered tools -------------------------------------------------------------------

// Decompress_Frame, then delivery and return of the element handed out; the
// first non-zero status, else 0.
CodecStatus Decompress_DecodeAndDeliver(VantoParams* ctx, PostProcessLevel level);
// The bytes of a width x height I420 picture laid out for
// Decompress_UseI420Output.
size_t Decompress_I420Bytes(int32_t width, int32_t height);
// Delivers the pictures as I420 into the block at base (of
// Decompress_I420Bytes): luma rows of the width rounded up to even, then the
// Cb and the Cr plane with rows of half that. The luma row bytes.
int32_t Decompress_UseI420Output(VantoParams* ctx, uint8_t* base, int32_t width);
// Writes 1 when the last VOP was an I-VOP, else 0; clears bytesUsed.
CodecStatus Decompress_IsKeyFrame(VantoParams* ctx, uint8_t* isKey);
// True when Decompress_Frame may decode into the cursor element.
bool Decompress_FrameSlotFree(VantoParams* ctx);
// Decompress_ParseHeader with the context's own reader and no refusal;
// the parser's status (-1 when no copy could be made).
CodecStatus Decompress_ParseHeaderInPlace(VantoParams* ctx, const uint8_t* bytes, int32_t count);
// Parses configuration bytes into a scratch context and reports the header
// values through info (when not null). With out null: the size of the
// configuration rewritten to start with visual object sequence headers; with
// out: writes it and returns the same size. 0 for no input, -1 when no video
// object layer is found.
int32_t Decompress_ReadStreamInfo(const uint8_t* bytes, int32_t count, StreamInfo* info, uint8_t* out);
// Replaces the aspect ratio of configuration bytes that start with visual
// object sequence headers; returns the new size (writing into out when not
// null), or -1 when there is no such header or no aspect field.
int32_t Decompress_RewriteHeader(const uint8_t* bytes, int32_t count, uint8_t* out, int32_t aspectRatio,
                                 int32_t parWidth, int32_t parHeight);
// Index of the first VOP start code whose header reads with valid marker
// bits, its VOPMODE (0 when not coded) written to type; -1 when there is none.
int32_t Decompress_FindCodedVop(const uint8_t* bytes, int32_t count, uint8_t timeIncrementBits, int32_t* type);
CodecStatus ReleaseAll();
CodecStatus Decompress_Nop();
