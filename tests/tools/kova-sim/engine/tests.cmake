# The scenario parser test reads every bundled scenario.
target_compile_definitions(scenario_parser_test PRIVATE
  KOVA_SCENARIO_DIR="${CMAKE_SOURCE_DIR}/sim/scenarios")
