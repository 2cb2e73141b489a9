#!/usr/bin/env bash
# Installs, when missing, the Debian packages the build needs: the compiler
# and CMake, GoogleTest and Google Benchmark, the libraries the host program
# demuxes and muxes files with, libtiff (the stand-in Translation Kit reads
# the about picture with it), cairo (drawing the settings panel into a PNG)
# and FFmpeg, the independent decoder the encoder's tests play their streams
# in. With --i386, also what the 32-bit x86 build needs: the multilib
# compiler, the i386 GoogleTest, demuxing and TIFF libraries and an emulator
# for machines that cannot run 32-bit programs.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libavformat-dev libavcodec-dev libavutil-dev libtiff-dev libcairo2-dev ffmpeg)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ "${1:-}" = "--i386" ]; then
  # qemu's user-mode emulator runs the 32-bit tests on kernels built without
  # 32-bit support.
  packages+=(g++-multilib libgtest-dev:i386 libavformat-dev:i386 libavcodec-dev:i386 libavutil-dev:i386
    libtiff-dev:i386 qemu-user-static)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
