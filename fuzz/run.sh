#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them.
#
#   fuzz/run.sh TARGET|all SECONDS [extra libFuzzer flags...]
#
# Each target runs for SECONDS (0: build only) from its seed corpus (fuzz/corpus/TARGET, read
# only: new inputs go to fuzz-build/corpus/TARGET, which later runs reuse).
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
    cmake --build "$build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" >/dev/null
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

passed=0
failed=0
for t in "${run[@]}"; do
    exe=$build/fuzz/fuzz_$t
    if [ ! -x "$exe" ]; then
        echo "fuzz: no target $t" >&2
        exit 2
    fi
    work=$build/corpus/$t
    findings=$build/findings/$t
    mkdir -p "$work" "$findings"
    parallel=()
    [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs")
    echo "fuzz: $t for ${seconds}s"
    # The library and the plugin print progress lines: standard output is
    # closed. Memory and time limits are sized so that one input of a capped
    # picture size never comes near them; going past them is a finding.
    if ! "$exe" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" \
        -dict=fuzz/start_codes.dict "${parallel[@]}" "$@" 2>"$build/$t.log"; then
        failed=$((failed + 1))
        echo "fuzz: $t FOUND A FAULT; inputs in $findings, full log in $build/$t.log" >&2
        # The report from its first line on.
        awk '/ERROR:|runtime error|fuzz harness:|ALARM|deadly signal|out-of-memory/ {on = 1}
             on && n++ < 60' "$build/$t.log" >&2
    fi
    # The last progress line holds executions and coverage; the final
    # statistics follow it.
    grep -E '^#[0-9]+' "$build/$t.log" | tail -n 1 || true
    grep -E '^stat::' "$build/$t.log" || true
done
passed=$(( ${#run[@]} - failed ))
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
