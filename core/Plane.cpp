/*
 * Creates border-padded sample planes on aligned buffers and fills their borders by copying the
 * outermost visible rows and columns outward. It also provides whole-buffer copy, 2x2 averaging,
 * inversion and fill. Plane_Create picks the border width from the kind and sets origin past it.
 * The Extend functions take positions counted from buffer, and Plane_ExtendEdges converts
 * origin-relative positions for a 16-sample border. Whole rows are copied through the
 * BlockMoveData hook and column runs through memset.
 */
#include "Plane.h"

#include <climits>
#include <cstring>

#include "Memory.h"
#include "VantoHooks.h"

int32_t Plane_Border(int32_t kind)
{
    switch (kind) {
    case kPlaneLuma:
        return 16;
    case kPlaneChroma:
        return 8;
    case kPlaneWide:
        return 32;
    default:
        return -1;
    }
}

Plane* Plane_Create(int32_t stride, int32_t rows, int32_t kind)
{
    int32_t border = Plane_Border(kind);
    if (border < 0 || stride < 1 || rows < 1)
        return nullptr;
    // Chroma buffers start 8 bytes past a 16-byte boundary so that their
    // origin (8 rows and 8 columns in, with an even stride) lands on one.
    int32_t slack = kind == kPlaneChroma ? 31 : 15;
    // The slack covers alignment: up to 15 bytes to round up to 16, and for chroma up to 23 (15
    // plus the 8-byte offset). The total must fit int32, so stride 65536 with 32768 rows is
    // refused.
    int64_t bytes = int64_t(stride) * rows;
    if (bytes > INT32_MAX - slack)
        return nullptr;

    auto* plane = static_cast<Plane*>(Mem_Calloc(1, sizeof(Plane)));
    if (!plane)
        return nullptr;
    plane->stride = stride;
    plane->rows = rows;
    // Mem_Calloc zero-fills raw, and a chroma plane is then set to 127 throughout, slack included.
    plane->raw = Mem_Calloc(size_t(bytes + slack), 1);
    if (!plane->raw) {
        Mem_Free(plane);
        return nullptr;
    }
    if (kind == kPlaneChroma) {
        memset(plane->raw, 127, size_t(bytes + slack));
        plane->buffer = Mem_Align16(plane->raw, 8);
    } else {
        plane->buffer = Mem_Align16(plane->raw);
    }
    // With border 16 and stride 64, origin lands 16 * 64 + 16 = 1040 bytes past buffer.
    plane->origin = plane->buffer + border * stride + border;
    return plane;
}

void Plane_Destroy(Plane* plane)
{
    if (!plane)
        return;
    Mem_Free(plane->raw);
    Mem_Free(plane);
}

static int64_t Plane_Bytes(const Plane* plane)
{
    return int64_t(plane->stride) * plane->rows;
}

void Plane_CopyTo(const Plane* src, Plane* dst)
{
    int64_t bytes = Plane_Bytes(src);
    if (bytes > Plane_Bytes(dst))
        return;
    gHooks.BlockMoveData(src->buffer, dst->buffer, int32_t(bytes));
}

void Plane_ExtendTop(Plane* plane, int32_t row)
{
    // Copies row `row` over every row above it; row 0 has nothing above, and a row at or past rows
    // lies outside the buffer.
    if (row <= 0 || row >= plane->rows)
        return;
    const uint8_t* from = plane->buffer + int64_t(row) * plane->stride;
    for (int32_t r = 0; r < row; r++)
        gHooks.BlockMoveData(from, plane->buffer + int64_t(r) * plane->stride, plane->stride);
}

void Plane_ExtendBottom(Plane* plane, int32_t row)
{
    // Compared without sign: a negative row lies outside the buffer.
    if (uint32_t(row) >= uint32_t(plane->rows) - 1)
        return;
    const uint8_t* from = plane->buffer + int64_t(row) * plane->stride;
    // Fills rows row + 1 to rows - 1 with copies of row; a row at rows - 1 or beyond, or a
    // negative one, leaves the buffer untouched.
    for (int32_t r = row + 1; r < plane->rows; r++)
        gHooks.BlockMoveData(from, plane->buffer + int64_t(r) * plane->stride, plane->stride);
}

