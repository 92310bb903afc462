# HALVARD_SANITIZE instruments a whole build tree for the test program: "thread" for data races,
# "address,undefined" for memory errors and undefined behaviour. JUCE is compiled into the shared
# code, so it is instrumented too and the sanitizers see every access. Use a build folder of its
# own (scripts/run-sanitizers.sh does).
set (HALVARD_SANITIZE "" CACHE STRING "Sanitizers for a test build: thread, or address,undefined")

if (HALVARD_SANITIZE)
    add_compile_options (-fsanitize=${HALVARD_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options (-fsanitize=${HALVARD_SANITIZE})

    # Undefined behaviour stops the program, so a test run cannot pass over it.
    if (HALVARD_SANITIZE MATCHES "undefined")
        add_compile_options (-fno-sanitize-recover=undefined)
    endif()
endif()

# The libFuzzer targets (cmake/Fuzzers.cmake) need the code they exercise compiled with coverage
# feedback and the memory and undefined-behaviour checks. Clang only.
option (HALVARD_BUILD_FUZZERS "Build the libFuzzer targets (clang, instruments the whole tree)" OFF)

if (HALVARD_BUILD_FUZZERS)
    if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message (FATAL_ERROR "HALVARD_BUILD_FUZZERS needs clang: configure with CXX=clang++")
    endif()
    if (HALVARD_SANITIZE)
        message (FATAL_ERROR "HALVARD_BUILD_FUZZERS brings its own sanitizers: leave HALVARD_SANITIZE empty")
    endif()

    add_compile_options (-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer -g)
    add_link_options (-fsanitize=address,undefined)
endif()
