#!/bin/sh
# An encode's output where its writes fail or it is stopped: for every
# container, both encode paths and every mode, under file size limits (the
# first picture does not fit; some pictures do), on small tmpfs mounts
# (where unshare -rm can mount one) and after two signals at once, with an
# earlier file at the output's name. Each case passes when the name holds
# either the earlier file byte for byte or a file in which FFmpeg finds a
# whole picture, and nothing written aside is left beside it.
#   bench/encode_outputs_cut.sh [BUILD_DIR]   (default: build)
set -u
build=${1:-build}
host=$(cd "$build" && pwd)/kelo-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=176x144:r=25 -vf noise=alls=40:allf=t -frames:v 30 \
  -pix_fmt yuv420p -y clip.y4m || exit 1
"$host" encode clip.y4m --via library --mode pass1 --log pass.log -q 2>/dev/null
earlier="an output written yesterday"
total=0 wrong=0
mkdir -p disk
# The settings of each mode on each path.
settings() {
  case "$1 $2" in
    "library cq") echo "--via library --quant 1" ;;
    "library abr") echo "--via library --mode abr --kbps 3000" ;;
    "library cbr") echo "--via library --mode cbr --kbps 3000" ;;
    "library pass1") echo "--via library --mode pass1 --log p1.log --full-first-pass" ;;
    "library pass2") echo "--via library --mode pass2 --kbps 3000 --log pass.log" ;;
    "addon cq") echo "--quality 1" ;;
    "addon abr") echo "--panel mode=abr,kbytes=400" ;;
    "addon cbr") echo "--panel mode=cbr,kbytes=400" ;;
    "addon pass1") echo "--panel mode=pass1,log=p1.log" ;;
    "addon pass2") echo "--panel mode=pass2,kbytes=400,log=pass.log" ;;
  esac
}
# Whether out holds the earlier file, or a file with a whole picture in it.
judge() {
  total=$((total + 1))
  left=$(ls -A "$(dirname "$1")" | grep -c '\.kelo-')
  if [ "$left" = 0 ] && { [ "$(cat "$1" 2>/dev/null)" = "$earlier" ] ||
       [ "$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null)" -gt 0 ] 2>/dev/null; }; then
    return
  fi
  wrong=$((wrong + 1))
  echo "wrong: $2"
}
can_mount=0
unshare -rm sh -c "mount -t tmpfs -o size=16k tmpfs disk" 2>/dev/null && can_mount=1
for via in library addon; do
  for mode in cq abr cbr pass1 pass2; do
    for ext in avi mp4 mkv m4v; do
      args=$(settings $via $mode)
      for limit in 2 4 40; do
        printf '%s\n' "$earlier" > out.$ext
        sh -c "ulimit -f $limit; exec $host encode clip.y4m -o out.$ext $args -q" 2>/dev/null
        judge out.$ext "$via $mode .$ext ulimit -f $limit"
      done
      if [ $can_mount = 1 ]; then
        for size in 16k 64k; do
          unshare -rm sh -c "mount -t tmpfs -o size=$size tmpfs disk && printf '%s\n' '$earlier' > disk/out.$ext &&
            $host encode clip.y4m -o disk/out.$ext $args -q 2>/dev/null; cp disk/out.$ext out.$ext 2>/dev/null;
            ls -A disk | grep '\.kelo-' > aside.txt; true"
          [ -s aside.txt ] && echo "aside left" >> out.$ext
          judge out.$ext "$via $mode .$ext tmpfs $size"
        done
      fi
      printf '%s\n' "$earlier" > out.$ext
      { head -c 100000 clip.y4m; sleep 5; } | { "$host" encode - -o out.$ext $args -q 2>/dev/null & pid=$!
        sleep 1; kill -INT $pid; kill -TERM $pid 2>/dev/null; wait $pid; }
      judge out.$ext "$via $mode .$ext two signals"
    done
  done
done
echo "$wrong wrong of $total cases (tmpfs: $([ $can_mount = 1 ] && echo mounted || echo none could be mounted))"
