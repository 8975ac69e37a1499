#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ pkg-config
  llvm-22-dev llvm-22-tools liblld-22-dev lld-22 clang-22
  libzstd-dev zlib1g-dev libedit-dev libcurl4-openssl-dev libxml2-dev libffi-dev
  libsleef-dev libmpfr-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qemu-user libc6-dev-arm64-cross libc6-dev-armhf-cross
  nodejs
  binutils
  gdb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
