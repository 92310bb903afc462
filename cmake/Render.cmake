# halvard-render: the compressor over audio files from the command line. It is built on the engine
# and the framework-light pieces the plug-in shares with it (the parameter table and values, the
# preset library), on JUCE's core module alone: no GUI, web view or audio-plug-in module, so it
# runs where no desktop is installed.
pkg_check_modules (HALVARD_RENDER_LIBS REQUIRED IMPORTED_TARGET sndfile)
find_package (Threads REQUIRED)

juce_add_console_app (HalvardRender PRODUCT_NAME "halvard-render")
# Installed as /usr/bin/halvard-render by the Debian package, it finds the SIMD maths library in
# the package's private folder /usr/lib/halvard, as the bundles carry theirs; elsewhere (the
# build folder, ~/.local/bin) that folder does not exist and the system's copy is used.
set_target_properties (HalvardRender PROPERTIES
    OUTPUT_NAME halvard-render
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    BUILD_RPATH "\$ORIGIN/../lib/halvard")

# The shared pieces are compiled into each program that uses them rather than into a library
# of their own: each JUCE program compiles its own copy of the framework's modules, and a library
# would bring a second one.
target_sources (HalvardRender PRIVATE
    plugin/ParameterValues.cpp
    plugin/PresetLibrary.cpp
    tools/render/AudioFiles.cpp
    tools/render/CommandLine.cpp
    tools/render/FileRenderer.cpp
    tools/render/LoudnessMeters.cpp
    tools/render/Main.cpp
    tools/render/OutputFiles.cpp
    tools/render/Report.cpp)

target_include_directories (HalvardRender PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/plugin" "${CMAKE_CURRENT_SOURCE_DIR}/tools/render")
target_compile_definitions (HalvardRender PRIVATE
    HALVARD_VERSION="${PROJECT_VERSION}"
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)
target_link_libraries (HalvardRender PRIVATE
    HalvardEngine
    juce::juce_core
    PkgConfig::HALVARD_RENDER_LIBS
    Threads::Threads
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)

if (HALVARD_BUILD_TESTS)
    # The program as a user runs it (options, files, faults, report), and its samples against the
    # VST3 bundle's in the test host.
    add_executable (RenderTests
        tests/HostTestMain.cpp
        tests/RenderTests.cpp
        tests/RenderMatchesPluginTests.cpp
        tests/LoudnessMeterTests.cpp
        plugin/ParameterValues.cpp
        plugin/PresetLibrary.cpp
        tools/render/AudioFiles.cpp
        tools/render/LoudnessMeters.cpp)
    halvard_use_host (RenderTests)
    target_include_directories (RenderTests PRIVATE
        "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/plugin" "${CMAKE_CURRENT_SOURCE_DIR}/tools/render")
    target_compile_definitions (RenderTests PRIVATE HALVARD_RENDER_PROGRAM="$<TARGET_FILE:HalvardRender>")
    # libebur128 is the independent reference the loudness figures are checked against.
    pkg_check_modules (HALVARD_LOUDNESS_REFERENCE REQUIRED IMPORTED_TARGET libebur128)
    target_link_libraries (RenderTests PRIVATE GTest::gtest PkgConfig::HALVARD_RENDER_LIBS PkgConfig::HALVARD_LOUDNESS_REFERENCE)
    add_dependencies (RenderTests HalvardRender Halvard_VST3)
    gtest_discover_tests (RenderTests DISCOVERY_MODE PRE_TEST)
endif()
