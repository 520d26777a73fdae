# The installed tools (install_test.sh): `cmake --install` into a temporary
# prefix, and the Debian package extracted into a temporary root (run there
# in a chroot where the test runs as root), each time kova-sim on the
# installed default scenario on both transports, found by its own path and
# RUNPATHs alone. About 10 s each in a plain build, most of it kova-sim's two
# runs and, for the package, cpack. Both install from this build directory
# (which writes its install_manifest.txt), so they never run at once.
set(KOVA_INSTALL_TEST ${CMAKE_CURRENT_LIST_DIR}/install_test.sh)
set(KOVA_INSTALL_TEST_ENVIRONMENT
  CMAKE=${CMAKE_COMMAND}
  CPACK=${CMAKE_CPACK_COMMAND}
  KOVA_BINDIR=${CMAKE_INSTALL_BINDIR}
  KOVA_LIBDIR=${CMAKE_INSTALL_LIBDIR}
  KOVA_DAEMONDIR=${KOVA_INSTALL_DAEMONDIR}
  KOVA_SCENARIODIR=${KOVA_INSTALL_SCENARIODIR}
  KOVA_INCLUDEDIR=${KOVA_INSTALL_INCLUDEDIR}
  KOVA_DOCDIR=${CMAKE_INSTALL_DOCDIR}
  KOVA_MANDIR=${CMAKE_INSTALL_MANDIR})
# The host is built as the library was, so that a sanitizer build's library
# finds its runtime.
set(KOVA_INSTALL_HOST_FLAGS)
if(KOVA_SANITIZE)
  list(APPEND KOVA_INSTALL_HOST_FLAGS -fsanitize=${KOVA_SANITIZE})
endif()
if(KOVA_COVERAGE)
  list(APPEND KOVA_INSTALL_HOST_FLAGS -fprofile-instr-generate)
endif()
# The installed generated header needs the FlatBuffers release that made it.
if(KOVA_FLATBUFFERS_ROOT)
  list(APPEND KOVA_INSTALL_HOST_FLAGS -isystem ${KOVA_FLATBUFFERS_INCLUDE_DIR})
endif()

add_test(NAME install_prefix
         COMMAND ${KOVA_INSTALL_TEST} prefix ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER}
                 ${KOVA_INSTALL_HOST_FLAGS})
add_test(NAME install_package COMMAND ${KOVA_INSTALL_TEST} package ${CMAKE_BINARY_DIR})
set_tests_properties(install_prefix install_package PROPERTIES
  TIMEOUT 120
  RESOURCE_LOCK kova_install
  SKIP_RETURN_CODE 77
  ENVIRONMENT "${KOVA_INSTALL_TEST_ENVIRONMENT}")

# The build's kova-sim, given no scenario, runs the source tree's default one
# through the build directory's link beside it (own_paths.h).
add_test(NAME kova_sim_default_scenario_from_build COMMAND kova-sim --quiet)
set_tests_properties(kova_sim_default_scenario_from_build PROPERTIES
  TIMEOUT 60
  PASS_REGULAR_EXPRESSION
    "note: scenario [^\n]*/${KOVA_BUILD_SCENARIOS_LINK}/default.scenario, hal transport.*expectations: [0-9]+ held, 0 failed"
  SKIP_REGULAR_EXPRESSION "note: no display backlight")
