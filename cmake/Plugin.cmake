# Hosts store projects under this URI: it never changes once released.
set (HALVARD_LV2_URI "urn:kestrune:halvard")

# The plug-in: one shared-code library (the target "Halvard") that the VST3 and LV2 wrappers, the
# tests and the benchmarks all link, so what is tested is exactly what ships.
juce_add_plugin (Halvard
    PRODUCT_NAME "Halvard"
    COMPANY_NAME "Kestrune Audio"
    PLUGIN_MANUFACTURER_CODE Ktrn
    PLUGIN_CODE Hlvd
    VERSION ${PROJECT_VERSION}
    FORMATS VST3 LV2
    VST3_CATEGORIES Fx
    LV2URI "${HALVARD_LV2_URI}"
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
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/paper-bg-2x.jpg"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/shell.png"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/preset-manager.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/controls.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/meters.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/led-fade.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/history.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/transfer-curve.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/level-scale.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/preset-dropdown.js"
        "${CMAKE_CURRENT_SOURCE_DIR}/ui/modules/display-scale.js")

target_sources (Halvard PRIVATE
    plugin/MeterScript.cpp
    plugin/NativeWindowVisibility.cpp
    plugin/PluginEditor.cpp
    plugin/PresetFunctions.cpp
    plugin/WebResources.cpp
    plugin/PluginProcessor.cpp
    plugin/StateBlob.cpp
    plugin/KestrunePresetManager.cpp
    plugin/Parameters.cpp
    plugin/ParameterValues.cpp
    plugin/PresetLibrary.cpp)

target_include_directories (Halvard PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/plugin")

target_compile_definitions (Halvard PUBLIC
    # Debian's JUCE gives the LV2 wrapper the product name as its URI unless one is defined
    # before the wrapper reads its generated settings.
    JucePlugin_LV2URI="${HALVARD_LV2_URI}"
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)

target_link_libraries (Halvard
    PUBLIC
        HalvardBinaryData
        HalvardEngine
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        juce::juce_gui_extra
        PkgConfig::HALVARD_SYSTEM_LIBS
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags)

# Each bundle carries the SIMD maths library beside the plug-in, so a host machine without the
# developer packages can load it. The copy is named after the library's own SONAME, which is
# what the dynamic loader looks for.
get_filename_component (SLEEF_REAL_LIBRARY "${SLEEF_LIBRARY}" REALPATH)
execute_process (COMMAND "${CMAKE_OBJDUMP}" -p "${SLEEF_REAL_LIBRARY}"
    OUTPUT_VARIABLE sleef_headers RESULT_VARIABLE sleef_objdump_result)
string (REGEX MATCH "SONAME +([^ \n]+)" sleef_soname_line "${sleef_headers}")
if (NOT sleef_objdump_result EQUAL 0 OR NOT CMAKE_MATCH_1)
    message (FATAL_ERROR "Cannot read the SONAME of ${SLEEF_REAL_LIBRARY}")
endif()
set (HALVARD_SLEEF_SONAME "${CMAKE_MATCH_1}")

foreach (format_target Halvard_VST3 Halvard_LV2)
    set_target_properties (${format_target} PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
    add_custom_command (TARGET ${format_target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy "${SLEEF_REAL_LIBRARY}"
                "$<TARGET_FILE_DIR:${format_target}>/${HALVARD_SLEEF_SONAME}"
        VERBATIM)
endforeach()

# Programs outside the plug-in that compile against the shared code see its headers and settings.
function (halvard_use_shared_code target)
    target_link_libraries (${target} PRIVATE Halvard)
    target_include_directories (${target} PRIVATE $<TARGET_PROPERTY:Halvard,INCLUDE_DIRECTORIES>)
    target_compile_definitions (${target} PRIVATE $<TARGET_PROPERTY:Halvard,COMPILE_DEFINITIONS>)
endfunction()
