// RAII owners of binder NDK objects: the platform NDK subset this project uses.
// Each owner is movable, not copyable (SpAIBinder copies by taking a new
// strong reference). An owner is used by one thread at a time.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <string>
#include <utility>

namespace ndk {

// Owns one strong reference to an AIBinder (or none).
class SpAIBinder {
 public:
  SpAIBinder() = default;
  // Takes ownership of one strong reference of `binder`.
  explicit SpAIBinder(AIBinder* binder) : binder_(binder) {}
  SpAIBinder(const SpAIBinder& other) : binder_(other.binder_) {
    if (binder_ != nullptr) AIBinder_incStrong(binder_);
  }
  SpAIBinder(SpAIBinder&& other) noexcept : binder_(other.release()) {}
  SpAIBinder& operator=(SpAIBinder other) noexcept {
    std::swap(binder_, other.binder_);
    return *this;
  }
  ~SpAIBinder() { set(nullptr); }

  AIBinder* get() const { return binder_; }
  // Gives up ownership without releasing the reference.
  AIBinder* release() { return std::exchange(binder_, nullptr); }
  // Releases the current reference and takes ownership of `binder`'s.
  void set(AIBinder* binder) {
    AIBinder* old = std::exchange(binder_, binder);
    if (old != nullptr) AIBinder_decStrong(old);
  }
  bool operator==(const SpAIBinder& other) const { return binder_ == other.binder_; }
  bool operator!=(const SpAIBinder& other) const { return binder_ != other.binder_; }

 private:
  AIBinder* binder_ = nullptr;
};

// Owns an AStatus. A default-constructed status is neither OK nor an error
// code; isOk() is false for it.
class ScopedAStatus {
 public:
  ScopedAStatus() = default;
  explicit ScopedAStatus(AStatus* status) : status_(status) {}
  ScopedAStatus(ScopedAStatus&& other) noexcept : status_(other.release()) {}
  ScopedAStatus& operator=(ScopedAStatus&& other) noexcept {
    set(other.release());
    return *this;
  }
  ScopedAStatus(const ScopedAStatus&) = delete;
  ScopedAStatus& operator=(const ScopedAStatus&) = delete;
  ~ScopedAStatus() { set(nullptr); }

  static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
  static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
    return ScopedAStatus(AStatus_fromExceptionCode(exception));
  }
  static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                    const char* message) {
    return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
  }
  static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
    return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
  }
  static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                           const char* message) {
    return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
  }
  static ScopedAStatus fromStatus(binder_status_t status) {
    return ScopedAStatus(AStatus_fromStatus(status));
  }

  bool isOk() const { return status_ != nullptr && AStatus_isOk(status_); }
  binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(status_); }
  int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(status_); }
  binder_status_t getStatus() const { return AStatus_getStatus(status_); }
  const char* getMessage() const { return AStatus_getMessage(status_); }
  std::string getDescription() const {
    const char* description = AStatus_getDescription(status_);
    std::string result(description);
    AStatus_deleteDescription(description);
    return result;
  }

  AStatus* get() const { return status_; }
  AStatus* release() { return std::exchange(status_, nullptr); }
  void set(AStatus* status) {
    AStatus* old = std::exchange(status_, status);
    if (old != nullptr) AStatus_delete(old);
  }

 private:
  AStatus* status_ = nullptr;
};

// Owns an AIBinder_DeathRecipient.
class ScopedAIBinder_DeathRecipient {
 public:
  ScopedAIBinder_DeathRecipient() = default;
  explicit ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient* recipient)
      : recipient_(recipient) {}
  ScopedAIBinder_DeathRecipient(ScopedAIBinder_DeathRecipient&& other) noexcept
      : recipient_(other.release()) {}
  ScopedAIBinder_DeathRecipient& operator=(ScopedAIBinder_DeathRecipient&& other) noexcept {
    set(other.release());
    return *this;
  }
  ScopedAIBinder_DeathRecipient(const ScopedAIBinder_DeathRecipient&) = delete;
  ScopedAIBinder_DeathRecipient& operator=(const ScopedAIBinder_DeathRecipient&) = delete;
  ~ScopedAIBinder_DeathRecipient() { set(nullptr); }

  AIBinder_DeathRecipient* get() const { return recipient_; }
  AIBinder_DeathRecipient* release() { return std::exchange(recipient_, nullptr); }
  void set(AIBinder_DeathRecipient* recipient) {
    AIBinder_DeathRecipient* old = std::exchange(recipient_, recipient);
    if (old != nullptr) AIBinder_DeathRecipient_delete(old);
  }

 private:
  AIBinder_DeathRecipient* recipient_ = nullptr;
};

}  // namespace ndk
