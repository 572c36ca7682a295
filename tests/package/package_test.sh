#!/bin/sh
# SPDX-License-Identifier: MIT
# The Debian packages, checked as a Debian maintainer checks them (lintian, hardening-check,
# systemd-analyze), then unpacked into scratch roots (dpkg -x), one per kind of user, and
# run from there with the build and source trees out of reach: each program and the
# library must find main.uir where the packages put it, and nothing may point back into
# the build machine.
#   package_test.sh BUILD SOURCE PREFIX LIBDIR VERSION GUI FORTIFY SANITIZER_RUNTIME CC [CALLER_FLAGS...]
# FORTIFY: ON when the build fortifies libc calls; SANITIZER_RUNTIME: the library to
# preload into Python when the build is sanitized, else none.
set -eu
build=$1 source=$2 prefix=$3 libdir=$4 version=$5 gui=$6 fortify=$7 sanitizer=$8 cc=$9
shift 9

fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/klyxfs-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
case "$scratch/" in "$build"/* | "$source"/*) fail "scratch folder $scratch lies in a tree it must hide" ;; esac

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
packages="libklyxfs1 libklyxfs-dev python3-klyxfs klyxfs-cli"
[ "$gui" = ON ] && packages="$packages klyxfs"

# One file per package, named <package>_<version>-<revision>_<arch>.deb, and no others.
deb() { echo "$scratch/out/$1_${version}-1_$2.deb"; }
expected=""
for p in $packages; do
    a=$arch
    [ "$p" = python3-klyxfs ] && a=all
    [ -f "$(deb "$p" "$a")" ] || { ls "$scratch/out"; fail "no package $(basename "$(deb "$p" "$a")")"; }
    expected="$expected $(basename "$(deb "$p" "$a")")"
done
made=$(cd "$scratch/out" && ls -- *.deb | sort | tr '\n' ' ')
[ "$made" = "$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "cpack made $made, expected$expected"
libdeb=$(deb libklyxfs1 "$arch") devdeb=$(deb libklyxfs-dev "$arch") pydeb=$(deb python3-klyxfs all)
clideb=$(deb klyxfs-cli "$arch") guideb=$(deb klyxfs "$arch")

# What each package needs: the library and the command line go without Qt.
for p in $packages; do
    a=$arch
    [ "$p" = python3-klyxfs ] && a=all
    depends=$(dpkg-deb -f "$(deb "$p" "$a")" Depends)
    echo "$p Depends: $depends"
    case $p in
    libklyxfs1 | klyxfs-cli)
        echo "$depends" | grep -q 'libftdi1' || fail "$p does not depend on libftdi1"
        if echo "$depends" | grep -qi 'qt'; then fail "$p depends on Qt"; fi ;;
    klyxfs) echo "$depends" | grep -q 'libqt6widgets6' || fail "klyxfs does not depend on Qt" ;;
    esac
    case $p in libklyxfs1) ;; *) echo "$depends" | grep -q 'libklyxfs1 (' || fail "$p does not depend on libklyxfs1" ;; esac
done
dpkg-deb --ctrl-tarfile "$libdeb" | tar -x -O ./shlibs | grep -qx "libklyxfs 1 libklyxfs1 (>= ${version}-1)" ||
    fail "libklyxfs1's shlibs do not ask for a minimum version"

# Lintian as Debian's archive runs it: no error and no warning (overrides are shipped,
# each with its reason, in /usr/share/lintian/overrides/<package>).
# shellcheck disable=SC2046
lintian --fail-on error,warning --display-level '>=warning' $(for p in $packages; do ls "$scratch/out/${p}_"*.deb; done) \
    >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
echo "lintian:"; cat "$scratch/lintian.log"

# One scratch root per kind of user: the command line, a C programmer, a Python user,
# the operator at the desktop; each holds the package and what it depends on of ours.
unpack() {
    dir=$1; shift
    for f in "$@"; do dpkg -x "$f" "$dir"; done
}
unpack "$scratch/cli" "$libdeb" "$clideb"
unpack "$scratch/dev" "$libdeb" "$devdeb"
unpack "$scratch/py" "$libdeb" "$pydeb"
roots="cli dev py"
if [ "$gui" = ON ]; then unpack "$scratch/gui" "$libdeb" "$guideb"; roots="$roots gui"; fi

# Where each file is: <root> <path under the prefix>.
installed="cli:bin/klyxfs-cli cli:$libdir/libklyxfs.so.$version cli:$libdir/libklyxfs.so.1 cli:share/klyxfs/main.uir
           cli:share/klyxfs/web/index.html cli:share/klyxfs/web/app.js cli:share/klyxfs/web/style.css
           cli:lib/udev/rules.d/70-klyxfs.rules cli:share/man/man1/klyxfs-cli.1.gz
           cli:lib/systemd/system/klyxfs-serve@.service cli:lib/sysusers.d/klyxfs-cli.conf
           cli:lib/sysusers.d/libklyxfs1.conf
           dev:include/klyxfs.h dev:$libdir/libklyxfs.so dev:$libdir/pkgconfig/klyxfs.pc
           py:lib/python3/dist-packages/klyxfs.py py:lib/python3/dist-packages/klyxfs_pymeasure.py"
if [ "$gui" = ON ]; then
    installed="$installed gui:bin/klyxfs gui:share/man/man1/klyxfs.1.gz gui:share/applications/klyxfs.desktop
               gui:share/icons/hicolor/scalable/apps/klyxfs.svg"
fi
for f in $installed; do
    [ -e "$scratch/${f%%:*}$prefix/${f#*:}" ] || fail "the ${f%%:*} root lacks $prefix/${f#*:}"
done
[ ! -e "$scratch/cli$prefix/$libdir/libklyxfs.so" ] || fail "the development link is outside libklyxfs-dev"
[ -f "$scratch/cli/etc/klyxfs/serve.conf" ] || fail "klyxfs-cli lacks /etc/klyxfs/serve.conf"
dpkg-deb --ctrl-tarfile "$clideb" | tar -x -O ./conffiles | grep -qx /etc/klyxfs/serve.conf ||
    fail "/etc/klyxfs/serve.conf is not a conffile"
grep -qx 'KLYXFS_LISTEN=127.0.0.1:5025' "$scratch/cli/etc/klyxfs/serve.conf" ||
    fail "the service does not listen on loopback as shipped"
for r in $roots; do
    for p in $packages; do
        if [ -d "$scratch/$r$prefix/share/doc/$p" ]; then
            [ -f "$scratch/$r$prefix/share/doc/$p/changelog.Debian.gz" ] || fail "$p has no changelog.Debian.gz"
            grep -q '^License: Expat' "$scratch/$r$prefix/share/doc/$p/copyright" || fail "$p has no MIT copyright file"
        fi
    done
done
objdump -p "$scratch/cli$prefix/$libdir/libklyxfs.so.$version" | grep -q 'SONAME *libklyxfs\.so\.1$' ||
    fail "libklyxfs has no SONAME libklyxfs.so.1"
if [ "$gui" = ON ]; then
    grep -qx 'Icon=klyxfs' "$scratch/gui$prefix/share/applications/klyxfs.desktop" || fail "the menu entry names no icon klyxfs"
fi

# Every installed binary: hardened as Debian 12 builds (PIE, stack protector, fortified
# functions, RELRO, BIND_NOW; its default flags have no control-flow protection, which
# hardening-check would also ask for), and no library path into the build machine.
binaries="$prefix/bin/klyxfs-cli $prefix/$libdir/libklyxfs.so.$version"
[ "$gui" = ON ] && binaries="$binaries $prefix/bin/klyxfs"
nofortify=""
[ "$fortify" = ON ] || nofortify=--nofortify
for r in $roots; do
    find "$scratch/$r" -type f | while read -r f; do
        case $(file -b "$f") in ELF*) ;; *) continue ;; esac
        echo " $binaries " | grep -qF " ${f#"$scratch/$r"} " || fail "unexpected binary $f"
        hardening-check --nocfprotection $nofortify "$f" >"$scratch/hardening.log" 2>&1 ||
            { cat "$scratch/hardening.log"; fail "hardening-check $f"; }
        if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF -e "$build" -e "$source"; then
            fail "$f has a library path into the build machine's trees"
        fi
        echo "$f" >>"$scratch/checked"
    done
done
for f in $binaries; do grep -q "$f\$" "$scratch/checked" || fail "$f was not checked"; done
if readelf -d "$scratch/cli$prefix/bin/klyxfs-cli" "$scratch/cli$prefix/$libdir/libklyxfs.so.$version" |
    grep -q 'NEEDED.*libQt'; then fail "klyxfs-cli or libklyxfs links Qt"; fi

# The service unit as systemd reads it, in the command line's root with this machine's
# systemd units added (an instance of the template; systemd checks there that the
# program it runs exists).
unit="$scratch/cli$prefix/lib/systemd/system/klyxfs-serve@.service"
grep -q '^ExecStart=.*klyxfs-cli serve --serial %I --listen ${KLYXFS_LISTEN} --allow ${KLYXFS_ALLOW} --idle-timeout ${KLYXFS_IDLE_TIMEOUT} --vxi11=${KLYXFS_VXI11} --mdns=${KLYXFS_MDNS} --http ${KLYXFS_HTTP} --web-password [^ ]*/klyxfs/web-password $KLYXFS_TLS$' "$unit" ||
    fail "ExecStart: $(grep ExecStart "$unit")"
