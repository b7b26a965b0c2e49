# Sound sources read files through the file layer and lock with the
# platform mutexes.
target_link_libraries(${target} PUBLIC qz_runtime qz_platform_linux)
# The per-sample loops of volume scaling and module mixing are written as
# plain loops for the vectoriser, which -O2 runs only in its cheapest form.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/sound/volume_scale.cpp ${CMAKE_SOURCE_DIR}/src/sound/protracker.cpp
                            ${CMAKE_SOURCE_DIR}/src/sound/sound_readers.cpp
                            TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-O3")
# The ALSA output reaches libasound through the optional-library slots.
target_link_libraries(${target} PUBLIC qz_platform_optlibs)
if(QZ_TSAN)
  # Volume scaling picks its loop through an ifunc resolver, which runs
  # before the ThreadSanitizer runtime is up and crashes when instrumented.
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/sound/volume_scale.cpp TARGET_DIRECTORY ${target} APPEND
               PROPERTY COMPILE_OPTIONS "-fno-sanitize=thread")
endif()
# The sound library: the dispatcher serves its music streams and its waits
# keep the event loop turning (event), GetAttribute reaches its objects
# through the display library's rows, and its sample sources are the dos
# library's files and memory blocks, its music rule the system library's.
target_link_libraries(${target} PUBLIC qz_event qz_display qz_libs)
