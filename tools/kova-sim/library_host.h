// LibraryHost: what a host process does with libkovananoappclients.so. It
// loads the library with dlopen, looks the entry point up under its mangled
// name and calls it; on request it also creates the structural health client
// through its exported create(), as a host that wants that client would.
//
// Every call into the library runs on a thread of its own, named "host:call"
// (kCallerThreadName), that does nothing else: a fault meant for the
// library's calls can then hit the ones that the library makes on its
// caller's thread (the threads that it starts there, too, carry the name
// until they name themselves).
//
// Owned by SimDevice; the library stays loaded until the process exits (the
// library has no stop call). Load() once on the main thread; Spawn() and
// CreateStructuralHealth() from the scenario's thread.
#pragma once

#include <cstddef>
#include <string>

namespace kova {
namespace simdevice {

class LibraryHost {
 public:
  // The entry point's symbol: `void SpawnKovaNanoappClientsAsync()`.
  static constexpr const char* kSpawnSymbol = "_Z28SpawnKovaNanoappClientsAsyncv";
  // `android::sp<StructuralHealthClient> StructuralHealthClient::create()`.
  static constexpr const char* kCreateStructuralHealthSymbol =
      "_ZN22StructuralHealthClient6createEv";
  // The name of the threads that call into the library.
  static constexpr const char* kCallerThreadName = "host:call";

  LibraryHost() = default;
  LibraryHost(const LibraryHost&) = delete;
  LibraryHost& operator=(const LibraryHost&) = delete;

  // dlopen(RTLD_NOW) and symbol look-up; false with `error` set on failure.
  bool Load(const std::string& path, std::string* error);

  // Calls the entry point from `callers` threads released at the same
  // moment, and waits until every call has returned.
  void Spawn(size_t callers);

  // Calls StructuralHealthClient::create() and keeps the client until exit.
  // False when the call returned a null handle.
  bool CreateStructuralHealth();

 private:
  void* handle_ = nullptr;
  void (*spawn_)() = nullptr;
  void* create_structural_health_ = nullptr;
};

}  // namespace simdevice
}  // namespace kova
