# The library's layers, one target each, and the two libraries made of them
# (kova_core, the archive that tests link; kovananoappclients, the .so).
#
# How the build holds a layer to the layers below it: every source includes
# by a path from the repository's root ("chre/hal_client.h"), so one include
# folder at the root would let any file see every header. Instead each layer
# (kova_layer below) stages its own headers, and only those, as symbolic links
# under BUILD/layers/TARGET/, at the paths they have from the root
# (BUILD/layers/kova_chre/chre/hal_client.h), and publishes that folder as its
# include folder. A layer's objects are compiled with its own folder and those
# of the layers it links, so a header of a layer it does not link is not found
# and the build fails. A header that is not in its layer's list is not
# found either. The links are remade at each configure; the compiler follows
# them, so errors and dependencies name the real files' contents.
#
# The layers, bottom first (CONTRIBUTING.md draws them), link only these:
#   kova_common          common/                   kova_platform
#   kova_chre_log        chre/host_log             the Android libraries
#   kova_chre            chre/                     kova_chre_log, kova_common
#   kova_chre_protocol   chre/protocol/            kova_chre_log, FlatBuffers
#   kova_reporting       reporting/                kova_common
#   kova_framework       framework/                kova_chre, kova_chre_protocol, kova_common
#   kova_clients         clients/                  kova_framework, kova_reporting, kova_common
#   kova_entry           framework/kova_nanoapp_clients, the entry point:
#                                                  kova_clients, kova_framework
# Each is an object library; KOVA_LIBRARY_SOURCES below puts their objects
# into kova_core in the order in which they have always been linked.
set(KOVA_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)
file(REMOVE_RECURSE ${KOVA_LAYER_INCLUDE_ROOT})
set(KOVA_LAYERS)

# kova_layer(NAME SOURCES file... HEADERS file... LINKS target...): the
# layer's object library. Paths are from the repository's root.
function(kova_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;HEADERS;LINKS")
  set(sources)
  foreach(source ${layer_SOURCES})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_SOURCE_DIR}/${source})
    endif()
    list(APPEND sources ${source})
  endforeach()
  add_library(${name} OBJECT ${sources})
  set(staged ${KOVA_LAYER_INCLUDE_ROOT}/${name})
  foreach(header ${layer_HEADERS})
    get_filename_component(folder ${staged}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${staged}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${staged})
  target_link_libraries(${name} PUBLIC ${layer_LINKS})
  target_compile_options(${name} PRIVATE ${KOVA_LIBRARY_COMPILE_OPTIONS})
  set(KOVA_LAYERS ${KOVA_LAYERS} ${name} PARENT_SCOPE)
  set(KOVA_LAYER_HEADERS ${KOVA_LAYER_HEADERS} ${layer_HEADERS} PARENT_SCOPE)
  foreach(source ${layer_SOURCES})
    set_property(GLOBAL PROPERTY KOVA_LAYER_OF_${source} ${name})
  endforeach()
endfunction()

kova_layer(kova_common
  SOURCES common/clock.cc common/thread.cc
  HEADERS common/clock.h common/kova_log.h common/little_endian.h common/thread.h
  LINKS kova_platform android_platform)
kova_layer(kova_chre_log
  SOURCES chre/host_log.cc
  HEADERS chre/host_log.h
  LINKS android_platform)
kova_layer(kova_chre
  SOURCES chre/hal_client.cc chre/hal_client_callback.cc chre/hal_client_lifeline.cc
          chre/socket_client.cc
  HEADERS chre/hal_client.h chre/hal_client_callback.h chre/hal_client_lifeline.h
          chre/socket_client.h
  LINKS kova_chre_log kova_common kova_platform android_platform)
kova_layer(kova_chre_protocol
  SOURCES chre/protocol/field_alignment.cc chre/protocol/host_protocol_common.cc
          chre/protocol/host_protocol_host.cc ${KOVA_SCHEMA_HEADER}
  HEADERS chre/protocol/chre_message_handlers.h chre/protocol/field_alignment.h
          chre/protocol/fragmented_load_request.h chre/protocol/host_protocol_common.h
          chre/protocol/host_protocol_host.h chre/protocol/type_codes.h
  LINKS kova_chre_log kova_flatbuffers android_platform)
# The generated code (chre/protocol/host_messages_generated.h) is the codec's.
add_dependencies(kova_chre_protocol kova_generated)
target_include_directories(kova_chre_protocol SYSTEM PUBLIC ${KOVA_GEN_DIR})
kova_layer(kova_reporting
  SOURCES reporting/kova_reporter.cc reporting/vendor_atom_builders.cc
  HEADERS reporting/kova_reporter.h reporting/vendor_atom_builders.h
  LINKS kova_common kova_platform android_platform)
