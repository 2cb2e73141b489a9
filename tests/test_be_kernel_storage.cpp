// The stand-in kernel (semaphores on real threads, the image list), the
// Storage Kit (entries, references, paths, directories, files) and the
// resources carried in the encoder add-on's file.
#include <gtest/gtest.h>

#include <Directory.h>
#include <Entry.h>
#include <File.h>
#include <OS.h>
#include <Path.h>
#include <ResourceFormat.h>
#include <Resources.h>

#include "be_test_support.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change to the wall clock cannot shorten or stretch the measured
// time.
int64_t MicrosecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

TEST(BeKernel, SemaphoreWaitsEndAsTheyShould)
{
    sem_id sem = create_sem(0, "test");
    ASSERT_GT(sem, 0);
    // A zero timeout on an empty semaphore fails at once with B_WOULD_BLOCK, not B_TIMED_OUT.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);
    Clock::time_point start = Clock::now();
    // A 20000 microsecond timeout must really wait that long before it reports B_TIMED_OUT.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 20000), B_TIMED_OUT);
    EXPECT_GE(MicrosecondsSince(start), 20000);
    // Acquiring zero units is refused.
    EXPECT_EQ(acquire_sem_etc(sem, 0, 0, 0), B_BAD_VALUE);

    // A release from another thread wakes the waiter long before its timeout.
    std::thread releaser([sem] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release_sem(sem);
    });
    start = Clock::now();
    // The two-second bound is far above the 5 ms sleep, so a slow scheduler still passes while a
    // wait that ignored the release would fail.
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, B_INFINITE_TIMEOUT), B_OK);
    EXPECT_LT(MicrosecondsSince(start), 2000000);
    releaser.join();

    // Units are counted: two releases serve two acquisitions, then none.
    release_sem_etc(sem, 2, 0);
    int32 count = -1;
    EXPECT_EQ(get_sem_count(sem, &count), B_OK);
    // The earlier release was consumed by the acquisition above, so the count is exactly the 2
    // just released.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(acquire_sem_etc(sem, 2, B_RELATIVE_TIMEOUT, 0), B_OK);
    EXPECT_EQ(acquire_sem_etc(sem, 1, B_RELATIVE_TIMEOUT, 0), B_WOULD_BLOCK);

    // Deleting the semaphore ends a wait without a timeout.
    std::thread deleter([sem] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delete_sem(sem);
    });
    // The wait has no timeout, so only the deletion on the other thread ends it, with
    // B_BAD_SEM_ID.
    EXPECT_EQ(acquire_sem(sem), B_BAD_SEM_ID);
    deleter.join();
    EXPECT_EQ(release_sem(sem), B_BAD_SEM_ID);
    EXPECT_EQ(delete_sem(sem), B_BAD_SEM_ID);
    EXPECT_EQ(acquire_sem_etc(-3, 1, B_RELATIVE_TIMEOUT, 10), B_BAD_SEM_ID);
    // A negative initial count fails creation with a negative result.
    EXPECT_LT(create_sem(-1, "negative"), 0);
}

// The image whose text holds `address`, as the about view looks for its own.
bool FindImageHolding(const void* address, image_info* found)
{
    int32 cookie = 0;
    image_info info;
    // The cookie carries the position between calls; team 0 is the calling team.
    while (_get_next_image_info(0, &cookie, &info) == B_OK) {
        auto* text = static_cast<const char*>(info.text);
        // Both bounds are inclusive, so the image matches from the first byte of its text to the
        // byte at text plus text_size.
        if (text <= address && text + info.text_size >= address) {
            *found = info;
            return true;
        }
    }
    return false;
}

