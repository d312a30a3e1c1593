#!/usr/bin/env bash
# The Debian package, built with CPack from the build folder given:
#  - always: `dpkg-deb -c` lists exactly the expected files, all owned by root, and lintian reports
#    no error;
#  - as root, on a machine where Ruzo is not installed already: `apt-get install ./ruzo_*.deb`, then
#    lv2ls finds the LV2 plug-in in /usr/lib/lv2 without LV2_PATH, JUCE's VST3 hosting finds and
#    loads /usr/lib/vst3/Ruzo.vst3 and its editor loads FFTW by its runtime name, /usr/bin/ruzo-render
#    renders with the installed plug-in and names it in --version, `man ruzo-render` shows the page;
#    then `apt-get remove ruzo` must leave none of the package's files. The package is removed again
#    whatever happens. A Ruzo installed by anyone else is left alone, and the install is skipped.
#
# Usage: package_test.sh BUILD_FOLDER INSTALLED_PLUGIN_CHECK LV2_URI BUILT_VST3_BUNDLE BUILT_LV2_BUNDLE
set -euo pipefail

build="$1"
checker="$2"
uri="$3"
built_vst3="$4"
built_lv2="$5"

# The package manager's lock may be held by another install for a while: wait for it, never fail.
lock_wait_seconds=1800
apt_options=(-y -q --no-install-recommends -o "DPkg::Lock::Timeout=${lock_wait_seconds}")
export DEBIAN_FRONTEND=noninteractive

work="$(mktemp -d)"
installed_by_us=false

remove_package() {
    apt-get remove "${apt_options[@]}" ruzo </dev/null
}

package_installed() {
    dpkg-query -W -f='${Status}' ruzo 2>/dev/null | grep -q " installed$"
}

clean_up() {
    local status=$?

    if $installed_by_us && package_installed; then
        echo "Removing the package installed by this test"
        remove_package >"$work/remove-on-exit.log" 2>&1 || { cat "$work/remove-on-exit.log"; status=1; }
    fi

    rm -rf "$work"
    exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*"
    exit 1
}

# ---------------------------------------------------------------------------------------------
echo "== Building the package with CPack"
rm -f "$build"/package/ruzo_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }

