# FlatBuffers, header-only, with its schema compiler: the system's, or the
# release unpacked under KOVA_FLATBUFFERS_ROOT (tools/flatbuffers112.sh fills
# one with Debian 11's 1.12), whose headers then come before the system's for
# every target that includes them (all do through kova_core) and whose own
# flatc, run with its own shared library, generates the code.
set(KOVA_FLATBUFFERS_ROOT "" CACHE PATH
    "Take FlatBuffers' headers and flatc from this prefix (or its usr/), not the system's")
add_library(kova_flatbuffers INTERFACE)
if(KOVA_FLATBUFFERS_ROOT)
  set(root ${KOVA_FLATBUFFERS_ROOT})
  if(EXISTS ${root}/usr/include/flatbuffers/flatbuffers.h)
    set(root ${root}/usr)
  endif()
  if(NOT EXISTS ${root}/include/flatbuffers/flatbuffers.h OR NOT EXISTS ${root}/bin/flatc)
    message(FATAL_ERROR "KOVA_FLATBUFFERS_ROOT=${KOVA_FLATBUFFERS_ROOT} holds no "
                        "include/flatbuffers/flatbuffers.h and bin/flatc (nor under usr/)")
  endif()
  target_include_directories(kova_flatbuffers SYSTEM INTERFACE ${root}/include)
  set(KOVA_FLATC ${root}/bin/flatc)
  set(KOVA_FLATC_COMMAND ${CMAKE_COMMAND} -E env
      "LD_LIBRARY_PATH=${root}/lib/${CMAKE_LIBRARY_ARCHITECTURE}:${root}/lib" ${KOVA_FLATC})
  set(KOVA_FLATBUFFERS_INCLUDE_DIR ${root}/include)
else()
  find_program(KOVA_FLATC flatc REQUIRED)
  set(KOVA_FLATC_COMMAND ${KOVA_FLATC})
  find_path(KOVA_FLATBUFFERS_INCLUDE_DIR flatbuffers/flatbuffers.h REQUIRED)
endif()
# The compiler and the headers must be one release.
execute_process(COMMAND ${KOVA_FLATC_COMMAND} --version OUTPUT_VARIABLE flatc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${KOVA_FLATBUFFERS_INCLUDE_DIR}/flatbuffers/base.h header_version
     REGEX "^#define FLATBUFFERS_VERSION_(MAJOR|MINOR|REVISION) ")
string(REGEX REPLACE "[^;]*_(MAJOR|MINOR|REVISION) ([0-9]+)" "\\2" header_version "${header_version}")
string(REPLACE ";" "." header_version "${header_version}")
if(NOT flatc_version STREQUAL "flatc version ${header_version}")
  message(FATAL_ERROR "${flatc_version} does not match the headers' FlatBuffers "
                      "${header_version} (${KOVA_FLATBUFFERS_INCLUDE_DIR})")
endif()
message(STATUS "FlatBuffers ${header_version}: ${KOVA_FLATBUFFERS_INCLUDE_DIR}")
