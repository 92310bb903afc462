# Unit and processor tests: one GoogleTest program over the shared code, a file per area.
find_package (GTest REQUIRED)
include (GoogleTest)

add_executable (HalvardTests
    tests/TestMain.cpp
    tests/ParameterTests.cpp
    tests/EngineTests.cpp
    tests/FastPathTests.cpp
    tests/RealtimeSafetyTests.cpp)
# Presets, the preset library and the plug-in state.
target_sources (HalvardTests PRIVATE
    tests/PresetFileTests.cpp
    tests/PresetLibraryTests.cpp
    tests/StateTests.cpp
    tests/StateConcurrencyTests.cpp)
halvard_use_shared_code (HalvardTests)
target_include_directories (HalvardTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
target_link_libraries (HalvardTests PRIVATE GTest::gtest)

# Tests never touch the real preset library: the home folder is a scratch folder of the build.
set (HALVARD_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
gtest_discover_tests (HalvardTests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "HOME=${HALVARD_TEST_HOME}")
