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

# The editor session able to host LV2 as well, for bench/editor-cost.mjs to open peers' own
# editors (installed LV2 plug-ins) beside ours in the same kind of host. JUCE's LV2 hosting
# compiles its own lilv into another copy of JUCE's plug-in hosting, so it is built only when
# asked for by name (cmake --build build --target PeerEditorSession), never with the tests.
halvard_add_host_library (HalvardPeerHost)
set_target_properties (HalvardPeerHost PROPERTIES EXCLUDE_FROM_ALL ON)
target_compile_definitions (HalvardPeerHost PUBLIC JUCE_PLUGINHOST_LV2=1)
add_executable (PeerEditorSession EXCLUDE_FROM_ALL tools/editor-session/EditorSession.cpp)
halvard_use_host (PeerEditorSession HalvardPeerHost)
add_dependencies (PeerEditorSession Halvard_VST3)
