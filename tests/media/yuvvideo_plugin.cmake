# The video-adapter test plug-in that the video plug-in tests load.
include(${CMAKE_SOURCE_DIR}/cmake/QzTestPlugin.cmake)
qz_test_plugin(yuvvideo SOURCES ${CMAKE_SOURCE_DIR}/tests/plugins/kit/yuv_video_plugin.c)
add_dependencies(${target} yuvvideo)
target_link_libraries(${target} PRIVATE qz_plugins)
target_link_libraries(${target} PRIVATE qz_app)
