# kova-sim's fault injector, built from its source (the program's own files
# are not a library; its engine is, and every test program links it).
target_sources(fault_injector_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/kova-sim/fault_injector.cc)
# Where kova-sim finds its own files, likewise from its source.
target_sources(own_paths_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/kova-sim/own_paths.cc)
