#!/usr/bin/env bash
# Builds the library, the decoder add-ons and the host program and runs every
# test: an optimised build, the same as 32-bit x86 with the probed and with
# the portable kernel table, then a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs the build's packages first when they
# are missing (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# A few tests take minutes under the emulator and the sanitizers: started
# first, they run beside the others instead of after them (ctest orders a
# run by the costs it finds in the build directory, none in a fresh one).
seed_costs() {
  mkdir -p "$1/Testing/Temporary"
  [ -e "$1/Testing/Temporary/CTestCostData.txt" ] ||
    printf '%s 1 600\n' G2BlockTest.RandomDataStaysInBounds Dct.InverseTransformsMeetIeee1180 \
      KeloHost.DrivesTheBeOSAddOnAsTheBeOSMediaKitDoes ContextTest.EveryFailedAllocationIsCleanedUp \
      MotionSearch.RecoversWholeHalfAndQuarterPelPans EncoderAddonHost.EncodesRawInputAndRefusesBadArguments \
      EncoderAddonHost.WritesFilesFFmpegPlaysWithKeyFramesAtTheIVops KeloHost.PlaysFixturesInDisplayOrder \
      EncoderAddonHost.EncodesWithSettingsChosenOnlyOnThePanel KeloHostProgram.MemoryStaysFlatWithTheStreamLength \
      HostSeek.EverySeekPointOfAnOpenGopTrack HostSeek.EverySeekPointOfAPackedTrack HostSeek.EverySeekPointOfAPackedRawStream \
      HostSeek.EverySeekPointOfAnInterlacedTrack HostSeek.EverySeekPointOfAnInterlacedQuarterSampleTrack \
      HostSeek.EverySeekPointOfAnOpenGopTrackWhoseIndexCallsEveryChunkKey \
      HostSeek.EverySeekPointOfADivX3TrackWhoseIndexCallsEveryChunkKey \
      HostSeek.EverySeekPointOfADamagedIndexGivesOneOutcome \
      HostSeek.EverySeekPointOfADivX3TrackWithFailedChunksGivesOneOutcome \
      HostSeek.EverySeekPointOfADivX3TrackWhoseLastChunkFailsGivesOneOutcome \
      HostSeek.EverySeekPointOfAnInterlacedTrackWithADroppedPicture \
      HostSeek.EverySeekPointOfAnInterlacedRawStreamOfVaryingSpacing \
      HostSeek.SeekPointsOfAnInterlacedRawStreamOfVaryingSpacing HostSeek.SeekPointsOfAnInterlacedAviOfVaryingSpacing \
      HostSeek.SeekPointsOfAnInterlacedMkvOfVaryingSpacing \
      HostSeek.EverySeekPointOfAnInterlacedTrackAcrossWholeSeconds \
      HostSeek.DamagedTracksGiveOneOutcomePerSeekPointFromAFileAndAPipe \
      HostSeek.ARawStreamWhoseFirstLayerHeaderIsDamagedGivesOneOutcome \
      HostSeek.SeekPointsOfATrackWhoseChunksCarryBrokenVopsGiveOneOutcome \
      >"$1/Testing/Temporary/CTestCostData.txt"
}
# Where the run's time goes, for keeping it within CI's budget
# (elapsed, and the processor time of everything run so far: on a shared
# machine the elapsed time says little).
# (times runs in this shell: in a command substitution it would count the
# subshell's children, none.)
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
phase() {
  { times; } >"$times_file"
  echo "== $1 at $((SECONDS / 60))m$((SECONDS % 60))s, processor time so far: $(tail -n 1 "$times_file")"
}

bash scripts/install-deps.sh

