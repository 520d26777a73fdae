# The payload tables' test: the tables, beside the library's code that it
# checks against them; it compares the README's tables of layouts with the
# ones that it makes from the tables.
target_link_libraries(payload_table_test PRIVATE kova_payload_tables)
target_compile_definitions(payload_table_test PRIVATE KOVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
