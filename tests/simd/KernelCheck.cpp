/*
 * Builds hook tables once and keeps them for the process: one portable table and one per forced
 * processor level, each with its slot names copied out. Alongside them it gives a seeded random
 * source and page-guarded buffers that place an area flush against unreadable memory at either
 * end. It also has probes for the x87 tag word and MMX state, registries that checks add
 * themselves to, and WithKernel, which copies a table and swaps one slot for a kernel under test.
 */
#include "KernelCheck.h"

#include "Intel/Source/IntelCpuFeatures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace kcheck {

namespace {

struct BuiltTable {
    VantoHooks table;
    const char* names[kHookSlotCount];
};

// The names are copied out of the library's records, which keep only a few
// tables at a time while other tests build tables of their own.
std::unique_ptr<BuiltTable> Build(uint32_t flags)
{
    auto built = std::make_unique<BuiltTable>();
    testing::internal::CaptureStdout();  // the installers announce each level
    Hooks_InitForcedLevels(&built->table, flags);
    testing::internal::GetCapturedStdout();
    for (int n = 0; n < kHookSlotCount; n++)
        built->names[n] = Hooks_SlotName(&built->table, n);
    return built;
}

// The first call builds every level's table in Levels() order, so levelIndex matches that list; an
// index past its end makes at() throw std::out_of_range.
const BuiltTable& Built(size_t levelIndex)
{
    static std::vector<std::unique_ptr<BuiltTable>> tables;
    if (tables.empty())
        for (const Level& level : Levels())
            tables.push_back(Build(level.flags));
    return *tables.at(levelIndex);
}

}  // namespace

const std::vector<Level>& Levels()
{
    // MMX alone and the MMX extensions alone are tables no 64-bit processor
    // reaches; the last is what every x86-64 processor gets.
    static const std::vector<Level> levels = {
        {"MMX", 0x1}, {"MMXEXT", 0x8}, {"MMX_MMXEXT", 0x9}, {"SSE2", 0x49}};
    return levels;
}

const VantoHooks& PortableTable()
{
    // Flags 0 force no processor extension, which gives the portable table.
    static const std::unique_ptr<BuiltTable> portable = Build(0);
    return portable->table;
}

const VantoHooks& LevelTable(size_t levelIndex)
{
    return Built(levelIndex).table;
}

const char* LevelName(size_t levelIndex, int slot)
{
    return Built(levelIndex).names[slot];
}

