/*
 * Decides which processor-specific kernel installers run and runs them. Hooks_InitCpuSpecific
 * detects the processor's features, narrows them through Hooks_UsableLevels, and hands the result
 * to Hooks_InstallLevels. That function walks its level table from MMX upward, printing a line and
 * calling the installer for each flag that is set. The MMX, MMX-extension and SSE2 installers each
 * pass their level to every family installer in kFamilies, while the four later levels install
 * nothing.
 */
#include "IntelHooks.h"

#include <cstdio>

namespace {

typedef void (*FamilyInstaller)(VantoHooks* hooks, IntelLevel level);

// Families are called in this order at every level, and each decides for itself whether it has
// kernels at that level.
const FamilyInstaller kFamilies[] = {
    IntelBlockCompare_Install, IntelUtils_Install,  IntelQuantizerWrapper_Install, IntelDCT_Install,
    IntelQuantizer_Install,    IntelDeblocker_Install, IntelRGBYUV_Install,        IntelPlane_Install,
    IntelPlane8_Install,       IntelPlaneQpix_Install, IntelPlaneBlits_Install,    IntelPlaneBlits8_Install,
};

void InstallFamilies(VantoHooks* hooks, IntelLevel level)
{
    for (FamilyInstaller install : kFamilies)
        install(hooks, level);
}

}  // namespace

void Hooks_InitMMX(VantoHooks* hooks)
{
    InstallFamilies(hooks, kLevelMMX);
}

void Hooks_InitMMXEXT(VantoHooks* hooks)
{
    InstallFamilies(hooks, kLevelMMXEXT);
}

void Hooks_InitSSE2(VantoHooks* hooks)
{
    InstallFamilies(hooks, kLevelSSE2);
}

void Hooks_InitSSE3(VantoHooks*) {}
void Hooks_InitSSSE3(VantoHooks*) {}
void Hooks_InitSSE4_1(VantoHooks*) {}
void Hooks_InitSSE4_2(VantoHooks*) {}

uint32_t Hooks_UsableLevels(uint32_t cpuFlags)
{
#if defined(KELO_PORTABLE_KERNELS_ONLY)
    (void)cpuFlags;
    return 0;
#elif defined(__x86_64__)
    // Every x86-64 processor has SSE2, so all the reported levels stay usable.
    return cpuFlags;
#elif defined(__i386__)
    // A Pentium II or an early Athlon reports MMX without SSE2; the kernels
    // built for its levels would fault there.
    return (cpuFlags & kCpuSSE2) ? cpuFlags : 0;
#else
    (void)cpuFlags;
    return 0;
#endif
}

void Hooks_InstallLevels(VantoHooks* hooks, uint32_t cpuFlags)
{
    struct Level {
        uint32_t flag;
        const char* line;
        void (*install)(VantoHooks*);
    };
    // Table order is install order: lower levels run before higher ones within a single call.
    static const Level kLevels[] = {
        {kCpuMMX, "Initialising INTEL MMX specific functions\n", Hooks_InitMMX},
        {kCpuMMXEXT, "Initialising INTEL SSE specific functions\n", Hooks_InitMMXEXT},
        {kCpuSSE2, "Initialising INTEL SSE2 specific functions\n", Hooks_InitSSE2},
        {kCpuSSE3, "Initialising INTEL SSE3 specific functions\n", Hooks_InitSSE3},
        {kCpuSSSE3, "Initialising INTEL SSSE3 specific functions\n", Hooks_InitSSSE3},
        {kCpuSSE4_1, "Initialising INTEL SSE4.1 specific functions\n", Hooks_InitSSE4_1},
        {kCpuSSE4_2, "Initialising INTEL SSE4.2 specific functions\n", Hooks_InitSSE4_2},
    };
    fputs("Initialising INTEL specific functions\n", stdout);
    // Each level stands on its own: a missing lower level does not stop a higher one.
    for (const Level& level : kLevels) {
        if (cpuFlags & level.flag) {
            fputs(level.line, stdout);
            level.install(hooks);
        }
    }
}

void Hooks_InitCpuSpecific(VantoHooks* hooks)
{
    // A zero from Hooks_UsableLevels still prints the opening line but installs nothing, leaving
    // the portable table in place.
    Hooks_InstallLevels(hooks, Hooks_UsableLevels(CpuFeatures_Detect()));
}
