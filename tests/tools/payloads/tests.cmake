# The payload tables' test: the tables, beside the library's code that it
# checks against them.
target_link_libraries(payload_table_test PRIVATE kova_payload_tables)
