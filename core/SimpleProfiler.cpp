/*
 * Reads the time of day through gettimeofday and derives differences and rates from it. Appends
 * stamped records to the timings log, opening and closing the file for each record.
 */
#include "SimpleProfiler.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "PlaneDiagnostics.h"

int saveTime(double value, const char* note)
{
    FILE* f = std::fopen(Diagnostics_LogPath(kLogTimings), "a+");
    if (!f)
        return 0;
    // A note too long for the record is cut short.
    char record[1000];
    // Values that are not finite or lie beyond ±9e18 are written as 0, because converting them to
    // int64 would be undefined.
    const int64_t whole = std::isfinite(value) && std::fabs(value) < 9.0e18 ? int64_t(value) : 0;
    int n = std::snprintf(record, sizeof(record), "%08lf: %" PRId64, markTime(), whole);
    if (note && n >= 0 && size_t(n) < sizeof(record))
        n += std::snprintf(record + n, sizeof(record) - size_t(n), " %s", note);
    // snprintf returns the length it wanted, so the count is capped at the buffer's 999 usable
    // bytes.
    const size_t length = n < 0 ? 0 : std::min(size_t(n), sizeof(record) - 1);
    std::fwrite(record, 1, length, f);
    std::fflush(f);
    std::fclose(f);
    return 0;
}

double markTime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return double(now.tv_sec) + double(now.tv_usec) / 1e6;
}

double diffTime(double start, double end)
{
    return end - start;
}

double calcFPS(double frames, double seconds)
{
    return seconds == 0.0 ? 0.0 : frames / seconds;
}
