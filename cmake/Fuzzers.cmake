# libFuzzer targets for the two readers of outside data: preset files and the host's state blob.
# scripts/run-fuzzers.sh builds them in a folder of their own and runs each for a bounded time.
function (halvard_add_fuzzer name source)
    add_executable (${name} ${source} tests/fuzz/FuzzSupport.cpp)
    halvard_use_shared_code (${name})
    target_include_directories (${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz" "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_options (${name} PRIVATE -fsanitize=fuzzer)
endfunction()

halvard_add_fuzzer (PresetReaderFuzzer tests/fuzz/PresetReaderFuzzer.cpp)
halvard_add_fuzzer (StateReaderFuzzer tests/fuzz/StateReaderFuzzer.cpp)
