# decode's readers of traffic (hex dumps, captures, messages back to back):
# the test builds the tool's logic (every tools/kova-msg source but main.cc).
file(GLOB KOVA_MSG_TRAFFIC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/kova-msg/*.cc)
list(REMOVE_ITEM KOVA_MSG_TRAFFIC_SOURCES ${CMAKE_SOURCE_DIR}/tools/kova-msg/main.cc)
target_sources(traffic_input_test PRIVATE ${KOVA_MSG_TRAFFIC_SOURCES})
