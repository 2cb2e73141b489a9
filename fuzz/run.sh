#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them.
#
#   fuzz/run.sh TARGET|all SECONDS [extra libFuzzer flags...]
#
# Each target runs for SECONDS (0: build only) from its seed corpus (fuzz/corpus/TARGET) and
# the inputs that once showed a fault (tests/data/fuzz-regressions/TARGET: run with the seeds
# before any fuzzing, so a fault that came back fails the run), both read only: new inputs go
# to fuzz-build/corpus/TARGET, which later runs reuse.
# A finding stops the run with a non-zero status and leaves its input in
# fuzz-build/findings/TARGET/. Environment: KELO_FUZZ_JOBS (parallel fuzzing
# processes per target, default 1), KELO_FUZZ_BUILD (build directory, default
# fuzz-build), KELO_FUZZ_NO_INSTALL=1 (never install clang),
# KELO_FUZZ_SKIP_BUILD=1 (use the targets as built, e.g. for several runs of
# different targets side by side). Several jobs run in libFuzzer's fork mode,
# sharing one corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ $# -lt 2 ]; then
    echo "usage: fuzz/run.sh TARGET|all SECONDS [libFuzzer flags...]" >&2
    exit 2
fi
which_target=$1
seconds=$2
shift 2

targets=(setup mpeg4 div3 kel1 haiku)
build=${KELO_FUZZ_BUILD:-$root/fuzz-build}
jobs=${KELO_FUZZ_JOBS:-1}

# clang with its sanitizer and libFuzzer runtimes (Debian: clang and the
# libclang-rt-N-dev of the same major version).
have_fuzzer() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local probe
    probe=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
        >"$probe/p.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
    local ok=$?
    rm -rf "$probe"
    return $ok
}
if ! have_fuzzer; then
    if [ "${KELO_FUZZ_NO_INSTALL:-0}" != 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "fuzz: installing clang and its runtime libraries" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq clang >/dev/null
        major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)
        apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null || apt-get install -y -qq libclang-rt-dev >/dev/null
    fi
    have_fuzzer || { echo "fuzz: clang with libFuzzer is not available" >&2; exit 1; }
fi

if [ "${KELO_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
    CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_FUZZ=ON \
        -DKELO_TESTS=OFF -DKELO_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
fi

# SECONDS 0 only builds (libFuzzer would take 0 as "no limit").
if [ "$seconds" = 0 ]; then
    exit 0
fi

if [ "$which_target" = all ]; then
    # Every target this checkout builds.
    run=()
    for t in "${targets[@]}"; do
        [ -x "$build/fuzz/fuzz_$t" ] && run+=("$t")
    done
else
    run=("$which_target")
fi

# The targets run side by side, each in one process, so that a short run of
# all of them takes the time of one; each reports when all are done.
fuzz_one() {
    local t=$1
    local exe=$build/fuzz/fuzz_$t
    local work=$build/corpus/$t
    local findings=$build/findings/$t
    mkdir -p "$work" "$findings"
    local parallel=()
    [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
    local regressions=()
    [ -d "tests/data/fuzz-regressions/$t" ] && regressions=("tests/data/fuzz-regressions/$t")
    echo "fuzz: $t for ${seconds}s"
    local status=0
    if ! "$exe" "$work" "fuzz/corpus/$t" "${regressions[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" \
        -dict=fuzz/start_codes.dict "${parallel[@]}" "${extra[@]}" 2>"$build/$t.log"; then
        status=1
        echo "fuzz: $t FOUND A FAULT; inputs in $findings, full log in $build/$t.log"
        awk '/ERROR:|runtime error|fuzz harness:|ALARM|deadly signal|out-of-memory/ {on = 1}
             on && n++ < 60' "$build/$t.log"
    fi
    grep -E '^#[0-9]+' "$build/$t.log" | tail -n 1 || true
    grep -E '^stat::' "$build/$t.log" || true
    return $status
}

extra=("$@")
for t in "${run[@]}"; do
    if [ ! -x "$build/fuzz/fuzz_$t" ]; then
        echo "fuzz: no target $t" >&2
        exit 2
    fi
done
pids=()
for t in "${run[@]}"; do
    fuzz_one "$t" >"$build/$t.report" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!run[@]}"; do
    wait "${pids[$i]}" || failed=$((failed + 1))
    cat "$build/${run[$i]}.report"
done
passed=$(( ${#run[@]} - failed ))
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
