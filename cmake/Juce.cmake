# JUCE 8 comes from Debian's source package, unpacked by scripts/setup.sh.
set (HALVARD_JUCE_DIR "$ENV{HOME}/.cache/halvard/juce" CACHE PATH "Unpacked JUCE 8 source tree")

if (NOT EXISTS "${HALVARD_JUCE_DIR}/CMakeLists.txt")
    message (FATAL_ERROR "JUCE 8 not found in ${HALVARD_JUCE_DIR}: run scripts/setup.sh first")
endif()

add_subdirectory ("${HALVARD_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

set (HALVARD_JUCE_JS_DIR "${HALVARD_JUCE_DIR}/modules/juce_gui_extra/native/javascript")

# Debian's JUCE tree has its bundled codecs removed; these are the system libraries that replace them.
find_package (PkgConfig REQUIRED)
pkg_check_modules (HALVARD_SYSTEM_LIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
