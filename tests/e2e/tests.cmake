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
  "day:hal,socket"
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
# valgrind. The scenario's windows leave room for valgrind's slowdown. Only
# g++'s builds: valgrind 3.19 cannot read clang 14's DWARF 5.
find_program(KOVA_VALGRIND valgrind)
if(KOVA_VALGRIND AND NOT KOVA_SANITIZE AND NOT KOVA_COVERAGE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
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

# kova-sim's and the daemon's command line: each case runs the program once
# and checks its exit status and output (tests/e2e/expect_run.sh).
set(KOVA_EXPECT_RUN ${CMAKE_CURRENT_LIST_DIR}/expect_run.sh)
set(KOVA_SIM $<TARGET_FILE:kova-sim>)
set(KOVA_DAEMON $<TARGET_FILE:kova-chre-daemon>)
function(kova_cli_test name)
  add_test(NAME cli_${name} COMMAND ${KOVA_EXPECT_RUN} ${ARGN})
  set_tests_properties(cli_${name} PROPERTIES TIMEOUT 60
    SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
endfunction()

# --help and -h list every option and exit status; --version is the
# project's.
foreach(help --help -h)
  kova_cli_test(kova_sim_help${help} 0
    --out "--transport hal\\|socket" --out "--json" --out "--quiet" --out "--log FILE"
    --out "--param NAME=N" --out "--timeout DURATION" --out "--check" --out "--library PATH"
    --out "--daemon PATH" --out "-h, --help" --out "--version"
    --out "^  0 " --out "^  1 " --out "^  2 " --out "^  3 " --out "^  4 " --out "^  130 .*SIGINT"
    --out "143 for SIGTERM" --out "^  134 .*watchdog"
    -- ${KOVA_SIM} ${help})
  kova_cli_test(daemon_help${help} 0
    --out "--control-fd=FD" --out "--parent-pid=PID" --out "--socket=NAME" --out "--nanoapps="
    --out "-h, --help" --out "--version" --out "^  0 " --out "^  1 " --out "^  2 " --out "^  4 "
    -- ${KOVA_DAEMON} ${help})
endforeach()
kova_cli_test(kova_sim_version 0 --out "^kova-sim ${PROJECT_VERSION}$" -- ${KOVA_SIM} --version)
kova_cli_test(daemon_version 0 --out "^kova-chre-daemon ${PROJECT_VERSION}$"
              -- ${KOVA_DAEMON} --version)
# A bad argument is one line and a pointer to --help, not the whole usage.
kova_cli_test(kova_sim_bad_option 2 --err "^kova-sim: unknown option --frob$"
              --err "^Try 'kova-sim --help' for the options.$" --no-err "^usage: " --no-err "--json"
              -- ${KOVA_SIM} --frob)
kova_cli_test(kova_sim_bad_timeout 2 --err "^kova-sim: --timeout takes a duration"
              --err "^Try 'kova-sim --help' for the options.$" --no-err "^usage: "
              -- ${KOVA_SIM} --timeout 0s)
# A scenario that cannot be read says why; "-" reads it from standard input.
kova_cli_test(kova_sim_missing_scenario 2
              --err "^/nonexistent/x.scenario: cannot read the scenario: No such file or directory$"
              --err "^kova-sim: the scenario was refused$"
              -- ${KOVA_SIM} --check /nonexistent/x.scenario)
kova_cli_test(kova_sim_directory_scenario 2
              --err "^${KOVA_SCENARIOS}: cannot read the scenario: Is a directory$"
              -- ${KOVA_SIM} --check ${KOVA_SCENARIOS})
kova_cli_test(kova_sim_standard_input 0 --in ${KOVA_SCENARIOS}/drops.scenario
              --out "^plan: \\(standard input\\), hal transport$" --out "^  line 4: spawn "
              -- ${KOVA_SIM} --check -)
kova_cli_test(kova_sim_standard_input_refused 2 --in ${CMAKE_CURRENT_LIST_DIR}/bad.scenario
              --err "^\\(standard input\\):4: "
              -- ${KOVA_SIM} --check -)
kova_cli_test(daemon_bad_option 2 --err "^kova-chre-daemon: bad arguments" --err "^usage: kova-chre-daemon"
              -- ${KOVA_DAEMON} --frob)
# Options by their full names only, the daemon's values after '=' only; its
# first --help or --version wins over anything else on the line.
kova_cli_test(kova_sim_abbreviation 2 --err "^kova-sim: unknown option --tran$"
              -- ${KOVA_SIM} --tran hal)
kova_cli_test(daemon_abbreviation 2 --err "^kova-chre-daemon: bad arguments"
              -- ${KOVA_DAEMON} --control=3 --parent-pid=1 --socket=chre)
kova_cli_test(daemon_value_apart 2 --err "^kova-chre-daemon: bad arguments"
              -- ${KOVA_DAEMON} --control-fd=3 --parent-pid=1 --socket chre)
kova_cli_test(daemon_operand 2 --err "^kova-chre-daemon: bad arguments"
              -- ${KOVA_DAEMON} --control-fd=3 --parent-pid=1 --socket=chre -- extra)
# A --control-fd that cannot be the control channel says why, at once.
foreach(case "not_a_number|abc| takes a descriptor number, not \"abc\""
             "negative|-1| takes a descriptor number, not \"-1\""
             "not_open|1000000|=1000000: Bad file descriptor"
             "not_a_socket|2|=2: not a socket")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 fd)
  list(GET parts 2 why)
  kova_cli_test(daemon_control_fd_${name} 2
                --err "^kova-chre-daemon: bad arguments \\(--control-fd${why}\\)$"
                -- ${KOVA_DAEMON} --control-fd=${fd} --parent-pid=1 --socket=chre)
endforeach()
kova_cli_test(daemon_help_after_bad_option 0 --out "^usage: kova-chre-daemon" --no-err "."
              -- ${KOVA_DAEMON} --frob -x --help --version)

# --check prints the plan without starting anything: no library, no daemon
# (both paths lead nowhere here), repeat blocks as their counts.
kova_cli_test(check_plan 0
  --out "^plan: .*soak_socket.scenario, socket transport, faults=3$"
  --out "^  line [0-9]+: spawn \\(1 caller\\)$" --out "^  line [0-9]+: repeat 3 times:$"
  --out "^    line [0-9]+: daemon restart$" --out "^  end of repeat \\(line [0-9]+\\)$"
  --out "^plan: [0-9]+ steps, [0-9]+ to run, [0-9]+ expectations, [0-9]+ to check$"
  --no-out "note: scenario" --no-out "^summary" --no-err "."
  -- ${KOVA_SIM} --check --transport socket --param faults=3 --library /nonexistent/lib.so
     --daemon /nonexistent/daemon ${KOVA_SCENARIOS}/soak_socket.scenario)
kova_cli_test(check_plan_json 0
  --out "^\\{\"event\":\"plan\",\"file\":\"[^\"]*drops.scenario\",\"transport\":\"hal\",\"parameters\":\\{\\},\"steps\":[0-9]+,\"steps_to_run\":[0-9]+,\"expectations\":[0-9]+,\"expectations_to_run\":[0-9]+,\"items\":.\\{\"line\":[0-9]+,\"step\":\"spawn\",\"callers\":1\\}"
  -- ${KOVA_SIM} --check --json --library /nonexistent/lib.so ${KOVA_SCENARIOS}/drops.scenario)
kova_cli_test(check_refused 2 --err "bad.scenario:4: drop_detect drop needs a payload version"
              --err "^kova-sim: the scenario was refused$" --no-out "."
              -- ${KOVA_SIM} --check ${CMAKE_CURRENT_LIST_DIR}/bad.scenario)

# Under --json, refusals and errors are events on standard output too.
kova_cli_test(json_bad_option 2
  --out "^\\{\"event\":\"error\",\"reason\":\"unknown option --frob\"\\}$" --no-err "."
  -- ${KOVA_SIM} --frob --json)
kova_cli_test(json_refusal 2
  --out "^\\{\"event\":\"refusal\",\"file\":\"[^\"]*bad.scenario\",\"line\":4,\"reason\":\"drop_detect drop needs a payload version"
  --out "^\\{\"event\":\"error\",\"reason\":\"the scenario was refused\"\\}$" --no-err "."
  -- ${KOVA_SIM} --json ${CMAKE_CURRENT_LIST_DIR}/bad.scenario)
kova_cli_test(json_missing_library 2
  --out "^\\{\"t\":[0-9.]+,\"event\":\"error\",\"reason\":\"cannot load the library: /nonexistent/lib.so"
  --no-err "."
  -- ${KOVA_SIM} --json --library /nonexistent/lib.so ${KOVA_SCENARIOS}/drops.scenario)
kova_cli_test(json_missing_daemon 2
  --out "^\\{\"t\":[0-9.]+,\"event\":\"error\",\"reason\":\"[^\"]*/nonexistent/daemon"
  -- ${KOVA_SIM} --json --transport socket --daemon /nonexistent/daemon
     ${KOVA_SCENARIOS}/drops.scenario)
# Text in JSON is UTF-8 as written ("é", not one escape per byte).
kova_cli_test(json_utf8 0 --out "\"step\":\"display text \\\\\"é\\\\\"\"" --no-out "u00c3"
              -- ${KOVA_SIM} --json ${CMAKE_CURRENT_LIST_DIR}/utf8.scenario)

# Repeat blocks nest at most 32 deep: 20,000 levels (which overflowed the
# stack of --check) are refused with the line that goes past the limit.
add_test(NAME cli_deep_repeat_refused
         COMMAND bash -c "{ echo spawn; yes 'repeat 1' | head -n 20000; } | \"$0\" --check -"
                 $<TARGET_FILE:kova-sim>)
set_tests_properties(cli_deep_repeat_refused PROPERTIES
  TIMEOUT 60
  PASS_REGULAR_EXPRESSION "\\(standard input\\):34: repeat blocks nest at most 32 deep")

# As text, control bytes of a scenario are printed escaped, as JSON escapes
# them: a step's ESC sequences reach the terminal as text, and a refusal that
# quotes a NUL byte is printed whole.
kova_cli_test(text_control_bytes 0
  --out "line 4: display text \"\\\\u001b.2J\\\\u001b.Hcleared\"$" --no-out "[[:cntrl:]]"
  -- ${KOVA_SIM} --check ${CMAKE_CURRENT_LIST_DIR}/control_bytes.scenario)
kova_cli_test(text_nul_byte 2
  --err "nul_byte.scenario:3: unknown step 'jump\\\\u0000' \\(steps: wait, .*. and param, repeat, end, transport\\)$"
  -- ${KOVA_SIM} --check ${CMAKE_CURRENT_LIST_DIR}/nul_byte.scenario)

# An expectation's pass in repeat blocks, as the README shows it.
kova_cli_test(json_pass 0
  --out "\"event\":\"expect\",\"line\":5,.*\"pass\":\"repeat 1/2, 1/3\"\}$"
  --out "\"event\":\"expect\",\"line\":5,.*\"pass\":\"repeat 2/2, 3/3\"\}$"
  -- ${KOVA_SIM} --json ${CMAKE_CURRENT_LIST_DIR}/passes.scenario)

# --timeout stops the whole run with a partial summary and status 3.
kova_cli_test(timeout 3 --out "stopped: the run passed its --timeout of 700ms$"
  --out "^partial summary \\(hal transport, " --out "^  expectations: 1 held, 0 failed$"
  -- ${KOVA_SIM} --timeout 700ms ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
kova_cli_test(timeout_json 3
  --out "^\\{\"t\":[0-9.]+,\"event\":\"stopped\",\"cause\":\"timeout\",\"text\":\"the run passed its --timeout of 1s\"\\}$"
  --out "^\\{\"t\":[0-9.]+,\"event\":\"summary\",.*,\"partial\":true\\}$"
  -- ${KOVA_SIM} --json --timeout 1s ${CMAKE_CURRENT_LIST_DIR}/long.scenario)

# Output that cannot be written (a full disk) ends the run with status 4 and
# one line on standard error; the log likewise; and the daemon's own output.
kova_cli_test(full_output 4 --out-to /dev/full
  --err "^kova-sim: cannot write the output: No space left on device$"
  -- ${KOVA_SIM} ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
kova_cli_test(full_output_json 4 --out-to /dev/full
  --err "^kova-sim: cannot write the output: No space left on device$"
  -- ${KOVA_SIM} --json --quiet ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
kova_cli_test(full_output_check 4 --out-to /dev/full
  --err "^kova-sim: cannot write the output: No space left on device$"
  -- ${KOVA_SIM} --check ${KOVA_SCENARIOS}/default.scenario)
kova_cli_test(full_output_help 4 --out-to /dev/full
  --err "^kova-sim: cannot write the output: No space left on device$" -- ${KOVA_SIM} --help)
kova_cli_test(full_log 4
  --err "^kova-sim: cannot write the log /dev/full: No space left on device$"
  -- ${KOVA_SIM} --log /dev/full ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
kova_cli_test(log_unopenable 2
  --err "^kova-sim: cannot write the log /nonexistent/x.log: No such file or directory$"
  -- ${KOVA_SIM} --log /nonexistent/x.log ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
kova_cli_test(daemon_full_output 4 --out-to /dev/full
  --err "^kova-chre-daemon: cannot write the output: No space left on device$"
  -- ${KOVA_DAEMON} --help)

# A capture that runs out of space mid-run (its file may not pass 1 KiB, the
# first few lines of the default run's) is incomplete: the run says so, its
# summary too, and it ends with status 4, as for any output that could not
# be written. A capture that another run is writing (flock(1) holds its lock
# here) is refused before the run starts, with status 2.
set(KOVA_CAPTURES ${CMAKE_CURRENT_BINARY_DIR})
kova_cli_test(capture_full 4 --file-limit 1
  --out "FAILED: the capture is incomplete: cannot write the capture [^ ]*capture_full.kcap: File too large$"
  --out "^  capture: incomplete, [0-9]+ lines in [^ ]*capture_full.kcap \\(cannot write"
  --out "^  expectations: [0-9]+ held, 0 failed$"
  -- ${KOVA_SIM} --quiet --capture ${KOVA_CAPTURES}/capture_full.kcap ${KOVA_SCENARIOS}/default.scenario)
kova_cli_test(capture_full_json 4 --file-limit 1
  --out "^\\{\"t\":[0-9.]+,\"event\":\"failure\",\"text\":\"the capture is incomplete: cannot write the capture [^\"]*: File too large\"\\}$"
  --out "\"capture\":\\{\"file\":\"[^\"]*capture_full_json.kcap\",\"lines\":[0-9]+,\"complete\":false,"
  -- ${KOVA_SIM} --json --quiet --capture ${KOVA_CAPTURES}/capture_full_json.kcap
     ${KOVA_SCENARIOS}/default.scenario)
kova_cli_test(capture_in_use 2
  --err "^kova-sim: cannot write the capture [^ ]*capture_in_use.kcap: another run is writing it$"
  -- flock -o ${KOVA_CAPTURES}/capture_in_use.kcap
     ${KOVA_SIM} --capture ${KOVA_CAPTURES}/capture_in_use.kcap ${KOVA_SCENARIOS}/default.scenario)

# With --log -, each line of the library's log appears once on standard
# error, as logcat shows it (the CHRE classes' copies of their lines, on
# standard output and error, appear nowhere), errors included; the
# simulated device's own timeline stays on standard output.
kova_cli_test(log_once_socket 0
  --err "^[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} +[0-9]+ +[0-9]+ E CHRE    : Failed to send 40 bytes of data: Broken pipe$"
  --err "^[0-9]{2}-[0-9]{2} [0-9:.]{12} +[0-9]+ +[0-9]+ D CHRE    : Successfully \\(re\\)connected$"
  --err "^[0-9]{2}-[0-9]{2} [0-9:.]{12} +[0-9]+ +[0-9]+ W kova-nanoapp-clients: Failed to initialize"
  --no-err "^[A-Za-z_~()]+:[0-9]+: " --no-err "^\\[ *[0-9.]+s\\]"
  --out "^\\[ *[0-9.]+s\\]   ok: expect 3 connections" --no-out " [DIWEF] (CHRE|kova-nanoapp-clients)"
  -- ${KOVA_SIM} --transport socket --log - ${CMAKE_CURRENT_LIST_DIR}/log_once.scenario)

# SIGINT (Ctrl-C) and SIGTERM stop the run with a partial summary, status
# 128 + the signal, and no daemon left behind.
foreach(transport hal socket)
  foreach(signal INT:130 TERM:143)
    string(REPLACE ":" ";" parts "${signal}")
    list(GET parts 0 name)
    list(GET parts 1 status)
    add_test(NAME cli_signal_${name}_${transport}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/expect_signal.sh ${name} ${status}
                     -- ${KOVA_SIM} --transport ${transport} ${CMAKE_CURRENT_LIST_DIR}/long.scenario)
    set_tests_properties(cli_signal_${name}_${transport} PROPERTIES TIMEOUT 90
      SKIP_REGULAR_EXPRESSION "needs a private /dev/socket")
  endforeach()
endforeach()

# Steps and the library run side by side: a nanoapp event step returns once
# its message was handed over (nothing of the scenario's own piles up in the
# transport, however long it repeats), and settle waits for the library's
# atoms.
foreach(transport hal socket)
  add_test(NAME e2e_handover_${transport}
           COMMAND $<TARGET_FILE:kova-sim> --transport ${transport} --quiet
                   ${CMAKE_CURRENT_LIST_DIR}/handover.scenario)
  set_tests_properties(e2e_handover_${transport} PROPERTIES
    TIMEOUT 180
    SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
endforeach()
add_test(NAME e2e_handover_each_step_socket
         COMMAND $<TARGET_FILE:kova-sim> --quiet ${CMAKE_CURRENT_LIST_DIR}/handover_socket.scenario)
set_tests_properties(e2e_handover_each_step_socket PROPERTIES
  TIMEOUT 180
  SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")

# kova-sim's records of what arrived are not the library's memory: the
# resources check sets them apart, and forget gives them back.
foreach(transport hal socket)
  add_test(NAME e2e_records_${transport}
           COMMAND $<TARGET_FILE:kova-sim> --transport ${transport} --quiet
                   ${CMAKE_CURRENT_LIST_DIR}/records.scenario)
  set_tests_properties(e2e_records_${transport} PROPERTIES
    TIMEOUT 180
    SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
endforeach()

# A nanoapp message sent as the daemon's raw bytes is in the books.
add_test(NAME e2e_raw_books_socket
         COMMAND $<TARGET_FILE:kova-sim> ${CMAKE_CURRENT_LIST_DIR}/raw_books.scenario)
set_tests_properties(e2e_raw_books_socket PROPERTIES
  TIMEOUT 60
  SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")

# The timeline notes a step that starts late and each nanoapp message lost
# (NAME|SCENARIO|the note).
foreach(note
    "late|timeline|line 10 \\(at 0.5s display on\\) starts [0-9.]+ s late: its time had passed"
    "no_daemon|timeline|drop_detect's message type 7 was lost: no daemon runs"
    "restart|timeline|drop_detect's message type 6 was lost: the daemon had no client connected"
    "dead_hal|timeline_hal|drop_detect's message type 7 was lost: no HAL callback is registered")
  string(REPLACE "|" ";" parts "${note}")
  list(GET parts 0 name)
  list(GET parts 1 scenario)
  list(GET parts 2 pattern)
  add_test(NAME e2e_timeline_${name}
           COMMAND $<TARGET_FILE:kova-sim> ${CMAKE_CURRENT_LIST_DIR}/${scenario}.scenario)
  set_tests_properties(e2e_timeline_${name} PROPERTIES
    TIMEOUT 60
    PASS_REGULAR_EXPRESSION "${pattern}"
    SKIP_REGULAR_EXPRESSION "note: no display backlight;needs a private /dev/socket")
endforeach()

# Every nanoapp message that reached no client is counted, on both
# transports, whatever lost it (no client connected yet, no daemon, a
# restarted daemon that no client reached again yet). As text, the 50 alike
# are noted once as the first comes, then once with their count.
foreach(transport hal socket)
  kova_cli_test(undelivered_${transport} 0
    --out "^  nanoapp messages that reached no client: 50$"
    --out "^\\[ *[0-9.]+s\\] note: drop_detect's message type 6 was lost: "
    --out "^\\[ *[0-9.]+s\\] note: 50 × drop_detect's message type 6 was lost: .* \\(the first at [0-9.]+s\\)$"
    -- ${KOVA_SIM} --transport ${transport} ${CMAKE_CURRENT_LIST_DIR}/no_client.scenario)
endforeach()
# Before the library has connected, the HAL is not dead: the note says why.
kova_cli_test(undelivered_hal_reason 0
  --out "note: drop_detect's message type 6 was lost: no HAL callback is registered \\(the library has not registered one yet\\)$"
  --no-out "the HAL is dead"
  -- ${KOVA_SIM} --transport hal ${CMAKE_CURRENT_LIST_DIR}/no_client.scenario)
kova_cli_test(undelivered_socket_json 0 --out "\"messages_undelivered\":50,"
  -- ${KOVA_SIM} --json --transport socket ${CMAKE_CURRENT_LIST_DIR}/no_client.scenario)
# The daemon's stop and restart lose at least the two drops sent then; how
# many of the clients' answers to a re-enable the restart catches as well
# depends on the machine's speed (no_client.scenario counts exactly).
kova_cli_test(undelivered_timeline 0
  --out "^  nanoapp messages that reached no client: ([2-9]|[1-9][0-9]+)$"
  --out "note: drop_detect's message type 7 was lost: no daemon runs$"
  --out "note: drop_detect's message type 6 was lost: the daemon had no client connected$"
  -- ${KOVA_SIM} ${CMAKE_CURRENT_LIST_DIR}/timeline.scenario)
# A leftover of an earlier step satisfies no expectation after the steps
# that follow it (tests/e2e/leftover.scenario).
add_test(NAME e2e_leftover_not_counted
         COMMAND $<TARGET_FILE:kova-sim> ${CMAKE_CURRENT_LIST_DIR}/leftover.scenario)
set_tests_properties(e2e_leftover_not_counted PROPERTIES
  TIMEOUT 60
  SKIP_REGULAR_EXPRESSION "note: no display backlight")

# A scenario that names its transport is refused on the other one, with its
# file and line, before any step runs.
add_test(NAME e2e_transport_refused
         COMMAND $<TARGET_FILE:kova-sim> --transport hal ${KOVA_SCENARIOS}/daemon_restart.scenario)
set_tests_properties(e2e_transport_refused PROPERTIES
  PASS_REGULAR_EXPRESSION "daemon_restart.scenario:6: this scenario runs on the socket transport: it needs --transport socket \\(this run uses hal\\)"
  FAIL_REGULAR_EXPRESSION "> spawn"
  TIMEOUT 60)
# A replay reads its capture line by line as it plays: its memory does not
# grow with the capture (tests/e2e/replay_memory.sh: 5,000 and 100,000 lines;
# memory is not judged in sanitizer builds). A strict replay fails the run when
# a captured message from the host does not come.
if(NOT KOVA_SANITIZE)
  add_test(NAME e2e_replay_memory_flat
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/replay_memory.sh $<TARGET_FILE:kova-sim> 5000 100000 4096)
  set_tests_properties(e2e_replay_memory_flat PROPERTIES
    TIMEOUT 180
    SKIP_REGULAR_EXPRESSION "skipped: no display backlight")
endif()
kova_cli_test(replay_strict 1
  --out "note: [^ ]*never_sent.kcap:5: the library did not send drop_detect type 77 within 5 s$"
  --out "FAILED: replay never_sent.kcap strict \\([^ ]*replay_strict.scenario:5: the library did not send 1 captured message: [^ ]*never_sent.kcap:5 \\(drop_detect type 77\\)\\)$"
  --out "^  expectations: 1 held, 1 failed$"
  -- ${KOVA_SIM} ${CMAKE_CURRENT_LIST_DIR}/replay_strict.scenario)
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