# serve.conf sets every variable the unit passes to serve, and the shipped values
# read as serve options (serve refuses a value that does not read before it opens
# anything).
conf="$scratch/cli/etc/klyxfs/serve.conf"
for v in $(grep '^ExecStart=' "$unit" | grep -o '${[A-Z0-9_]*}' | tr -d '${}'); do
    grep -q "^$v=." "$conf" || fail "serve.conf does not set $v"
done
grep -qx 'KLYXFS_ALLOW=127.0.0.0/8,::1' "$conf" || fail "the service does not admit loopback alone as shipped"
(
    . "$conf"
    timeout 20 "$build/bin/klyxfs-cli" --simulate serve --listen 127.0.0.1:0 --allow "$KLYXFS_ALLOW" \
        --idle-timeout "$KLYXFS_IDLE_TIMEOUT" --vxi11="$KLYXFS_VXI11" --mdns="$KLYXFS_MDNS" --http "${KLYXFS_HTTP%:*}:0" \
        $KLYXFS_TLS >"$scratch/conf-serve.log" 2>&1 &
    pid=$!
    tries=0
    until grep -q 'listening on' "$scratch/conf-serve.log" || [ $tries -gt 200 ]; do
        tries=$((tries + 1)); sleep 0.05
    done
    kill $pid 2>/dev/null; wait $pid
    grep -q 'listening on' "$scratch/conf-serve.log" && grep -q 'web panel on' "$scratch/conf-serve.log"
) || { cat "$scratch/conf-serve.log"; fail "serve does not take serve.conf's values"; }
# Confined as far as serving allows: systemd's own rating of the unit, 2.5 or less ("OK").
cp "$unit" "$scratch/klyxfs-serve@SN0001.service"
exposure=$(systemd-analyze security --offline=true "$scratch/klyxfs-serve@SN0001.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security gave no rating"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "the service's exposure is $exposure, above 2.5"
cp -Rn /usr/lib/systemd/system/. "$scratch/cli/usr/lib/systemd/system/"
systemd-analyze verify --root="$scratch/cli" --man=no "$scratch/klyxfs-serve@SN0001.service" \
    >"$scratch/verify.log" 2>&1 || { cat "$scratch/verify.log"; fail "systemd-analyze verify"; }
if grep . "$scratch/verify.log"; then fail "systemd-analyze verify has remarks"; fi

# A C program built against the libklyxfs-dev package's header and pkg-config file.
usr="$scratch/dev$prefix"
export PKG_CONFIG_PATH="$usr/$libdir/pkgconfig"
[ "$(pkg-config --variable=prefix klyxfs)" = "$prefix" ] || fail "klyxfs.pc has another prefix"
cp "$source/tests/lib/c_caller.c" "$scratch/"
# shellcheck disable=SC2046
"$cc" "$@" "$scratch/c_caller.c" $(pkg-config --define-variable=prefix="$usr" --cflags --libs klyxfs) -lm \
    -o "$scratch/c_caller" || fail "the C caller does not build against the installed files"

# The operator program's manual page names every option its --help prints.
if [ "$gui" = ON ]; then
    env -i PATH=/usr/bin:/bin "$scratch/gui$prefix/bin/klyxfs" --help >"$scratch/gui-help.txt" ||
        fail "klyxfs --help"
    zcat "$scratch/gui$prefix/share/man/man1/klyxfs.1.gz" | sed 's/\\-/-/g' >"$scratch/klyxfs.1"
    for option in $(grep -o -- '--[a-z][a-z0-9-]*' "$scratch/gui-help.txt" | sort -u); do
        grep -q -- "$option\\b" "$scratch/klyxfs.1" || fail "klyxfs.1 does not document $option"
    done
fi

# From here on the source and build trees are hidden (an empty folder mounted over each,
# in a mount namespace of this test's own), the Qt libraries too (a null file mounted
# over each) and the environment is cleared. The loader's cache is rebuilt with the
# packages' library folder, as the ldconfig trigger does on installation.
hide=""
if unshare -m true 2>/dev/null; then hide="unshare -m"; else echo "unshare -m not permitted: trees and Qt stay visible"; fi
mkdir "$scratch/empty" "$scratch/cwd" "$scratch/alone"
: >"$scratch/null"
find /usr/lib /lib -name 'libQt6*.so*' -type f 2>/dev/null | sort -u >"$scratch/qt-libraries"
printf '%s\ninclude /etc/ld.so.conf\n' "$scratch/py$prefix/$libdir" >"$scratch/ld.so.conf"
ldconfig -X -C "$scratch/ld.so.cache" -f "$scratch/ld.so.conf" || fail "ldconfig for the Python root"
cat >"$scratch/inside.sh" <<'INSIDE'
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$1 prefix=$2 libdir=$3 version=$4 hiding=$5 build=$6 source=$7 sanitizer=$8
libpath=""
if [ "$hiding" = yes ]; then
    mount --bind "$scratch/empty" "$build"
    [ -e "$source" ] && mount --bind "$scratch/empty" "$source"
    [ ! -e "$build/CMakeCache.txt" ] && [ ! -e "$source/CMakeLists.txt" ] || fail "the trees are still visible"
    mount --bind "$scratch/ld.so.cache" /etc/ld.so.cache
    while read -r lib; do mount --bind "$scratch/null" "$lib"; done <"$scratch/qt-libraries"
else
    libpath="$scratch/py$prefix/$libdir"
fi
cd "$scratch/cwd"

# Python from python3-klyxfs and libklyxfs1 alone: the module finds the installed
# library with nothing in the environment naming it.
preload="" asan=""
[ "$sanitizer" = none ] || preload=$sanitizer asan=detect_leaks=0
LD_PRELOAD=$preload ASAN_OPTIONS=$asan LD_LIBRARY_PATH=$libpath PYTHONPATH="$scratch/py$prefix/lib/python3/dist-packages" /usr/bin/python3 - "$scratch/py" <<'PY' ||
import os, sys
import klyxfs
root = sys.argv[1]
assert klyxfs.__file__.startswith(root), klyxfs.__file__
with klyxfs.Synthesizer(simulate=True) as synth:
    synth.frequency = 17.0
    out = synth.sim_state()["output_ghz"]
    maps = open("/proc/self/maps").read()
assert abs(out - 17.0) < 1e-6, out
assert root in maps and "libklyxfs.so.1" in maps, "libklyxfs loaded from elsewhere"
PY
    fail "import klyxfs and a simulated frequency set from python3-klyxfs"

# The C program against the library of libklyxfs1.
LD_LIBRARY_PATH="$scratch/dev$prefix/$libdir" "$scratch/c_caller" || fail "the C caller on the installed library"

# The command line from klyxfs-cli and libklyxfs1, with no Qt on the machine.
usr="$scratch/cli$prefix"
cli="$usr/bin/klyxfs-cli"
if [ "$hiding" = yes ] && [ -s "$scratch/qt-libraries" ]; then
    lib=$(head -n 1 "$scratch/qt-libraries")
    [ ! -s "$lib" ] || fail "the Qt libraries are still visible"
fi
[ "$("$cli" --version)" = "klyxfs-cli $version" ] || fail "klyxfs-cli --version: $("$cli" --version)"
"$cli" --simulate --state set --frequency 17 >set.out 2>&1 || { cat set.out; fail "klyxfs-cli set"; }
tail -n 1 set.out | python3 -c 'import json, sys; sys.exit(abs(json.load(sys.stdin)["output_ghz"] - 17) > 1e-6)' ||
    { cat set.out; fail "set --frequency 17 does not put out 17 GHz"; }
"$cli" panels --json >panels.out 2>&1 || { cat panels.out; fail "klyxfs-cli panels"; }
python3 -c 'import json, sys; sys.exit(len(json.load(open("panels.out"))["panels"]) != 4)' ||
    fail "klyxfs-cli panels does not list the four panels"

# A copy of the program with no data folder beside it has no panels, unless
# KLYXFS_DATA_DIR names one (or the package is installed on this machine).
cp "$cli" "$scratch/alone/"
if [ ! -e "$prefix/share/klyxfs/main.uir" ]; then
    if "$scratch/alone/klyxfs-cli" panels >alone.out 2>&1; then fail "main.uir found without a data folder"; fi
fi
KLYXFS_DATA_DIR="$usr/share/klyxfs" "$scratch/alone/klyxfs-cli" panels >alone.out 2>&1 ||
    { cat alone.out; fail "KLYXFS_DATA_DIR is not searched"; }
echo "installed programs, library and Python module ran from $scratch"
INSIDE
hiding=no
[ -n "$hide" ] && hiding=yes
env -i PATH=/usr/bin:/bin HOME="$scratch/cwd" $hide sh "$scratch/inside.sh" \
    "$scratch" "$prefix" "$libdir" "$version" "$hiding" "$build" "$source" "$sanitizer"

# Installed and purged as a user would (dpkg in this machine's own root, seen through an
# overlay whose changes go to a throw-away tmpfs): the programs run from /usr/bin with
# nothing in the environment, `import klyxfs` works, the service's account exists and an
# instance can be enabled, and the purge leaves no file behind.
if [ -z "$hide" ] || ! unshare -m sh -c "mount -t tmpfs tmpfs '$scratch/empty' && mkdir '$scratch/empty/u' '$scratch/empty/w' '$scratch/empty/m' && mount -t overlay overlay -o 'lowerdir=/,upperdir=$scratch/empty/u,workdir=$scratch/empty/w' '$scratch/empty/m'" 2>/dev/null; then
    echo "no overlay of the root here: installing and purging not tried"
    exit 0
fi
cat >"$scratch/system.sh" <<'SYSTEM'
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$1 build=$2 source=$3 version=$4 sanitizer=$5; shift 5
ov="$scratch/overlay"
mkdir "$ov"
mount -t tmpfs tmpfs "$ov"
mkdir "$ov/upper" "$ov/work" "$ov/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$ov/upper,workdir=$ov/work" "$ov/root"
root="$ov/root"
[ "$(stat -f -c %T "$root")" = overlayfs ] || fail "$root is no overlay"
mount --bind "$scratch/empty" "$root$build"
[ -e "$root$source" ] && mount --bind "$scratch/empty" "$root$source"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/run"
mkdir -p "$root/tmp/debs"
cp "$@" "$root/tmp/debs/"
inroot() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot "$root" "$@"; }
# What packages may touch (the machine's other folders change under other programs).
listing() { inroot find /etc /usr /var /opt -xdev \( -path /var/lib/dpkg -o -path /var/log -o -path /var/cache \
                                           -o -path /var/tmp -o -path /var/lib/apt \) -prune -o -print | sort; }
