#!/bin/sh
# The Debian package unpacked into a scratch root (dpkg -x) and run from there with the
# build and source trees out of reach: the command line and the library must find
# main.uir where the package put it, and nothing may point back into the build machine.
#   package_test.sh BUILD SOURCE PREFIX LIBDIR VERSION GUI CC [CALLER_FLAGS...]
set -eu
build=$1 source=$2 prefix=$3 libdir=$4 version=$5 gui=$6 cc=$7
shift 7

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/klyxfs-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
case "$scratch/" in "$build"/* | "$source"/*) fail "scratch folder $scratch lies in a tree it must hide" ;; esac

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
deb="$scratch/out/klyxfs_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$scratch/out"; fail "no package named $(basename "$deb")"; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -q 'libftdi1' || fail "the dependencies miss libftdi1"
if [ "$gui" = ON ]; then echo "$depends" | grep -q 'libqt6widgets6' || fail "the dependencies miss Qt"; fi

root="$scratch/root"
dpkg -x "$deb" "$root"
usr="$root$prefix"
installed="bin/klyxfs-cli $libdir/libklyxfs.so.$version $libdir/libklyxfs.so.1 $libdir/libklyxfs.so
           include/klyxfs.h $libdir/pkgconfig/klyxfs.pc share/klyxfs/main.uir
           lib/udev/rules.d/70-klyxfs.rules share/man/man1/klyxfs-cli.1"
if [ "$gui" = ON ]; then
    installed="$installed bin/klyxfs share/man/man1/klyxfs.1 share/applications/klyxfs.desktop
               share/icons/hicolor/scalable/apps/klyxfs.svg"
fi
for f in $installed; do
    [ -e "$usr/$f" ] || fail "the package lacks $prefix/$f"
done
objdump -p "$usr/$libdir/libklyxfs.so.$version" | grep -q 'SONAME *libklyxfs\.so\.1$' ||
    fail "libklyxfs has no SONAME libklyxfs.so.1"
if [ "$gui" = ON ]; then
    grep -qx 'Icon=klyxfs' "$usr/share/applications/klyxfs.desktop" || fail "the menu entry names no icon klyxfs"
fi
for f in "$usr"/bin/* "$usr/$libdir/libklyxfs.so.$version"; do
    if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF -e "$build" -e "$source"; then
        fail "$f has a library path into the build machine's trees"
    fi
done

# A C program built against the installed header and pkg-config file.
export PKG_CONFIG_PATH="$usr/$libdir/pkgconfig"
[ "$(pkg-config --variable=prefix klyxfs)" = "$prefix" ] || fail "klyxfs.pc has another prefix"
cp "$source/tests/lib/c_caller.c" "$scratch/"
# shellcheck disable=SC2046
"$cc" "$@" "$scratch/c_caller.c" $(pkg-config --define-variable=prefix="$usr" --cflags --libs klyxfs) -lm \
    -o "$scratch/c_caller" || fail "the C caller does not build against the installed files"

# From here on the source and build trees are hidden (an empty folder mounted over each,
# in a mount namespace of this test's own) where the system allows it, and the
# environment is cleared.
hide=""
if unshare -m true 2>/dev/null; then hide="unshare -m"; else echo "unshare -m not permitted: trees stay visible"; fi
mkdir "$scratch/empty" "$scratch/cwd" "$scratch/alone"
cat >"$scratch/inside.sh" <<'INSIDE'
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$1 prefix=$2 libdir=$3 version=$4 hiding=$5 build=$6 source=$7
usr="$scratch/root$prefix"
if [ "$hiding" = yes ]; then
    mount --bind "$scratch/empty" "$build"
    [ -e "$source" ] && mount --bind "$scratch/empty" "$source"
    [ ! -e "$build/CMakeCache.txt" ] && [ ! -e "$source/CMakeLists.txt" ] || fail "the trees are still visible"
fi
cd "$scratch/cwd"
cli="$usr/bin/klyxfs-cli"

[ "$("$cli" --version)" = "klyxfs-cli $version" ] || fail "klyxfs-cli --version: $("$cli" --version)"
"$cli" --simulate --state set --frequency 17 >set.out 2>&1 || { cat set.out; fail "klyxfs-cli set"; }
tail -n 1 set.out | python3 -c 'import json, sys; sys.exit(abs(json.load(sys.stdin)["output_ghz"] - 17) > 1e-6)' ||
    { cat set.out; fail "set --frequency 17 does not put out 17 GHz"; }
"$cli" panels --json >panels.out 2>&1 || { cat panels.out; fail "klyxfs-cli panels"; }
python3 -c 'import json, sys; sys.exit(len(json.load(open("panels.out"))["panels"]) != 4)' ||
    fail "klyxfs-cli panels does not list the four panels"
LD_LIBRARY_PATH="$usr/$libdir" "$scratch/c_caller" || fail "the C caller on the installed library"

# A copy of the program with no data folder beside it has no panels, unless
# KLYXFS_DATA_DIR names one (or the package is installed on this machine).
cp "$cli" "$scratch/alone/"
if [ ! -e "$prefix/share/klyxfs/main.uir" ]; then
    if "$scratch/alone/klyxfs-cli" panels >alone.out 2>&1; then fail "main.uir found without a data folder"; fi
fi
KLYXFS_DATA_DIR="$usr/share/klyxfs" "$scratch/alone/klyxfs-cli" panels >alone.out 2>&1 ||
    { cat alone.out; fail "KLYXFS_DATA_DIR is not searched"; }
echo "installed programs and library ran from $usr"
INSIDE
hiding=no
[ -n "$hide" ] && hiding=yes
env -i PATH=/usr/bin:/bin HOME="$scratch/cwd" $hide sh "$scratch/inside.sh" \
    "$scratch" "$prefix" "$libdir" "$version" "$hiding" "$build" "$source"
