# kova-sim's fault injector, built from its source (the program's own files
# are not a library; its engine is, and every test program links it).
target_sources(fault_injector_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/kova-sim/fault_injector.cc)
# Where kova-sim finds its own files, likewise from its source.
target_sources(own_paths_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/kova-sim/own_paths.cc)

# kova-sim's command line and output, each test built from the sources it
# tests.
set(KOVA_SIM_DIR ${CMAKE_SOURCE_DIR}/tools/kova-sim)
target_sources(options_test PRIVATE ${KOVA_SIM_DIR}/options.cc)
target_sources(sim_output_test PRIVATE ${KOVA_SIM_DIR}/sim_output.cc ${KOVA_SIM_DIR}/scenario_plan.cc)
target_sources(scenario_plan_test PRIVATE ${KOVA_SIM_DIR}/scenario_plan.cc)
target_sources(log_sink_test PRIVATE ${KOVA_SIM_DIR}/log_sink.cc)
target_sources(run_stopper_test PRIVATE ${KOVA_SIM_DIR}/run_stopper.cc)