kova_layer(kova_framework
  SOURCES framework/hub_mux.cc framework/nanoapp_client.cc
  HEADERS framework/hub_mux.h framework/nanoapp_client.h
  LINKS kova_chre kova_chre_protocol kova_common kova_platform android_platform)
kova_layer(kova_clients
  SOURCES clients/daily_poller.cc clients/decimal_line.cc clients/display_state_listener.cc
          clients/drop_detect_client.cc clients/drop_event.cc clients/ip_health_client.cc
          clients/motion_state_detect_client.cc clients/saturating_float_to_int32.cc
          clients/structural_health_client.cc
  HEADERS clients/daily_poller.h clients/decimal_line.h clients/display_state_listener.h
          clients/drop_detect_client.h clients/drop_event.h clients/ip_health_client.h
          clients/motion_state_detect_client.h clients/saturating_float_to_int32.h
          clients/structural_health_client.h
  LINKS kova_framework kova_reporting kova_common kova_platform android_platform)
kova_layer(kova_entry
  SOURCES framework/kova_nanoapp_clients.cc
  HEADERS framework/kova_nanoapp_clients.h
  LINKS kova_clients kova_framework kova_platform android_platform)

# The library's objects in the order in which they have always been linked,
# which is the order of the static initializers at load: framework/ (with the
# entry point among its files), clients/, reporting/, chre/, chre/protocol/,
# common/. Each source is its layer's, and every layer's source is here once.
set(KOVA_LIBRARY_SOURCES
  framework/hub_mux.cc
  framework/kova_nanoapp_clients.cc
  framework/nanoapp_client.cc
  clients/daily_poller.cc
  clients/decimal_line.cc
  clients/display_state_listener.cc
  clients/drop_detect_client.cc
  clients/drop_event.cc
  clients/ip_health_client.cc
  clients/motion_state_detect_client.cc
  clients/saturating_float_to_int32.cc
  clients/structural_health_client.cc
  reporting/kova_reporter.cc
  reporting/vendor_atom_builders.cc
  chre/hal_client.cc
  chre/hal_client_callback.cc
  chre/hal_client_lifeline.cc
  chre/host_log.cc
  chre/socket_client.cc
  chre/protocol/field_alignment.cc
  chre/protocol/host_protocol_common.cc
  chre/protocol/host_protocol_host.cc
  common/clock.cc
  common/thread.cc)

# kova_core: the layers' objects, one archive member per source in that
# order (each picked from its layer's objects by its path), and every layer's
# usage requirements.
set(KOVA_CORE_OBJECTS)
set(KOVA_CORE_SOURCES)
foreach(source ${KOVA_LIBRARY_SOURCES})
  get_property(layer GLOBAL PROPERTY KOVA_LAYER_OF_${source})
  if(NOT layer)
    message(FATAL_ERROR "${source} is in KOVA_LIBRARY_SOURCES but in no layer")
  endif()
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "/${source}")
  list(APPEND KOVA_CORE_OBJECTS "$<FILTER:$<TARGET_OBJECTS:${layer}>,INCLUDE,${pattern}\\.[^/]*$>")
  list(APPEND KOVA_CORE_SOURCES ${CMAKE_SOURCE_DIR}/${source})
endforeach()
foreach(layer ${KOVA_LAYERS})
  get_target_property(layer_sources ${layer} SOURCES)
  list(FILTER layer_sources EXCLUDE REGEX "^${KOVA_GEN_DIR}/")
  list(REMOVE_ITEM layer_sources ${KOVA_CORE_SOURCES})
  if(layer_sources)
    message(FATAL_ERROR "${layer}'s ${layer_sources} missing from KOVA_LIBRARY_SOURCES")
  endif()
endforeach()
add_library(kova_core STATIC ${KOVA_CORE_OBJECTS})
add_dependencies(kova_core ${KOVA_LAYERS})
set_target_properties(kova_core PROPERTIES LINKER_LANGUAGE CXX)
# Their usage requirements only: the objects are the ones above.
target_link_libraries(kova_core INTERFACE ${KOVA_LAYERS})

# ...and the same code as the shared library that a host process loads.
add_library(kovananoappclients SHARED ${CMAKE_SOURCE_DIR}/empty.cc)
target_link_libraries(kovananoappclients PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,kova_core>")
if(NOT KOVA_SANITIZE AND NOT KOVA_FUZZ)
  # Sanitizer runtimes live in the executable, so only plain builds can insist.
  target_link_options(kovananoappclients PRIVATE -Wl,--no-undefined)
endif()
