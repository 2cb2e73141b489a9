// Entries, paths, directories, files and resources of the stand-in.

#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <Path.h>
#include <ResourceFormat.h>
#include <Resources.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The directories behind the references handed out, by device and node.
std::mutex gDirectoriesLock;
// Keyed by a directory's st_dev and st_ino. Only RememberDirectory adds entries and nothing in
// this file removes them, so a later ref to the same node replaces the stored path.
std::map<std::pair<dev_t, ino_t>, std::string> gDirectories;

// Called by BEntry::GetRef before it hands out a ref, so that ResolveRef can turn the device and
// node back into a path later.
void RememberDirectory(dev_t device, ino_t node, const std::string& path)
{
    std::lock_guard<std::mutex> guard(gDirectoriesLock);
    gDirectories[{device, node}] = path;
}

// The directory's path while it is still the same directory.
bool FindDirectory(dev_t device, ino_t node, std::string* path)
{
    {
        // The lock is held only while the path is copied out, so the stat below does not hold up
        // other threads.
        std::lock_guard<std::mutex> guard(gDirectoriesLock);
        auto it = gDirectories.find({device, node});
        if (it == gDirectories.end())
            return false;
        *path = it->second;
    }
    // The stored path must still be a directory with the same device and node. If it was renamed,
    // removed or replaced, the ref fails instead of resolving to another directory.
    struct stat st;
    return stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device && st.st_ino == node;
}

// $HOME is used only when it is absolute. Otherwise the password entry is used, and "/" when
// neither gives an absolute path.
std::string HomeDirectory()
{
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const struct passwd* user = getpwuid(getuid());
    return user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "/";
}

// Falls back to "/" when getcwd fails, for example when the working directory's path does not fit
// in PATH_MAX bytes.
std::string WorkingDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "/";
}

// Lexically absolute and tidy: no empty or "." components, ".." applied.
std::string Absolute(const char* path)
{
    // The "/boot/home" prefix is mapped first, so "/boot/home/x" becomes "$HOME/x" before tidying.
    // A relative or empty path is put under the working directory.
    std::string local = kelo_local_path(path);
    if (local.empty() || local[0] != '/')
        local = WorkingDirectory() + "/" + local;
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= lets the loop also see the piece after the last slash. Trace "/a/./b/../c": the
    // pieces "", "a", ".", "b", "..", "c" leave [a, c], giving "/a/c". This is purely lexical:
    // links are not followed, and ".." at the root is dropped, so "/.." gives "/".
    while (start <= local.size()) {
        size_t end = local.find('/', start);
        if (end == std::string::npos)
            end = local.size();
        std::string part = local.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts)
        result += "/" + part;
    // No parts left means the root.
    return result.empty() ? "/" : result;
}

// Avoids a double slash at the root: Join("/", "x") is "/x" and Join("/a", "x") is "/a/x". An
// empty name returns the directory itself, which is how the root entry's full path comes out.
std::string Join(const std::string& directory, const std::string& name)
{
    if (name.empty())
        return directory;
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// The canonical path of an existing directory.
status_t CanonicalDirectory(const std::string& path, std::string* canonical)
{
    // realpath fails for a missing path and resolves every link and "..". The stat after it tells
    // a non-directory (B_NOT_A_DIRECTORY) apart from a directory.
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return B_ENTRY_NOT_FOUND;
    struct stat st;
    if (stat(buffer, &st) != 0)
        return B_ENTRY_NOT_FOUND;
    if (!S_ISDIR(st.st_mode))
        return B_NOT_A_DIRECTORY;
    *canonical = buffer;
    return B_OK;
}

// A ref resolves only while FindDirectory still knows its directory. The name is joined without
// checking it, so the entry itself need not exist.
status_t ResolveRef(const entry_ref* ref, std::string* path)
{
    if (!ref || !ref->name || !ref->name[0])
        return B_BAD_VALUE;
    std::string directory;
    if (!FindDirectory(ref->device, ref->directory, &directory))
        return B_ENTRY_NOT_FOUND;
    *path = Join(directory, ref->name);
    return B_OK;
}

}  // namespace

