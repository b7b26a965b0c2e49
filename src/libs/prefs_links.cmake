# The preferences folder comes from the platform layer's services.
target_link_libraries(${target} PUBLIC qz_platform_x11)
