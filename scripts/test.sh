#!/usr/bin/env bash
# Builds the library, the decoder add-ons and the host program and runs every
# test twice: an optimised build, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs the build's packages first when they
# are missing (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Coverage-guided fuzzing of every decoder input path under the sanitizers,
# briefly: about a minute per target from the committed seed corpora.
bash fuzz/run.sh all "${KELO_FUZZ_SECONDS:-60}"