// The prefix must end at a component boundary: "/boot/home" and "/boot/home/x" are mapped,
// "/boot/homework" is not. A null path gives an empty string.
std::string kelo_local_path(const char* path)
{
    if (!path)
        return std::string();
    static const char kHome[] = "/boot/home";
    size_t length = sizeof(kHome) - 1;
    if (strncmp(path, kHome, length) == 0 && (path[length] == '\0' || path[length] == '/'))
        return HomeDirectory() + (path + length);
    return path;
}

// entry_ref

entry_ref::entry_ref() : device(-1), directory(-1), name(nullptr) {}

// name starts null so that set_name's free has nothing to release. The caller's string is copied,
// so the caller keeps ownership of it.
entry_ref::entry_ref(dev_t device, ino_t directory, const char* name)
    : device(device), directory(directory), name(nullptr)
{
    set_name(name);
}

entry_ref::entry_ref(const entry_ref& other) : device(other.device), directory(other.directory), name(nullptr)
{
    set_name(other.name);
}

// free matches the strdup in set_name.
entry_ref::~entry_ref()
{
    free(name);
}

entry_ref& entry_ref::operator=(const entry_ref& other)
{
    // Without this guard, set_name would free the name and then copy from the freed string.
    if (this != &other) {
        device = other.device;
        directory = other.directory;
        set_name(other.name);
    }
    return *this;
}

// The old name is released first. A null newName clears the name and still succeeds. If the copy
// fails, the ref is left with a null name and B_NO_MEMORY.
status_t entry_ref::set_name(const char* newName)
{
    free(name);
    name = nullptr;
    if (!newName)
        return B_OK;
    name = strdup(newName);
    return name ? B_OK : B_NO_MEMORY;
}

// Two null names compare equal. A null name and a non-null one do not.
bool entry_ref::operator==(const entry_ref& other) const
{
    return device == other.device && directory == other.directory &&
           (name == other.name || (name && other.name && strcmp(name, other.name) == 0));
}

// BPath

BPath::BPath() : fStatus(B_NO_INIT) {}
BPath::BPath(const char* dir, const char* leaf, bool normalize) : fStatus(B_NO_INIT)
{
    SetTo(dir, leaf, normalize);
}
BPath::BPath(const entry_ref* ref) : fStatus(B_NO_INIT)
{
    SetTo(ref);
}
BPath::BPath(const BEntry* entry) : fStatus(B_NO_INIT)
{
    SetTo(entry);
}
BPath::~BPath() = default;

// Unset comes first, so any failure leaves the object uninitialised. The leaf must be relative.
// For example, "/a" with leaf "b/../c" becomes "/a/c" through Absolute.
status_t BPath::SetTo(const char* path, const char* leaf, bool normalize)
{
    Unset();
    if (!path || !path[0] || (leaf && leaf[0] == '/'))
        return fStatus = B_BAD_VALUE;
    std::string joined = leaf ? std::string(path) + "/" + leaf : std::string(path);
    std::string absolute = Absolute(joined.c_str());
    // Only the parent directory is made canonical and the leaf is appended unchanged, so a missing
    // final entry is accepted but a missing parent fails. For example, with /l linking to /x,
    // "/l/f" becomes "/x/f".
    if (normalize && absolute != "/") {
        size_t slash = absolute.rfind('/');
        std::string directory;
        status_t status = CanonicalDirectory(slash == 0 ? "/" : absolute.substr(0, slash), &directory);
        if (status != B_OK)
            return fStatus = status;
        absolute = Join(directory, absolute.substr(slash + 1));
    }
    fPath = absolute;
    return fStatus = B_OK;
}

status_t BPath::SetTo(const entry_ref* ref)
{
    Unset();
    std::string path;
    status_t status = ResolveRef(ref, &path);
    if (status != B_OK)
        return fStatus = status;
    fPath = path;
    return fStatus = B_OK;
}

// GetPath fills this object through SetTo(const char*), and its status becomes this object's
// status.
status_t BPath::SetTo(const BEntry* entry)
{
    Unset();
    if (!entry)
        return fStatus = B_BAD_VALUE;
    return fStatus = entry->GetPath(this);
}

