#!/usr/bin/env bash
# Installs, when missing, the Debian packages the build needs: the compiler
# and CMake, GoogleTest and Google Benchmark, the libraries the host program
# demuxes and muxes files with, and FFmpeg, the independent decoder the
# encoder's tests play their streams in.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
