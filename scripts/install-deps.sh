#!/usr/bin/env bash
# Installs, from Debian 12's packages, whatever the build and the tests need and is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git patch
    libgtest-dev libbenchmark-dev
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxtst-dev libxdamage-dev libpng-dev libjpeg-dev zlib1g-dev
    libsndfile1-dev
    libfftw3-dev
    liblilv-dev lv2-dev
    help2man
)

if [[ "${1:-}" == "--tests" ]]; then
    # A second, independent VST3 host; clang for the fuzzer; a display server for editor tests;
    # the LV2 tools, a host that is not JUCE (jalv) and a JACK server with a dummy driver for it;
    # a window manager, a pointer and keyboard of X's own, and X's window tools for its editor;
    # sox, whose soxi reads the renderer's WAV headers as a strict reader does; for the Debian
    # package, dpkg-shlibdeps (dpkg-dev), lintian, and man to read the installed manual page;
    # setfacl and getfacl (acl) for the renderer's access-list test.
    packages+=(ardour clang libclang-rt-14-dev xvfb xauth lilv-utils sordi jalv jackd2
               openbox xdotool x11-utils sox dpkg-dev lintian man-db acl)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
