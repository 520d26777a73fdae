# What `cmake --install` puts into a prefix, and how the installed programs
# find each other there (README.md, "Install"):
#
#   lib/                                 libkovananoappclients.so, libkova_platform.so,
#                                        libkova_faults.so
#   include/kovananoappclients/          the library's headers, the generated host-message
#                                        header and the platform stand-ins' headers
#   bin/                                 kova-sim, kova-msg
#   libexec/kovananoappclients/          kova-chre-daemon (started by kova-sim only)
#   share/kovananoappclients/scenarios/  the bundled scenarios, their format and the
#                                        captures' (README.md, capture.md)
#   share/doc/kovananoappclients/        README.md, copyright
#   share/man/man1/                      the man pages of kova-sim, kova-msg and
#                                        kova-chre-daemon (KovaManPages.cmake)
#
# (lib/ and the others are GNUInstallDirs' directories: a prefix of /usr set
# at configure time makes lib/ the multiarch directory.) Nothing needs
# LD_LIBRARY_PATH: each installed binary's RUNPATH leads from its own
# directory ($ORIGIN) to lib/, and to Debian's Android libraries, and
# kova-sim looks for the library, the daemon and the default scenario from
# its own directory by the same relative paths (tools/kova-sim/own_paths.h).
include(GNUInstallDirs)

set(KOVA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kovananoappclients)
set(KOVA_INSTALL_DAEMONDIR ${CMAKE_INSTALL_LIBEXECDIR}/kovananoappclients)
set(KOVA_INSTALL_SCENARIODIR ${CMAKE_INSTALL_DATADIR}/kovananoappclients/scenarios)

# The path from one directory of the prefix to another, for $ORIGIN and
# kova-sim's look-up.
function(kova_relative_dir out from to)
  foreach(dir from to)
    if(IS_ABSOLUTE "${${dir}}")
      set(${dir}_full "${${dir}}")
    else()
      set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
  endforeach()
  file(RELATIVE_PATH relative "${from_full}" "${to_full}")
  if(relative STREQUAL "")
    set(relative ".")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

kova_relative_dir(KOVA_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
kova_relative_dir(KOVA_BIN_TO_DAEMON ${CMAKE_INSTALL_BINDIR} ${KOVA_INSTALL_DAEMONDIR})
kova_relative_dir(KOVA_BIN_TO_SCENARIOS ${CMAKE_INSTALL_BINDIR} ${KOVA_INSTALL_SCENARIODIR})
kova_relative_dir(KOVA_DAEMON_TO_LIB ${KOVA_INSTALL_DAEMONDIR} ${CMAKE_INSTALL_LIBDIR})

# kova-sim's look-up (own_paths.h): the prefix's directories from bin/, and
# in the build directory a link beside kova-sim to the source tree's
# scenarios, so that the build finds the default scenario as an installed
# prefix does, by a path relative to kova-sim.
set(KOVA_BUILD_SCENARIOS_LINK scenarios)
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/sim/scenarios ${CMAKE_BINARY_DIR}/${KOVA_BUILD_SCENARIOS_LINK}
     SYMBOLIC)
configure_file(${CMAKE_SOURCE_DIR}/tools/kova-sim/install_dirs.h.in
               ${KOVA_GEN_DIR}/tools/kova-sim/install_dirs.h @ONLY)

# RUNPATHs of the installed binaries; the build tree keeps its own absolute
# ones. Debian installs the Android libraries outside the loader's paths, so
# their directory comes last in each.
set_target_properties(kovananoappclients kova_platform kova_faults PROPERTIES
  INSTALL_RPATH "$ORIGIN;${KOVA_ANDROID_LIB_DIR}")
set_target_properties(kova-sim kova-msg PROPERTIES
  INSTALL_RPATH "$ORIGIN/${KOVA_BIN_TO_LIB};${KOVA_ANDROID_LIB_DIR}")
set_target_properties(kova-chre-daemon PROPERTIES
  INSTALL_RPATH "$ORIGIN/${KOVA_DAEMON_TO_LIB};${KOVA_ANDROID_LIB_DIR}")

install(TARGETS kovananoappclients kova_platform kova_faults
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS kova-sim kova-msg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kova-chre-daemon RUNTIME DESTINATION ${KOVA_INSTALL_DAEMONDIR})

# The headers keep the include paths that they use among themselves
# ("framework/nanoapp_client.h", "port/mutex.h", <aidl/...>), rooted at
# include/kovananoappclients/: a host compiles with
# -I PREFIX/include/kovananoappclients and Debian's -I /usr/include/android.
foreach(header ${KOVA_LAYER_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${KOVA_INSTALL_INCLUDEDIR}/${dir})
endforeach()
install(FILES ${KOVA_SCHEMA_HEADER} DESTINATION ${KOVA_INSTALL_INCLUDEDIR}/chre/protocol)
file(GLOB KOVA_PORT_HEADERS ${CMAKE_SOURCE_DIR}/platform/port/*.h)
install(FILES ${KOVA_PORT_HEADERS} DESTINATION ${KOVA_INSTALL_INCLUDEDIR}/port)
foreach(dir ${KOVA_PLATFORM_INCLUDES})
  install(DIRECTORY ${dir}/ DESTINATION ${KOVA_INSTALL_INCLUDEDIR})
endforeach()

file(GLOB KOVA_BUNDLED_SCENARIOS ${CMAKE_SOURCE_DIR}/sim/scenarios/*.scenario)
install(FILES ${KOVA_BUNDLED_SCENARIOS} ${CMAKE_SOURCE_DIR}/sim/scenarios/README.md
              ${CMAKE_SOURCE_DIR}/sim/scenarios/capture.md
        DESTINATION ${KOVA_INSTALL_SCENARIODIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${CMAKE_CURRENT_LIST_DIR}/KovaManPages.cmake)
install(FILES ${KOVA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
