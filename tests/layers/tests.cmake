# The layers hold (cmake/KovaLayers.cmake): for each layer, a one-line source
# that includes a header of a layer above it or beside it, compiled as that
# layer's objects are (an object library, outside "all", that links the
# layer), must fail to build because the header is not found. Each test
# builds its object with the build directory's own build tool.
set(kova_layer_breaks
  # layer               a header it must not see
  kova_common           chre/hal_client.h
  kova_chre_log         common/thread.h
  kova_chre             chre/protocol/host_protocol_host.h
  kova_chre_protocol    chre/hal_client.h
  kova_reporting        framework/nanoapp_client.h
  kova_framework        clients/drop_detect_client.h
  kova_framework        reporting/kova_reporter.h
  kova_clients          framework/kova_nanoapp_clients.h
  # The tools' payload tables (tools/payloads/), below the library's code
  # and kova-sim's engine alike.
  kova_payload_tables   clients/drop_event.h
  kova_payload_tables   tools/kova-sim/engine/simulated_nanoapp.h)
set(kova_break_dir ${CMAKE_BINARY_DIR}/layer_breaks)
while(kova_layer_breaks)
  list(POP_FRONT kova_layer_breaks layer header)
  string(MAKE_C_IDENTIFIER "${layer}_sees_${header}" name)
  file(CONFIGURE OUTPUT ${kova_break_dir}/${name}.cc CONTENT "#include \"${header}\"\n" @ONLY)
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${kova_break_dir}/${name}.cc)
  target_link_libraries(${name} PRIVATE ${layer})
  target_compile_options(${name} PRIVATE ${KOVA_LIBRARY_COMPILE_OPTIONS})
  add_test(NAME layer_${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # GCC's words, then clang's: the header, and only it, is missing.
  string(REPLACE "." "\\." pattern ${header})
  set_tests_properties(layer_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory;'${pattern}' file not found"
    RESOURCE_LOCK kova_build_directory TIMEOUT 120 LABELS layers)
endwhile()
