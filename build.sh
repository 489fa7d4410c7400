#!/usr/bin/env bash
# Ondeva Player: set up a Debian 12 machine, build, and run the player or the tests.
#   bash build.sh run    install what the player needs, build it, start it
#   bash build.sh test   install what the tests need, build, run the whole test suite
#   bash build.sh package  build a Debian package (build/package/ondeva-player_*.deb)
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

build_pkgs=(cmake ninja-build pkg-config g++ make qt6-base-dev qt6-base-dev-tools libgl-dev
            libmpv-dev libtag1-dev libflac-dev libwavpack-dev libasound2-dev libpulse-dev
            libcdio-dev libcdio-paranoia-dev libudev-dev fonts-ipafont-gothic fonts-symbola
            qt6-image-formats-plugins qt6-websockets-dev libqt6websockets6 ccache)
test_pkgs=(xvfb xauth pulseaudio sox flac wavpack ffmpeg libdiscid-dev clang libclang-rt-14-dev
           findutils procps dbus dbus-daemon desktop-file-utils appstream libasound2-plugins chromium)
package_pkgs=(dpkg-dev file desktop-file-utils appstream)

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
  # ccache keyed on paths relative to the tree, so a second clone (or a rebuild
  # after the tree moved) reuses what was compiled before.
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      "$@" >/dev/null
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
    # Third configuration: the engine's, the Player's and the meters' tests (the
    # level meter's thread) under ThreadSanitizer.
    configure_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDEVA_WERROR=ON -DONDEVA_TSAN=ON \
        -DONDEVA_BENCH=OFF "-DONDEVA_SUBSYSTEMS=settings;library;engine;cd;player;meter"
    (cd build/tsan && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" -L 'engine|player|meter') || status=1
    exit $status
    ;;
  package)
    install_pkgs "${build_pkgs[@]}" "${package_pkgs[@]}"
    # Installed under /usr; the package's dependencies come from dpkg-shlibdeps.
    configure_build build/package -DCMAKE_BUILD_TYPE=Release -DONDEVA_TESTS=OFF -DONDEVA_BENCH=OFF \
        -DCMAKE_INSTALL_PREFIX=/usr
    (cd build/package && cpack -G DEB)
    ls -1 build/package/*.deb
    ;;
  *)
    echo "usage: bash build.sh run|test|package" >&2
    exit 2
    ;;
esac
