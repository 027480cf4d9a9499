#!/usr/bin/env bash
# The installed package, tried as an embedder and a packager would (see CMakeLists.txt beside this):
#   package_test.sh SOURCE BUILD VERSION MODE FLAGS LIBDIR CONFIGURED_DEVICES_DIR CXX
# MODE is plain, asan or tsan; FLAGS the sanitizer flags the out-of-tree programs are built with.
# The header check, the static library, relocation and the Debian package run in the plain mode.
set -euo pipefail
src=$1; build=$2; version=$3; mode=$4; flags=$5; libdir=$6; configured_devices=$7; cxx=$8
major=${version%%.*}

# The tools the checks use, and the Debian packages that bring them.
for need in "apt-get apt" "pkg-config pkgconf" "make make" "objcopy binutils" "readelf binutils" "dpkg-deb dpkg" \
            "dpkg-shlibdeps dpkg-dev" "timeout coreutils"; do
  set -- $need
  command -v "$1" >/dev/null || { echo "FAIL: the package test needs $1 (apt-get install $2)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/periphery-package.XXXXXX")
work=$(realpath "$work")
bench_pids=()
cleanup() {
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command quietly; shows its output when it fails.
quiet() {
  local log=$work/quiet.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

prefix=$work/prefix
step "install into a temporary prefix"
quiet cmake --install "$build" --prefix "$prefix"

step "installed layout"
# Every header of the library and the layers under it, and nothing else, under one include folder.
(cd "$src" && find periphery qivutils platform communication -name '*.h' | sort) >"$work/headers.want"
(cd "$prefix/include/periphery" && find . -type f | sed 's|^\./||' | sort) >"$work/headers.have"
diff -u "$work/headers.want" "$work/headers.have" || fail "the installed headers differ from the library's"
# The shipped device scripts.
(cd "$src/devices" && ls *.spt | sort) >"$work/devices.want"
(cd "$prefix/share/periphery/devices" && ls | sort) >"$work/devices.have"
diff -u "$work/devices.want" "$work/devices.have" || fail "the installed device scripts differ from devices/"
# The example session plans, found by name by the installed host (a plan only the installed folder
# holds shows that the host looks there, not in the source tree it was built from).
(cd "$src/examples/plans" && ls | sort) >"$work/plans.want"
(cd "$prefix/share/periphery/plans" && ls | sort) >"$work/plans.have"
diff -u "$work/plans.want" "$work/plans.have" || fail "the installed plans differ from examples/plans/"
cp "$prefix/share/periphery/plans/survey.plan" "$prefix/share/periphery/plans/installed-only.plan"
(cd "$work" && "$prefix/bin/periphery" --simulate sessions installed-only.plan) >"$work/plan.out" 2>&1 \
  || { cat "$work/plan.out"; fail "the installed host did not find an installed plan by its name"; }
rm "$prefix/share/periphery/plans/installed-only.plan"
lib=$prefix/$libdir/libperiphery.so.$version
[ -f "$lib" ] || fail "no $lib"
[ "$(readlink "$prefix/$libdir/libperiphery.so.$major")" = "libperiphery.so.$version" ] || fail "no libperiphery.so.$major link"
[ "$(readlink "$prefix/$libdir/libperiphery.so")" = "libperiphery.so.$major" ] || fail "no libperiphery.so link"
readelf -d "$lib" | grep -q "SONAME.*\[libperiphery.so.$major\]" || fail "SONAME is not libperiphery.so.$major"
[ -f "$prefix/$libdir/libperiphery.a" ] || fail "no static library"
for program in periphery periphery-bench; do [ -x "$prefix/bin/$program" ] || fail "no bin/$program"; done
[ -s "$prefix/share/man/man1/periphery.1" ] || fail "no man page"
if command -v groff >/dev/null; then
  groff -man -Tutf8 -ww -z "$prefix/share/man/man1/periphery.1" 2>"$work/man.err"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "the man page has roff warnings"; }
fi
# The man page names every job the installed host has.
"$prefix/bin/periphery" --help | sed -n '/^jobs:/,/^$/s/^  \([a-z][a-z0-9-]*\).*/\1/p' >"$work/jobs"
[ -s "$work/jobs" ] || fail "periphery --help lists no jobs"
while read -r job; do
  grep -q "^\.B $(sed 's/-/\\\\-/g' <<<"$job")\( \|$\)" "$prefix/share/man/man1/periphery.1" ||
    fail "the man page does not describe the job $job"
done <"$work/jobs"

step "the installed files never name the source or build tree"
# Text files must not name them at all; programs and libraries must hold no path into them among
# their constants (source file names in the library's consistency-check messages are no paths it uses).
if grep -rlI -e "$src" -e "$build" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" "$prefix/share"; then
  fail "installed text files name the source or build tree"
fi
for elf in "$lib" "$prefix/bin/periphery" "$prefix/bin/periphery-bench"; do
  objcopy -O binary --only-section=.rodata "$elf" "$work/rodata"
  if grep -aq -e "$src/devices" -e "$build" "$work/rodata"; then
    fail "$elf holds a path into the source or build tree"
  fi
done

export CMAKE_GENERATOR=Ninja
step "the example with find_package"
quiet cmake -S "$src/examples/embedding" -B "$work/ex-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
quiet cmake --build "$work/ex-cmake"

step "the example with pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion periphery)" = "$version" ] || fail "pkg-config gives another version"
pkg-config --static --libs periphery | grep -q -- -pthread || fail "no private libraries for a static link"
mkdir -p "$work/ex-pc"
quiet make -f "$src/examples/embedding/Makefile" OUT="$work/ex-pc" CXX="$cxx" CXXFLAGS="-O1 $flags"
unset PKG_CONFIG_PATH

