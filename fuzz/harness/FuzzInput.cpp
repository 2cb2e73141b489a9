/*
 * Splits one fuzz input into a trailer of settings and a body, then hands the body out as pieces
 * cut at the separator tag, using a cursor kept in the FuzzInput. Init must run before any
 * NextPiece call.
 */
#include "FuzzInput.h"

#include <cstdlib>
#include <cstring>

void FuzzInput_Init(FuzzInput* in, const uint8_t* data, size_t size)
{
    std::memset(in, 0, sizeof *in);
    // An input shorter than the trailer keeps the zeroed trailer and is all body.
    if (size >= kFuzzTrailerSize) {
        size -= kFuzzTrailerSize;
        std::memcpy(in->trailer, data + size, kFuzzTrailerSize);
    }
    in->body = data;
    in->bodySize = size;
    // An empty body yields no piece at all, not one empty piece.
    in->done = size == 0;
}

bool FuzzInput_NextPiece(FuzzInput* in, const uint8_t** piece, size_t* size)
{
    if (in->done)
        return false;
    const uint8_t* start = in->body + in->cursor;
    const size_t left = in->bodySize - in->cursor;
    // A body ending in the tag gives a last, empty piece: for "AB" followed by the tag, the first
    // call returns "AB" and moves the cursor to the end, and the second call returns zero bytes
    // and sets done.
    const void* tag = left >= kFuzzTagSize ? memmem(start, left, kFuzzTag, kFuzzTagSize) : nullptr;
    *piece = start;
    if (tag) {
        *size = size_t(static_cast<const uint8_t*>(tag) - start);
        in->cursor += *size + kFuzzTagSize;
    } else {
        *size = left;
        in->done = true;
    }
    return true;
}

int FuzzInput_PieceCount(const uint8_t* data, size_t size)
{
    // A separate FuzzInput, so the caller's cursor is left untouched.
    FuzzInput in;
    FuzzInput_Init(&in, data, size);
    const uint8_t* piece;
    size_t n;
    int count = 0;
    while (FuzzInput_NextPiece(&in, &piece, &n))
        count++;
    return count;
}

uint8_t* FuzzInput_Copy(const uint8_t* piece, size_t size)
{
    // Null is returned both for an empty piece and for a failed allocation.
    if (size == 0)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, piece, size);
    return copy;
}

void FuzzInput_FreeCopy(uint8_t* copy)
{
    std::free(copy);
}

int32_t FuzzInput_Dimension(uint8_t selector, int32_t max)
{
    // For example, selector 200 with max 176 gives 1 + 24 = 25, and selector 0 gives 1.
    return 1 + int32_t(selector) % max;
}