shopt -s nullglob
debs=("$build"/package/ruzo_*.deb)
shopt -u nullglob
[[ ${#debs[@]} -eq 1 ]] || fail "expected one package in $build/package, found ${#debs[@]}"
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
[[ "$(basename "$deb")" == "ruzo_${version}_amd64.deb" ]] || fail "unexpected package file name $(basename "$deb")"
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"
dpkg-deb -f "$deb" Depends Recommends

# ---------------------------------------------------------------------------------------------
echo "== Contents"
# Every file of the built bundles, and the tool, its manual page and the package's documents.
{
    (cd "$built_vst3" && find . -type f -o -type l) | sed "s|^\./|./usr/lib/vst3/Ruzo.vst3/|"
    (cd "$built_lv2" && find . -type f -o -type l) | sed "s|^\./|./usr/lib/lv2/Ruzo.lv2/|"
    echo ./usr/bin/ruzo-render
    echo ./usr/share/man/man1/ruzo-render.1.gz
    echo ./usr/share/doc/ruzo/copyright
    echo ./usr/share/doc/ruzo/changelog.gz
} | sort >"$work/expected-files"

dpkg-deb -c "$deb" >"$work/listing"
awk '$6 !~ /\/$/ { print $6 }' "$work/listing" | sort >"$work/packaged-files"
diff -u "$work/expected-files" "$work/packaged-files" || fail "the package's files differ from the expected ones (- expected, + packaged)"

# No folder but those holding the files.
while read -r file; do
    folder="$(dirname "$file")"
    while [[ "$folder" != "." ]]; do
        echo "$folder/"
        folder="$(dirname "$folder")"
    done
done <"$work/expected-files" | sort -u >"$work/expected-folders"
awk '$6 ~ /\/$/ && $6 != "./" { print $6 }' "$work/listing" | sort >"$work/packaged-folders"
diff -u "$work/expected-folders" "$work/packaged-folders" || fail "the package's folders differ from the expected ones"

awk '$2 != "root/root" { print }' "$work/listing" >"$work/not-root"
[[ ! -s "$work/not-root" ]] || { cat "$work/not-root"; fail "entries not owned by root"; }
echo "$(wc -l <"$work/packaged-files") files, as expected"

# ---------------------------------------------------------------------------------------------
echo "== lintian"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
cat "$work/lintian.log"
if grep -q "^E: " "$work/lintian.log" || [[ $lintian_status -ne 0 ]]; then
    fail "lintian reports errors (exit code $lintian_status)"
fi
echo "lintian: no errors"

# ---------------------------------------------------------------------------------------------
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIPPED the install: installing needs root (the content checks above ran)"
    exit 0
fi

# Two runs on one machine must not install and remove under each other's feet.
exec 9>/run/lock/ruzo-package-test.lock
flock -w "$lock_wait_seconds" 9 || fail "another package test held its lock for ${lock_wait_seconds} s"

if package_installed; then
    echo "SKIPPED the install: a ruzo package is installed already ($(dpkg-query -W -f='${Version}' ruzo)); it is left alone"
    exit 0
fi

for other in /usr/lib/vst3/Ruzo.vst3 /usr/local/lib/vst3/Ruzo.vst3 /usr/lib/lv2/Ruzo.lv2 /usr/local/lib/lv2/Ruzo.lv2; do
    if [[ -e "$other" ]]; then
        echo "SKIPPED the install: $other exists without the package (installed by hand?); it is left alone"
        exit 0
    fi
done

echo "== Installing with apt-get"
installed_by_us=true
apt-get install "${apt_options[@]}" "$deb" </dev/null >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }
package_installed || fail "apt-get install left the package not installed"

# The user's own folders must not help: an empty HOME, no LV2_PATH.
mkdir -p "$work/home"
as_user() {
    env -u LV2_PATH -u VST3_PATH HOME="$work/home" "$@"
}

echo "== lv2ls and lv2info"
as_user lv2ls | grep -Fqx "$uri" || fail "lv2ls does not list $uri"
as_user lv2info "$uri" >"$work/lv2info.log" || { cat "$work/lv2info.log"; fail "lv2info $uri failed"; }
grep -Eq "Bundle: +file:///usr/lib/lv2/Ruzo.lv2/" "$work/lv2info.log" || { head -20 "$work/lv2info.log"; fail "lv2info does not show /usr/lib/lv2/Ruzo.lv2"; }
echo "lv2ls lists $uri, from /usr/lib/lv2/Ruzo.lv2"

echo "== JUCE's VST3 hosting and the editor's FFTW"
as_user "$checker" /usr/lib/vst3/Ruzo.vst3 || fail "the installed VST3 plug-in"

echo "== /usr/bin/ruzo-render"
as_user /usr/bin/ruzo-render --version >"$work/version.log" 2>&1 || { cat "$work/version.log"; fail "ruzo-render --version"; }
cat "$work/version.log"
grep -Fqx "Ruzo $version (Quenbrook), loaded from /usr/lib/vst3/Ruzo.vst3" "$work/version.log" \
    || fail "ruzo-render --version does not name /usr/lib/vst3/Ruzo.vst3"

sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 0.5 sine 220 gain -6
(cd "$work" && as_user /usr/bin/ruzo-render in.wav out.wav --program "Basic Lead") >"$work/render.log" 2>&1 \
    || { cat "$work/render.log"; fail "ruzo-render in.wav out.wav"; }
cat "$work/render.log"
[[ "$(soxi -c "$work/out.wav")" == 2 && "$(soxi -r "$work/out.wav")" == 48000 ]] || fail "out.wav is not 48 kHz stereo"
! cmp -s "$work/in.wav" "$work/out.wav" || fail "out.wav equals in.wav: nothing was rendered"

echo "== man ruzo-render"
# Debian's container images tell dpkg not to install manual pages at all. Where that is so, no
# package's page can be shown: say so and read the page from the package instead.
excluded="$(grep -hs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/* || true)"
if [[ -n "$excluded" ]]; then
    echo "NOTE: this system's dpkg does not install manual pages ($excluded); reading the packaged page with man -l"
    dpkg-deb -x "$deb" "$work/extracted"
    MANWIDTH=80 man -l "$work/extracted/usr/share/man/man1/ruzo-render.1.gz" >"$work/man.txt" 2>&1 || { cat "$work/man.txt"; fail "man -l"; }
else
    MANWIDTH=80 as_user man ruzo-render >"$work/man.txt" 2>&1 || { cat "$work/man.txt"; fail "man ruzo-render"; }
fi
grep -q "ruzo-render - render audio files" "$work/man.txt" || { head -20 "$work/man.txt"; fail "the manual page's NAME"; }
grep -q -- "--plugin BUNDLE" "$work/man.txt" || fail "the manual page lacks --plugin"
echo "the manual page shows, $(wc -l <"$work/man.txt") lines"

echo "== Removing with apt-get"
remove_package >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "apt-get remove ruzo failed"; }
installed_by_us=false
! package_installed || fail "the package is still installed"

leftovers=()
while read -r file; do
    if [[ -e "${file#.}" || -L "${file#.}" ]]; then
        leftovers+=("${file#.}")
    fi
done <"$work/packaged-files"
for folder in /usr/lib/vst3/Ruzo.vst3 /usr/lib/lv2/Ruzo.lv2 /usr/share/doc/ruzo; do
    if [[ -e "$folder" ]]; then
        leftovers+=("$folder")
    fi
done
[[ ${#leftovers[@]} -eq 0 ]] || fail "left after removal: ${leftovers[*]}"
echo "apt-get remove ruzo left none of the package's files"
