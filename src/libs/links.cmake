target_link_libraries(${target} PUBLIC qz_runtime qz_engine)
