// Base classes of binder interfaces: the platform NDK subset this project uses.
//
// Every interface object derives from SharedRefBase and is created with
// SharedRefBase::make<T>(...), which returns the object's std::shared_ptr.
// A service implements an interface on BnCInterface<I>; asBinder() gives the
// AIBinder under which it can be registered and handed out (a new one once the
// last one died: the service runs again). A client turns a binder back into
// the interface with the generated I::fromBinder, which yields a
// BpCInterface<I> proxy: while the binder lives the proxy forwards each
// two-way call to the service object on the calling thread, as a binder
// transaction would, and hands each one-way call to the service's own
// delivery thread (transactOneway, binder_standin/oneway_queue.h); once the
// binder is dead each call fails with STATUS_DEAD_OBJECT. All of it is safe
// to use from any thread.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_standin/oneway_queue.h>

#include <memory>
#include <mutex>
#include <utility>

namespace binder_standin {
class OnewayServer;
}  // namespace binder_standin

namespace ndk {

class SharedRefBase {
 public:
  SharedRefBase() = default;
  SharedRefBase(const SharedRefBase&) = delete;
  SharedRefBase& operator=(const SharedRefBase&) = delete;
  virtual ~SharedRefBase() = default;

  // The shared owner of this object; it must have been created by make().
  std::shared_ptr<SharedRefBase> ref() { return this_.lock(); }
  template <class T>
  std::shared_ptr<T> ref() {
    return std::static_pointer_cast<T>(ref());
  }

  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    static_cast<SharedRefBase*>(object.get())->this_ = object;
    return object;
  }

 private:
  std::weak_ptr<SharedRefBase> this_;
};

class ICInterface : public SharedRefBase {
 public:
  virtual SpAIBinder asBinder() = 0;
  virtual bool isRemote() = 0;
  // The stand-in's own: the one-way delivery of a service object that takes
  // one-way calls (binder_standin/oneway_queue.h), null for others. Not of
  // the platform's interface; it spares the stand-in RTTI, which a platform
  // build has not.
  virtual binder_standin::OnewayServer* onewayServer() { return nullptr; }
};

}  // namespace ndk

namespace binder_standin {

// A new binder (one strong reference, owned by the caller) that serves
// `local` under the interface `descriptor`.
AIBinder* NewLocalBinder(std::shared_ptr<ndk::ICInterface> local, const char* descriptor);
// The interface descriptor a binder was created with ("" for null).
const char* GetDescriptor(const AIBinder* binder);
// The service object behind a binder while it is alive; null once it is dead.
std::shared_ptr<ndk::ICInterface> GetLocalIfAlive(const AIBinder* binder);

}  // namespace binder_standin

namespace ndk {

template <class INTERFACE>
class BnCInterface : public INTERFACE {
 public:
  SpAIBinder asBinder() override {
    std::lock_guard<std::mutex> lock(binder_mutex_);
    if (weak_binder_ != nullptr) {
      SpAIBinder binder(AIBinder_Weak_promote(weak_binder_));
      if (binder.get() != nullptr && AIBinder_isAlive(binder.get())) return binder;
      AIBinder_Weak_delete(weak_binder_);
    }
    AIBinder* binder =
        binder_standin::NewLocalBinder(this->template ref<ICInterface>(), INTERFACE::descriptor);
    weak_binder_ = AIBinder_Weak_new(binder);
    return SpAIBinder(binder);
  }
  bool isRemote() override { return false; }
  ~BnCInterface() override {
    if (weak_binder_ != nullptr) AIBinder_Weak_delete(weak_binder_);
  }

 private:
  std::mutex binder_mutex_;
  AIBinder_Weak* weak_binder_ = nullptr;  // guarded by binder_mutex_
};

template <class INTERFACE>
class BpCInterface : public INTERFACE {
 public:
  explicit BpCInterface(const SpAIBinder& binder) : binder_(binder) {}
  SpAIBinder asBinder() override { return binder_; }
  bool isRemote() override { return true; }

 protected:
  // The service object while the binder lives, null once it is dead.
  std::shared_ptr<INTERFACE> target() const {
    return std::static_pointer_cast<INTERFACE>(binder_standin::GetLocalIfAlive(binder_.get()));
  }
  static ScopedAStatus deadObject() { return ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT); }
  // A one-way call: hands `call` (a callable taking INTERFACE&, holding its
  // own copies of the arguments) to the service's delivery thread and returns
  // at once, OK while the binder lives, STATUS_DEAD_OBJECT once it is dead
  // (STATUS_FAILED_TRANSACTION while the service's queue is full); never the
  // service's own status.
  template <class Call>
  ScopedAStatus transactOneway(Call call) const {
    return ScopedAStatus::fromStatus(binder_standin::TransactOneway(
        binder_, [call = std::move(call)](ICInterface& service) mutable {
          call(static_cast<INTERFACE&>(service));
        }));
  }

 private:
  const SpAIBinder binder_;
};

}  // namespace ndk
