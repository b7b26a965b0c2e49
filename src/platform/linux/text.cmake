# The text layer's Unicode tables are generated from the Unicode character
# database by tools/unicode/gen_text_tables.py and committed as
# text_unicode_tables.cpp. `cmake --build <dir> --target qz_text_tables`
# regenerates them (needs python3 and Debian's unicode-data).
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND AND EXISTS /usr/share/unicode/UnicodeData.txt
   AND NOT TARGET qz_text_tables)
  add_custom_target(qz_text_tables
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/unicode/gen_text_tables.py
            ${CMAKE_SOURCE_DIR}/src/platform/linux/text_unicode_tables.cpp
    COMMENT "Regenerating the text layer's Unicode tables"
    VERBATIM)
endif()
