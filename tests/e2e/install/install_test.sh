#!/usr/bin/env bash
# The installed tools, run from where they were installed, without
# LD_LIBRARY_PATH and from another working directory: kova-sim must find its
# library, its daemon and the installed default scenario by its own path
# (tools/kova-sim/own_paths.h) and the RUNPATHs, and pass the default
# scenario on the HAL transport and, where the machine gives it a private
# /dev/socket, on the socket transport.
#
#   install_test.sh prefix BUILD_DIR CXX [CXXFLAG...]
#       cmake --install into a temporary prefix: the layout, the RUNPATHs,
#       a host compiled and linked against the installed headers and
#       library (with CXX), kova-msg, kova-sim, and kova-sim's exit status 2
#       when its default scenario or its library is missing.
#   install_test.sh package BUILD_DIR
#       cpack -G DEB, the package extracted into a temporary root with
#       dpkg -x (never installed into the machine's), and kova-sim run from
#       it: as root in a chroot of that root, in a mount namespace of the
#       test's own (the root holds the package and copies of the system
#       libraries that the binaries need); otherwise from the root's path.
#
# The environment names the prefix's directories as the build installs them
# (KOVA_LIBDIR, KOVA_BINDIR, KOVA_DAEMONDIR, KOVA_SCENARIODIR,
# KOVA_INCLUDEDIR, KOVA_DOCDIR, KOVA_MANDIR, relative to the prefix) and
# CMAKE and CPACK. Exit status
# 0 passed, 1 failed, 77 skipped (after a line "SKIP: why").
set -euo pipefail
self=$(realpath "$0")

fail() {
  echo "FAILED: $*"
  exit 1
}

# kova-sim's runs that passed, and those that the machine could not give
# what they need.
runs_passed=0
runs_skipped=()

# Runs kova-sim (given as the command that starts it) on the default
# scenario, which it must find at `scenario`, on `transport`. A run that the
# machine cannot give a private mount namespace (for /dev/socket) or a FUSE
# display backlight is skipped, not failed.
run_sim() {
  local transport=$1 scenario=$2
  shift 2
  local output status=0 probe=(unshare --mount true)
  # Without root, kova-sim enters a user namespace first, as this probe.
  [[ $(id -u) -eq 0 ]] || probe=(unshare --user --mount true)
  if ! output=$("${probe[@]}" 2>&1); then
    runs_skipped+=("the $transport transport (no private mount namespace: ${output:-unshare failed})")
    return 0
  fi
  output=$(cd / && env -u LD_LIBRARY_PATH "$@" --quiet --transport "$transport" 2>&1) || status=$?
  # Refused for want of /dev/socket, or failed for want of a display (a
  # run that could not start otherwise fails).
  local lacks
  lacks=$(grep -o -m 1 'needs a private /dev/socket.*\|no display backlight (.*)' <<<"$output" || true)
  if [[ $lacks == needs* ]] || { [[ -n $lacks ]] && ((status == 1)); }; then
    runs_skipped+=("the $transport transport ($lacks)")
    return 0
  fi
  if ((status != 0)) || [[ $output != *"note: scenario $scenario, $transport transport"* ]]; then
    echo "$output"
    fail "kova-sim on the $transport transport: exit status $status (expected 0, scenario $scenario)"
  fi
  echo "passed: kova-sim, default scenario, $transport transport: $(grep -o 'expectations: .*' <<<"$output")"
  runs_passed=$((runs_passed + 1))
}

# Every ELF file under `dir`: a RUNPATH that starts at $ORIGIN and never
# names the build directory.
check_runpaths() {
  local dir=$1 file runpath
  while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file") == $'\x7fELF' ]] || continue
    runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [[ $runpath == "\$ORIGIN"* ]] || fail "${file#"$dir"/}: RUNPATH '$runpath' does not start at \$ORIGIN"
    [[ $runpath != *"$build"* ]] || fail "${file#"$dir"/}: RUNPATH '$runpath' names the build directory"
    echo "runpath: ${file#"$dir"/}: $runpath"
  done < <(find "$dir" -type f -print0 | sort -z)
}