listing >"$scratch/before"
inroot sh -c 'dpkg -i /tmp/debs/*.deb' >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
inroot sh -c 'cd /tmp && klyxfs-cli --simulate --state set --frequency 17' >"$scratch/set.out" 2>&1 ||
    { cat "$scratch/set.out"; fail "installed klyxfs-cli set"; }
preload="" asan=""
[ "$sanitizer" = none ] || preload=$sanitizer asan=detect_leaks=0
inroot env LD_PRELOAD="$preload" ASAN_OPTIONS="$asan" /usr/bin/python3 -c 'import klyxfs, sys
with klyxfs.Synthesizer(simulate=True) as s:
    s.frequency = 17.0
    sys.exit(abs(s.sim_state()["output_ghz"] - 17.0) > 1e-6)' || fail "installed import klyxfs"
inroot getent passwd klyxfs | grep -q ':/nonexistent:/usr/sbin/nologin$' || fail "no system user klyxfs"
inroot id -gn klyxfs | grep -qx klyxfs || fail "the user klyxfs is not in the group klyxfs"
inroot systemd-analyze verify --man=no /usr/lib/systemd/system/klyxfs-serve@SN0001.service >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log"; fail "systemd-analyze verify on the installed unit"; }
if grep . "$scratch/verify.log"; then fail "systemd-analyze verify has remarks on the installed unit"; fi
inroot ldconfig -p | grep -q 'libklyxfs.so.1 ' || fail "the ldconfig trigger did not run"
inroot systemctl enable klyxfs-serve@SN0001.service >"$scratch/enable.log" 2>&1 || { cat "$scratch/enable.log"; fail "systemctl enable"; }
[ -L "$root/etc/systemd/system/multi-user.target.wants/klyxfs-serve@SN0001.service" ] || fail "no instance enabled"
inroot dpkg --purge klyxfs klyxfs-cli python3-klyxfs libklyxfs-dev libklyxfs1 >"$scratch/purge.log" 2>&1 ||
    { cat "$scratch/purge.log"; fail "dpkg --purge"; }
listing >"$scratch/after"
diff "$scratch/before" "$scratch/after" || fail "the purge left files behind (or took some)"
if inroot getent passwd klyxfs || inroot getent group klyxfs; then fail "the purge left the account klyxfs"; fi
echo "installed, run and purged in an overlay of this machine"
SYSTEM
# shellcheck disable=SC2046
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin unshare -m sh "$scratch/system.sh" "$scratch" "$build" "$source" "$version" "$sanitizer" \
    $(for p in $packages; do ls "$scratch/out/${p}_"*.deb; done)
