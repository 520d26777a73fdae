#include "tools/kova-sim/library_host.h"

#include <android-base/no_destructor.h>
#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/structural_health_client.h"

namespace kova {
namespace simdevice {

bool LibraryHost::Load(const std::string& path, std::string* error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
    return false;
  }
  spawn_ = reinterpret_cast<void (*)()>(dlsym(handle_, kSpawnSymbol));
  if (spawn_ == nullptr) {
    *error = path + " has no symbol " + kSpawnSymbol;
    return false;
  }
  create_structural_health_ = dlsym(handle_, kCreateStructuralHealthSymbol);
  return true;
}

void LibraryHost::Spawn(size_t callers) {
  // Every caller waits at the gate until all have started, so that the calls
  // really are concurrent first calls.
  std::mutex mu;
  std::condition_variable gate;
  size_t waiting = 0;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      pthread_setname_np(pthread_self(), kCallerThreadName);
      {
        std::unique_lock<std::mutex> lock(mu);
        if (++waiting == callers) gate.notify_all();
        gate.wait(lock, [&] { return waiting == callers; });
      }
      spawn_();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

bool LibraryHost::CreateStructuralHealth() {
  if (create_structural_health_ == nullptr) return false;
  using Create = android::sp<StructuralHealthClient> (*)();
  const auto create = reinterpret_cast<Create>(create_structural_health_);
  // Each handle is kept for the life of the process, like the entry point's
  // own; the process ends with _exit, so it is never released (and a handle
  // of this type is never destroyed here).
  static android::base::NoDestructor<std::vector<const android::sp<StructuralHealthClient>*>>
      clients;
  const android::sp<StructuralHealthClient>* client = nullptr;
  std::thread caller([&] {
    pthread_setname_np(pthread_self(), kCallerThreadName);
    client = new android::sp<StructuralHealthClient>(create());
  });
  caller.join();
  clients->push_back(client);
  return client->get() != nullptr;
}

}  // namespace simdevice
}  // namespace kova