check_layout() {
  local prefix=$1 file
  for file in "$KOVA_BINDIR/kova-sim" "$KOVA_BINDIR/kova-msg" \
      "$KOVA_LIBDIR/libkovananoappclients.so" "$KOVA_LIBDIR/libkova_platform.so" \
      "$KOVA_LIBDIR/libkova_faults.so" "$KOVA_DAEMONDIR/kova-chre-daemon" \
      "$KOVA_SCENARIODIR/default.scenario" "$KOVA_SCENARIODIR/README.md" \
      "$KOVA_SCENARIODIR/capture.md" "$KOVA_DOCDIR/README.md" "$KOVA_DOCDIR/copyright" \
      "$KOVA_INCLUDEDIR/framework/kova_nanoapp_clients.h" \
      "$KOVA_INCLUDEDIR/chre/protocol/host_messages_generated.h" \
      "$KOVA_INCLUDEDIR/port/mutex.h" "$KOVA_INCLUDEDIR/android/binder_manager.h" \
      "$KOVA_INCLUDEDIR/aidl/android/frameworks/stats/IStats.h"; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
  done
  echo "layout: as expected"
  check_man_pages "$prefix"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$prefix/$KOVA_DOCDIR/copyright" || fail "the copyright file is not in Debian's format"
}

# A man page of each tool, from its --help: gzipped, with its title and
# version, its NAME line, and a word of its own usage.
check_man_pages() {
  local prefix=$1 page text tool option
  for page in "kova-sim:--transport" "kova-msg:decode" "kova-chre-daemon:--control-fd"; do
    tool=${page%%:*}
    option=${page#*:}
    text=$(gzip -dc "$prefix/$KOVA_MANDIR/man1/$tool.1.gz" 2>&1) ||
      fail "no man page of $tool ($KOVA_MANDIR/man1/$tool.1.gz): $text"
    grep -q "^\.TH ${tool^^} \"1\" .* \"$tool [0-9]" <<<"$text" ||
      fail "the man page of $tool has no title with its version"
    grep -A1 '^\.SH NAME$' <<<"$text" | grep -qF "$tool \\- " ||
      fail "the man page of $tool has no NAME"
    grep -qF -- "${option//-/\\-}" <<<"$text" || fail "the man page of $tool does not name $option"
  done
  echo "man pages: kova-sim, kova-msg, kova-chre-daemon"
}

# A host process compiled against the installed headers only (every one of
# them, in one translation unit) and linked against the installed library.
check_host_build() {
  local prefix=$1 work=$2
  shift 2
  local header source=$work/host.cc
  {
    while IFS= read -r header; do
      echo "#include <${header#"$prefix/$KOVA_INCLUDEDIR"/}>"
    done < <(find "$prefix/$KOVA_INCLUDEDIR" -name '*.h' | sort)
    echo 'int main() { SpawnKovaNanoappClientsAsync(); return 0; }'
  } >"$source"
  "$@" -std=c++17 -c "$source" -o "$work/host.o" -I "$prefix/$KOVA_INCLUDEDIR" \
    -isystem /usr/include/android || fail "the installed headers do not compile on their own"
  "$@" "$work/host.o" -o "$work/host" -L "$prefix/$KOVA_LIBDIR" -lkovananoappclients \
    -Wl,-rpath,"$prefix/$KOVA_LIBDIR" || fail "a host does not link against the installed library"
  echo "host: $(grep -c '#include' "$source") installed headers compile; a host links"
}

# kova-sim exits with status 2 and says what it looked for when a file of
# its own is missing.
check_missing() {
  local prefix=$1 file=$2 expected=$3 output status=0
  mv "$prefix/$file" "$prefix/$file.away"
  output=$(env -u LD_LIBRARY_PATH "$prefix/$KOVA_BINDIR/kova-sim" --quiet 2>&1) || status=$?
  mv "$prefix/$file.away" "$prefix/$file"
  if ((status != 2)) || [[ $output != *"$expected (looked for "*"$prefix/$file"* ]]; then
    echo "$output"
    fail "kova-sim without $file: exit status $status (expected 2 and '$expected (looked for ...')"
  fi
  echo "passed: without $file, kova-sim says '$expected' and exits with status 2"
}

test_prefix() {
  local work=$1 prefix=$1/prefix
  shift
  "$CMAKE" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
  check_layout "$prefix"
  check_runpaths "$prefix"
  check_host_build "$prefix" "$work" "$@"
  env -u LD_LIBRARY_PATH "$prefix/$KOVA_BINDIR/kova-msg" payload drop_detect 6 \
    "00a3e11100000000 00000000 00000000 cdcc1c41" | grep -q "accel_peak_mg: 1000" ||
    fail "the installed kova-msg"
  echo "passed: kova-msg"
  for transport in hal socket; do
    run_sim "$transport" "$prefix/$KOVA_SCENARIODIR/default.scenario" "$prefix/$KOVA_BINDIR/kova-sim"
  done
  check_missing "$prefix" "$KOVA_SCENARIODIR/default.scenario" "no default scenario"
  check_missing "$prefix" "$KOVA_LIBDIR/libkovananoappclients.so" "no library"
}

# Copies into `root` every library that the ELF files of `root` load from
# outside it, and the dynamic loader, at the paths where they are found.
copy_system_libraries() {
  local root=$1 file
  while IFS= read -r -d '' file; do
    [[ $(head -c 4 "$file") == $'\x7fELF' ]] || continue
    ldd "$file" | grep -o '/[^ ]*' || true
  done < <(find "$root" -type f -print0) | sort -u | while IFS= read -r file; do
    [[ $file == "$root"/* ]] && continue
    cp --parents -L "$file" "$root"
  done
}

# In a mount namespace of its own (unshare): makes `root` a mount point with
# /dev and /proc, so that kova-sim can make its own namespace inside it, and
# runs the command in a chroot of it. Nothing of this reaches the machine's
# mounts, and everything is gone when the namespace ends. The shell stays in
# the namespace while the command runs, as a user's shell in a chroot does:
# once kova-sim has entered a namespace of its own, /proc/self/exe then names
# its executable by the machine's path (the root's path followed by
# /usr/bin/kova-sim), which is not a path in the chroot.
chroot_helper() {
  local root=$1
  shift
  mount --bind "$root" "$root"
  mount --rbind /dev "$root/dev"
  mount --rbind /proc "$root/proc"
  chroot "$root" "$@"
}

test_package() {
  local work=$1 root=$1/root deb
  command -v dpkg-deb >/dev/null || { echo "SKIP: no dpkg-deb on this machine"; exit 77; }
  "$CPACK" --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
  if grep -q 'CMake Warning\|CMake Error\|Invalid escape' "$work/cpack.log"; then
    cat "$work/cpack.log"
    fail "cpack warned"
  fi
  deb=$(find "$work/package" -maxdepth 1 -name '*.deb' -print -quit)
  [[ -n $deb ]] || fail "cpack made no .deb"
  echo "package: ${deb##*/}, depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg -x "$deb" "$root"
  local prefix=/usr
  check_layout "$root$prefix"
  check_runpaths "$root$prefix"
  if [[ $(id -u) -eq 0 ]] && command -v unshare >/dev/null && command -v chroot >/dev/null; then
    copy_system_libraries "$root"
    mkdir -p "$root/dev" "$root/proc" "$root/sys/class" "$root/tmp"
    chmod 1777 "$root/tmp"
    echo "in a chroot of the package's root"
    for transport in hal socket; do
      run_sim "$transport" "$prefix/$KOVA_SCENARIODIR/default.scenario" \
        unshare --mount --propagation private "$self" chroot-helper "$root" \
        "$prefix/$KOVA_BINDIR/kova-sim"
    done
  else
    echo "not in a chroot (that needs root, unshare and chroot): run from the root's path"
    for transport in hal socket; do
      run_sim "$transport" "$root$prefix/$KOVA_SCENARIODIR/default.scenario" \
        "$root$prefix/$KOVA_BINDIR/kova-sim"
    done
  fi
}

mode=${1:?mode}
if [[ $mode == chroot-helper ]]; then
  shift
  chroot_helper "$@"  # its status, under set -e, when the command fails
  exit 0
fi
build=$(realpath "${2:?build directory}")
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-install-XXXXXX")
# Only the test's own files: the chroot's mounts never exist outside its
# namespace, and rm stays on this file system regardless.
trap 'rm -rf --one-file-system "$work"' EXIT
start=$(date +%s)
case "$mode" in
  prefix) test_prefix "$work" "$@" ;;
  package) test_package "$work" ;;
  *) fail "unknown mode $mode" ;;
esac
for skipped in "${runs_skipped[@]}"; do
  echo "skipped: kova-sim on $skipped"
done
echo "done in $(($(date +%s) - start)) s"
if ((runs_passed == 0)); then
  reasons=$(printf '%s; ' "${runs_skipped[@]}")
  echo "SKIP: kova-sim could not run here: ${reasons%; }"
  exit 77
fi
