// Binder status objects: the subset of the platform's binder NDK that this
// project uses, with the platform's names and meanings.
//
// An AStatus is an owned, immutable result of a binder call: OK, an exception
// code, a service-specific error, or a transport status. Every function here is
// safe to call from any thread; an AStatus itself must not be deleted while
// another thread reads it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t binder_status_t;
typedef int32_t binder_exception_t;

// Transport statuses (AStatus_getStatus).
enum {
  STATUS_OK = 0,
  STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
  STATUS_NO_MEMORY = -12,
  STATUS_INVALID_OPERATION = -38,
  STATUS_BAD_VALUE = -22,
  STATUS_DEAD_OBJECT = -32,
  STATUS_FAILED_TRANSACTION = -2147483646,
  STATUS_NAME_NOT_FOUND = -2,
  STATUS_UNEXPECTED_NULL = -2147483640,
};

// Exception codes (AStatus_getExceptionCode).
enum {
  EX_NONE = 0,
  EX_SECURITY = -1,
  EX_BAD_PARCELABLE = -2,
  EX_ILLEGAL_ARGUMENT = -3,
  EX_NULL_POINTER = -4,
  EX_ILLEGAL_STATE = -5,
  EX_NETWORK_MAIN_THREAD = -6,
  EX_UNSUPPORTED_OPERATION = -7,
  EX_SERVICE_SPECIFIC = -8,
  EX_PARCELABLE = -9,
  EX_TRANSACTION_FAILED = -129,
};

typedef struct AStatus AStatus;

AStatus* AStatus_newOk(void);
AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message);
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message);
// STATUS_OK gives an OK status; any other value a failed transaction.
AStatus* AStatus_fromStatus(binder_status_t status);

bool AStatus_isOk(const AStatus* status);
binder_exception_t AStatus_getExceptionCode(const AStatus* status);
// The error of an EX_SERVICE_SPECIFIC status, 0 otherwise.
int32_t AStatus_getServiceSpecificError(const AStatus* status);
// The transport status of an EX_TRANSACTION_FAILED status, STATUS_OK otherwise.
binder_status_t AStatus_getStatus(const AStatus* status);
// The message given at creation, or "" (never null; owned by the status).
const char* AStatus_getMessage(const AStatus* status);
// A human-readable description; release it with AStatus_deleteDescription.
const char* AStatus_getDescription(const AStatus* status);
void AStatus_deleteDescription(const char* description);
void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}  // extern "C"
#endif
