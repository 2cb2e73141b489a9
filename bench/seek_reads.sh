#!/bin/bash
# What a seek reads of its input and what it costs: for each seek point, the
# bytes read from the input file (the read()s on it that strace counts, the
# demuxer's look at the headers and its index included) and the processor
# time (user + system, GNU time, the least of RUNS runs) of kelo-host's seek
# (--seek N --frames FRAMES into /dev/null), of another build's (BASE) and of
# FFmpeg's (-ss at the point's time before -i, -frames:v FRAMES, one thread).
#
#   bench/seek_reads.sh FILE POINT...
#
# HOST: the build measured (default build/kelo-host); BASE: another build of
# kelo-host to compare with (none by default); WAY: library (default), haiku
# or beos; FRAMES (default 3); RUNS (default 5). Prints a table: the bytes in
# MB, the time in seconds, and each build's time over FFmpeg's.
set -euo pipefail
FILE=$1
shift
HOST=${HOST:-build/kelo-host}
BASE=${BASE:-}
WAY=${WAY:-library}
FRAMES=${FRAMES:-3}
RUNS=${RUNS:-5}
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
case $WAY in
library) options=(--via library) ;;
haiku) options=(--pp 0) ;;
beos) options=(--pp 0 --api beos) ;;
*) echo "WAY: library, haiku or beos" >&2; exit 2 ;;
esac
rate=$(ffprobe -v error -select_streams v -show_entries stream=r_frame_rate -of csv=p=0 "$FILE" | head -1)

# The command of one seek: who (host, base or ffmpeg) at point.
seek() {
    local who=$1 point=$2
    case $who in
    ffmpeg)
        echo ffmpeg -nostdin -v error -threads 1 -ss "$(awk -v n="$point" -v r="$rate" \
            'BEGIN { split(r, f, "/"); printf "%.3f", n * f[2] / f[1] }')" -i "$FILE" -frames:v "$FRAMES" -f null -
        ;;
    *)
        local host=$HOST
        [ "$who" = base ] && host=$BASE
        echo "$host" decode "$FILE" -q "${options[@]}" --seek "$point" --frames "$FRAMES" -o /dev/null
        ;;
    esac
}

# Bytes read from FILE by a command.
bytes() {
    local trace
    trace=$(mktemp)
    strace -f -qq -e trace=openat,read,pread64,readv,close -o "$trace" "$@" >/dev/null 2>&1 || true
    python3 - "$trace" "$(basename "$FILE")" <<'PY'
import re, sys
fds, total = set(), 0
for line in open(sys.argv[1]):
    line = re.sub(r'^\d+\s+', '', line.strip())
    m = re.match(r'openat\([^,]+, "([^"]*)".*= (\d+)$', line)
    if m:
        if m.group(1).endswith(sys.argv[2]):
            fds.add(int(m.group(2)))
        continue
    m = re.match(r'close\((\d+)\)', line)
    if m:
        fds.discard(int(m.group(1)))
        continue
    m = re.match(r'(?:read|pread64|readv)\((\d+),.*= (\d+)$', line)
    if m and int(m.group(1)) in fds:
        total += int(m.group(2))
print(f'{total / 1e6:.2f}')
PY
    rm -f "$trace"
}

# The least processor time of RUNS runs of a command.
cpu() {
    local report i
    report=$(mktemp)
    for ((i = 0; i < RUNS; i++)); do
        /usr/bin/time -f '%U %S' -o "$report" "$@" >/dev/null 2>&1 || true
        awk '{ printf "%.2f\n", $1 + $2 }' "$report"
    done | sort -n | head -1
    rm -f "$report"
}

who=(host)
[ -n "$BASE" ] && who+=(base)
who+=(ffmpeg)
echo "$FILE ($(du -m "$FILE" | cut -f1) MB); $WAY, --frames $FRAMES; host $HOST${BASE:+, base $BASE}; least of $RUNS"
header="| seek point |"
rule="|---|"
for w in "${who[@]}"; do
    header+=" $w MB | $w s |"
    rule+="---|---|"
done
for w in "${who[@]}"; do
    [ "$w" = ffmpeg ] || { header+=" $w/ffmpeg |"; rule+="---|"; }
done
echo "$header"
echo "$rule"
for point in "$@"; do
    line="| $point |"
    declare -A seconds=()
    for w in "${who[@]}"; do
        read -r -a command < <(seek "$w" "$point")
        seconds[$w]=$(cpu "${command[@]}")
        line+=" $(bytes "${command[@]}") | ${seconds[$w]} |"
    done
    for w in "${who[@]}"; do
        [ "$w" = ffmpeg ] || line+=" $(awk -v a="${seconds[$w]}" -v b="${seconds[ffmpeg]}" \
            'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }') |"
    done
    echo "$line"
done
