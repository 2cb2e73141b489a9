/*
 * Reads CPUID leaves 0, 1, 0x80000000 and 0x80000001 into a CpuidResults, and separately turns
 * those answers into feature bits. Detect runs the read, keeps the vendor text for Vendor, and ORs
 * the decided bits into gCpuFeatureFlags, so the word only ever gains bits.
 */
#include "IntelCpuFeatures.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

uint32_t gCpuFeatureFlags = 0;

namespace {

// Twelve vendor characters plus a NUL that zero initialisation supplies and the 12-byte copy never
// overwrites.
char gVendor[13];

bool Bit(uint32_t word, int n)
{
    return (word >> n) & 1u;
}

}  // namespace

uint32_t CpuFeatures_Decide(const CpuidResults* cpu)
{
    uint32_t flags = 0;
    // Without CPUID or leaf 1, leaf 1's registers were never read, so no feature is reported.
    if (!cpu->hasCpuid || cpu->maxBasic == 0)
        return flags;

    if (Bit(cpu->leaf1Edx, 23))
        flags |= kCpuMMX;
    if (Bit(cpu->leaf1Edx, 25))
        flags |= kCpuMMXEXT;
    if (Bit(cpu->leaf1Edx, 26))
        flags |= kCpuSSE2;
    if (Bit(cpu->leaf1Ecx, 0))
        flags |= kCpuSSE3;
    if (Bit(cpu->leaf1Ecx, 9))
        flags |= kCpuSSSE3;
    if (Bit(cpu->leaf1Ecx, 19))
        flags |= kCpuSSE4_1;
    if (Bit(cpu->leaf1Ecx, 20))
        flags |= kCpuSSE4_2;

    // Leaf 0x80000001 exists only above 0x80000000; otherwise ext1Edx stayed zero.
    if (cpu->maxExtended <= 0x80000000u)
        return flags;
    if (Bit(cpu->ext1Edx, 31))
        flags |= kCpu3DNow;
    // The 3DNow extension and the bit-22 MMX-extension fallback are honoured only under the AMD
    // vendor string.
    if (memcmp(cpu->vendor, "AuthenticAMD", 12) != 0)
        return flags;
    if (Bit(cpu->ext1Edx, 30))
        flags |= kCpu3DNowExt;
    // Early Athlons have the MMX extensions without SSE.
    if (!(flags & kCpuMMXEXT) && Bit(cpu->ext1Edx, 22))
        flags |= kCpuMMXEXT;
    return flags;
}

void CpuFeatures_ReadCpuid(CpuidResults* cpu)
{
    // Zeroing first is what leaves unread fields at zero; off x86 everything stays zero and Decide
    // returns no flags.
    memset(cpu, 0, sizeof *cpu);
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max does the ID-flag toggle on 32-bit x86 and answers 0
    // when it fails; every 64-bit processor has CPUID.
    unsigned int a, b, c, d;
#if defined(__x86_64__)
    cpu->hasCpuid = true;
#else
    cpu->hasCpuid = __get_cpuid_max(0, nullptr) != 0;
#endif
    if (!cpu->hasCpuid)
        return;
    __cpuid(0, a, b, c, d);
    cpu->maxBasic = a;
    // The vendor text is EBX, then EDX, then ECX.
    memcpy(cpu->vendor, &b, 4);
    memcpy(cpu->vendor + 4, &d, 4);
    memcpy(cpu->vendor + 8, &c, 4);
    if (a == 0)
        return;
    __cpuid(1, a, b, c, d);
    cpu->leaf1Ecx = c;
    cpu->leaf1Edx = d;
    __cpuid(0x80000000u, a, b, c, d);
    cpu->maxExtended = a;
    if (a > 0x80000000u) {
        __cpuid(0x80000001u, a, b, c, d);
        cpu->ext1Edx = d;
    }
#endif
}

uint32_t CpuFeatures_Detect()
{
    CpuidResults cpu;
    CpuFeatures_ReadCpuid(&cpu);
    if (cpu.hasCpuid)
        memcpy(gVendor, cpu.vendor, 12);
    gCpuFeatureFlags |= CpuFeatures_Decide(&cpu);
    return gCpuFeatureFlags;
}

const char* CpuFeatures_Vendor()
{
    return gVendor;
}
