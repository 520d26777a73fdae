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

# The soak (tests/e2e/soak.sh): HAL deaths, hub restarts and daemon restarts,
# bursts of valid and invalid messages, a flapping display and a stalling,
# failing stats service, then the atom accounting and flat resources. Both
# transports run one after the other in one test, whose time-out is the
# soak's limit of 5 minutes (it takes under a minute in a plain build, most
# of it the clients' 250 ms back-off before each reconnection to a restarted
# daemon). Sanitizer builds run it with a fifth of the faults: the same paths
# in less time, beside every other test of those builds; their memory is not
# judged (see ProcessResources), their own checks run at the end.
if(KOVA_SANITIZE)
  set(KOVA_SOAK_FAULTS 20)
else()
  set(KOVA_SOAK_FAULTS 100)
endif()
add_test(NAME e2e_soak
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/soak.sh $<TARGET_FILE:kova-sim> ${KOVA_SCENARIOS}
                 ${KOVA_SOAK_FAULTS})
set_tests_properties(e2e_soak PROPERTIES
  TIMEOUT 300
  SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")

# The fault soak (tests/e2e/soak.sh with fault_soak_*.scenario): the soak's
# fault cycles while the library's own system calls fail at random (kova-sim's
# inject steps), each followed by every client coming back once the faults
# clear; the library's start under failing calls; then the atom accounting and
# flat resources. Under a minute in a plain build, most of it the windows in
# which the faults are armed; the sanitizer builds run a third of the cycles.
if(KOVA_SANITIZE)
  set(KOVA_FAULT_SOAK_CYCLES 4)
else()
  set(KOVA_FAULT_SOAK_CYCLES 12)
endif()
add_test(NAME e2e_fault_soak
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/soak.sh $<TARGET_FILE:kova-sim> ${KOVA_SCENARIOS}
                 ${KOVA_FAULT_SOAK_CYCLES} fault_soak)
set_tests_properties(e2e_fault_soak PROPERTIES
  TIMEOUT 300
  SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")

# The HAL watchdog ends the process when a callback runs for 4000 ms: the
# scenario blocks one on purpose, and the run must die of the abort after
# printing the fatal message.
add_test(NAME e2e_watchdog_fires
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/expect_abort.sh
                 "callback handleContextHubAsyncEvent\\(\\) has been running for over 4000ms and triggered watchdog"
                 "ok: expect watchdog within"
                 -- $<TARGET_FILE:kova-sim> ${KOVA_SCENARIOS}/watchdog.scenario)
set_tests_properties(e2e_watchdog_fires PROPERTIES
  TIMEOUT 60
  SKIP_REGULAR_EXPRESSION "needs a private /dev/socket")

# valgrind's memcheck runs the default scenario on both transports in the
# plain build (a sanitizer build has its own checks, and valgrind cannot run
# beside them): no memory error and no definite leak. kova-sim ends with
# _exit, after which valgrind still checks for leaks, with every thread of
# the library alive. The daemon of the socket transport runs outside
# valgrind. The scenario's windows leave room for valgrind's slowdown.
find_program(KOVA_VALGRIND valgrind)
if(KOVA_VALGRIND AND NOT KOVA_SANITIZE AND NOT KOVA_COVERAGE)
  foreach(transport hal socket)
    add_test(NAME e2e_default_valgrind_${transport}
             COMMAND ${KOVA_VALGRIND} --error-exitcode=1 --leak-check=full
                     --errors-for-leak-kinds=definite
                     $<TARGET_FILE:kova-sim> --transport ${transport}
                     ${KOVA_SCENARIOS}/default.scenario)
    set_tests_properties(e2e_default_valgrind_${transport} PROPERTIES
      TIMEOUT 600
      SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
  endforeach()
endif()

# A bad scenario is refused before anything runs, with file, line and reason.
add_test(NAME e2e_bad_scenario_refused
         COMMAND $<TARGET_FILE:kova-sim> ${CMAKE_CURRENT_LIST_DIR}/bad.scenario)
set_tests_properties(e2e_bad_scenario_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "bad.scenario:4: drop event v7|bad.scenario:4: drop_detect drop needs a payload version"
  TIMEOUT 60)

# The library exports its entry point under the mangled name only, and
# kova-sim carries none of the library's code (it must run from the .so):
# the build links none of the library's objects into it, and the check finds
# code compiled from the library's headers.
add_test(NAME library_exports_entry_point_mangled
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
                 $<TARGET_FILE:kovananoappclients> $<TARGET_FILE:kova-sim>)
set_tests_properties(library_exports_entry_point_mangled PROPERTIES TIMEOUT 60)

# Capture and replay (tests/e2e/replay.sh): a default run captured with
# --capture, replayed by a scenario's replay step, reports the same atoms;
# on each transport, and a HAL capture replayed on the socket transport.
foreach(pair "hal:hal" "socket:socket" "hal:socket")
  string(REPLACE ":" ";" transports "${pair}")
  list(GET transports 0 captured)
  list(GET transports 1 replayed)
  if(captured STREQUAL replayed)
    set(test e2e_replay_${captured})
  else()
    set(test e2e_replay_${captured}_on_${replayed})
  endif()
  add_test(NAME ${test}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/replay.sh $<TARGET_FILE:kova-sim> ${KOVA_SCENARIOS}
                   ${captured} ${replayed})
  set_tests_properties(${test} PROPERTIES
    TIMEOUT 180
    SKIP_REGULAR_EXPRESSION "no display backlight;needs a private /dev/socket")
endforeach()
