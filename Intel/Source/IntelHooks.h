// The processor-specific installers. Each level's installer asks every kernel
// family to write the slots it has for that level; a family lives in one
// source file and owns one installer, so adding kernels touches only that file.
//
// "MMX", "MMX extension" and "SSE2" name table levels, not instruction sets:
// the kernels are written with 128-bit SSE2 intrinsics throughout (8-byte
// loads and stores where a level works on 8 bytes), so none of them leaves
// the x87/MMX state set, whatever the compiler.
#pragma once

#include <cstdint>

#include "../../core/VantoHooks.h"
#include "IntelCpuFeatures.h"

enum IntelLevel { kLevelMMX, kLevelMMXEXT, kLevelSSE2 };

void Hooks_InitMMX(VantoHooks* hooks);
void Hooks_InitMMXEXT(VantoHooks* hooks);
void Hooks_InitSSE2(VantoHooks* hooks);
// Levels with no kernels of their own: they write nothing.
void Hooks_InitSSE3(VantoHooks* hooks);
void Hooks_InitSSSE3(VantoHooks* hooks);
void Hooks_InitSSE4_1(VantoHooks* hooks);
void Hooks_InitSSE4_2(VantoHooks* hooks);

// The feature bits whose installers this build may run on this processor:
// the kernels need SSE2 even at the MMX levels, so a processor without it
// keeps the portable table, as does every processor in a build configured
// with KELO_SIMD=OFF.
uint32_t Hooks_UsableLevels(uint32_t cpuFlags);

// Family installers, one per source file: each writes the slots it has at the
// given level and leaves every other slot alone.
void IntelBlockCompare_Install(VantoHooks* hooks, IntelLevel level);     // 468-472
void IntelUtils_Install(VantoHooks* hooks, IntelLevel level);            // 58, 59, 464, 465
void IntelQuantizerWrapper_Install(VantoHooks* hooks, IntelLevel level); // 435-440
void IntelDCT_Install(VantoHooks* hooks, IntelLevel level);              // 49, 50
void IntelQuantizer_Install(VantoHooks* hooks, IntelLevel level);        // 428-434, 474, 475
void IntelDeblocker_Install(VantoHooks* hooks, IntelLevel level);        // 441, 442
void IntelRGBYUV_Install(VantoHooks* hooks, IntelLevel level);           // 451, 452, 456-458, 966, 967
void IntelPlane_Install(VantoHooks* hooks, IntelLevel level);            // 66-72, 462, 463
void IntelPlane8_Install(VantoHooks* hooks, IntelLevel level);           // 73-88, 95, 96
void IntelPlaneQpix_Install(VantoHooks* hooks, IntelLevel level);        // 136-153
void IntelPlaneBlits_Install(VantoHooks* hooks, IntelLevel level);       // 288-295, 296-359
void IntelPlaneBlits8_Install(VantoHooks* hooks, IntelLevel level);      // 360-423
