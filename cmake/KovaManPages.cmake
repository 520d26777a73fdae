# The tools' man pages (man 1 kova-sim, kova-msg, kova-chre-daemon), which
# help2man writes at build time from each program's --help and --version,
# gzipped as Debian keeps them; installed into share/man/man1/ (KovaInstall).
find_program(KOVA_HELP2MAN help2man)
find_program(KOVA_GZIP gzip)
if(NOT KOVA_HELP2MAN OR NOT KOVA_GZIP)
  message(FATAL_ERROR "help2man and gzip write the tools' man pages: tools/setup.sh installs them")
endif()

set(KOVA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(KOVA_MAN_PAGES)
foreach(tool "kova-sim|the simulated device that runs libkovananoappclients.so on a scenario"
             "kova-msg|decode host messages and nanoapp payloads as libkovananoappclients does"
             "kova-chre-daemon|the CHRE daemon of kova-sim's socket transport")
  string(REPLACE "|" ";" parts "${tool}")
  list(GET parts 0 program)
  list(GET parts 1 description)
  set(page ${KOVA_MAN_DIR}/${program}.1)
  # A coverage build's programs would write a profile for each run.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KOVA_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LLVM_PROFILE_FILE=/dev/null
            ${KOVA_HELP2MAN} --no-info --section=1 --name=${description} --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${KOVA_GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Writing the man page of ${program}"
    VERBATIM)
  list(APPEND KOVA_MAN_PAGES ${page}.gz)
endforeach()
add_custom_target(kova_man_pages ALL DEPENDS ${KOVA_MAN_PAGES})