phase "x86-64 build"
# Tests on explicitly: the README's build line configures build/ without them.
# Every build here turns warnings into errors: the build stays warning-free.
# Optimised as the library ships, without debugging information, which costs
# a quarter of the compile time of the tests: a failure is looked into in a
# build of one's own.
optimised=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG")
cmake -S . -B build "${optimised[@]}" -DKELO_TESTS=ON -DKELO_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
phase "x86-64 tests"
seed_costs build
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
# Both runs share one build directory: the portable table differs only in
# the installer's file, so the second build recompiles that file alone.
dir=build-i386
for simd in ON OFF; do
  label=$dir
  [ "$simd" = ON ] || label=$dir-portable
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake "${optimised[@]}" \
    -DKELO_TESTS=ON -DKELO_BENCH=OFF -DKELO_SIMD="$simd" -DKELO_WERROR=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" >/dev/null
  phase "$label build"
  cmake --build "$dir" -j "$jobs"
  # The portable table's run is for what the table changes, so it leaves out
  # what the probed run has just shown in 32 bits the same: the tests that
  # drive whole encodes and the host program through FFmpeg (under the
  # emulator they cost minutes), those that call the kernels they check by
  # name or install their own (every kernel against its portable twin at
  # each level, every transform against IEEE 1180, the block reader with the
  # reference transform), and those that never reach the table (the stand-in
  # kits, the panel, preferences, code tables, stream headers, the frame
  # queue, the plain-function scaler, allocation failures).
  # The probed run leaves out the tests of the host program's own command
  # line (its options, messages, files, summaries, the frame rates and odd
  # sizes of its encodes: the same code in 32 bits, shown by the x86-64 run,
  # and under the emulator each start of the host costs a quarter of a
  # second); the add-ons driven through
  # the host stay, but for the tests of every seek point, whose plan of
  # where a seek starts is the host's own (the add-ons' seeks stay shown by
  # the playback tests); those of interlaced tracks whose picture spacing
  # varies, where the host hands the decoder the time line before the key
  # frame, are among them. Both leave out the checks of the test programs'
  # own reports, which start the test program again (the same in 32 bits).
  skip=(-E '^KeloHost(Program|Files|EncodeNotes|EncodeOutput|DecodeTruths)\.|^HostSeek\.|^TestReports\.|^EncoderHostFrameRates\.|^Encode/KeloHostOddSizes\.')
  [ "$simd" = ON ] || skip=(-E 'TestReports|RoadStreams|RateRoad|EncoderHost|EncoderAddonHost|KeloHost|HostSeek|^AllLevels/SimdKernel\.|^Extras/SimdExtraKernel\.|^Dct\.InverseTransformsMeetIeee1180$|^G2BlockTest\.RandomDataStaysInBounds$|^Be(Controls|Font|Kernel|Looper|Message|Resources|Storage|View)\.|^File(Dialog|Panel)\.|^Panel|^AboutPicture\.|^Prefs\.|^VLC|^BitStream\.|^ZigZag\.|HeaderFixtures|^StreamHeaders\.|^VopHeader\.|^FourCC\.|^RunLevelLookupTest\.|^PostProcessQueue\.|^SimpleProfiler\.|^DualPass(Log|Plan|Quant)\.|^Scale\.|^ContextTest\.')
  seed_costs "$dir"
  phase "$label tests"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "${skip[@]}"
done

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELO_SANITIZE=ON -DKELO_TESTS=ON -DKELO_BENCH=OFF -DKELO_WERROR=ON >/dev/null
phase "sanitizer build"
cmake --build build-asan -j "$jobs"
phase "sanitizer tests"
seed_costs build-asan
# What the optimised build has checked and the sanitizers add little to is
# left out here: the seeks on clean tracks (their pictures), the words of
# encodes and the host's reading of file names and options. The seeks on
# damaged files, every decode path's truths, the host's own command line and
# its outputs stay.
sanitizer_skip='^KeloHost(EncodeNotes|Files)\.|^HostSeek\.(EverySeekPointOf(AnOpenGopTrack|APackedTrack|APackedRawStream|AnInterlacedTrack|AnInterlacedQuarterSampleTrack|AnInterlacedTrackWithADroppedPicture|AnInterlacedRawStreamOfVaryingSpacing|AnInterlacedTrackAcrossWholeSeconds|AnOpenGopTrackWhoseIndexCallsEveryChunkKey|ADivX3TrackWhoseIndexCallsEveryChunkKey)|SeekPointsOfAnInterlaced(RawStream|Avi|Mkv)OfVaryingSpacing|EveryKindOfInterlacedTracksTimeLineIsReadFromNearItsKeyFrame|SummaryCountsThePlacesFromTheOneAskedForOnEveryPath)$'
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/scripts/lsan-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" \
  -E "$sanitizer_skip"

# Coverage-guided fuzzing of every decoder input path under the sanitizers,
# briefly: about 20 seconds per target from the committed seed corpora
# (KELO_FUZZ_SECONDS sets it).
phase "fuzzing"
bash fuzz/run.sh all "${KELO_FUZZ_SECONDS:-20}"
