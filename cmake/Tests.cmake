# The browser, editor and host suites are node test files.
find_program (NODE_PROGRAM node REQUIRED)

# Unit and processor tests: one GoogleTest program over the shared code, a file per area.
# (The engine's own tests are in cmake/Engine.cmake.)
add_executable (HalvardTests
    tests/TestMain.cpp
    tests/ParameterTests.cpp
    tests/ProcessorTests.cpp
    tests/RealtimeSafetyTests.cpp
    tests/WebBridgeTests.cpp
    tests/PresetFunctionTests.cpp
    tests/SoakTests.cpp)
# Presets, the preset library and the plug-in state.
target_sources (HalvardTests PRIVATE
    tests/PresetFileTests.cpp
    tests/PresetLibraryTests.cpp
    tests/StateTests.cpp
    tests/StateConcurrencyTests.cpp)
halvard_use_shared_code (HalvardTests)
target_include_directories (HalvardTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/tools/soak")
target_link_libraries (HalvardTests PRIVATE GTest::gtest)
target_compile_definitions (HalvardTests PRIVATE
    HALVARD_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    HALVARD_JUCE_JS_DIR="${HALVARD_JUCE_JS_DIR}")

# Tests never touch the real preset library: each test program points HOME at a scratch folder
# of its own and removes it when it ends.
gtest_discover_tests (HalvardTests DISCOVERY_MODE PRE_TEST)

# The built bundle, loaded through the VST3 interfaces by the test host.
add_executable (HostTests
    tests/HostTestMain.cpp
    tests/HostTests.cpp
    tests/HostAbuseTests.cpp)
halvard_use_host (HostTests)
target_include_directories (HostTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (HostTests PRIVATE GTest::gtest)
add_dependencies (HostTests Halvard_VST3)
gtest_discover_tests (HostTests DISCOVERY_MODE PRE_TEST)

# Each installed bundle loads the SIMD library it carries, also where the system has none.
add_test (NAME BundleLibraries COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/bundle/check-libraries.sh")

# The LV2 bundle's Turtle against the LV2 schemas, and as lilv reads it.
add_test (NAME Lv2Bundle COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/lv2/check-bundle.sh")

# The installed LV2 bundle in a lilv host of our own: ports, sound, state.
add_executable (Lv2HostTests tests/lv2/Lv2HostTests.cpp)
halvard_use_shared_code (Lv2HostTests)
target_include_directories (Lv2HostTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (Lv2HostTests PRIVATE GTest::gtest HalvardLv2Host)
add_dependencies (Lv2HostTests Halvard_LV2)
gtest_discover_tests (Lv2HostTests DISCOVERY_MODE PRE_TEST)

# A short soak of both installed bundles, block by block against the reference (the full length is
# a benchmark: HostlessSoak with no arguments).
add_test (NAME HostlessSoak COMMAND HostlessSoak --blocks 30000)
set_tests_properties (HostlessSoak PROPERTIES TIMEOUT 300)

# Both formats inside a real DAW: Ardour, driven headless through its Lua interpreter.
foreach (format vst3 lv2)
    string (TOUPPER "${format}" format_upper)
    add_test (NAME Ardour_${format}
        COMMAND sh -c "exec \"$0\" ${format} \"$HALVARD_${format_upper}_BUNDLE\""
                "${CMAKE_CURRENT_SOURCE_DIR}/tests/ardour/run.sh")
    set_tests_properties (Ardour_${format} PROPERTIES TIMEOUT 300)
endforeach()

# The LV2 build in two more Linux hosts, each on a JACK server of its own with the dummy driver:
# Qtractor (its own form, our page, a saved and reopened session, a clean quit, the sound through a
# track against halvard-render) and jalv's console
# (values on the command line and at its prompt, a sine through the running plug-in).
add_test (NAME Qtractor_lv2
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/qtractor/qtractor.test.mjs")
set_tests_properties (Qtractor_lv2 PROPERTIES
    ENVIRONMENT "HALVARD_BUILD_DIR=${CMAKE_BINARY_DIR};HALVARD_ARTIFACTS=${CMAKE_BINARY_DIR}/lv2-host-artifacts;HALVARD_JUCE_JS=${HALVARD_JUCE_JS_DIR}"
    TIMEOUT 300 RUN_SERIAL TRUE)
add_test (NAME Jalv_lv2
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/jalv/jalv.test.mjs")
set_tests_properties (Jalv_lv2 PROPERTIES
    ENVIRONMENT "HALVARD_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 120)

# The desktop-wide compressor: our PipeWire configuration in a private sound server of the test's
# own, with a session manager and a null sink: sound against halvard-render, run-time settings,
# restarts, and nothing of ours left behind.
add_test (NAME PipeWireSink
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/pipewire/sink.test.mjs")
set_tests_properties (PipeWireSink PROPERTIES
    ENVIRONMENT "HALVARD_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT 300)

# The page in Chromium against a stand-in for the plug-in.
add_test (NAME PageTests COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tests/page/run.sh")
set_tests_properties (PageTests PROPERTIES
    ENVIRONMENT "HALVARD_JUCE_JS=${HALVARD_JUCE_JS_DIR};HALVARD_ARTIFACTS=${CMAKE_BINARY_DIR}/page-artifacts"
    TIMEOUT 900)

# The real editor in a real window, once as on this machine and once as on a desktop without
# the web view's development packages.
set (HALVARD_EDITOR_TEST_ENVIRONMENT
    "HALVARD_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "HALVARD_ARTIFACTS=${CMAKE_BINARY_DIR}/editor-artifacts"
    "HALVARD_JUCE_JS=${HALVARD_JUCE_JS_DIR}")
add_test (NAME EditorEndToEnd
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/editor.test.mjs")
add_test (NAME EditorEndToEndWithoutDevelopmentLibraries
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/editor.test.mjs")
# The editor's life in a host: created but never shown, opened before the processor is prepared,
# hidden by the host behind its back, closed and reopened in quick succession while audio plays.
add_test (NAME EditorLifecycle
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/lifecycle.test.mjs")
set_tests_properties (EditorLifecycle PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE)

# Keys stay with the host's window when the page is clicked, also with the pointer over the page.
add_test (NAME EditorKeyboard
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/keyboard.test.mjs")
set_tests_properties (EditorKeyboard PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE)
# The editor fills its window at every display scale: desktops at 2x through a settings daemon
# or GDK_SCALE, each with the host's GUI scaling at 1 and 2.
add_test (NAME EditorDisplayScales
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/scaling.test.mjs")
set_tests_properties (EditorDisplayScales PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE)
set_tests_properties (EditorEndToEnd PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT}" TIMEOUT 300 RUN_SERIAL TRUE)
set_tests_properties (EditorEndToEndWithoutDevelopmentLibraries PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT};HALVARD_HIDE_DEV_LIBS=1" TIMEOUT 300 RUN_SERIAL TRUE)
add_dependencies (HostTests EditorSession)

# The editor inside Ardour's GUI: opened from the mixer strip, a knob dragged under Touch
# automation, the space bar, a hidden editor's cost, both plug-in window behaviours, quitting, and
# the whole page on a 2x desktop at Ardour's GUI scaling of 100 % and 200 %.
add_test (NAME ArdourGui
    COMMAND "${NODE_PROGRAM}" --test --test-concurrency=1 "${CMAKE_CURRENT_SOURCE_DIR}/tests/ardour-gui/ardour-gui.test.mjs")
set_tests_properties (ArdourGui PROPERTIES
    ENVIRONMENT "${HALVARD_EDITOR_TEST_ENVIRONMENT}" TIMEOUT 480 RUN_SERIAL TRUE)
