#!/usr/bin/env bash
# Ondeva Player: set up a Debian 12 machine, build, and run the player or the tests.
#   bash build.sh run    install what the player needs, build it, start it
#   bash build.sh test   install what the tests need, build, run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

build_pkgs=(cmake ninja-build pkg-config g++ make qt6-base-dev qt6-base-dev-tools libgl-dev
            libmpv-dev libtag1-dev libflac-dev libwavpack-dev libasound2-dev libpulse-dev
            libcdio-dev libcdio-paranoia-dev libudev-dev fonts-ipafont-gothic fonts-symbola)
test_pkgs=(xvfb xauth pulseaudio sox flac wavpack ffmpeg libdiscid-dev clang libclang-rt-14-dev
           findutils procps dbus-daemon)

install_pkgs() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

configure_build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    install_pkgs "${build_pkgs[@]}"
    configure_build build/release -DCMAKE_BUILD_TYPE=Release -DONDEVA_TESTS=OFF -DONDEVA_BENCH=OFF
    exec ./build/release/app/OndevaPlayer
    ;;
  test)
    install_pkgs "${build_pkgs[@]}" "${test_pkgs[@]}"
    # Main configuration: everything, warnings are errors.
    configure_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDEVA_WERROR=ON -DONDEVA_BENCH=ON
    status=0
    (cd build/test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs") || status=1
    # Second configuration: the engine's tests under AddressSanitizer and UBSan.
    configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DONDEVA_WERROR=ON -DONDEVA_SANITIZE=ON \
        -DONDEVA_BENCH=OFF "-DONDEVA_SUBSYSTEMS=settings;library;engine"
    (cd build/asan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs") || status=1
    exit $status
    ;;
  *)
    echo "usage: bash build.sh run|test" >&2
    exit 2
    ;;
esac
