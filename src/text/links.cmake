# The text library: fonts through FreeType, the file layer and argument
# readers of the runtime, the display library's attribute rows and the
# graphics library's output and layers for text output and objects, the
# event library's event pass and waits for the line input. The
# built-in faces are Debian's ttf-bitstream-vera files, embedded at build
# time; the licences of the embedded fonts are copied beside the player.
target_link_libraries(${target} PUBLIC qz_runtime qz_engine qz_platform_linux qz_display qz_event qz_graphics qz_raster Freetype::Freetype)
# The exact coverage of the draw library's curved shapes gives way to the
# line-based route while the system library's "linebasedshapes" switch is on.
target_link_libraries(${target} PUBLIC qz_libs)
set(qz_vera_dir /usr/share/fonts/truetype/ttf-bitstream-vera)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/text/builtin_faces.cpp PROPERTIES
  COMPILE_DEFINITIONS QZ_VERA_DIR="${qz_vera_dir}"
  OBJECT_DEPENDS "${qz_vera_dir}/Vera.ttf;${qz_vera_dir}/VeraSe.ttf;${qz_vera_dir}/VeraMono.ttf")
foreach(notice IN ITEMS ttf-bitstream-vera console-setup-linux)
  if(EXISTS /usr/share/doc/${notice}/copyright)
    configure_file(/usr/share/doc/${notice}/copyright ${CMAKE_BINARY_DIR}/licenses/${notice}.txt COPYONLY)
  endif()
endforeach()