// fPath is copied because SetTo starts with Unset, which would clear fPath before it is read. A
// failed Append leaves the path uninitialised.
status_t BPath::Append(const char* path, bool normalize)
{
    if (fStatus != B_OK)
        return fStatus;
    if (!path || path[0] == '/')
        return B_BAD_VALUE;
    std::string current = fPath;
    return SetTo(current.c_str(), path, normalize);
}

void BPath::Unset()
{
    fPath.clear();
    fStatus = B_NO_INIT;
}

// "/a/b" gives "b", and the root gives "/". The pointer points into fPath and is valid until the
// path changes.
const char* BPath::Leaf() const
{
    if (fStatus != B_OK)
        return nullptr;
    return fPath.c_str() + (fPath == "/" ? 0 : fPath.rfind('/') + 1);
}

// The root has no parent. "/a" gives "/" and "/a/b" gives "/a".
status_t BPath::GetParent(BPath* parent) const
{
    if (!parent)
        return B_BAD_VALUE;
    if (fStatus != B_OK || fPath == "/")
        return fStatus != B_OK ? fStatus : B_ENTRY_NOT_FOUND;
    size_t slash = fPath.rfind('/');
    return parent->SetTo(slash == 0 ? "/" : fPath.substr(0, slash).c_str());
}

// BEntry

BEntry::BEntry() : fStatus(B_NO_INIT) {}
BEntry::BEntry(const char* path, bool traverse) : fStatus(B_NO_INIT)
{
    SetTo(path, traverse);
}
BEntry::BEntry(const entry_ref* ref, bool traverse) : fStatus(B_NO_INIT)
{
    SetTo(ref, traverse);
}
BEntry::BEntry(const BDirectory* dir, const char* path, bool traverse) : fStatus(B_NO_INIT)
{
    SetTo(dir, path, traverse);
}
BEntry::~BEntry() = default;

