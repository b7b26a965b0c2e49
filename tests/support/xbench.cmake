target_link_libraries(${target} PUBLIC ${X11_LIBRARIES} ${X11_XTest_LIB})
