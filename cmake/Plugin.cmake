# The plug-in: one shared-code library (the target "Halvard") that the VST3 wrapper, the tests
# and the benchmarks all link, so what is tested is exactly what ships.
juce_add_plugin (Halvard
    PRODUCT_NAME "Halvard"
    COMPANY_NAME "Kestrune Audio"
    PLUGIN_MANUFACTURER_CODE Ktrn
    PLUGIN_CODE Hlvd
    VERSION 1.4.3
    FORMATS VST3
    VST3_CATEGORIES Fx
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    NEEDS_WEB_BROWSER TRUE
    NEEDS_CURL FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# The page and everything it loads, compiled in; the framework's page library comes straight
# from the JUCE tree, unchanged.
juce_add_binary_data (HalvardBinaryData
    HEADER_NAME BinaryData.h
    NAMESPACE BinaryData
    SOURCES
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/index.html"
        "${HALVARD_JUCE_JS_DIR}/index.js"
        "${HALVARD_JUCE_JS_DIR}/check_native_interop.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/paper-bg.jpg"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/shell.png"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/preset-manager.js")

target_sources (Halvard PRIVATE
    plugin/MeterScript.cpp
    plugin/PluginEditor.cpp
    plugin/PresetFunctions.cpp
    plugin/WebResources.cpp
    plugin/PluginProcessor.cpp
    plugin/StateBlob.cpp
    plugin/KestrunePresetManager.cpp
    plugin/Parameters.cpp
    plugin/dsp/CompressorEngine.cpp
    plugin/dsp/VectorKernels.cpp
    plugin/dsp/VectorKernelsAvx2.cpp)

target_include_directories (Halvard PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/plugin")

# The engine's arithmetic follows its formulas step by step: no fused multiply-adds.
set_source_files_properties (plugin/dsp/CompressorEngine.cpp plugin/dsp/VectorKernels.cpp
    PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
# Compiled for AVX2 but only called after a run-time check of the processor.
set_source_files_properties (plugin/dsp/VectorKernelsAvx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=off")

find_library (SLEEF_LIBRARY sleef REQUIRED)
find_path (SLEEF_INCLUDE_DIR sleef.h REQUIRED)
target_include_directories (Halvard PRIVATE "${SLEEF_INCLUDE_DIR}")

target_compile_definitions (Halvard PUBLIC
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)

target_link_libraries (Halvard
    PUBLIC
        HalvardBinaryData
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_gui_extra
        PkgConfig::HALVARD_SYSTEM_LIBS
        "${SLEEF_LIBRARY}"
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags)

# The bundle carries the SIMD maths library beside the plug-in, so a host machine without the
# developer packages can load it.
set_target_properties (Halvard_VST3 PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
get_filename_component (SLEEF_REAL_LIBRARY "${SLEEF_LIBRARY}" REALPATH)
add_custom_command (TARGET Halvard_VST3 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy "${SLEEF_REAL_LIBRARY}"
            "$<TARGET_FILE_DIR:Halvard_VST3>/libsleef.so.3"
    VERBATIM)

# Programs outside the plug-in that compile against the shared code see its headers and settings.
function (halvard_use_shared_code target)
    target_link_libraries (${target} PRIVATE Halvard)
    target_include_directories (${target} PRIVATE $<TARGET_PROPERTY:Halvard,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE $<TARGET_PROPERTY:Halvard,COMPILE_DEFINITIONS>)
endfunction()
