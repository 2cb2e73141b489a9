// Stand-in for the platform's BResources: the typed, numbered and named data
// items a file carries besides its contents, here in a container appended to
// the file (the layout is in ResourceFormat.h). Read only.
#pragma once

#include <StorageDefs.h>

#include <string>
#include <vector>

class BFile;

class KELO_PLATFORM_API BResources {
public:
    BResources();
    // Reads the file's resources; a file without a container or with a
    // damaged one answers B_BAD_DATA (or the read error) and holds none.
    explicit BResources(BFile* file, bool clobber = false);
    virtual ~BResources();
    BResources(const BResources&) = delete;
    BResources& operator=(const BResources&) = delete;

    status_t InitCheck() const { return fStatus; }
    status_t SetTo(BFile* file, bool clobber = false);
    void Unset();

    bool HasResource(type_code type, int32 id) const;
    bool GetResourceInfo(int32 byIndex, type_code* typeFound, int32* idFound, const char** nameFound,
                         size_t* lengthFound) const;
    bool GetResourceInfo(type_code byType, int32 andIndex, int32* idFound, const char** nameFound,
                         size_t* lengthFound) const;
    // The data stays owned by this object, valid until it is reset or destroyed.
    const void* LoadResource(type_code type, int32 id, size_t* outSize);
    const void* LoadResource(type_code type, const char* name, size_t* outSize);

private:
    struct Item {
        type_code type;
        int32 id;
        std::string name;
        std::vector<uint8> data;
    };
    std::vector<Item> fItems;
    status_t fStatus;
};
