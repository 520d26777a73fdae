// The receiving side of HostProtocolHost::decodeMessageFromChre.
//
// IChreMessageHandlers has one operation per kind of message that the host
// acts on, and a catch-all for the rest; each default does nothing
// (handleOtherMessage returns false). The decoder calls exactly one of them, on
// its own calling thread. The unpacked message is valid only during the call
// (the decoder frees it, or reuses its storage for the thread's next message,
// when the call returns): an implementation copies what it keeps. A handler
// may decode another buffer from inside the call. The slot order is fixed.
#pragma once

#include <cstddef>

#include "chre/protocol/host_messages_generated.h"

namespace android {
namespace chre {

class IChreMessageHandlers {
 public:
  virtual ~IChreMessageHandlers() = default;

  // Union member 1.
  virtual void handleNanoappMessage(const ::chre::fbs::NanoappMessageT& /*message*/) {}
  // Union member 3.
  virtual void handleHubInfoResponse(const ::chre::fbs::HubInfoResponseT& /*response*/) {}
  // Union member 5.
  virtual void handleNanoappListResponse(const ::chre::fbs::NanoappListResponseT& /*response*/) {}
  // Union member 7.
  virtual void handleLoadNanoappResponse(const ::chre::fbs::LoadNanoappResponseT& /*response*/) {}
  // Union member 9.
  virtual void handleUnloadNanoappResponse(
      const ::chre::fbs::UnloadNanoappResponseT& /*response*/) {}
  // Union member 13.
  virtual void handleDebugDumpData(const ::chre::fbs::DebugDumpDataT& /*data*/) {}
  // Union member 14.
  virtual void handleDebugDumpResponse(const ::chre::fbs::DebugDumpResponseT& /*response*/) {}
  // Union member 21.
  virtual void handleSelfTestResponse(const ::chre::fbs::SelfTestResponseT& /*response*/) {}
  // Every member without an operation of its own, including none (0) and
  // types this host does not know. Its result is the decoder's result.
  virtual bool handleOtherMessage(const ::chre::fbs::MessageContainerT& /*container*/) {
    return false;
  }
  // Union members 34, 35 and 49: the whole verified buffer as received.
  virtual void handleBtSocketMessage(const void* /*message*/, size_t /*length*/) {}
};

}  // namespace chre
}  // namespace android
