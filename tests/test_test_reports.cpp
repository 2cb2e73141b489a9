// The test programs' own reports: a failure is said in GoogleTest's words
// whatever fixture it comes from, and a test that cannot check what it is
// for (no tmpfs can be mounted) says that it skipped, not that it passed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "host_program_support.h"

namespace {

// This test program run again with arguments, its standard output and
// error together; environment: words before it ("PATH=...").
std::string RunThisProgram(const std::string& environment, const std::string& arguments)
{
    const std::string self = testing::internal::GetArgvs()[0];
    return Capture(environment + " " + self + " " + arguments + " 2>&1");
}

// The Encoder fixture's failures reach the report: a fixture that captures
// standard output for the whole test swallows GoogleTest's messages.
TEST(TestReports, AFailureInTheEncoderFixtureIsReported)
{
    const std::string report =
        RunThisProgram("", "--gtest_also_run_disabled_tests --gtest_filter=Encoder.DISABLED_FailsForTheReportCheck");
    EXPECT_NE(report.find("a failure the Encoder fixture lets through"), std::string::npos) << report;
    EXPECT_NE(report.find("[  FAILED  ] Encoder.DISABLED_FailsForTheReportCheck"), std::string::npos) << report;
}

// A full-disk test where no tmpfs can be mounted (an unshare that always
// fails comes first on the path) is reported skipped, with the reason.
TEST(TestReports, AFullDiskTestWithoutATmpfsIsReportedSkipped)
{
    const std::string dir = ScratchBase("test_reports_bin");
    mkdir(dir.c_str(), 0700);
    WriteText(dir + "/unshare", "#!/bin/sh\nexit 1\n");
    chmod((dir + "/unshare").c_str(), 0700);
    const std::string report = RunThisProgram(
        "PATH=" + dir + ":$PATH", "--gtest_filter=KeloHostEncodeOutput.ADecodeOutputKeepsTheWholePicturesThatReachedIt");
    std::remove((dir + "/unshare").c_str());
    rmdir(dir.c_str());
    EXPECT_NE(report.find("[  SKIPPED ] KeloHostEncodeOutput.ADecodeOutputKeepsTheWholePicturesThatReachedIt"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("no tmpfs can be mounted here"), std::string::npos) << report;
}

}  // namespace
