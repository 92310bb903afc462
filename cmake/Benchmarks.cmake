# Speed is measured, never asserted: a program that prints ns per frame and ratios.
find_package (benchmark REQUIRED)

add_executable (EngineBenchmarks bench/EngineBenchmarks.cpp)
halvard_use_shared_code (EngineBenchmarks)
target_include_directories (EngineBenchmarks PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (EngineBenchmarks PRIVATE benchmark::benchmark)

add_executable (InstanceBenchmarks bench/InstanceBenchmarks.cpp)
halvard_use_shared_code (InstanceBenchmarks)
target_include_directories (InstanceBenchmarks PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (InstanceBenchmarks PRIVATE benchmark::benchmark)

# Watches the X display for bench/editor-cost.mjs: painted frames, and when a page first covers a window.
find_package (X11 REQUIRED)
add_executable (ScreenProbe bench/ScreenProbe.c)
target_link_libraries (ScreenProbe PRIVATE X11::X11 X11::Xdamage)