if [ "$mode" = plain ]; then
  step "every public header on its own, the version check, the static library"
  quiet cmake -S "$src/tests/package/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DEXAMPLE_DIR="$src/examples/embedding"
  quiet cmake --build "$work/consumer" -j 4
  if cmake -S "$src/tests/package/consumer" -B "$work/consumer-v$((major + 1))" -DCMAKE_PREFIX_PATH="$prefix" \
       -DPERIPHERY_WANT=$((major + 1)).0 >"$work/version.log" 2>&1; then
    fail "find_package(periphery $((major + 1)).0) accepted version $version"
  fi
  grep -q "version: $version" "$work/version.log" || { cat "$work/version.log"; fail "no version mismatch reported"; }
fi

# A simulated receiver of the package behind a pty, with a modem on one of its ports; bench_tty is
# the pty's path. The bench's standard input stays open until the test ends.
start_bench() { # LANGUAGE MODEM-PORT NAME
  local fifo=$work/$3.in fd
  mkfifo "$fifo"
  # Bounded even if this script is killed before it can stop the bench.
  timeout 280 "$prefix/bin/periphery-bench" --language "$1" --modem "$2=38400" <"$fifo" >"$work/$3.tty" 2>"$work/$3.err" &
  bench_pids+=($!)
  exec {fd}>"$fifo"
  for _ in $(seq 100); do [ -s "$work/$3.tty" ] && break; sleep 0.05; done
  bench_tty=$(head -n 1 "$work/$3.tty")
  [ -c "$bench_tty" ] || { cat "$work/$3.err"; fail "periphery-bench ($1) gave no pty"; }
}

# What the example must print for one job, in this order.
check_run() { # OUTPUT
  local out=$1
  grep -qx "devices folder: $prefix/share/periphery/devices" "$out" || { cat "$out"; fail "$out: not the installed devices folder"; }
  grep -E '^status: ' "$out" >"$out.status"
  printf 'status: %s\n' "Opening Daisy Chain" "Daisy Chain Opened" "Sending Radio Command" "Daisy Chain Closed" \
    | diff -u - "$out.status" || fail "$out: other status texts"
  grep -E '^progress: ' "$out" | tr '\n' ' ' | grep -qx 'progress: 0/4 progress: 1/4 progress: 2/4 progress: 3/4 progress: 4/4 ' \
    || { cat "$out"; fail "$out: progress"; }
  for line in "registry: 0 links left" "script signal_quality.spt: succeeded" "SigQuality=20,0"; do
    grep -qx "$line" "$out" || { cat "$out"; fail "$out: no '$line'"; }
  done
}

step "the examples against the installed bench (real time, in parallel)"
start_bench vesk c vesk
runs=("$work/ex-cmake/periphery-embed --device $bench_tty")
start_bench novatel COM2 novatel
runs+=("$work/ex-pc/periphery-embed --device $bench_tty --language novatel")
if [ "$mode" = plain ]; then
  # A program with the static library finds the scripts beside the folder it is installed in.
  cp "$work/consumer/periphery-embed-static" "$prefix/bin/"
  start_bench vesk b static
  runs+=("$prefix/bin/periphery-embed-static --device $bench_tty --slave b")
