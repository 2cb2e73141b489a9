// Stand-in for the platform's storage definitions: open modes, node
// flavours and the entry reference.
#pragma once

#include <Errors.h>

#include <fcntl.h>
#include <sys/types.h>

enum : uint32 {
    B_READ_ONLY = O_RDONLY,
    B_WRITE_ONLY = O_WRONLY,
    B_READ_WRITE = O_RDWR,
};

enum : uint32 {
    B_FILE_NODE = 0x01,
    B_SYMLINK_NODE = 0x02,
    B_DIRECTORY_NODE = 0x04,
    B_ANY_NODE = 0x07,
};

enum { B_FILE_NAME_LENGTH = 256 };

// An entry by its directory's device and node and its own name. The stand-in
// finds the directory again through the references it has handed out (the
// platform asks the file system by node, which Linux offers only to
// privileged callers), so a reference resolves in the process that made it.
struct KELO_PLATFORM_API entry_ref {
    entry_ref();
    entry_ref(dev_t device, ino_t directory, const char* name);
    entry_ref(const entry_ref& other);
    ~entry_ref();
    entry_ref& operator=(const entry_ref& other);
    status_t set_name(const char* name);
    bool operator==(const entry_ref& other) const;
    bool operator!=(const entry_ref& other) const { return !(*this == other); }

    dev_t device;
    ino_t directory;
    char* name;
};
