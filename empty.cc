// The shared library is linked from kova_core alone; CMake wants one source of its own.
