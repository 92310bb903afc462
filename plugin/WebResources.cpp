/*
 * Maps the web view's request paths to resources compiled into the plug-in. A fixed table pairs
 * each path with a pointer into the compiled data, its size and a MIME type. Lookup walks the
 * table in order and copies the bytes of the first exact match into a new Resource. "/" and
 * "/index.html" both serve the same page. A path with no match writes one line to standard error
 * and returns nothing, so the web view gets no resource for it.
 */
#include "WebResources.h"

#include <BinaryData.h>

#include <iostream>

namespace
{
    // One servable file: where it lives in the compiled data, how many bytes to serve and the type
    // to label it with.
    struct Route
    {
        const char* path;
        const char* data;
        // Byte count as the generated resource header gives it; the copy takes exactly this many
        // bytes from data.
        int size;
        // Passed through unchanged as the Resource's MIME type.
        const char* mimeType;
    };

    // Exact paths only: no decoding, no case folding, no query strings.
    const Route routes[]
    {
        { "/",                                BinaryData::index_html,              BinaryData::index_htmlSize,              "text/html" },
        { "/index.html",                      BinaryData::index_html,              BinaryData::index_htmlSize,              "text/html" },
        { "/js/juce/index.js",                BinaryData::index_js,                BinaryData::index_jsSize,                "application/javascript" },
        { "/js/juce/check_native_interop.js", BinaryData::check_native_interop_js, BinaryData::check_native_interop_jsSize, "application/javascript" },
        { "/paper-bg.jpg",                    BinaryData::paperbg_jpg,             BinaryData::paperbg_jpgSize,             "image/jpeg" },
        { "/paper-bg-2x.jpg",                 BinaryData::paperbg2x_jpg,           BinaryData::paperbg2x_jpgSize,           "image/jpeg" },
        { "/shell.png",                       BinaryData::shell_png,               BinaryData::shell_pngSize,               "image/png" },
        { "/modules/preset-manager.js",       BinaryData::presetmanager_js,        BinaryData::presetmanager_jsSize,        "text/javascript" },
        { "/modules/controls.js",             BinaryData::controls_js,             BinaryData::controls_jsSize,             "text/javascript" },
        { "/modules/meters.js",               BinaryData::meters_js,               BinaryData::meters_jsSize,               "text/javascript" },
        { "/modules/led-fade.js",             BinaryData::ledfade_js,              BinaryData::ledfade_jsSize,              "text/javascript" },
        { "/modules/history.js",              BinaryData::history_js,              BinaryData::history_jsSize,              "text/javascript" },
        { "/modules/transfer-curve.js",       BinaryData::transfercurve_js,        BinaryData::transfercurve_jsSize,        "text/javascript" },
        { "/modules/level-scale.js",          BinaryData::levelscale_js,           BinaryData::levelscale_jsSize,           "text/javascript" },
        { "/modules/preset-dropdown.js",      BinaryData::presetdropdown_js,       BinaryData::presetdropdown_jsSize,       "text/javascript" },
        { "/modules/display-scale.js",        BinaryData::displayscale_js,         BinaryData::displayscale_jsSize,         "text/javascript" },
    };
}

std::optional<juce::WebBrowserComponent::Resource> WebResources::provideResource (const juce::String& path)
{
    for (const auto& route : routes)
    {
        // A juce::String compared with a C string, so the match is exact and case-sensitive:
        // "/Index.html" or "/?v=2" matches no route.
        if (path == route.path)
        {
            const auto* bytes = reinterpret_cast<const std::byte*> (route.data);
            // The vector is built from the byte range, so each request gets its own copy and the
            // returned Resource never points into the compiled array.
            return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + route.size),
                                                         route.mimeType };
        }
    }

    // Standard error, not the framework logger.
    std::cerr << "Resource not found: " << path << std::endl;
    return std::nullopt;
}
