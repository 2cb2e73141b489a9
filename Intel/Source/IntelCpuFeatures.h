// The processor probe: which instruction-set levels the kernel installers may
// use. The decision is a pure function of the CPUID answers, so every level
// (including ones no current processor reports) can be forced in tests.
#pragma once

#include <cstdint>

enum : uint32_t {
    kCpuMMX = 0x1,
    kCpu3DNow = 0x2,
    kCpu3DNowExt = 0x4,
    kCpuMMXEXT = 0x8,  // the integer instructions SSE added on the MMX registers
    kCpuSSE2 = 0x40,
    kCpuSSE3 = 0x80,
    kCpuSSSE3 = 0x100,
    kCpuSSE4_1 = 0x200,
    kCpuSSE4_2 = 0x400,
};

// What the probe asks the processor.
struct CpuidResults {
    bool hasCpuid;         // false on a processor whose ID flag does not toggle
    uint32_t maxBasic;     // leaf 0, EAX
    char vendor[12];       // leaf 0, EBX EDX ECX
    uint32_t leaf1Ecx;
    uint32_t leaf1Edx;
    uint32_t maxExtended;  // leaf 0x80000000, EAX
    uint32_t ext1Edx;      // leaf 0x80000001, EDX
};

// Process-wide feature word; the probe only ever sets bits in it.
extern uint32_t gCpuFeatureFlags;

// The feature bits the answers describe.
uint32_t CpuFeatures_Decide(const CpuidResults* cpu);
// Asks this processor; leaves the fields it could not read at zero.
void CpuFeatures_ReadCpuid(CpuidResults* cpu);
// Probes this processor, ORs the result into gCpuFeatureFlags and returns it.
uint32_t CpuFeatures_Detect();
// The 12 vendor characters of the last probe, NUL-terminated.
const char* CpuFeatures_Vendor();
