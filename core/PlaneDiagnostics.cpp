/*
 * Compares two planes sample by sample to give mean squared error, mean absolute difference and
 * PSNR over an interior trimmed by pad. It also tests planes for equality, either whole or over an
 * interior, and appends text dumps and quality lines to log files. SumDifferences does the single
 * pass that MSE and MAD each repeat, and PSNR is derived from MSE. Each log path is a string that
 * falls back to a fixed default while empty, and each write opens, appends to and closes its file.
 */
#include "PlaneDiagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "Plane.h"

namespace {

// Totals over the compared region; count is the number of samples and is set only when the region
// is non-empty.
struct DiffSums {
    int64_t count;
    uint64_t absolute;
    uint64_t squared;
};

DiffSums SumDifferences(const Plane* a, const Plane* b, int32_t pad)
{
    DiffSums s = {0, 0, 0};
    // Bounds come from the smaller plane, so neither plane is read past its rows or stride. Two 40
    // x 40 planes with pad 16 give rows and columns 16 to 23, 64 samples.
    const int32_t rowEnd = std::min(a->rows, b->rows) - pad;
    const int32_t colEnd = std::min(a->stride, b->stride) - pad;
    // A negative pad, or one that leaves no row or column, returns all zeros, which the callers
    // turn into NaN.
    if (pad < 0 || rowEnd <= pad || colEnd <= pad)
        return s;
    for (int32_t y = pad; y < rowEnd; y++) {
        const uint8_t* pa = a->buffer + ptrdiff_t(y) * a->stride;
        const uint8_t* pb = b->buffer + ptrdiff_t(y) * b->stride;
        for (int32_t x = pad; x < colEnd; x++) {
            // A difference lies in -255..255, so its square fits int32 before widening into the
            // uint64 sums.
            const int32_t d = int32_t(pa[x]) - int32_t(pb[x]);
            s.absolute += uint64_t(d < 0 ? -d : d);
            s.squared += uint64_t(d * d);
        }
    }
    s.count = int64_t(rowEnd - pad) * (colEnd - pad);
    return s;
}

}  // namespace