fi
pids=()
for i in "${!runs[@]}"; do
  timeout 120 ${runs[$i]} >"$work/run$i.out" 2>"$work/run$i.err" &
  pids+=($!)
done
for i in "${!runs[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  [ "$rc" -eq 0 ] || { cat "$work/run$i.out" "$work/run$i.err"; fail "${runs[$i]} exited $rc"; }
  check_run "$work/run$i.out"
done

# The demo's script steps load the installed scripts: it exits 0 only when every step succeeded.
step "the installed host's demo"
"$prefix/bin/periphery" demo >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "periphery demo"; }
# No step is skipped for a part that was not installed (the simulated power library).
if grep -q 'skipped' "$work/demo.out"; then grep 'skipped' "$work/demo.out"; fail "the installed demo skipped a step"; fi

[ "$mode" = plain ] || { echo "package ($mode): ok"; exit 0; }

step "a moved prefix finds its own scripts, and never the source tree's"
moved=$work/moved
mv "$prefix" "$moved"
folder_of() { "$@" --device /nonexistent 2>/dev/null | sed -n 's/^devices folder: //p'; }
[ "$(folder_of env LD_LIBRARY_PATH="$moved/$libdir" "$work/ex-pc/periphery-embed")" = "$moved/share/periphery/devices" ] \
  || fail "the shared library does not find the moved prefix's scripts"
[ "$(folder_of "$moved/bin/periphery-embed-static")" = "$moved/share/periphery/devices" ] \
  || fail "a program with the static library does not find the scripts beside it"
[ "$(folder_of env PERIPHERY_DEVICES_DIR="$work/elsewhere" "$moved/bin/periphery-embed-static")" = "$work/elsewhere" ] \
  || fail "PERIPHERY_DEVICES_DIR does not override"
"$moved/bin/periphery" demo >"$work/demo-moved.out" 2>&1 || { cat "$work/demo-moved.out"; fail "periphery demo, moved"; }
rm -r "$moved/share/periphery/devices"
[ "$(folder_of env LD_LIBRARY_PATH="$moved/$libdir" "$work/ex-pc/periphery-embed")" = "$configured_devices" ] \
  || fail "without its scripts the library does not fall back to $configured_devices"

step "the Debian package"
quiet cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake"
deb=$work/deb/periphery_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/deb"; fail "no $(basename "$deb")"; }
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/periphery usr/bin/periphery-bench usr/share/periphery/devices/signal_quality.spt \
         usr/include/periphery/periphery/daisy/SetupDevice.h usr/share/man/man1/periphery.1; do
  [ -e "$work/root/$f" ] || fail "the package has no /$f"
done
[ -e "$work/root/usr/$libdir/libperiphery.so.$major" ] || fail "the package has no /usr/$libdir/libperiphery.so.$major"
# Its dependencies are the packages of the shared libraries its files load, and no others.
: >"$work/needed"
while IFS= read -r elf; do
  readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >>"$work/needed"
done < <(find "$work/root" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
sort -u "$work/needed" | grep -v '^libperiphery\.so' | while IFS= read -r soname; do
  path=$(ldconfig -p | awk -v s="$soname" '$1 == s { print $NF; exit }')
  [ -n "$path" ] || fail "no $soname on this machine"
  dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path"
done | sed 's/:.*//; s/ //g' | sort -u >"$work/depends.want"
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort -u >"$work/depends.have"
diff -u "$work/depends.want" "$work/depends.have" || fail "the package's dependencies are not the libraries it loads"
# apt-get takes it: its dependencies resolve against this machine's packages (a dry run, so the
# test installs nothing).
apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.out" 2>&1 || { cat "$work/apt.out"; fail "apt-get does not take $(basename "$deb")"; }
grep -q "^Inst periphery " "$work/apt.out" || { cat "$work/apt.out"; fail "apt-get would not install periphery from $(basename "$deb")"; }
"$work/root/usr/bin/periphery" demo >"$work/demo-deb.out" 2>&1 || { cat "$work/demo-deb.out"; fail "periphery demo from the package"; }
# The package's CMake files serve an embedder wherever it is unpacked.
quiet cmake -S "$src/examples/embedding" -B "$work/ex-deb" -DCMAKE_PREFIX_PATH="$work/root/usr" -DCMAKE_CXX_COMPILER="$cxx"
quiet cmake --build "$work/ex-deb"
[ "$(folder_of "$work/ex-deb/periphery-embed")" = "$work/root/usr/share/periphery/devices" ] \
  || fail "the example built against the package does not find the package's scripts"
echo "package (plain): ok"
