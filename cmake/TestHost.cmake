# A small VST3 host for the tests: it loads the built bundle from disk as a DAW does, through
# the module's entry points and factory, with JUCE's VST3 hosting in a JUCE of its own.
function (halvard_add_host_library name)
    add_library (${name} STATIC
        tools/host/PluginHost.cpp
        tools/host/Vst3Factory.cpp)
    target_compile_definitions (${name} PRIVATE HALVARD_BUILT_BUNDLE="${CMAKE_BINARY_DIR}/Halvard_artefacts/$<CONFIG>/VST3/Halvard.vst3")
    target_include_directories (${name} PUBLIC
        "${CMAKE_CURRENT_SOURCE_DIR}/tools/host"
        "${HALVARD_JUCE_DIR}/modules/juce_audio_processors/format_types/VST3_SDK")
    target_compile_definitions (${name} PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0)
    target_link_libraries (${name}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_gui_extra
            PkgConfig::HALVARD_SYSTEM_LIBS
            juce::juce_recommended_config_flags
        PUBLIC
            X11
            ${CMAKE_DL_LIBS})
endfunction()

halvard_add_host_library (HalvardHost)

# Programs built on a host library (HalvardHost unless named) see the JUCE headers it was compiled with.
function (halvard_use_host target)
    set (host HalvardHost)
    if (ARGC GREATER 1)
        set (host ${ARGV1})
    endif()
    target_link_libraries (${target} PRIVATE ${host})
    target_include_directories (${target} PRIVATE $<TARGET_PROPERTY:${host},INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE $<TARGET_PROPERTY:${host},COMPILE_DEFINITIONS>)
endfunction()



# A scriptable host that shows the plug-in's editor in a real window, for end-to-end tests.
add_executable (EditorSession tools/editor-session/EditorSession.cpp)
halvard_use_host (EditorSession)
add_dependencies (EditorSession Halvard_VST3)

# Both formats through many hours of blocks, rates, parameter changes and state moves, checked
# against the reference compressor: a short run among the tests, the full length as a benchmark.
# It hosts the LV2 build on lilv, a test tool that a build for installing does without.
if (HALVARD_BUILD_TESTS OR HALVARD_BUILD_BENCHMARKS)
    pkg_check_modules (LILV REQUIRED IMPORTED_TARGET lilv-0)
    add_library (HalvardLv2Host STATIC tools/host/Lv2Host.cpp)
    target_include_directories (HalvardLv2Host PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tools/host")
    target_link_libraries (HalvardLv2Host PUBLIC PkgConfig::LILV)

    add_executable (HostlessSoak tools/soak/HostlessSoak.cpp plugin/ParameterValues.cpp)
    halvard_use_host (HostlessSoak)
    target_include_directories (HostlessSoak PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/plugin" "${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                                     "${CMAKE_CURRENT_SOURCE_DIR}/tools/soak")
    target_link_libraries (HostlessSoak PRIVATE HalvardLv2Host)
    target_compile_definitions (HostlessSoak PRIVATE
        HALVARD_BUILT_LV2_BUNDLE="${CMAKE_BINARY_DIR}/Halvard_artefacts/$<CONFIG>/LV2/Halvard.lv2")
    add_dependencies (HostlessSoak Halvard_VST3 Halvard_LV2)
endif()
