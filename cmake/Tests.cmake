# Unit and processor tests: one GoogleTest program over the shared code, a file per area.
find_package (GTest REQUIRED)
include (GoogleTest)

add_executable (HalvardTests
    tests/TestMain.cpp
    tests/ParameterTests.cpp
    tests/EngineTests.cpp
    tests/FastPathTests.cpp
    tests/RealtimeSafetyTests.cpp
    tests/WebBridgeTests.cpp
    tests/PresetFunctionTests.cpp)
# Presets, the preset library and the plug-in state.
target_sources (HalvardTests PRIVATE
    tests/PresetFileTests.cpp
    tests/PresetLibraryTests.cpp
    tests/StateTests.cpp
    tests/StateConcurrencyTests.cpp)
halvard_use_shared_code (HalvardTests)
target_include_directories (HalvardTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (HalvardTests PRIVATE GTest::gtest)
target_compile_definitions (HalvardTests PRIVATE
    HALVARD_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    HALVARD_JUCE_JS_DIR="${HALVARD_JUCE_JS_DIR}")

# Tests never touch the real preset library: the home folder is a scratch folder of the build.
set (HALVARD_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
gtest_discover_tests (HalvardTests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${HALVARD_TEST_HOME}")

# The built bundle, loaded through the VST3 interfaces by the test host.
add_executable (HostTests
    tests/HostTestMain.cpp
    tests/HostTests.cpp)
halvard_use_host (HostTests)
target_include_directories (HostTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (HostTests PRIVATE GTest::gtest)
add_dependencies (HostTests Halvard_VST3)
gtest_discover_tests (HostTests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${HALVARD_TEST_HOME}")
