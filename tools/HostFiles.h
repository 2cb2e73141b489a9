// The files a command reads and the files it writes, checked against each
// other before anything is opened for writing: an output that is one of the
// inputs would destroy it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostEncodeOptions;

// A file by what it is to the command ("the input", "the add-on", "-o") and
// its name.
struct HostFile {
    std::string role;
    std::string path;
};

// True when a and b name the same file: the same device and inode when both
// exist, else the same resolved path ("file:" names as libavformat reads
// them, "-" as standard input or output).
bool HostFiles_Same(const std::string& a, const std::string& b);

// The add-ons among a command's inputs, which no output may be on any path:
// chosen, the one the command loads (empty when it loads none), and the
// three the build puts next to the host.
void HostFiles_AddAddons(const std::string& chosen, std::vector<HostFile>* inputs);

// False, with a message on standard error naming both, when an output is the
// same file as an input or as another output.
bool HostFiles_Apart(const std::vector<HostFile>& inputs, const std::vector<HostFile>& outputs);

// True when libavformat takes the name for a container (AVI, WebM, MPEG-TS,
// a picture file...): any format it guesses by the name but y4m and raw video.
bool HostFiles_ContainerName(const std::string& path);

// True when the name leads to this process's file descriptor 1
// (/dev/stdout, /dev/fd/1, /proc/self/fd/1, or a link to one of them). The
// host points descriptor 1 at standard error at start, so a file opened by
// such a name would land there, not on the standard output the command was
// given.
bool HostFiles_LeadsToStandardOutput(const std::string& path);

// True when the name leads to descriptor 2, standard error (/dev/stderr,
// /dev/fd/2, /proc/self/fd/2, or a link to one of them).
bool HostFiles_LeadsToStandardError(const std::string& path);

// The files an encode, params or panel command reads and writes, by its
// options: false with a message when they overlap, when one of its outputs
// leads to standard output (it writes none there), or when the first-pass
// log is a FIFO or socket (the first pass opens it again for every record).
bool HostFiles_CheckEncode(const HostEncodeOptions& options);

// The same once the encoder add-on's panel is set: its mode and log are the
// ones the encoder reads (the log chosen with dialog=, or the panel's own
// default name, too).
bool HostFiles_CheckAddonLog(const HostEncodeOptions& options, int32_t mode, const std::string& log);

// A new file beside the regular file at path (beside the file a link leads
// to), with its permissions, and its owner and group where the process may
// give them (a new file's when none stands there), to be written in its
// place and renamed over it once it holds what a reader needs: until then
// the file at path stays as it was. Other names of the file (hard links)
// keep the earlier file. 1 with *aside (the new file) and *target (the file
// it replaces) set; 0 where the file at path is to be written where it is
// (no name, a link that leads nowhere yet, or a directory that takes no new
// file while the file can be written, errno then saying why); -1 with errno
// set when the name cannot be written.
int HostFiles_MakeAside(const std::string& path, std::string* aside, std::string* target);

// Says before anything is written that what (such as "x.mkv" or "the
// first-pass log x.log") is written where it stands, as its directory takes
// no new file (why: errno), so that the earlier file cannot be kept (a
// failed write leaves what reached it).
void HostFiles_WarnInPlace(const std::string& what, int why);

// Says that the earlier file at what had other names (hard links), which
// keep its contents now that a new file took the name; nothing when
// others is 0.
void HostFiles_SayOtherNames(const std::string& what, int64_t others);

// The two passes' log as the library reads it (Open) or writes it
// (OpenForWriting). A second pass reads it by name, more than once, and
// seeking in it: a log that can be read only once (a FIFO, a pipe such as
// <(...)) or that is a device is read once into a temporary file, which the
// library reads instead; a regular file is read where it is. The copy goes
// with the object.
class HostLogFile {
public:
    HostLogFile() = default;
    ~HostLogFile();
    HostLogFile(const HostLogFile&) = delete;
    HostLogFile& operator=(const HostLogFile&) = delete;

    // False with *error set when the log cannot be read whole, or a signal
    // stopped the reading (HostSignals_Caught then says which).
    bool Open(const std::string& log, std::string* error);
    // A first pass's log, which the library writes by name: one that
    // discards what it is given (/dev/null) keeps nothing to read back, so
    // the pass writes a temporary file instead, whose records say what it
    // coded; a regular file is written aside (HostFiles_MakeAside), so that
    // an earlier log stays until the pass has a whole record for it; any
    // other log is written where it is. False with *error set when no
    // temporary file can be made, or the log cannot be written.
    bool OpenForWriting(const std::string& log, std::string* error);
    // After a first pass: the log is cut back to its last whole record
    // (recordSize bytes each), and the one written aside takes the log's
    // name when it holds a record (else it goes). The whole records of the
    // pass; -1 when the log is no regular file, -2 when none was written.
    int64_t Settle(int64_t recordSize);
    // Whether the library reads or writes a temporary copy, which the log
    // never gets.
    bool Copied() const { return !fCopy.empty(); }
    // Whether a first pass writes its log aside.
    bool Aside() const { return !fAside.empty(); }
    // After Settle: the other names (hard links) of the earlier log that the
    // log written aside replaced, which keep the earlier log; 0 when none.
    int64_t OtherNames() const { return fOtherNames; }
    // The name the library reads or writes the log by (after Settle, the
    // log's own).
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
    std::string fCopy;
    std::string fLog;     // the log as named
    std::string fAside;   // the file a first pass writes in its place
    std::string fTarget;  // the file the one aside replaces
    int64_t fOtherNames = 0;  // other names of the file it replaces, which keep it
};