double Plane_MSE(const Plane* a, const Plane* b, int32_t pad)
{
    const DiffSums s = SumDifferences(a, b, pad);
    if (s.count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(s.squared) / double(s.count);
}

double Plane_MAD(const Plane* a, const Plane* b, int32_t pad)
{
    const DiffSums s = SumDifferences(a, b, pad);
    if (s.count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(s.absolute) / double(s.count);
}

double Plane_PSNR(const Plane* a, const Plane* b, int32_t pad)
{
    return calc_psnr(Plane_MSE(a, b, pad));
}

double calc_psnr(double mse)
{
    // Zero MSE gives infinity, and a NaN from an empty interior passes through log10 as NaN. MSE 1
    // gives 20 log10 255, about 48.13 dB.
    if (mse == 0.0)
        return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(255.0 / std::sqrt(mse));
}

// ---- logs ------------------------------------------------------------------------

namespace {

const char* const kDefaultLogPaths[3] = {"kelo Quality Log", "kelo Plane Log", "~/timings.txt"};
// An empty entry means the matching kDefaultLogPaths string is used.
std::string gLogPaths[3];

// Appends the plane's samples at offsets [from, from + count), eight a line.
void DumpSamples(FILE* f, const Plane* p, int64_t from, int64_t count)
{
    // Each line starts with the offset of its first sample; a count of 20 from offset 0 gives
    // lines at 0, 8 and 16 holding 8, 8 and 4 samples.
    for (int64_t i = from; i < from + count; i += 8) {
        std::fprintf(f, "%d\t:", int(i));
        const int64_t end = std::min(i + 8, from + count);
        for (int64_t k = i; k < end; k++)
            std::fprintf(f, "\t%d", p->buffer[k]);
        std::fputc('\n', f);
    }
}

bool SameSize(const Plane* a, const Plane* b)
{
    // Only the byte totals are compared, so a 32 x 16 plane and a 16 x 32 plane count as the same
    // size.
    return int64_t(a->stride) * a->rows == int64_t(b->stride) * b->rows;
}

// Samples in rows [pad, rows - pad) and columns [first, last], at a's stride.
bool EqualRows(const Plane* a, const Plane* b, int32_t pad, int32_t first, int32_t last)
{
    if (!SameSize(a, b))
        return false;
    // Clamping keeps the compared columns inside a row; when last ends below first, every row
    // compares as equal and the result is true.
    pad = std::max(pad, 0);
    first = std::max(first, 0);
    last = std::min(last, a->stride - 1);
    for (int32_t y = pad; y < a->rows - pad; y++) {
        // b is read at a's stride, and because the byte totals are equal the rows read stay inside
        // b's stored area.
        const ptrdiff_t row = ptrdiff_t(y) * a->stride;
        if (last >= first && std::memcmp(a->buffer + row + first, b->buffer + row + first, size_t(last - first + 1)))
            return false;
    }
    return true;
}

}  // namespace

void Diagnostics_SetLogPath(DiagnosticsLog log, const char* path)
{
    if (log < kLogQuality || log > kLogTimings)
        return;
    // Null and an empty string both leave the entry empty, which restores the default.
    gLogPaths[log] = path ? path : "";
}

const char* Diagnostics_LogPath(DiagnosticsLog log)
{
    if (log < kLogQuality || log > kLogTimings)
        return nullptr;
    // The pointer returned for a set path belongs to the stored string, so a later
    // Diagnostics_SetLogPath for the same log can invalidate it.
    return gLogPaths[log].empty() ? kDefaultLogPaths[log] : gLogPaths[log].c_str();
}

void Plane_LogQuality(const Plane* a, const Plane* b, int32_t pad)
{
    FILE* f = std::fopen(Diagnostics_LogPath(kLogQuality), "a");
    if (!f)
        return;
    // MAD, MSE and PSNR each run their own pass over the planes, three passes in all.
    std::fprintf(f, "Quality: width = %d height = %d pad = %d MAD = \t%f\t MSE = \t%f\t PSNR = \t%f\n",
                 int(a->stride), int(a->rows), int(pad), Plane_MAD(a, b, pad), Plane_MSE(a, b, pad),
                 Plane_PSNR(a, b, pad));
    std::fclose(f);
}

void Plane_DumpToLog(const Plane* plane, const char* label)
{
    FILE* f = std::fopen(Diagnostics_LogPath(kLogPlane), "a");
    if (!f)
        return;
    std::fprintf(f, "%s : width = %d height = %d\n", label ? label : "", int(plane->stride), int(plane->rows));
    DumpSamples(f, plane, 0, int64_t(plane->stride) * plane->rows);
    std::fclose(f);
}

void Plane_DumpInteriorToLog(const Plane* plane, int32_t pad, const char* label, uint8_t qp)
{
    FILE* f = std::fopen(Diagnostics_LogPath(kLogPlane), "a");
    if (!f)
        return;
    std::fprintf(f, "%s : width = %d height = %d qp = %d\n", label ? label : "", int(plane->stride),
                 int(plane->rows), int(qp));
    const int32_t width = plane->stride - 2 * pad;
    // A negative pad, or an interior with no columns, writes only the header line.
    for (int32_t y = pad; pad >= 0 && width > 0 && y < plane->rows - pad; y++) {
        std::fputc('\n', f);
        DumpSamples(f, plane, int64_t(y) * plane->stride, width);
    }
    std::fclose(f);
}

bool Plane_Equal(const Plane* a, const Plane* b)
{
    return SameSize(a, b) && std::memcmp(a->buffer, b->buffer, size_t(int64_t(a->stride) * a->rows)) == 0;
}

bool Plane_EqualInterior(const Plane* a, const Plane* b, int32_t pad)
{
    // Compares columns pad .. stride - pad - 1, so stride 64 with pad 16 gives columns 16..47.
    return EqualRows(a, b, pad, pad, a->stride - pad - 1);
}

bool Plane_EqualInteriorNarrow(const Plane* a, const Plane* b, int32_t pad)
{
    // Compares columns pad + 4 .. stride - pad - 5, so stride 64 with pad 16 gives columns 20..43.
    return EqualRows(a, b, pad, pad + 4, a->stride - pad - 5);
}