// The parent directory is stored in canonical form and the name as given, so a missing parent
// fails with B_ENTRY_NOT_FOUND while the named entry itself may be absent.
status_t BEntry::SetTo(const char* path, bool traverse)
{
    Unset();
    if (!path || !path[0])
        return fStatus = B_BAD_VALUE;
    std::string absolute = Absolute(path);
    // Only a final component that is a link is followed; realpath resolves the whole chain.
    // Without traverse, a link stays the entry.
    if (traverse) {
        char buffer[PATH_MAX];
        struct stat st;
        if (lstat(absolute.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // A link that leads nowhere has no entry to stand for.
            if (!realpath(absolute.c_str(), buffer))
                return fStatus = B_ENTRY_NOT_FOUND;
            absolute = buffer;
        }
    }
    // The root is kept as directory "/" with an empty name. GetRef, GetName and GetParent test the
    // empty name to recognise it.
    if (absolute == "/") {
        fDirectory = "/";
        fName.clear();
        return fStatus = B_OK;
    }
    size_t slash = absolute.rfind('/');
    // The parent's links are resolved even without traverse. With /l linking to /x, "/l/f" is
    // stored as directory "/x" and name "f".
    status_t status = CanonicalDirectory(slash == 0 ? "/" : absolute.substr(0, slash), &fDirectory);
    if (status != B_OK) {
        fDirectory.clear();
        return fStatus = status;
    }
    fName = absolute.substr(slash + 1);
    return fStatus = B_OK;
}

status_t BEntry::SetTo(const entry_ref* ref, bool traverse)
{
    Unset();
    std::string path;
    status_t status = ResolveRef(ref, &path);
    if (status != B_OK)
        return fStatus = status;
    return SetTo(path.c_str(), traverse);
}

// A relative path is joined to the directory's path. An absolute one ignores dir.
status_t BEntry::SetTo(const BDirectory* dir, const char* path, bool traverse)
{
    Unset();
    if (!dir || dir->InitCheck() != B_OK || !path || !path[0])
        return fStatus = B_BAD_VALUE;
    if (path[0] == '/')
        return SetTo(path, traverse);
    return SetTo(Join(dir->LocalPath(), path).c_str(), traverse);
}

void BEntry::Unset()
{
    fDirectory.clear();
    fName.clear();
    fStatus = B_NO_INIT;
}

// For the root, Join("/", "") gives "/".
std::string BEntry::FullPath() const
{
    return Join(fDirectory, fName);
}

// lstat reports the entry itself, so a dangling link still exists. In IsFile and IsDirectory
// below, a link to a file or directory is neither.
bool BEntry::Exists() const
{
    struct stat st;
    return fStatus == B_OK && lstat(FullPath().c_str(), &st) == 0;
}

bool BEntry::IsFile() const
{
    struct stat st;
    return fStatus == B_OK && lstat(FullPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool BEntry::IsDirectory() const
{
    struct stat st;
    return fStatus == B_OK && lstat(FullPath().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory's device and node are recorded in gDirectories here. Only refs made through this
// call can later be resolved by ResolveRef.
status_t BEntry::GetRef(entry_ref* ref) const
{
    if (!ref)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    // The root is its own parent's entry ".".
    std::string directory = fName.empty() ? "/" : fDirectory;
    struct stat st;
    // stat follows links, but fDirectory is already canonical, so the node is the directory
    // itself.
    if (stat(directory.c_str(), &st) != 0)
        return B_ENTRY_NOT_FOUND;
    RememberDirectory(st.st_dev, st.st_ino, directory);
    ref->device = st.st_dev;
    ref->directory = st.st_ino;
    return ref->set_name(fName.empty() ? "." : fName.c_str());
}

status_t BEntry::GetPath(BPath* path) const
{
    if (!path)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    return path->SetTo(FullPath().c_str());
}

// The root has no parent. Otherwise the stored directory is split again into its own parent and
// name.
status_t BEntry::GetParent(BEntry* parent) const
{
    if (!parent)
        return B_BAD_VALUE;
    if (fStatus != B_OK || fName.empty())
        return fStatus != B_OK ? fStatus : B_ENTRY_NOT_FOUND;
    return parent->SetTo(fDirectory.c_str());
}

// The buffer must hold B_FILE_NAME_LENGTH bytes: a name of 255 characters plus its terminator
// fits, while 256 characters answers B_NAME_NOT_FOUND. The root answers "/".
status_t BEntry::GetName(char* buffer) const
{
    if (!buffer)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    std::string name = fName.empty() ? "/" : fName;
    if (name.size() >= B_FILE_NAME_LENGTH)
        return B_NAME_NOT_FOUND;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return B_OK;
}

// BDirectory

BDirectory::BDirectory() : fStatus(B_NO_INIT) {}
BDirectory::BDirectory(const entry_ref* ref) : fStatus(B_NO_INIT)
{
    SetTo(ref);
}
BDirectory::BDirectory(const char* path) : fStatus(B_NO_INIT)
{
    SetTo(path);
}
BDirectory::~BDirectory() = default;

status_t BDirectory::SetTo(const entry_ref* ref)
{
    Unset();
    std::string path;
    status_t status = ResolveRef(ref, &path);
    if (status != B_OK)
        return fStatus = status;
    return SetTo(path.c_str());
}

// The path is made absolute and then canonical, so fPath names the real directory with all links
// resolved. On failure fPath is cleared.
status_t BDirectory::SetTo(const char* path)
{
    Unset();
    if (!path || !path[0])
        return fStatus = B_BAD_VALUE;
    status_t status = CanonicalDirectory(Absolute(path), &fPath);
    if (status != B_OK)
        fPath.clear();
    return fStatus = status;
}

void BDirectory::Unset()
{
    fPath.clear();
    fStatus = B_NO_INIT;
}

status_t BDirectory::GetEntry(BEntry* entry) const
{
    if (!entry)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    // The canonical path goes through BEntry::SetTo, which splits it into parent and name.
    return entry->SetTo(fPath.c_str());
}

// BFile

BFile::BFile() : fFd(-1), fPosition(0), fStatus(B_NO_INIT) {}
BFile::BFile(const char* path, uint32 openMode) : BFile()
{
    SetTo(path, openMode);
}
BFile::BFile(const entry_ref* ref, uint32 openMode) : BFile()
{
    SetTo(ref, openMode);
}
BFile::BFile(const BEntry* entry, uint32 openMode) : BFile()
{
    SetTo(entry, openMode);
}
BFile::~BFile()
{
    Unset();
}

// Only read-only opens are accepted: any write mode answers B_NOT_ALLOWED before the file is
// touched.
status_t BFile::SetTo(const char* path, uint32 openMode)
{
    Unset();
    if (!path || !path[0])
        return fStatus = B_BAD_VALUE;
    if ((openMode & O_ACCMODE) != B_READ_ONLY)
        return fStatus = B_NOT_ALLOWED;
    // The platform prefix is mapped but the path is not tidied, so a relative path is opened from
    // the working directory.
    fFd = open(kelo_local_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fFd < 0)
        return fStatus = errno == ENOENT || errno == ENOTDIR ? status_t(B_ENTRY_NOT_FOUND)
                         : errno == EACCES                   ? status_t(B_PERMISSION_DENIED)
                                                             : status_t(B_FILE_ERROR);
    struct stat st;
    // Opening a directory read-only succeeds, so fstat is needed to refuse one. Unset closes the
    // descriptor again.
    if (fstat(fFd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Unset();
        return fStatus = B_FILE_ERROR;
    }
    return fStatus = B_OK;
}

// The explicit Unset closes any earlier file when the ref does not resolve, since the path form of
// SetTo is never reached in that case.
status_t BFile::SetTo(const entry_ref* ref, uint32 openMode)
{
    BPath path(ref);
    if (path.InitCheck() != B_OK) {
        Unset();
        return fStatus = path.InitCheck();
    }
    return SetTo(path.Path(), openMode);
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode)
{
    BPath path(entry);
    if (path.InitCheck() != B_OK) {
        Unset();
        return fStatus = path.InitCheck();
    }
    return SetTo(path.Path(), openMode);
}

void BFile::Unset()
{
    if (fFd >= 0)
        close(fFd);
    fFd = -1;
    fPosition = 0;
    fStatus = B_NO_INIT;
}

// Loops because pread may return fewer bytes than asked. It retries on EINTR, stops at end of
// file, and returns the partial count if an error follows some data. For example, 16 bytes at
// offset 10 of a 20-byte file gives 10. fPosition is not moved.
ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size)
{
    if (fStatus != B_OK)
        return fStatus;
    if (!buffer || position < 0)
        return B_BAD_VALUE;
    size_t done = 0;
    while (done < size) {
        ssize_t got = pread(fFd, static_cast<uint8*>(buffer) + done, size - done, position + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done ? ssize_t(done) : ssize_t(B_IO_ERROR);
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// Writing is always refused; an uninitialised file reports its status instead.
ssize_t BFile::WriteAt(off_t, const void*, size_t)
{
    return fStatus != B_OK ? fStatus : B_NOT_ALLOWED;
}

// The size is fetched only for SEEK_END. A target past the end is accepted. A bad target leaves
// fPosition unchanged.
off_t BFile::Seek(off_t position, uint32 seekMode)
{
    if (fStatus != B_OK)
        return fStatus;
    off_t size = 0;
    if (seekMode == SEEK_END && GetSize(&size) != B_OK)
        return B_IO_ERROR;
    off_t target = SeekTarget(fPosition, size, position, seekMode);
    if (target >= 0)
        fPosition = target;
    return target;
}

// fstat runs on every call, so the size reflects the file as it is now.
status_t BFile::GetSize(off_t* size) const
{
    if (!size)
        return B_BAD_VALUE;
    if (fStatus != B_OK)
        return fStatus;
    struct stat st;
    if (fstat(fFd, &st) != 0)
        return B_IO_ERROR;
    *size = st.st_size;
    return B_OK;
}

// BResources

BResources::BResources() : fStatus(B_NO_INIT) {}
BResources::BResources(BFile* file, bool clobber) : fStatus(B_NO_INIT)
{
    SetTo(file, clobber);
}
BResources::~BResources() = default;

// A true clobber is refused with B_BAD_VALUE.
status_t BResources::SetTo(BFile* file, bool clobber)
{
    Unset();
    if (!file || clobber)
        return fStatus = B_BAD_VALUE;
    if (file->InitCheck() != B_OK)
        return fStatus = file->InitCheck();
    off_t fileSize;
    status_t status = file->GetSize(&fileSize);
    if (status != B_OK)
        return fStatus = status;
    uint8 trailer[kelo_resources::kTrailerSize];
    // The file must hold at least a trailer and a header, 32 bytes. The trailer is its last 16
    // bytes.
    if (fileSize < off_t(kelo_resources::kTrailerSize + kelo_resources::kHeaderSize) ||
        file->ReadAt(fileSize - off_t(sizeof(trailer)), trailer, sizeof(trailer)) != ssize_t(sizeof(trailer)))
        return fStatus = B_BAD_DATA;
    uint32 size = kelo_resources::TrailerContainerSize(trailer);
    // The announced container must fit before the trailer. For example, a 1000-byte file
    // announcing 200 bytes is read from offset 784 (1000 - 16 - 200).
    if (size == 0 || off_t(size) > fileSize - off_t(sizeof(trailer)))
        return fStatus = B_BAD_DATA;
    std::vector<uint8> container(size);
    if (file->ReadAt(fileSize - off_t(sizeof(trailer)) - size, container.data(), size) != ssize_t(size))
        return fStatus = B_IO_ERROR;
    std::vector<kelo_resources::Item> items;
    // The trailer's second word is the hash that Parse checks the whole container against.
    if (!kelo_resources::Parse(container.data(), size, kelo_resources::Read32(trailer + 4), &items))
        return fStatus = B_BAD_DATA;
    for (auto& item : items)
        fItems.push_back(Item{item.type, item.id, std::move(item.name), std::move(item.data)});
    return fStatus = B_OK;
}

void BResources::Unset()
{
    fItems.clear();
    fStatus = B_NO_INIT;
}

// Linear scan in container order.
bool BResources::HasResource(type_code type, int32 id) const
{
    for (const Item& item : fItems)
        if (item.type == type && item.id == id)
            return true;
    return false;
}

namespace {

// Null out-pointers are skipped. The name pointer stays valid until the object is reset or
// destroyed.
template <typename Item>
bool Describe(const Item& item, type_code* type, int32* id, const char** name, size_t* length)
{
    if (type)
        *type = item.type;
    if (id)
        *id = item.id;
    if (name)
        *name = item.name.c_str();
    if (length)
        *length = item.data.size();
    return true;
}

}  // namespace

bool BResources::GetResourceInfo(int32 byIndex, type_code* typeFound, int32* idFound, const char** nameFound,
                                 size_t* lengthFound) const
{
    if (byIndex < 0 || size_t(byIndex) >= fItems.size())
        return false;
    return Describe(fItems[size_t(byIndex)], typeFound, idFound, nameFound, lengthFound);
}

// andIndex counts down only on items of the wanted type, so index 1 is the second item of that
// type in container order.
bool BResources::GetResourceInfo(type_code byType, int32 andIndex, int32* idFound, const char** nameFound,
                                 size_t* lengthFound) const
{
    for (const Item& item : fItems)
        if (item.type == byType && andIndex-- == 0)
            return Describe(item, nullptr, idFound, nameFound, lengthFound);
    return false;
}

// When a type and id repeat, the first matching item wins.
const void* BResources::LoadResource(type_code type, int32 id, size_t* outSize)
{
    for (const Item& item : fItems) {
        if (item.type == type && item.id == id) {
            if (outSize)
                *outSize = item.data.size();
            // An empty item still answers a valid pointer.
            return item.data.empty() ? static_cast<const void*>(item.name.c_str()) : item.data.data();
        }
    }
    return nullptr;
}

// A null name finds nothing, and names are compared exactly.
const void* BResources::LoadResource(type_code type, const char* name, size_t* outSize)
{
    if (!name)
        return nullptr;
    for (const Item& item : fItems)
        if (item.type == type && item.name == name)
            return LoadResource(type, item.id, outSize);
    return nullptr;
}
