// The fuzz targets' one-input entry points. The libFuzzer executables call
// them from LLVMFuzzerTestOneInput, and the regression test replays the
// committed findings through them. Each returns 0; a fault shows up as a
// sanitizer report or a crash.
#pragma once

#include <cstddef>
#include <cstdint>

// Library start-up, once per process; the kernel and shared tables stay.
void Fuzz_Startup();

// Track set-up: the whole body is a track's configuration bytes. Trailer:
// codec kind, picture width and height.
int FuzzSetup_OneInput(const uint8_t* data, size_t size);

// Chunk paths: the first piece is the track's configuration bytes (parsed
// when not empty), every further piece one chunk; the trailer is described
// in FuzzDecode.cpp.
int FuzzMpeg4_OneInput(const uint8_t* data, size_t size);
int FuzzDiv3_OneInput(const uint8_t* data, size_t size);
int FuzzKel1_OneInput(const uint8_t* data, size_t size);

// The Haiku decoder plugin, loaded from its shared library, fed the chunk
// pieces through GetNextChunk; the trailer is described in FuzzHaiku.cpp.
int FuzzHaiku_OneInput(const uint8_t* data, size_t size);
// Loads the plugin (once per process), so that its coverage counts from the
// first input on.
void FuzzHaiku_Startup();
