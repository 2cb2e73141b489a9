/*
 * Reorders 8x8 coefficient blocks between raster order and three scan orders, and packs 8-bit
 * blocks as zero runs in zigzag order. The inverse and transposed tables are built at compile time
 * from the scan arrays and reached through the header's pointers. Scans gather through a table;
 * unscans scatter through it or, for 16-bit blocks, gather through the inverse table. Packing
 * scans the block first, and the unpackers read those bytes back into scan order or straight to
 * raster positions.
 */
#include "ZigZag.h"

constexpr uint8_t zigzag_scan[64] = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr uint8_t alt_horiz_scan[64] = {
     0,  1,  2,  3,  8,  9, 16, 17,
    10, 11,  4,  5,  6,  7, 15, 14,
    13, 12, 19, 18, 24, 25, 32, 33,
    26, 27, 20, 21, 22, 23, 28, 29,
    30, 31, 34, 35, 40, 41, 48, 49,
    42, 43, 36, 37, 38, 39, 44, 45,
    46, 47, 50, 51, 56, 57, 58, 59,
    52, 53, 54, 55, 60, 61, 62, 63,
};

constexpr uint8_t alt_vert_scan[64] = {
     0,  8, 16, 24,  1,  9,  2, 10,
    17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18,  3, 11,  4, 12,
    19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28,  5, 13,  6, 14,
    21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30,  7, 15, 23, 31,
    38, 46, 54, 62, 39, 47, 55, 63,
};

namespace {

struct ScanTable {
    uint8_t v[64];
};

// Entry scan[k] of the result is k, so each raster index maps back to its scan position; scan must
// be a permutation of 0..63, or some entries keep the zero from t{}.
constexpr ScanTable Inverse(const uint8_t* scan)
{
    ScanTable t{};
    for (int k = 0; k < 64; k++)
        t.v[scan[k]] = uint8_t(k);
    return t;
}

// Swaps the row (index >> 3) and the column (index & 7) of each entry, so raster index 8 (row 1,
// column 0) becomes 1.
constexpr ScanTable Transposed(const uint8_t* scan)
{
    ScanTable t{};
    for (int k = 0; k < 64; k++)
        t.v[k] = uint8_t((scan[k] & 7) * 8 + (scan[k] >> 3));
    return t;
}

constexpr ScanTable kZigzagInverse = Inverse(zigzag_scan);
constexpr ScanTable kAltHorizInverse = Inverse(alt_horiz_scan);
constexpr ScanTable kAltVertInverse = Inverse(alt_vert_scan);
constexpr ScanTable kZigzagTransposed = Transposed(zigzag_scan);
constexpr ScanTable kAltHorizTransposed = Transposed(alt_horiz_scan);

// Gathers: dst[k] is src[scan[k]]. src and dst must be different arrays, or entries are
// overwritten before they are read.
template <class T>
void Scan(const uint8_t* scan, const T* src, T* dst)
{
    for (int k = 0; k < 64; k++)
        dst[k] = src[scan[k]];
}

// Scatters: src[k] goes to dst[scan[k]], which undoes Scan with the same table.
template <class T>
void Unscan(const uint8_t* scan, const T* src, T* dst)
{
    for (int k = 0; k < 64; k++)
        dst[scan[k]] = src[k];
}

// Unpacks to the positions order[0..63] of out.
int32_t Unpack(const uint8_t* packed, int8_t* out, const uint8_t* order)
{
    int32_t read = 0;
    // The first byte is the length of the leading value run, which may be 0; values tells whether
    // the current run holds values or zeros.
    int32_t count = packed[read++];
    bool values = true;
    for (int pos = 0; pos < 64; pos++) {
        int8_t v = 0;
        if (count > 0) {
            if (values)
                v = int8_t(packed[read++]);
            count--;
        } else {
            count = packed[read++];
            if (!values)
                v = int8_t(packed[read++]);
            values = !values;
        }
        out[order[pos]] = v;
    }
    return read;
}

constexpr uint8_t kIdentity[64] = {
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
};

}  // namespace

static_assert(Transposed(alt_horiz_scan).v[63] == 63 && Transposed(alt_vert_scan).v[1] == alt_horiz_scan[1],
              "each transposed alternate scan is the other alternate scan");

// The tables sit in the unnamed namespace, so other files reach them only through these pointers.
const uint8_t* const zigzag_inverse = kZigzagInverse.v;
const uint8_t* const alt_horiz_inverse = kAltHorizInverse.v;
const uint8_t* const alt_vert_inverse = kAltVertInverse.v;
const uint8_t* const zigzag_scan_transposed = kZigzagTransposed.v;
const uint8_t* const alt_horiz_scan_transposed = kAltHorizTransposed.v;

void ZigZag_Scan8(const int8_t* src, int8_t* dst)
{
    Scan(zigzag_scan, src, dst);
}

void ZigZag_Unscan8(const int8_t* src, int8_t* dst)
{
    Unscan(zigzag_scan, src, dst);
}

void ZigZag_Scan16(const int16_t* src, int16_t* dst)
{
    Scan(zigzag_scan, src, dst);
}

void ZigZag_Scan16AltHoriz(const int16_t* src, int16_t* dst)
{
    Scan(alt_horiz_scan, src, dst);
}

void ZigZag_Scan16AltVert(const int16_t* src, int16_t* dst)
{
    Scan(alt_vert_scan, src, dst);
}

void ZigZag_Unscan16(const int16_t* src, int16_t* dst)
{
    // Gathering through the inverse table gives dst[r] = src[inverse[r]], the same result as
    // Unscan with zigzag_scan.
    Scan(kZigzagInverse.v, src, dst);
}

void ZigZag_Unscan16AltHoriz(const int16_t* src, int16_t* dst)
{
    Scan(kAltHorizInverse.v, src, dst);
}

void ZigZag_Unscan16AltVert(const int16_t* src, int16_t* dst)
{
    Scan(kAltVertInverse.v, src, dst);
}

int32_t ZigZag_PackRunLength(const int8_t* block, uint8_t* out)
{
    int8_t scanned[64];
    ZigZag_Scan8(block, scanned);
    int32_t written = 0;
    int pos = 0;
    // Runs of values (the leading one may be empty), each after a run of zeros.
    for (bool leading = true; pos < 64 || leading; leading = false) {
        if (!leading) {
            const int start = pos;
            while (pos < 64 && scanned[pos] == 0)
                pos++;
            out[written++] = uint8_t(pos - start - 1);
            // A block that ends in zeros stops after its zero-run byte. One that ends in values
            // leaves at the loop test, with no zero-run byte. An all-zero block packs to 0, 63.
            if (pos == 64)
                break;
        }
        const int start = pos;
        while (pos < 64 && scanned[pos] != 0)
            pos++;
        // The leading run stores its full length because it may be empty; later value runs hold at
        // least one value and store their length minus 1.
        out[written++] = uint8_t(leading ? pos - start : pos - start - 1);
        for (int k = start; k < pos; k++)
            out[written++] = uint8_t(scanned[k]);
    }
    return written;
}

int32_t ZigZag_UnpackRunLength(const uint8_t* packed, int8_t* out)
{
    return Unpack(packed, out, kIdentity);
}

int32_t ZigZag_UnpackRunLengthToRaster(const uint8_t* packed, int8_t* out)
{
    return Unpack(packed, out, zigzag_scan);
}
