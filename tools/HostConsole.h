// What the host shows a person at the terminal and how it stops: statuses in
// words, progress on standard error, interruption by SIGINT or SIGTERM, and a
// standard output kept for the command's product.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Catches SIGINT and SIGTERM from now on: the first one is noted and
// interrupts a blocking read (no restart), so a long command can stop
// reading, finish its file and end with HostSignals_ExitStatus(); a second
// one ends the process at once. One the process was started with ignored
// stays ignored.
void HostSignals_Install();
// The signal caught, or 0.
int HostSignals_Caught();
// 128 + the signal caught (130 for SIGINT, 143 for SIGTERM).
int HostSignals_ExitStatus();
// Says that the signal came while the command waited for its input ("-":
// standard input) to open or to start: nothing was written, and output
// (when named) was not opened. The exit status.
int HostSignals_InterruptedBeforeInput(const std::string& input, const std::string& output);
// Says that the signal came while the command waited for a reader of its
// output (a FIFO that no reader has opened yet): nothing was written. The
// exit status.
int HostSignals_InterruptedBeforeReader(const std::string& output);

// What a status the host passes on means, in words, with its number.
std::string HostStatus_Codec(int status);     // the library's CodecStatus
std::string HostStatus_Platform(int32_t status);  // a media kit status_t
std::string HostStatus_Log(int status);        // why a second pass refused its log

// A count with its noun in the number it takes: "1 picture", "2 pictures".
std::string HostConsole_Count(int64_t n, const char* one, const char* many);

// Names the file the command is writing, for a second signal to say that it
// is left unfinished ("-" for standard output; empty for none). aside: the
// file written in its place until it holds a whole picture, which a second
// signal removes (earlier: a file stood at path before, and stays).
void HostSignals_Writing(const std::string& path, const std::string& aside = "", bool earlier = false);
// A file written aside in the place of an output (slot 0) or of the
// first-pass log (slot 1), which a second signal removes; empty: none.
void HostSignals_Aside(int slot, const std::string& path);
// Renames the output written aside (slot 0) to target with SIGINT and
// SIGTERM held, and from then on names path as the file written: a second
// signal finds the pictures either still aside (and removes them) or in
// place, never says the earlier file stayed once it was replaced. False,
// with errno, where the rename fails.
bool HostSignals_Place(const std::string& aside, const std::string& target, const std::string& path);

// Standard output carries only the command's product (a list, a view tree,
// pictures). The add-ons and the library print their own lines on standard
// output, so from this call on it is pointed at standard error, line by
// line, and the product goes to the streams below (the original standard
// output). Called once, before any command prints.
void HostConsole_SplitOutput();
// The command's text product, a line at a time.
std::FILE* HostConsole_Product();
// A stream of its own for pictures written to standard output ("-o -"),
// closed by the caller; null when none can be made.
std::FILE* HostConsole_Pictures();

// --quiet: from now on the add-ons' and the library's own lines and the
// progress line are left out; the host's summaries, notes and errors stay.
void HostConsole_SetQuiet(bool quiet);
// Hands every line the add-ons and the library print (without its end of
// line) to watch as well, also under --quiet; an empty function stops it.
void HostConsole_WatchLines(std::function<void(const std::string& line)> watch);

// Progress of a long command on standard error, updated in place at most
// four times a second, and only when standard error is a terminal and the
// command is not --quiet. An add-on's line clears it and is printed in its
// place; the progress then comes back on the line after.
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