TEST(BeKernel, ImageListHoldsTheProgramAndLoadedAddOns)
{
    image_info info;
    ASSERT_TRUE(FindImageHolding(reinterpret_cast<const void*>(&FindImageHolding), &info));
    char program[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept free and the zero is written after
    // length.
    ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    ASSERT_GT(length, 0);
    program[length] = '\0';
    EXPECT_STREQ(info.name, program);
    EXPECT_EQ(info.type, B_APP_IMAGE);

    // The add-on's image is found through the address of one of its exports, which shows that
    // loading it adds it to the list.
    void* addon = dlopen(KELO_ENCODER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(addon, nullptr) << dlerror();
    void* entry = dlsym(addon, "instantiate_encoder");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(FindImageHolding(entry, &info));
    char canonical[PATH_MAX];
    // Both names are made canonical because the image name need not be written as the path given
    // to dlopen; the program buffer is reused for the second result.
    EXPECT_STREQ(realpath(info.name, canonical), realpath(KELO_ENCODER_PATH, program));
    dlclose(addon);

    int32 cookie = 0;
    // Walking to the end leaves the cookie past the last image, and one more call still fails with
    // B_BAD_VALUE.
    while (_get_next_image_info(0, &cookie, &info) == B_OK) {
    }
    EXPECT_EQ(_get_next_image_info(0, &cookie, &info), B_BAD_VALUE);
    cookie = 0;
    // A team id of 7 is refused.
    EXPECT_EQ(_get_next_image_info(7, &cookie, &info), B_BAD_VALUE);
}

TEST(BeStorage, EntriesReferencesAndPaths)
{
    ScratchDirectory scratch;
    std::string file = scratch.path + "/log";
    WriteWholeFile(file, {1, 2, 3});

    // An entry needs its directory, not itself.
    BEntry missing((scratch.path + "/later").c_str());
    EXPECT_EQ(missing.InitCheck(), B_OK);
    EXPECT_FALSE(missing.Exists());
    // A missing parent directory makes the entry fail to initialise.
    EXPECT_NE(BEntry((scratch.path + "/no/such").c_str()).InitCheck(), B_OK);
    EXPECT_EQ(BEntry().InitCheck(), B_NO_INIT);

    // Path -> entry -> reference -> entry, directory + name, and back.
    BEntry entry((scratch.path + "/./sub/../log").c_str());
    ASSERT_EQ(entry.InitCheck(), B_OK);
    EXPECT_TRUE(entry.IsFile());
    entry_ref ref;
    ASSERT_EQ(entry.GetRef(&ref), B_OK);
    EXPECT_STREQ(ref.name, "log");
    BEntry again(&ref);
    BPath path;
    ASSERT_EQ(again.GetPath(&path), B_OK);
    EXPECT_EQ(std::string(path.Path()), file);
    EXPECT_STREQ(path.Leaf(), "log");

    entry_ref directoryRef;
    ASSERT_EQ(BEntry(scratch.path.c_str()).GetRef(&directoryRef), B_OK);
    BDirectory directory(&directoryRef);
    ASSERT_EQ(directory.InitCheck(), B_OK);
    BEntry inside(&directory, "log");
    ASSERT_EQ(inside.InitCheck(), B_OK);
    inside.GetPath(&path);
    EXPECT_EQ(std::string(path.Path()), file);
    EXPECT_NE(BDirectory(&ref).InitCheck(), B_OK);  // a file is no directory

    // Links are followed only when asked.
    std::string link = scratch.path + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // false keeps the link itself as the entry, so its path is the link's path.
    BEntry(link.c_str(), false).GetPath(&path);
    EXPECT_EQ(std::string(path.Path()), link);
    BEntry(link.c_str(), true).GetPath(&path);
    EXPECT_EQ(std::string(path.Path()), file);

    // A reference to a directory that has gone resolves to nothing.
    std::string gone = scratch.path + "/gone";
    mkdir(gone.c_str(), 0700);
    entry_ref goneRef;
    // A reference to a name that does not exist yet can be taken while its directory exists.
    BEntry((gone + "/x").c_str()).GetRef(&goneRef);
    rmdir(gone.c_str());
    EXPECT_NE(BEntry(&goneRef).InitCheck(), B_OK);
    // Unset puts the entry back in the uninitialised state, and GetRef then reports B_NO_INIT.
    entry.Unset();
    EXPECT_EQ(entry.InitCheck(), B_NO_INIT);
    EXPECT_EQ(entry.GetRef(&ref), B_NO_INIT);
}

TEST(BeStorage, PlatformHomeIsTheUserHome)
{
    ScratchDirectory scratch;
    // With the home set to the scratch directory, /boot/home maps onto that directory.
    ScopedHome home(scratch.path);
    BPath path;
    BEntry("/boot/home/kelopasslog").GetPath(&path);
    EXPECT_EQ(std::string(path.Path() ? path.Path() : ""), scratch.path + "/kelopasslog");
    // Only the whole component /boot/home is mapped; /boot/homework is another name and passes
    // through unchanged.
    EXPECT_EQ(kelo_local_path("/boot/homework"), "/boot/homework");
}

TEST(BeStorage, FilesAreReadOnly)
{
    ScratchDirectory scratch;
    std::string name = scratch.path + "/data";
    WriteWholeFile(name, {10, 20, 30, 40});
    BFile file(name.c_str(), B_READ_ONLY);
    ASSERT_EQ(file.InitCheck(), B_OK);
    off_t size = 0;
    EXPECT_EQ(file.GetSize(&size), B_OK);
    EXPECT_EQ(size, 4);
    uint8_t bytes[8] = {};
    // Reading 8 bytes at offset 2 of a 4-byte file returns the 2 bytes that exist.
    EXPECT_EQ(file.ReadAt(2, bytes, sizeof(bytes)), 2);
    EXPECT_EQ(bytes[0], 30);
    // Seek returns the new position: 4 - 1 = 3.
    EXPECT_EQ(file.Seek(-1, SEEK_END), 3);
    // Read goes on from position 3, so one byte, 40, is left.
    EXPECT_EQ(file.Read(bytes, 4), 1);
    EXPECT_EQ(bytes[0], 40);
    // Writing is refused with B_NOT_ALLOWED, and so is opening for writing.
    EXPECT_EQ(file.WriteAt(0, bytes, 1), B_NOT_ALLOWED);
    EXPECT_EQ(BFile(name.c_str(), B_READ_WRITE).InitCheck(), B_NOT_ALLOWED);
    EXPECT_EQ(BFile((name + "x").c_str(), B_READ_ONLY).InitCheck(), B_ENTRY_NOT_FOUND);
    // A directory cannot be opened as a file.
    EXPECT_NE(BFile(scratch.path.c_str(), B_READ_ONLY).InitCheck(), B_OK);
}

TEST(BeResources, TheEncoderAddOnCarriesItsPictureAndType)
{
    BFile file(KELO_ENCODER_PATH, B_READ_ONLY);
    BResources resources(&file);
    ASSERT_EQ(resources.InitCheck(), B_OK);
    type_code type = 0;
    int32 id = 0;
    const char* name = nullptr;
    size_t length = 0;
    // Index 0 is the picture, a 'bits' resource with id 1.
    ASSERT_TRUE(resources.GetResourceInfo(0, &type, &id, &name, &length));
    EXPECT_EQ(type, 'bits');
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(name, "kelo.about");
    std::vector<uint8_t> picture = ReadWholeFile(KELO_ABOUT_PICTURE_PATH);
    // The stored length equals the picture file's size, and the loaded bytes match that file byte
    // for byte.
    EXPECT_EQ(length, picture.size());
    size_t loaded = 0;
    auto* data = static_cast<const uint8_t*>(resources.LoadResource(type, id, &loaded));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + loaded), picture);
    // Little-endian TIFF.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), std::string("II*\0", 4));

    ASSERT_TRUE(resources.GetResourceInfo(1, &type, &id, &name, &length));
    EXPECT_EQ(type, 'MIMS');
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(name, "BEOS:TYPE");
    // The type resource is a zero-terminated string, so it can be compared directly; the length
    // pointer may be null.
    EXPECT_STREQ(static_cast<const char*>(resources.LoadResource('MIMS', 2, nullptr)),
                 "application/x-vnd.Be-elfexecutable");
    // There are two resources, so index 2 and negative indices are out of range, and an unknown id
    // loads nothing.
    EXPECT_FALSE(resources.GetResourceInfo(2, &type, &id, &name, &length));
    EXPECT_FALSE(resources.GetResourceInfo(-1, &type, &id, &name, &length));
    EXPECT_EQ(resources.LoadResource('bits', 2, &loaded), nullptr);

    // The resources leave the add-on loadable with its exports.
    void* addon = dlopen(KELO_ENCODER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(addon, nullptr) << dlerror();
    EXPECT_NE(dlsym(addon, "register_encoder"), nullptr);
    dlclose(addon);
}

// A file of some bytes, then a container of two items whose trailer and
// fields `damage` may change.
std::vector<uint8_t> FileWithContainer(void (*damage)(std::vector<uint8_t>* container))
{
    // Two items: a five-byte 'bits' payload named "a" and a two-byte 'MIMS' string named "b".
    std::vector<kelo_resources::Item> items = {{'bits', 1, "a", {1, 2, 3, 4, 5}}, {'MIMS', 2, "b", {'x', 0}}};
    std::vector<uint8_t> container = kelo_resources::Serialize(items);
    // Damage is applied before the prefix is added, so every offset the callers use counts from
    // the container's own first byte.
    if (damage)
        damage(&container);
    // The 100 filler bytes put the container at the end of a larger file, so it has to be found
    // from the file's end.
    container.insert(container.begin(), 100, 0x7f);
    return container;
}

// Recomputes the hash over everything before the trailer and stores it little-endian at trailer
// offset 4, so a damaged field is caught by its own check rather than by the hash.
void Rehash(std::vector<uint8_t>* container)
{
    size_t size = container->size() - kelo_resources::kTrailerSize;
    uint32 hash = kelo_resources::Hash(container->data(), size);
    for (int i = 0; i < 4; i++)
        (*container)[size + 4 + i] = uint8_t(hash >> (8 * i));
}

// Writes value little-endian at offset, low byte first.
void Set32(std::vector<uint8_t>* container, size_t offset, uint32 value)
{
    for (int i = 0; i < 4; i++)
        (*container)[offset + i] = uint8_t(value >> (8 * i));
}

TEST(BeResources, MissingOrDamagedContainersHoldNothing)
{
    ScratchDirectory scratch;
    std::string name = scratch.path + "/file";
    WriteWholeFile(name, FileWithContainer(nullptr));
    {
        BFile file(name.c_str(), B_READ_ONLY);
        BResources resources(&file);
        ASSERT_EQ(resources.InitCheck(), B_OK);
        size_t length = 0;
        ASSERT_NE(resources.LoadResource('bits', 1, &length), nullptr);
        // The undamaged container gives the 'bits' item with id 1 and its 5 bytes.
        EXPECT_EQ(length, 5u);
    }

    // Item fields are addressed from the end of the container's header.
    const size_t firstItem = kelo_resources::kHeaderSize;
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>*);
        size_t cut;  // bytes dropped from the file's end
    } cases[] = {
        {"no container at all", [](std::vector<uint8_t>* c) { c->clear(); }, 0},
        {"a flipped data byte", [](std::vector<uint8_t>* c) { (*c)[c->size() - 20] ^= 1; }, 0},
        {"cut short", nullptr, 3},
        {"container larger than the file",
         [](std::vector<uint8_t>* c) { Set32(c, c->size() - kelo_resources::kTrailerSize, 1u << 20); }, 0},
        {"data beyond the container",
         [](std::vector<uint8_t>* c) {
             // A field of the first item set near the 32-bit limit points its data far beyond the
             // container; the rehash makes sure the bounds check rejects it, not the hash.
             Set32(c, firstItem + 20, 0xfffffff0u);
             Rehash(c);
         },
         0},
        {"name offset beyond the container",
         [](std::vector<uint8_t>* c) {
             // Same approach for the name offset: a valid hash, so only the range check can refuse
             // it.
             Set32(c, firstItem + 8, 0x7fffffffu);
             Rehash(c);
         },
         0},
        {"more items than fit",
         [](std::vector<uint8_t>* c) {
             // The count at header offset 8 claims a million items, far more than the container's
             // bytes can hold.
             Set32(c, 8, 1000000);
             Rehash(c);
         },
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<uint8_t> bytes = FileWithContainer(test.damage);
        // Dropping 3 bytes from the end removes part of the trailer.
        bytes.resize(bytes.size() - test.cut);
        WriteWholeFile(name, bytes);
        BFile file(name.c_str(), B_READ_ONLY);
        BResources resources(&file);
        // Each damaged form gives B_BAD_DATA and no items, and lookups with null output pointers
        // must also just fail.
        EXPECT_EQ(resources.InitCheck(), B_BAD_DATA);
        EXPECT_FALSE(resources.GetResourceInfo(0, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(resources.LoadResource('bits', 1, nullptr), nullptr);
    }

    // An empty file and a file that failed to open.
    WriteWholeFile(name, {});
    BFile empty(name.c_str(), B_READ_ONLY);
    // An empty file counts as damaged, not as missing.
    EXPECT_EQ(BResources(&empty).InitCheck(), B_BAD_DATA);
    BFile absent((name + ".absent").c_str(), B_READ_ONLY);
    // A file that failed to open makes the resources fail too, and a null file is B_BAD_VALUE.
    EXPECT_NE(BResources(&absent).InitCheck(), B_OK);
    EXPECT_EQ(BResources(nullptr).InitCheck(), B_BAD_VALUE);
}

}  // namespace
