// The library's entry point. A host process loads libkovananoappclients.so
// and calls SpawnKovaNanoappClientsAsync() once: it creates the drop
// detection, barometric peak and motion state clients, each of which then
// finds its nanoapp and reports metrics on threads of its own, and returns
// without waiting for any connection. The clients live until the process
// exits; the library has no stop call. The structural health client is not
// created here: a host that wants it calls StructuralHealthClient::create().
//
// Safe to call from any thread, also concurrently: the first call creates the
// clients once, later calls (and callers that arrive during the first) find
// them created.
//
// The top layer of the library: kova_nanoapp_clients.cc is the only file of
// framework/ that includes clients/. The rest of framework/ (NanoappClient,
// HubMux) lies below the feature clients, which derive from it (the layers
// are listed in the top-level CMakeLists.txt).
#pragma once

// Exported under its ordinary C++ (mangled) name, without a C alias.
void SpawnKovaNanoappClientsAsync();
