#!/usr/bin/env bash
# The main job: shows the built library and what it exports.
set -euo pipefail
build_dir=${1:-build}
library="$build_dir/libkovananoappclients.so"
echo "Built $(realpath "$library")"
echo "Exported library functions:"
nm -DC --defined-only "$library" |
  grep -E ' T ' |
  grep -E 'android::chre::|chre::HostProtocol|HubMux|NanoappClient|KovaReporter|createVendorAtom|Client::|DisplayStateListener|DailyPoller|SpawnKovaNanoappClientsAsync' |
  sed -E 's/^[0-9a-f]+ T /  /' | sort -u
