# Android.bp, the library's module for a platform tree, cannot be built here:
# the blueprint test holds it to what CMake builds. CMake writes the
# library's sources, include folders and options, as this build compiles
# them, to a file at generate time (one "KEY VALUE" line each), which the
# checker (check_blueprint.py) reads beside Android.bp; its own tests change
# either and expect each difference.
set(KOVA_BLUEPRINT_FACTS ${CMAKE_BINARY_DIR}/blueprint/cmake_library.txt)
set(kova_facts
  "source_dir ${CMAKE_SOURCE_DIR}\n"
  "binary_dir ${CMAKE_BINARY_DIR}\n"
  "compiler_id ${CMAKE_CXX_COMPILER_ID}\n"
  "cxx_standard $<TARGET_PROPERTY:kova_entry,CXX_STANDARD>\n"
  "cxx_extensions $<TARGET_PROPERTY:kova_entry,CXX_EXTENSIONS>\n"
  "schema ${KOVA_SCHEMA}\n")
string(CONCAT kova_facts ${kova_facts})
# One line per element of a list: a CMake list, or a generator expression's
# (the properties that CMake compiles the layers with, their dependencies'
# included; the top layer, kova_entry, has every layer's).
function(kova_fact_lines key list)
  set(kova_facts "${kova_facts}${key} $<JOIN:${list},\n${key} >\n" PARENT_SCOPE)
endfunction()
kova_fact_lines(library_source "$<TARGET_PROPERTY:kovananoappclients,SOURCES>")
# The layers' sources in the order of kova_core's objects, then the code
# generated for the codec's layer.
kova_fact_lines(core_source
  "${KOVA_CORE_SOURCES};$<FILTER:$<TARGET_PROPERTY:kova_chre_protocol,SOURCES>,INCLUDE,^${KOVA_GEN_DIR}/>")
# Each layer's include folder (under KOVA_LAYER_INCLUDE_ROOT) holds its part
# of the source tree at the paths it has from the root: together they are
# the root, as Android.bp's ".".
kova_fact_lines(include_dir
  "${CMAKE_SOURCE_DIR};$<FILTER:$<TARGET_PROPERTY:kova_entry,INCLUDE_DIRECTORIES>,EXCLUDE,^${KOVA_LAYER_INCLUDE_ROOT}/>")
kova_fact_lines(compile_option "$<TARGET_PROPERTY:kova_entry,COMPILE_OPTIONS>")
kova_fact_lines(compile_definition "$<TARGET_PROPERTY:kova_entry,COMPILE_DEFINITIONS>")
kova_fact_lines(warning "${KOVA_WARNINGS}")
kova_fact_lines(clang_warning "${KOVA_CLANG_WARNINGS}")
kova_fact_lines(flatc_option "${KOVA_FLATC_OPTIONS}")
kova_fact_lines(android_lib "${KOVA_ANDROID_LIBS}")
file(GENERATE OUTPUT ${KOVA_BLUEPRINT_FACTS} CONTENT "${kova_facts}")

find_program(KOVA_PYTHON3 python3 REQUIRED)
add_test(NAME blueprint
         COMMAND ${KOVA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_blueprint.py
                 ${CMAKE_SOURCE_DIR}/Android.bp ${KOVA_BLUEPRINT_FACTS})
add_test(NAME blueprint_checker
         COMMAND ${KOVA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_blueprint_test.py
                 ${KOVA_BLUEPRINT_FACTS})
set_tests_properties(blueprint blueprint_checker PROPERTIES TIMEOUT 60)
