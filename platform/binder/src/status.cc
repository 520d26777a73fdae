// AStatus: an immutable value, so no locking is needed.
#include <android/binder_status.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Represents the outcome of a binder call as an exception code with, depending on that code, a
// service-specific number or a transport status, plus a message. The factory functions all build
// through NewStatus, and the getters report a detail code only when the exception is the kind it
// belongs to. The caller owns each returned object and ends it with AStatus_delete; description
// strings are separate allocations with their own release function.
struct AStatus {
  binder_exception_t exception = EX_NONE;
  int32_t serviceSpecific = 0;
  binder_status_t status = STATUS_OK;
  std::string message;
};

namespace {

// Stores the values as given, without checking that they agree. A null message becomes an empty
// string.
AStatus* NewStatus(binder_exception_t exception, int32_t service_specific, binder_status_t status,
                   const char* message) {
  auto* result = new AStatus;
  result->exception = exception;
  result->serviceSpecific = service_specific;
  result->status = status;
  if (message != nullptr) result->message = message;
  return result;
}

const char* ExceptionName(binder_exception_t exception) {
  switch (exception) {
    case EX_NONE:
      return "EX_NONE";
    case EX_SECURITY:
      return "EX_SECURITY";
    case EX_BAD_PARCELABLE:
      return "EX_BAD_PARCELABLE";
    case EX_ILLEGAL_ARGUMENT:
      return "EX_ILLEGAL_ARGUMENT";
    case EX_NULL_POINTER:
      return "EX_NULL_POINTER";
    case EX_ILLEGAL_STATE:
      return "EX_ILLEGAL_STATE";
    case EX_NETWORK_MAIN_THREAD:
      return "EX_NETWORK_MAIN_THREAD";
    case EX_UNSUPPORTED_OPERATION:
      return "EX_UNSUPPORTED_OPERATION";
    case EX_SERVICE_SPECIFIC:
      return "EX_SERVICE_SPECIFIC";
    case EX_PARCELABLE:
      return "EX_PARCELABLE";
    case EX_TRANSACTION_FAILED:
      return "EX_TRANSACTION_FAILED";
    default:
      return "EX_UNKNOWN";
  }
}

}  // namespace

extern "C" {

AStatus* AStatus_newOk(void) { return NewStatus(EX_NONE, 0, STATUS_OK, nullptr); }

// Detail codes stay at their defaults, so passing EX_TRANSACTION_FAILED here gives a status that
// is not ok although AStatus_getStatus returns STATUS_OK.
AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
  return NewStatus(exception, 0, STATUS_OK, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
  return NewStatus(exception, 0, STATUS_OK, message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
  return NewStatus(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
  return NewStatus(EX_SERVICE_SPECIFIC, serviceSpecific, STATUS_OK, message);
}

AStatus* AStatus_fromStatus(binder_status_t status) {
  // Keeps success in one form: STATUS_OK becomes EX_NONE rather than a failed transaction carrying
  // an ok code.
  if (status == STATUS_OK) return AStatus_newOk();
  return NewStatus(EX_TRANSACTION_FAILED, 0, status, nullptr);
}

bool AStatus_isOk(const AStatus* status) { return status->exception == EX_NONE; }

binder_exception_t AStatus_getExceptionCode(const AStatus* status) { return status->exception; }

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
  return status->exception == EX_SERVICE_SPECIFIC ? status->serviceSpecific : 0;
}

// STATUS_OK here does not mean success, since EX_ILLEGAL_STATE, for example, also yields it;
// AStatus_isOk is the test for that.
binder_status_t AStatus_getStatus(const AStatus* status) {
  return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

// The pointer belongs to the status and dies with it. It is an empty string, not null, when no
// message was given.
const char* AStatus_getMessage(const AStatus* status) { return status->message.c_str(); }

const char* AStatus_getDescription(const AStatus* status) {
  std::string text;
  if (status->exception == EX_NONE) {
    text = "No error";
  } else {
    // A service-specific error 7 with the message "busy" ends in "EX_SERVICE_SPECIFIC): '7:
    // busy'". Exceptions without a detail code put only the message between the quotes.
    text = "Status(" + std::to_string(status->exception) + ", " + ExceptionName(status->exception) +
           "): '";
    if (status->exception == EX_SERVICE_SPECIFIC) {
      text += std::to_string(status->serviceSpecific) + ": ";
    } else if (status->exception == EX_TRANSACTION_FAILED) {
      text += std::to_string(status->status) + ": ";
    }
    text += status->message + "'";
  }
  // `text` ends with this function, so the caller gets a heap copy, to be released with
  // AStatus_deleteDescription, whose free matches strdup.
  return strdup(text.c_str());
}

void AStatus_deleteDescription(const char* description) { free(const_cast<char*>(description)); }

void AStatus_delete(AStatus* status) { delete status; }

}  // extern "C"
