#!/usr/bin/env bash
# Fetches FlatBuffers 1.12 (Debian 11's flatbuffers-compiler, libflatbuffers-dev
# and libflatbuffers1, which flatc needs) and unpacks them with dpkg -x into
# PREFIX, beside the system's FlatBuffers, which stays as it is. Configure a
# build with -DKOVA_FLATBUFFERS_ROOT=PREFIX to use it.
#
#   tools/flatbuffers112.sh [PREFIX]
#
# PREFIX defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/kova/flatbuffers-1.12,
# so that every build directory and work tree shares one copy. Quiet when
# PREFIX already holds it. The packages are downloaded by apt-get with a
# private configuration (its own sources list, state and cache, in a
# temporary directory), so apt verifies them against the archive's signed
# index with the Debian archive keyring, the machine's apt state is never
# touched and no root is needed. DEBIAN_MIRROR overrides the archive.
set -euo pipefail

version=1.12.1~git20200711.33e2d80+dfsg1-0.6
packages=(flatbuffers-compiler libflatbuffers-dev libflatbuffers1)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
prefix=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/kova/flatbuffers-1.12}
stamp=$prefix/kova-flatbuffers.stamp

present() { [[ -f $stamp && $(<"$stamp") == "$version" ]]; }
present && exit 0

fail() {
  echo "flatbuffers112: $*" >&2
  exit 1
}

# Another run may be filling PREFIX: wait for it, then look again.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
present && exit 0
if [[ -e $prefix && ! -f $stamp ]] && [[ -n $(ls -A "$prefix" 2>/dev/null) || ! -d $prefix ]]; then
  fail "$prefix exists and is not a prefix that this script filled; name another"
fi

[[ -r $keyring ]] || fail "$keyring is missing (tools/setup.sh installs debian-archive-keyring)"
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# As root, apt downloads as its sandbox user _apt, which must reach these.
chmod 755 "$work"
mkdir -p "$work"/etc/sources.list.d "$work"/etc/preferences.d "$work"/state/lists/partial \
  "$work"/cache/archives/partial "$work"/debs
touch "$work"/state/status
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown _apt "$work"/debs
fi

cat >"$work"/etc/sources.list.d/bullseye.sources <<EOF
Types: deb
URIs: $mirror
Suites: bullseye
Components: main
Architectures: $arch
Signed-By: $keyring
EOF

# After the machine's apt.conf.d (which may set a proxy): every directory is
# private, and the machine's update hooks do not run for this index.
cat >"$work"/apt.conf <<EOF
Dir::Etc::SourceList "$work/etc/sources.list";
Dir::Etc::SourceParts "$work/etc/sources.list.d";
Dir::Etc::Preferences "$work/etc/preferences";
Dir::Etc::PreferencesParts "$work/etc/preferences.d";
Dir::State "$work/state";
Dir::State::status "$work/state/status";
Dir::Cache "$work/cache";
Acquire::Languages "none";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF

echo "flatbuffers112: fetching FlatBuffers $version from $mirror (bullseye) into $prefix" >&2
# apt-get update exits 0 when an index cannot be fetched; its errors say why.
if ! apt-get -c "$work"/apt.conf -o APT::Update::Error-Mode=any -qq update >"$work"/update.log 2>&1 ||
  grep -q '^[WE]:' "$work"/update.log; then
  cat "$work"/update.log >&2
  fail "cannot read bullseye's signed index from $mirror (is the archive reachable?)"
fi
requested=()
for package in "${packages[@]}"; do
  requested+=("$package=$version")
done
if ! (cd "$work"/debs && apt-get -c "$work"/apt.conf -qq download "${requested[@]}") \
  >"$work"/download.log 2>&1; then
  cat "$work"/download.log >&2
  fail "cannot download ${packages[*]} $version from $mirror"
fi

# Unpacked beside PREFIX and moved into place whole, so that an interrupted
# run leaves no half-filled PREFIX behind.
staging=$(mktemp -d "$prefix.XXXXXX")
trap 'rm -rf "$work" "$staging"' EXIT
chmod 755 "$staging"
for deb in "$work"/debs/*.deb; do
  dpkg-deb -x "$deb" "$staging"
done
library_dir=$staging/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
flatc_version=$(LD_LIBRARY_PATH=$library_dir "$staging"/usr/bin/flatc --version) ||
  fail "the unpacked flatc does not run"
[[ $flatc_version == "flatc version 1.12."* ]] || fail "unexpected $flatc_version"
[[ -f $staging/usr/include/flatbuffers/flatbuffers.h ]] || fail "no headers in the packages"
echo "$version" >"$staging"/kova-flatbuffers.stamp
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "flatbuffers112: $flatc_version in $prefix" >&2
