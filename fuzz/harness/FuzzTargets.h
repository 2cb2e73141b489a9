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
