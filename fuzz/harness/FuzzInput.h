// One fuzz input, split the way codec fuzzers commonly split theirs: the
// last bytes choose the run's settings, the rest is a sequence of pieces cut
// at a separator tag (the first piece the track's configuration bytes, the
// others one chunk each). Mutations that never hit the tag still make a valid
// input: one configuration piece and no chunks.
#pragma once

#include <cstddef>
#include <cstdint>

// Separates pieces; chosen so that it does not occur in real streams.
constexpr char kFuzzTag[] = "KELO-CHK";
constexpr size_t kFuzzTagSize = sizeof kFuzzTag - 1;
constexpr size_t kFuzzTrailerSize = 4;

struct FuzzInput {
    const uint8_t* body;  // everything before the trailer
    size_t bodySize;
    uint8_t trailer[kFuzzTrailerSize];  // zero when the input is shorter than the trailer
    size_t cursor;                      // start of the next piece in body
    bool done;
};

void FuzzInput_Init(FuzzInput* in, const uint8_t* data, size_t size);
// The next piece of the body; false once the body is used up (an input
// without a tag is one piece, an empty body none).
bool FuzzInput_NextPiece(FuzzInput* in, const uint8_t** piece, size_t* size);

// Pieces FuzzInput_NextPiece would give for this input.
int FuzzInput_PieceCount(const uint8_t* data, size_t size);

// A copy of the piece in a block of exactly its size, so that the sanitizer
// catches any read past it (null for an empty piece). Free with
// FuzzInput_FreeCopy.
uint8_t* FuzzInput_Copy(const uint8_t* piece, size_t size);
void FuzzInput_FreeCopy(uint8_t* copy);

// Picture sizes are kept small so that one input decodes fast.
constexpr int32_t kFuzzMaxWidth = 176;
constexpr int32_t kFuzzMaxHeight = 144;
// 1..max from one trailer byte.
int32_t FuzzInput_Dimension(uint8_t selector, int32_t max);
