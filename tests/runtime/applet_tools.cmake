target_link_libraries(${target} PRIVATE qz_applet_tool)
