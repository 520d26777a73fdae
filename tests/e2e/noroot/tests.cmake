# A user without root (tests/e2e/noroot/noroot_test.sh): as the user nobody
# when ctest runs as root (skipped where users may not create user
# namespaces), otherwise as the user running it: kova-sim's default scenario
# on both transports with a usable /dev/fuse, a scenario without display
# steps with a /dev/fuse for root only, and test programs of the private
# /dev/socket ("chre") and of the display backlight with none of their tests
# skipped. About 10 s in a plain build.
add_test(NAME e2e_noroot
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/noroot_test.sh $<TARGET_FILE:kova-sim> ${CMAKE_SOURCE_DIR}/sim/scenarios
                 $<TARGET_FILE:nanoapp_client_path_test> $<TARGET_FILE:fake_backlight_test>)
set_tests_properties(e2e_noroot PROPERTIES
  TIMEOUT 120
  SKIP_RETURN_CODE 77)
