// Measures of the difference between two planes, for judging coding quality.
#pragma once

#include <cstdint>

struct Plane;

// Over the interior of the stored area: the rows and columns at least `pad`
// samples away from the buffer's edges (pad is usually the plane's border).
// Each plane is read at its own stride, over the rows and columns both planes
// have. An empty interior gives NaN.
double Plane_MSE(const Plane* a, const Plane* b, int32_t pad);
double Plane_MAD(const Plane* a, const Plane* b, int32_t pad);
// 20 log10(255 / sqrt(MSE)); infinite when the interiors agree.
double Plane_PSNR(const Plane* a, const Plane* b, int32_t pad);
double calc_psnr(double mse);

// Where the debug logs go. They start as "kelo Quality Log", "kelo Plane Log"
// and "~/timings.txt", relative to the current directory (the last taken as
// it stands, without home-directory expansion); a caller names another file
// with Diagnostics_SetLogPath, null restoring the default. The logs are
// opened for appending on each write and closed again; a log that cannot be
// opened is not written.
enum DiagnosticsLog { kLogQuality = 0, kLogPlane = 1, kLogTimings = 2 };
void Diagnostics_SetLogPath(DiagnosticsLog log, const char* path);
const char* Diagnostics_LogPath(DiagnosticsLog log);

// Appends "Quality: width = .. height = .. pad = .. MAD = .. MSE = .. PSNR = .."
// (stride and rows of a) to the quality log.
void Plane_LogQuality(const Plane* a, const Plane* b, int32_t pad);
// Appends the label with the plane's stride and rows, then the whole stored
// area, eight samples a line after their offset, to the plane log.
void Plane_DumpToLog(const Plane* plane, const char* label);
// The same with the quantiser, for the rows pad .. rows - pad - 1: the first
// stride - 2 pad samples of each, after a blank line.
void Plane_DumpInteriorToLog(const Plane* plane, int32_t pad, const char* label, uint8_t qp);

// Equality of the stored areas (false when stride x rows differ): byte for
// byte; over the interior (rows and columns at least pad from the edges, at
// a's stride); over the interior narrowed by four more columns on each side.
bool Plane_Equal(const Plane* a, const Plane* b);
bool Plane_EqualInterior(const Plane* a, const Plane* b, int32_t pad);
bool Plane_EqualInteriorNarrow(const Plane* a, const Plane* b, int32_t pad);
