#include "framework/kova_nanoapp_clients.h"

// g++ 12 takes the release of a handle at exit, which deletes the client
// through its reference-counted base (a base at an offset, with a virtual
// destructor), for a delete of a pointer into the middle of an object. The
// delete is the ordinary virtual one; the warning is raised inside the
// platform header, so it is silenced for this file before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <cstdint>
// utils/StrongPointer.h uses uintptr_t without including <cstdint>.
#include <utils/StrongPointer.h>

#include "clients/drop_detect_client.h"
#include "clients/ip_health_client.h"
#include "clients/motion_state_detect_client.h"

void SpawnKovaNanoappClientsAsync() {
  // Function-local statics, created in this order under the language's
  // initialization guard: concurrent first calls create each client once,
  // and a later call waits for a creation under way. A null handle (a client
  // that could start no connection) counts as created and is not retried.
  // Each is released at exit, in the reverse order.
  static android::sp<DropDetectClient> drop_detect_client = DropDetectClient::create();
  static android::sp<IpHealthClient> ip_health_client = IpHealthClient::create();
  static android::sp<MotionStateDetectClient> motion_state_detect_client =
      MotionStateDetectClient::create();
}
