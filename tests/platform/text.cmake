# The committed Unicode tables must be what the generator makes of the
# installed Unicode character database.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND EXISTS /usr/share/unicode/UnicodeData.txt)
  add_test(NAME text_unicode_tables_current
    COMMAND sh -c "\"$0\" \"$1\" \"$2\" && cmp \"$2\" \"$3\""
            ${Python3_EXECUTABLE}
            ${CMAKE_SOURCE_DIR}/tools/unicode/gen_text_tables.py
            ${CMAKE_CURRENT_BINARY_DIR}/text_unicode_tables_check.cpp
            ${CMAKE_SOURCE_DIR}/src/platform/linux/text_unicode_tables.cpp)
  set_tests_properties(text_unicode_tables_current PROPERTIES LABELS unit)
endif()