// A 64-bit xorshift step that returns the upper 32 bits of the state times a constant; a zero
// state would stay zero forever.
uint32_t Rng::Next()
{
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return uint32_t((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

int32_t Rng::Range(int32_t lo, int32_t hi)
{
    // Computed in 64 bits so the full int32 range gives 2^32 without overflow; for example
    // Range(-3, 3) has span 7 and returns -3 + Next() % 7.
    uint64_t span = uint64_t(int64_t(hi) - lo) + 1;
    return int32_t(lo + int64_t(Next() % span));
}

void Rng::Fill(void* p, size_t bytes)
{
    auto* out = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < bytes; i++)
        out[i] = Byte();
}

uint64_t Seed()
{
    // Read once; strtoull with base 0 takes decimal or 0x-prefixed hex from KELO_CHECK_SEED,
    // otherwise a fixed default is used.
    static const uint64_t seed = [] {
        const char* text = getenv("KELO_CHECK_SEED");
        return text ? strtoull(text, nullptr, 0) : 0x6B656C6Full;
    }();
    return seed;
}

Guarded::Guarded(size_t capacity)
{
    // Capacity is rounded up to whole pages and one inaccessible page is mapped on each side; with
    // 4096-byte pages, 5000 bytes become 8192 usable bytes in a 16384-byte map.
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    capacity_ = (capacity + page - 1) / page * page;
    mapBytes_ = capacity_ + 2 * page;
    void* map = mmap(nullptr, mapBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        ADD_FAILURE() << "mmap of " << mapBytes_ << " bytes failed";
        abort();
    }
    map_ = static_cast<uint8_t*>(map);
    data_ = map_ + page;
    mprotect(map_, page, PROT_NONE);
    mprotect(data_ + capacity_, page, PROT_NONE);
}

Guarded::~Guarded()
{
    munmap(map_, mapBytes_);
}

uint8_t* Guarded::Tail(size_t extent) const
{
    if (extent > capacity_)
        abort();
    // The area ends exactly at the back guard page, so reading one byte past it faults.
    return data_ + capacity_ - extent;
}

uint8_t* Guarded::Head(size_t extent, size_t align) const
{
    if (extent + align > capacity_)
        abort();
    return data_ + align;
}

size_t Area::Extent(int rows, int width, int32_t stride)
{
    // Bytes from the lowest to the highest byte touched; the stride's sign is ignored, so 4 rows
    // of 8 at stride -16 give 3 * 16 + 8 = 56.
    return size_t(rows - 1) * size_t(std::abs(int64_t(stride))) + size_t(width);
}

namespace {

uint8_t* RowZero(uint8_t* lowest, int rows, int32_t stride)
{
    // With a negative stride row 0 is the highest row in memory, (rows - 1) * |stride| above the
    // lowest byte.
    return stride >= 0 ? lowest : lowest + size_t(rows - 1) * size_t(-int64_t(stride));
}

}  // namespace

uint8_t* Area::AtTail(const Guarded& g, int rows, int width, int32_t stride)
{
    return RowZero(g.Tail(Extent(rows, width, stride)), rows, stride);
}

uint8_t* Area::AtHead(const Guarded& g, int rows, int width, int32_t stride, size_t align)
{
    return RowZero(g.Head(Extent(rows, width, stride), align), rows, stride);
}

uint16_t X87TagWord()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned char env[28];
    // fnstenv masks the exceptions as a side effect; fldenv puts them back.
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "+m"(env));
    uint16_t tag;
    // In the 28-byte protected-mode environment the tag word sits at byte 8; 0xFFFF means every
    // register is empty.
    memcpy(&tag, env + 8, sizeof tag);
    return tag;
#else
    return 0xFFFF;
#endif
}

void EnterMmxState()
{
#if defined(__i386__) || defined(__x86_64__)
    // No clobber: baseline 32-bit code has no MMX registers to name, and
    // nothing else in the program keeps values in them.
    __asm__ __volatile__("pxor %mm0, %mm0");
#endif
}

std::vector<Check>& Registry()
{
    static std::vector<Check> checks;
    return checks;
}

int Register(const Check& check)
{
    Registry().push_back(check);
    return int(Registry().size());
}

std::vector<ExtraCheck>& ExtraRegistry()
{
    static std::vector<ExtraCheck> checks;
    return checks;
}

int RegisterExtra(const ExtraCheck& check)
{
    ExtraRegistry().push_back(check);
    return int(ExtraRegistry().size());
}

const VantoHooks& TopTable()
{
    return LevelTable(Levels().size() - 1);
}

VantoHooks WithKernel(const VantoHooks& base, int slot, AnyKernel kernel)
{
    VantoHooks table = base;
    static_assert(sizeof kernel == sizeof(void*), "a slot holds one code pointer");
    // The table is treated as consecutive code pointers, with slot counting pointer-sized entries
    // from its start.
    std::memcpy(reinterpret_cast<unsigned char*>(&table) + size_t(slot) * sizeof(void*), &kernel, sizeof kernel);
    return table;
}

void FillLibraryTable()
{
    // A non-null BlockMoveData is taken to mean the global table was already filled.
    if (gHooks.BlockMoveData)
        return;
    testing::internal::CaptureStdout();  // the installers announce each level
    Hooks_InitGeneric(&gHooks);
    testing::internal::GetCapturedStdout();
}

bool ProcessorHas(uint32_t needs)
{
    // True only when every bit of needs is among the detected features.
    return (CpuFeatures_Detect() & needs) == needs;
}

}  // namespace kcheck
