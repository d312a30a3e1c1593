#!/usr/bin/env bash
# `cmake --install` follows the prefix given at install time and honours DESTDIR: a system prefix
# gets PREFIX/lib/vst3, PREFIX/lib/lv2, PREFIX/bin and PREFIX/share; the home folder as prefix gets
# ~/.vst3 and ~/.lv2. Every case is installed into a folder of the test's own and listed whole. The
# tool installed into a home folder then loads the bundle installed with it, not the build's.
#
# Usage: install_rules_test.sh BUILD_FOLDER BUILT_VST3_BUNDLE BUILT_LV2_BUNDLE
set -euo pipefail

build="$1"
built_vst3="$2"
built_lv2="$3"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# The files an install under ROOT must hold, given the plug-ins' folders below it.
expected_files() {
    local root="$1" vst3_folder="$2" lv2_folder="$3"
    {
        (cd "$built_vst3" && find . -type f) | sed "s|^\./|$root/$vst3_folder/Ruzo.vst3/|"
        (cd "$built_lv2" && find . -type f) | sed "s|^\./|$root/$lv2_folder/Ruzo.lv2/|"
        echo "$root/bin/ruzo-render"
        echo "$root/share/man/man1/ruzo-render.1.gz"
        echo "$root/share/doc/ruzo/copyright"
        echo "$root/share/doc/ruzo/changelog.gz"
    } | sort
}

check_install() {
    local label="$1" stage="$2" root="$3" vst3_folder="$4" lv2_folder="$5"
    expected_files "$root" "$vst3_folder" "$lv2_folder" >"$work/expected"
    find "$stage" -type f | sort >"$work/installed"
    diff -u "$work/expected" "$work/installed" || fail "$label: the installed files differ (- expected, + installed)"
    echo "$label: $(wc -l <"$work/installed") files in $root/{$vst3_folder,$lv2_folder,bin,share}"
}

install_into() {
    cmake --install "$build" "$@" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install $*"; }
}

# System prefixes, staged with DESTDIR as packagers do.
for prefix in /usr /usr/local /opt/ruzo; do
    stage="$work/stage$(echo "$prefix" | tr / -)"
    DESTDIR="$stage" HOME="$work/nobody" install_into --prefix "$prefix"
    check_install "prefix $prefix" "$stage" "$stage$prefix" lib/vst3 lib/lv2
done

# The home folder as prefix, directly and staged.
home="$work/home"
mkdir -p "$home"
HOME="$home" install_into --prefix "$home"
check_install "prefix ~" "$home" "$home" .vst3 .lv2

stage="$work/stage-home"
DESTDIR="$stage" HOME=/home/somebody install_into --prefix /home/somebody
check_install "prefix ~ with DESTDIR" "$stage" "$stage/home/somebody" .vst3 .lv2

# The installed tool finds the bundle installed with it: nothing beside it in ~/bin, ~/.vst3 next.
HOME="$home" "$home/bin/ruzo-render" --version >"$work/version" 2>&1 || { cat "$work/version"; fail "installed ruzo-render --version"; }
grep -Fq "loaded from $home/.vst3/Ruzo.vst3" "$work/version" || { cat "$work/version"; fail "the tool in ~/bin did not load ~/.vst3/Ruzo.vst3"; }
echo "ruzo-render in ~/bin loads ~/.vst3/Ruzo.vst3"