void Plane_ExtendTopBottom(Plane* plane, int32_t top, int32_t bottom)
{
    Plane_ExtendTop(plane, top);
    Plane_ExtendBottom(plane, bottom);
}

void Plane_ExtendLeft(Plane* plane, int32_t column)
{
    if (column <= 0 || column >= plane->stride)
        return;
    uint8_t* row = plane->buffer;
    // Each row's first `column` bytes take the value at column, so column 16 sets bytes 0..15 of
    // every row, border rows included.
    for (int32_t r = 0; r < plane->rows; r++, row += plane->stride)
        memset(row, row[column], size_t(column));
}

void Plane_ExtendRight(Plane* plane, int32_t column)
{
    if (uint32_t(column) >= uint32_t(plane->stride))
        return;
    uint8_t* row = plane->buffer;
    // Sets columns column .. stride - 1 to the value at column, rewriting that sample with itself;
    // the unsigned compare also rejects a negative column.
    for (int32_t r = 0; r < plane->rows; r++, row += plane->stride)
        memset(row + column, row[column], size_t(plane->stride - column));
}

void Plane_ExtendLeftRight(Plane* plane, int32_t left, int32_t right)
{
    Plane_ExtendLeft(plane, left);
    Plane_ExtendRight(plane, right);
}

// A position counted from a 16-sample border's origin, as a buffer index, or
// -1 when it does not fit.
static int32_t Plane_PastBorder16(int32_t v)
{
    // lastColumn 175 gives 191, the buffer column of the last visible sample; a sum past INT32_MAX
    // becomes -1, which ExtendRight and ExtendBottom refuse.
    int64_t at = int64_t(v) + 16;
    return at > INT32_MAX ? -1 : int32_t(at);
}

void Plane_ExtendEdges(Plane* plane, int32_t lastColumn, int32_t lastRow)
{
    // The first visible row and column sit at index 16 in the buffer, the border width this
    // function assumes.
    Plane_ExtendLeft(plane, 16);
    Plane_ExtendRight(plane, Plane_PastBorder16(lastColumn));
    Plane_ExtendTop(plane, 16);
    Plane_ExtendBottom(plane, Plane_PastBorder16(lastRow));
}

void Plane_Downsample2x2(const Plane* src, Plane* dst)
{
    // An odd stride or row count drops the last column or row: stride 5 and 3 rows give 2 x 1
    // samples.
    int32_t w = src->stride / 2;
    int32_t h = src->rows / 2;
    if (int64_t(w) * h > Plane_Bytes(dst))
        return;
    // The result never overtakes the rows it is read from, so src may be dst.
    const uint8_t* in = src->buffer;
    int32_t stride = src->stride;
    uint8_t* out = dst->buffer;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* a = in + int64_t(2 * y) * stride;
        const uint8_t* b = a + stride;
        // The four-sample sum is shifted right by 2, truncating: 1 + 2 + 3 + 4 = 10 gives 2.
        for (int32_t x = 0; x < w; x++)
            *out++ = uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    // Only stride and rows change; dst keeps its origin and raw.
    dst->stride = w;
    dst->rows = h;
}

void Plane_Invert(Plane* plane)
{
    uint8_t* p = plane->buffer;
    for (int64_t i = 0, n = Plane_Bytes(plane); i < n; i++)
        p[i] = uint8_t(255 - p[i]);
}

void Plane_Fill(Plane* plane, uint8_t value)
{
    memset(plane->buffer, value, size_t(Plane_Bytes(plane)));
}

void Plane_Nop() {}

void PlaneEdge_InstallHooks(VantoHooks* hooks)
{
    // Luma and chroma share one implementation, because the extent is passed in rather than taken
    // from the plane kind.
    hooks->ExtendTopBottomY = Plane_ExtendTopBottom;
    hooks->ExtendTopBottomUV = Plane_ExtendTopBottom;
    hooks->ExtendLeftRightY = Plane_ExtendLeftRight;
    hooks->ExtendLeftRightUV = Plane_ExtendLeftRight;
}
