// What the host shows a person at the terminal and how it stops: statuses in
// words, progress on standard error, interruption by SIGINT or SIGTERM, and a
// standard output kept free for pictures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Catches SIGINT and SIGTERM from now on: the first one is noted and
// interrupts a blocking read (no restart), so a long command can stop
// reading, finish its file and end with HostSignals_ExitStatus(); a second
// one ends the process at once.
void HostSignals_Install();
// The signal caught, or 0.
int HostSignals_Caught();
// 128 + the signal caught (130 for SIGINT, 143 for SIGTERM).
int HostSignals_ExitStatus();

// What a status the host passes on means, in words, with its number.
std::string HostStatus_Codec(int status);     // the library's CodecStatus
std::string HostStatus_Platform(int32_t status);  // a media kit status_t
std::string HostStatus_Log(int status);        // why a second pass refused its log

// For pictures written to standard output ("-o -"): the add-ons and the
// library print their own lines there, so standard output is pointed at
// standard error and the pictures go to the stream returned (the original
// standard output). Null when the descriptors cannot be moved.
std::FILE* HostConsole_TakeStdout();

// Progress of a long command on standard error, updated in place at most
// four times a second, and only when standard error is a terminal.
class HostProgress {
public:
    // total: the pictures expected, or -1 when unknown.
    HostProgress(const char* what, int64_t total);
    void Update(int64_t pictures);
    // Clears the line; the command prints its own summary after it.
    void Finish();

private:
    const char* fWhat;
    int64_t fTotal;
    bool fShow;
    bool fShown = false;
    int64_t fStart;
    int64_t fLast = 0;
};
