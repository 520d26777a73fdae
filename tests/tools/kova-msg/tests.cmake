# kova-msg: its unit tests (decode's readers of traffic too) link the tool's
# logic (kova_msg_tool, tools/CMakeLists.txt), and the program itself runs
# once per subcommand.
foreach(test kova_msg_test kova_msg_cli_test kova_msg_output_test traffic_input_test)
  target_link_libraries(${test} PRIVATE kova_msg_tool)
  target_compile_definitions(${test} PRIVATE KOVA_MSG_VERSION="${PROJECT_VERSION}"
                             KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endforeach()

# The buffer of HostProtocolHost::encodeNanoappListRequest.
add_test(NAME kova_msg.decode
         COMMAND kova-msg decode --hex
                 "10000000 00000a00 10000700 08000e00 0a000000 00000004 0c000000 00000000"
                 "04000400 04000000")
set_tests_properties(kova_msg.decode PROPERTIES
                     PASS_REGULAR_EXPRESSION "message_type: NanoappListRequest \\(4\\)")
add_test(NAME kova_msg.decode_refusal COMMAND kova-msg decode --hex 0c000000 0000)
set_tests_properties(kova_msg.decode_refusal PROPERTIES WILL_FAIL TRUE)
# A V2 drop event, acceleration (0, 0, 9.8).
add_test(NAME kova_msg.payload
         COMMAND kova-msg payload drop_detect 6 "00a3e11100000000 00000000 00000000 cdcc1c41")
set_tests_properties(kova_msg.payload PROPERTIES PASS_REGULAR_EXPRESSION "accel_peak_mg: 1000")
# A motion-state event of 64 wake-ups: the fresh client reaches the limit and
# tries to send DISABLE; the CHRE classes' copy of that log line must not
# reach kova-msg's output.
add_test(NAME kova_msg.payload_motion_limit
         COMMAND kova-msg payload --json ar_bridge 4 "03000000 0500000000000000 40000000")
set_tests_properties(kova_msg.payload_motion_limit PROPERTIES
                     PASS_REGULAR_EXPRESSION "atomId: 100248, values: \\[VendorAtomValue{intValue: 0}"
                     FAIL_REGULAR_EXPRESSION "[A-Za-z]+:[0-9]+: Tried sending")

# Output to a full disk: the write error is reported in one line, status 3.
add_test(NAME kova_msg.output_to_a_full_disk
         COMMAND sh -c "\"$1\" layouts >/dev/full; echo \"status $?\"" sh $<TARGET_FILE:kova-msg>)
set_tests_properties(kova_msg.output_to_a_full_disk PROPERTIES
                     PASS_REGULAR_EXPRESSION
                     "^kova-msg: cannot write the output: No space left on device\nstatus 3\n$")
add_test(NAME kova_msg.version COMMAND kova-msg --version)
set_tests_properties(kova_msg.version PROPERTIES
                     PASS_REGULAR_EXPRESSION "^kova-msg ${PROJECT_VERSION}\n$")
