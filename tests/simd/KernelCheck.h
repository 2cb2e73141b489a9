// The kernel-checking harness: every processor-specific kernel an installer
// writes is run against its portable twin (or a model of its own arithmetic)
// on random and edge inputs, at every forced level, with guard pages after
// its sources and destinations and the x87/MMX state checked afterwards.
//
// A family adds its kernels in a file of its own (check_<family>.cpp) with one
// KELO_KERNEL_CHECK per slot; nothing else needs to change:
//
//   void CheckSad16(const kcheck::Context& c) {
//       ... call c.ref.BlockSAD16 and c.simd.BlockSAD16, EXPECT on the results ...
//   }
//   KELO_KERNEL_CHECK(470, CheckSad16, "BlockSAD16_MMX", "BlockSAD16_MMXEXT", "BlockSAD16_SSE2");
//
// The three names are what the MMX, MMX-extension and SSE2 installers put into
// the slot (nullptr where a level leaves it alone). The harness checks them
// against the tables it builds, runs the check once for every distinct kernel,
// and fails for any installed slot that has no check.
//
// Kernels of the set that no installer puts into the table are registered with
// KELO_EXTRA_KERNEL_CHECK(slot, kernel, needs, fn): the check runs on a copy of
// the highest level's table with the kernel written into its twin's slot, so
// a slot's own check serves the kernel too; slot -1 for a kernel without a
// twin slot, whose check calls it by name. needs holds the feature bits
// (kCpu*) of the instructions it uses; a processor without them skips it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/VantoHooks.h"

namespace kcheck {

// A forced feature word and the table built from it.
struct Level {
    const char* label;
    uint32_t flags;
};
const std::vector<Level>& Levels();
const VantoHooks& PortableTable();
const VantoHooks& LevelTable(size_t levelIndex);
// The kernel a level's table holds in a slot, by name; null for the portable one.
const char* LevelName(size_t levelIndex, int slot);

// Seeded xorshift; the seed comes from KELO_CHECK_SEED when set and is
// printed with every failure.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint32_t Next();
    // Uniform in lo..hi inclusive.
    int32_t Range(int32_t lo, int32_t hi);
    uint8_t Byte() { return uint8_t(Next() >> 24); }
    void Fill(void* p, size_t bytes);

private:
    uint64_t state_;
};
uint64_t Seed();

// Memory with an inaccessible page before and after, so that a kernel that
// reads or writes one byte outside what it may touch faults.
class Guarded {
public:
    explicit Guarded(size_t capacity);
    ~Guarded();
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // extent bytes whose last byte touches the trailing guard page.
    uint8_t* Tail(size_t extent) const;
    // extent bytes starting align bytes after the leading guard page.
    uint8_t* Head(size_t extent, size_t align) const;
    size_t Capacity() const { return capacity_; }

private:
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// A rows x width block at the given stride (negative strides run upwards)
// inside a guarded area: the row-0 pointer, with the block's highest byte
// touching the trailing guard (tail) or its lowest byte align bytes after the
// leading guard.
struct Area {
    static size_t Extent(int rows, int width, int32_t stride);
    static uint8_t* AtTail(const Guarded& g, int rows, int width, int32_t stride);
    static uint8_t* AtHead(const Guarded& g, int rows, int width, int32_t stride, size_t align);
};
// Row r of a block at the given stride.
inline uint8_t* Row(uint8_t* p, int32_t stride, int r)
{
    return p + ptrdiff_t(stride) * r;
}

// The x87 tag word: 0xFFFF when every register is empty, as it must be at a
// function boundary; a kernel that used the MMX registers without emptying
// them leaves it otherwise.
uint16_t X87TagWord();
// Marks every x87 register in use the way an MMX instruction does.
void EnterMmxState();

// What a check is handed: the all-portable table and the table under test,
// a generator, and the name of the kernel under test.
struct Context {
    const VantoHooks& ref;
    const VantoHooks& simd;
    Rng& rng;
    const char* name;
    int slot;
};
typedef void (*CheckFn)(const Context& c);

struct Check {
    int slot;
    CheckFn run;
    const char* names[3];  // MMX, MMX extension, SSE2
};
std::vector<Check>& Registry();
int Register(const Check& check);

typedef void (*AnyKernel)();
struct ExtraCheck {
    int slot;  // the twin's slot, or -1
    AnyKernel kernel;
    const char* name;
    uint32_t needs;
    CheckFn run;
};
std::vector<ExtraCheck>& ExtraRegistry();
int RegisterExtra(const ExtraCheck& check);
// The table the extra checks start from: the highest forced level's.
const VantoHooks& TopTable();
// A copy of a table whose slot holds the kernel.
VantoHooks WithKernel(const VantoHooks& base, int slot, AnyKernel kernel);
// Fills the library's own table once: portable kernels that reach others
// through it (the fetch-then-average kernels, the square search) and the
// output drivers' writers read it.
void FillLibraryTable();
// Whether this processor has every feature bit of needs.
bool ProcessorHas(uint32_t needs);

}  // namespace kcheck

#define KELO_CHECK_CAT2(a, b) a##b
#define KELO_CHECK_CAT(a, b) KELO_CHECK_CAT2(a, b)
#define KELO_EXTRA_KERNEL_CHECK(slot, kernel, needs, fn)                                                       \
    static const int KELO_CHECK_CAT(kExtraCheck_, __LINE__) =                                                  \
        ::kcheck::RegisterExtra({(slot), reinterpret_cast<::kcheck::AnyKernel>(&kernel), #kernel, (needs), (fn)})
#define KELO_KERNEL_CHECK(slot, fn, mmx, mmxext, sse2)                                                        \
    static const int KELO_CHECK_CAT(kKernelCheck_, __LINE__) = ::kcheck::Register({(slot), (fn), {(mmx), (mmxext), (sse2)}})
