#!/usr/bin/env bash
# Checks the exported symbols of the library and the simulated device:
#  - libkovananoappclients.so defines SpawnKovaNanoappClientsAsync under its
#    mangled C++ name and no unmangled alias, and exports the public
#    interfaces of its classes (default visibility);
#  - kova-sim defines none of the library's classes: it must reach them only
#    through the .so that it loads, or there would be two of each
#    process-wide state. The build keeps the library's objects out of it (it
#    links kova-sim's engine, which never links kova_core); this catches what
#    the build cannot: library code compiled into kova-sim from a library
#    header that it includes (library_host.cc includes one, for the type of
#    StructuralHealthClient::create()).
#   check_exports.sh LIBRARY KOVA_SIM
set -euo pipefail
library=${1:?library}
sim=${2:?kova-sim}
status=0

exports=$(nm -D --defined-only "$library")
if ! grep -qE ' T _Z28SpawnKovaNanoappClientsAsyncv$' <<<"$exports"; then
  echo "missing export: _Z28SpawnKovaNanoappClientsAsyncv"; status=1
fi
if grep -qE ' SpawnKovaNanoappClientsAsync$' <<<"$exports"; then
  echo "unexpected unmangled export: SpawnKovaNanoappClientsAsync"; status=1
fi
for symbol in _ZN16DropDetectClient6createEv _ZN14IpHealthClient6createEv \
              _ZN23MotionStateDetectClient6createEv _ZN22StructuralHealthClient6createEv; do
  if ! grep -qE " T ${symbol}\$" <<<"$exports"; then
    echo "missing export: $symbol"; status=1
  fi
done

# The library's public interfaces, by their demangled names.
demangled=$(nm -DC --defined-only "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
while IFS= read -r symbol; do
  [[ -z "$symbol" ]] && continue
  if ! grep -qF -- "$symbol" <<<"$demangled"; then
    echo "missing export: $symbol"; status=1
  fi
done <<'SYMBOLS'
android::chre::outputHostLog(
android::chre::SocketClient::connectInBackground(
android::chre::SocketClient::sendMessage(
android::chre::SocketClient::disconnect(
android::chre::HostProtocolHost::decodeMessageFromChre(
android::chre::HostProtocolHost::encodeNanoappListRequest(
android::chre::HostProtocolHost::mutateHostClientId(
chre::HostProtocolCommon::encodeNanoappMessage(
chre::HostProtocolCommon::verifyMessage(
android::chre::HalClient::create(
android::chre::HalClient::connectInBackground(
android::chre::HalClient::connectEndpoint(
android::chre::HalClient::tryReconnectEndpoints(
android::chre::HalClient::sendMessage(
android::chre::HalClient::onHalDisconnected(
NanoappClient::ConnectToNanoapp(
NanoappClient::InitializeNanoapp(
NanoappClient::SendNanoappMessage(
NanoappClient::handleNanoappListResponse(
HubMux::CreateHalClient(
HubMux::RegisterNanoappClient(
HubMux::IsHalClientAvailable(
KovaReporter::reportVendorAtom(
DropDetectClient::create(
DropDetectClient::reportDropEvent(
IpHealthClient::create(
IpHealthClient::getBucketId(
DisplayStateListener::parseDisplayState(
DisplayStateListener::startDisplayStatePolling(
MotionStateDetectClient::create(
MotionStateDetectClient::processMotionStateChangedRequest(
StructuralHealthClient::create(
DailyPoller::DailyPoller(
SYMBOLS

# All eleven vendor atom builders.
builders=$(grep -cE '^android::hardware::zentra::vetro::vendor::chreatoms::createVendorAtom\(' <<<"$demangled" || true)
if ((builders != 11)); then
  echo "expected 11 createVendorAtom overloads, found $builders"; status=1
fi

library_code=$(nm -C --defined-only "$sim" |
  grep -E ' (HubMux|NanoappClient|KovaReporter|DropDetectClient|IpHealthClient|MotionStateDetectClient|StructuralHealthClient|DisplayStateListener|android::chre::HalClient|android::chre::SocketClient|android::chre::HostProtocolHost|chre::HostProtocolCommon)::' || true)
if [[ -n "$library_code" ]]; then
  echo "kova-sim contains library code:"; echo "$library_code" | head -20; status=1
fi
if ((status == 0)); then echo "exports as expected"; fi
exit $status
