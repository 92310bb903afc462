# The compressor's arithmetic: plain C++ over float arrays with no framework, so it builds and is
# tested on its own, also as a Debug build under an emulated processor (scripts/run-isa-tests.sh).
find_library (SLEEF_LIBRARY sleef REQUIRED)
find_path (SLEEF_INCLUDE_DIR sleef.h REQUIRED)

add_library (HalvardEngine STATIC
    plugin/dsp/CompressorEngine.cpp
    plugin/dsp/VectorKernels.cpp
    plugin/dsp/VectorKernelsAvx2.cpp
    plugin/dsp/HostBlock.cpp)
target_include_directories (HalvardEngine PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/plugin" PRIVATE "${SLEEF_INCLUDE_DIR}")
target_link_libraries (HalvardEngine PRIVATE "${SLEEF_LIBRARY}")
# The arithmetic follows its formulas step by step: no fused multiply-adds. The AVX2 kernels
# switch their instruction set on inside their own file, never for a whole file.
target_compile_options (HalvardEngine PRIVATE -ffp-contract=off -Wall -Wextra)

if (HALVARD_BUILD_TESTS)
    find_package (GTest REQUIRED)
    include (GoogleTest)

    add_executable (EngineTests
        tests/EngineTests.cpp
        tests/FastPathTests.cpp)
    target_include_directories (EngineTests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries (EngineTests PRIVATE HalvardEngine GTest::gtest GTest::gtest_main)
    gtest_discover_tests (EngineTests DISCOVERY_MODE PRE_TEST)
endif()
