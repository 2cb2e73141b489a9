/*
 * Checks the plane difference measures (MAD, MSE, PSNR), the whole-buffer and interior equality
 * checks, the quality and plane log writers and the timing helpers. FlatPlane gives a plane one
 * value in its border and another inside it, so each expected measure is arithmetic on two
 * numbers. LogFile points one diagnostics log at a fresh scratch file for its own scope and puts
 * it back on the default when destroyed. ReadText reads that file whole for an exact comparison,
 * so every logging call must fall between a LogFile's construction and its destruction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/Plane.h"
#include "core/PlaneDiagnostics.h"
#include "core/SimpleProfiler.h"

namespace {

// Holds stride × rows bytes of border, then overwrites the rectangle inset by pad on all four
// sides with inside. Example: stride 48, rows 40, pad 16 leaves columns 16..31 of rows 16..23 as
// the interior.
struct FlatPlane {
    std::vector<uint8_t> bytes;
    Plane plane;
    FlatPlane(int32_t stride, int32_t rows, uint8_t border, uint8_t inside, int32_t pad)
        : bytes(size_t(stride) * rows, border)
    {
        // The origin is placed on the interior's first sample, pad rows and pad samples in.
        // Because it points into bytes, each FlatPlane is used only where it was built.
        plane = {stride, rows, bytes.data(), bytes.data() + pad * stride + pad, nullptr};
        for (int32_t y = pad; y < rows - pad; y++)
            for (int32_t x = pad; x < stride - pad; x++)
                bytes[size_t(y) * stride + x] = inside;
    }
};

}  // namespace

TEST(PlaneDiagnostics, MeasuresTheInterior)
{
    // Borders differ wildly but lie outside the interior.
    FlatPlane a(48, 40, 0, 10, 16), b(48, 40, 255, 13, 16);
    // Interior samples differ by |10 − 13| = 3 everywhere, while the 0-against-255 borders are
    // skipped. That gives MAD = 3, MSE = 9 and PSNR = 20·log10(255 / 3).
    EXPECT_DOUBLE_EQ(Plane_MAD(&a.plane, &b.plane, 16), 3.0);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 16), 9.0);
    EXPECT_DOUBLE_EQ(Plane_PSNR(&a.plane, &b.plane, 16), 20.0 * std::log10(255.0 / 3.0));
    EXPECT_TRUE(std::isinf(Plane_PSNR(&a.plane, &a.plane, 16)));
    // calc_psnr takes an MSE; a full-scale error of 255² gives 0 dB.
    EXPECT_DOUBLE_EQ(calc_psnr(255.0 * 255.0), 0.0);
    // With pad 24 the interior is 48 − 48 = 0 samples wide, so there is nothing to average and the
    // MSE is NaN.
    EXPECT_TRUE(std::isnan(Plane_MSE(&a.plane, &b.plane, 24)));
}

// Even the 720 × 576 interior alone gives 414 720 × 65 025 ≈ 2.7e10, far beyond 32 bits, so an
// exact MSE needs a wider sum.
TEST(PlaneDiagnostics, LargeFullScaleDifferenceDoesNotOverflow)
{
    // 752 x 608 samples differing by 255 sum to about 2.9e10 squared.
    FlatPlane a(752, 608, 0, 0, 16), b(752, 608, 0, 255, 16);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 16), 255.0 * 255.0);
    EXPECT_DOUBLE_EQ(Plane_MAD(&a.plane, &b.plane, 16), 255.0);
}

// a's interior is 24 × 24 and b's is 40 × 32, all 77. Reading either plane past its own interior
// would reach a 0 border and make the MSE nonzero, whichever plane comes first.
TEST(PlaneDiagnostics, PlanesOfDifferentGeometryCompareOverTheirCommonPart)
{
    // Same samples, different strides: each plane is read at its own stride.
    FlatPlane a(40, 40, 0, 77, 8), b(56, 48, 0, 77, 8);
    EXPECT_DOUBLE_EQ(Plane_MSE(&a.plane, &b.plane, 8), 0.0);
    EXPECT_DOUBLE_EQ(Plane_MSE(&b.plane, &a.plane, 8), 0.0);
}

namespace {

std::string ReadText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

// Points one log at a fresh file of the test's own and back at its default
// when done.
struct LogFile {
    DiagnosticsLog log;
    std::string path;
    LogFile(DiagnosticsLog which, const char* name)
        : log(which), path(std::string(KELO_TEST_SCRATCH) + "/" + name)
    {
        // Successive writes to a log accumulate, as the two quality lines show, so an old file
        // would put stale text ahead of the expected lines.
        std::remove(path.c_str());
        Diagnostics_SetLogPath(log, path.c_str());
    }
    ~LogFile() { Diagnostics_SetLogPath(log, nullptr); }
};

}  // namespace

TEST(PlaneDiagnostics, LogsGoWhereTheCallerSays)
{
    EXPECT_STREQ(Diagnostics_LogPath(kLogQuality), "kelo Quality Log");
    EXPECT_STREQ(Diagnostics_LogPath(kLogPlane), "kelo Plane Log");
    EXPECT_STREQ(Diagnostics_LogPath(kLogTimings), "~/timings.txt");
    {
        LogFile quality(kLogQuality, "diag_quality.log");
        FlatPlane a(48, 40, 0, 10, 16), b(48, 40, 255, 13, 16);
        Plane_LogQuality(&a.plane, &b.plane, 16);
        Plane_LogQuality(&a.plane, &a.plane, 16);
        EXPECT_EQ(ReadText(quality.path),
                  "Quality: width = 48 height = 40 pad = 16 MAD = \t3.000000\t MSE = \t9.000000\t PSNR = \t" +
                      std::to_string(20.0 * std::log10(255.0 / 3.0)) +
                      "\nQuality: width = 48 height = 40 pad = 16 MAD = \t0.000000\t MSE = \t0.000000\t PSNR = "
                      "\tinf\n");
    }
    EXPECT_STREQ(Diagnostics_LogPath(kLogQuality), "kelo Quality Log");

    // A 10 x 4 plane: the whole dump ends on a short line at offset 40 - 8 = 32;
    // the interior dump with pad 1 shows rows 1 and 2, their first 8 samples.
    LogFile planes(kLogPlane, "diag_plane.log");
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i);
    const Plane p = {10, 4, bytes.data(), bytes.data() + 11, nullptr};
    Plane_DumpToLog(&p, "whole");
    // Interior rows are written from their first byte, y × 10, not from the origin, each after an
    // empty line. So they start at 10 and 20 rather than 11 and 21.
    Plane_DumpInteriorToLog(&p, 1, "inside", 7);
    EXPECT_EQ(ReadText(planes.path),
              "whole : width = 10 height = 4\n"
              "0\t:\t0\t1\t2\t3\t4\t5\t6\t7\n8\t:\t8\t9\t10\t11\t12\t13\t14\t15\n"
              "16\t:\t16\t17\t18\t19\t20\t21\t22\t23\n24\t:\t24\t25\t26\t27\t28\t29\t30\t31\n"
              "32\t:\t32\t33\t34\t35\t36\t37\t38\t39\n"
              "inside : width = 10 height = 4 qp = 7\n"
              "\n10\t:\t10\t11\t12\t13\t14\t15\t16\t17\n"
              "\n20\t:\t20\t21\t22\t23\t24\t25\t26\t27\n");
}

TEST(PlaneDiagnostics, EqualityOverTheWholeAreaAndTheInterior)
{
    FlatPlane a(48, 40, 0, 10, 16), b(48, 40, 0, 10, 16);
    EXPECT_TRUE(Plane_Equal(&a.plane, &b.plane));
    // Same byte count, other shape: compared byte by byte.
    FlatPlane wide(96, 20, 0, 0, 0);
    std::copy(a.bytes.begin(), a.bytes.end(), wide.bytes.begin());
    EXPECT_TRUE(Plane_Equal(&a.plane, &wide.plane));
    FlatPlane other(48, 41, 0, 10, 16);
    EXPECT_FALSE(Plane_Equal(&a.plane, &other.plane));
    EXPECT_FALSE(Plane_EqualInterior(&a.plane, &other.plane, 16));

    // A border sample is outside the interior; the interior's last row and
    // column are inside it; the narrow form leaves out four more columns.
    const struct {
        int32_t x, y;
        bool equal, interiorEqual, narrowEqual;
    } cases[] = {
        {0, 0, false, true, true},   {47, 39, false, true, true},   {16, 16, false, false, true},
        {31, 23, false, false, true}, {20, 23, false, false, false}, {27, 16, false, false, false},
    };
    // The narrow form keeps rows 16..23 but only columns 20..27, four fewer on each side of
    // 16..31. So (16,16) and (31,23) change the interior alone, while (20,23) and (27,16) also
    // change the narrow area.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        FlatPlane changed(48, 40, 0, 10, 16);
        changed.bytes[size_t(c.y) * 48 + c.x] ^= 1;
        EXPECT_EQ(Plane_Equal(&a.plane, &changed.plane), c.equal);
        EXPECT_EQ(Plane_EqualInterior(&a.plane, &changed.plane, 16), c.interiorEqual);
        EXPECT_EQ(Plane_EqualInteriorNarrow(&a.plane, &changed.plane, 16), c.narrowEqual);
    }
}

TEST(SimpleProfiler, TimesAndTimeStamps)
{
    EXPECT_DOUBLE_EQ(diffTime(1.5, 4.0), 2.5);
    EXPECT_DOUBLE_EQ(calcFPS(30, 2), 15.0);
    EXPECT_DOUBLE_EQ(calcFPS(30, 0), 0.0);
    const double now = markTime();
    EXPECT_NEAR(now, double(std::time(nullptr)), 2.0);
    EXPECT_LE(now, markTime());

    LogFile timings(kLogTimings, "diag_timings.txt");
    // A record is the stamp, a colon, the value as a whole number (7.9 becomes 7) and the note if
    // there is one. No newline separates records.
    EXPECT_EQ(saveTime(42.0, "decode"), 0);
    EXPECT_EQ(saveTime(7.9, nullptr), 0);
    const std::string text = ReadText(timings.path);
    double first = 0, second = 0;
    long v1 = 0, v2 = 0;
    char note[16] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), "%lf: %ld %15[a-z]%lf: %ld", &first, &v1, note, &second, &v2), 5) << text;
    EXPECT_NEAR(first, now, 2.0);
    EXPECT_EQ(v1, 42);
    EXPECT_STREQ(note, "decode");
    EXPECT_EQ(v2, 7);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // A note longer than the record is cut, not written past it.
    EXPECT_EQ(saveTime(1.0, std::string(3000, 'x').c_str()), 0);
    // The 3000-character note adds exactly 999 bytes, so its record was cut at that length.
    EXPECT_EQ(ReadText(timings.path).size(), text.size() + 999);
}
