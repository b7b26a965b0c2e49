# Images go through the clipboard as PNG files, encoded and decoded by libpng.
find_package(PNG REQUIRED)
target_link_libraries(${target} PUBLIC PNG::PNG)
