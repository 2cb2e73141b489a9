#!/usr/bin/env bash
# Builds the library, the decoder add-ons and the host program and runs every
# test: an optimised build, the same as 32-bit x86 with the probed and with
# the portable kernel table, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs the build's packages first when they
# are missing (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh

# Tests on explicitly: the README's build line configures build/ without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

# 32-bit x86, as the add-ons ship: once with the kernels the probe installs,
# once with the portable table only.
bash scripts/install-deps.sh --i386
emulator=""
probe=$(mktemp -d)
echo 'int main() { return 0; }' > "$probe/probe.c"
gcc -m32 "$probe/probe.c" -o "$probe/probe"
"$probe/probe" 2>/dev/null || emulator=$(command -v qemu-i386-static)
rm -rf "$probe"
for simd in ON OFF; do
  dir=build-i386
  [ "$simd" = ON ] || dir=build-i386-portable
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELO_TESTS=ON -DKELO_BENCH=OFF -DKELO_SIMD="$simd" -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The portable table's run leaves out the tests that drive whole encodes
  # and the host program through FFmpeg: the probed run has just played them
  # in 32 bits, and under the emulator they cost minutes.
  skip=()
  [ "$simd" = ON ] || skip=(-E 'RoadStreams|RateRoad|EncoderHost|EncoderAddonHost|KeloHost')
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "${skip[@]}"
done

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_TESTS=ON -DKELO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

# Coverage-guided fuzzing of every decoder input path under the sanitizers,
# briefly: about half a minute per target from the committed seed corpora
# (KELO_FUZZ_SECONDS sets it).
bash fuzz/run.sh all "${KELO_FUZZ_SECONDS:-30}"
