# End-to-end runs of the simulated device: the built kova-sim loads the built
# libkovananoappclients.so (of the same build, so sanitizer builds run their
# own) and plays a bundled scenario on a transport; a run passes when every
# expect line of the scenario held (exit status 0).
set(KOVA_SCENARIOS ${CMAKE_SOURCE_DIR}/sim/scenarios)

# Scenario and the transports it runs on.
set(KOVA_E2E_RUNS
  "default:hal,socket"
  "drops:hal,socket"
  "display:hal,socket"
  "motion_limit:hal,socket"
  "fallback:socket"
  "daemon_restart:socket"
  "hal_restart:hal"
  "hub_restart:hal"
  "stats_late:hal,socket"
  "concurrent_spawn:hal,socket")

foreach(run ${KOVA_E2E_RUNS})
  string(REPLACE ":" ";" parts "${run}")
  list(GET parts 0 scenario)
  list(GET parts 1 transports)
  string(REPLACE "," ";" transports "${transports}")
  foreach(transport ${transports})
    set(test e2e_${scenario}_${transport})
    add_test(NAME ${test}
             COMMAND $<TARGET_FILE:kova-sim> --transport ${transport} --log -
                     ${KOVA_SCENARIOS}/${scenario}.scenario)
    # A machine without FUSE has no display backlight, and one without mount
    # namespaces no private /dev/socket; kova-sim says so and the run is
    # skipped rather than failed.
    set_tests_properties(${test} PROPERTIES
      TIMEOUT 180
      SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
  endforeach()
endforeach()

# A bad scenario is refused before anything runs, with file, line and reason.
add_test(NAME e2e_bad_scenario_refused
         COMMAND $<TARGET_FILE:kova-sim> ${CMAKE_CURRENT_LIST_DIR}/bad.scenario)
set_tests_properties(e2e_bad_scenario_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "bad.scenario:4: drop event v7|bad.scenario:4: drop_detect drop needs a payload version"
  TIMEOUT 60)

# The library exports its entry point under the mangled name only, and
# kova-sim carries none of the library's code (it must run from the .so).
add_test(NAME library_exports_entry_point_mangled
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
                 $<TARGET_FILE:kovananoappclients> $<TARGET_FILE:kova-sim>)
set_tests_properties(library_exports_entry_point_mangled PROPERTIES TIMEOUT 60)
