#include <gtest/gtest.h>

#include <BinaryData.h>

#include "MeterScript.h"
#include "WebResources.h"

#include <clocale>
#include <iostream>
#include <sstream>

namespace
{
    /** Captures what is written to std::cerr while it lives. */
    struct CapturedErrors
    {
        CapturedErrors() : previous (std::cerr.rdbuf (captured.rdbuf())) {}
        ~CapturedErrors() { std::cerr.rdbuf (previous); }
        std::string text() const { return captured.str(); }

        std::ostringstream captured;
        std::streambuf* previous;
    };

    juce::MemoryBlock fileBytes (const juce::String& path)
    {
        juce::MemoryBlock block;
        juce::File (path).loadFileAsData (block);
        return block;
    }

    const juce::String sourceDir = HALVARD_SOURCE_DIR;
    const juce::String juceScripts = HALVARD_JUCE_JS_DIR;

    std::uint32_t resourceHash (const char* name)
    {
        std::uint32_t hash = 0;
        for (const char* c = name; *c != 0; ++c)
            hash = 31 * hash + (std::uint32_t) (std::int8_t) *c;
        return hash;
    }
}

TEST (WebResources, everyRouteServesItsFileWithItsType)
{
    struct RouteCase
    {
        const char* path;
        juce::String file;
        const char* mimeType;
    };
    const RouteCase routes[]
    {
        { "/", sourceDir + "/ui/index.html", "text/html" },
        { "/index.html", sourceDir + "/ui/index.html", "text/html" },
        { "/js/juce/index.js", juceScripts + "/index.js", "application/javascript" },
        { "/js/juce/check_native_interop.js", juceScripts + "/check_native_interop.js", "application/javascript" },
        { "/paper-bg.jpg", sourceDir + "/ui/paper-bg.jpg", "image/jpeg" },
        { "/shell.png", sourceDir + "/ui/shell.png", "image/png" },
        { "/modules/preset-manager.js", sourceDir + "/ui/modules/preset-manager.js", "text/javascript" },
    };

    for (const auto& route : routes)
    {
        SCOPED_TRACE (route.path);
        CapturedErrors errors;
        const auto resource = WebResources::provideResource (route.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, juce::String (route.mimeType));
        const auto expected = fileBytes (route.file);
        ASSERT_GT (expected.getSize(), 0u);
        ASSERT_EQ (resource->data.size(), expected.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
        EXPECT_EQ (errors.text(), "");
    }

    const auto shell = WebResources::provideResource ("/shell.png");
    const unsigned char pngSignature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    EXPECT_EQ (std::memcmp (shell->data.data(), pngSignature, sizeof (pngSignature)), 0);
}

TEST (WebResources, anyOtherPathIsNotFoundAndLogged)
{
    for (const char* path : { "/INDEX.HTML", "index.html", "/index.html?x=1", "/js/juce/", "/favicon.ico", "",
                              "/../ui/index.html", "//index.html" })
    {
        SCOPED_TRACE (path);
        CapturedErrors errors;
        EXPECT_FALSE (WebResources::provideResource (path).has_value());
        EXPECT_EQ (errors.text(), "Resource not found: " + std::string (path) + "\n");
    }
}

TEST (WebResources, moduleListsAndLooksUpTheSixResources)
{
    const char* identifiers[] { "index_html", "index_js", "check_native_interop_js", "paperbg_jpg", "shell_png", "presetmanager_js" };
    const char* fileNames[] { "index.html", "index.js", "check_native_interop.js", "paper-bg.jpg", "shell.png", "preset-manager.js" };

    ASSERT_EQ (BinaryData::namedResourceListSize, 6);
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (identifiers[i]);
        EXPECT_STREQ (BinaryData::namedResourceList[i], identifiers[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], fileNames[i]);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (identifiers[i]), fileNames[i]);

        int size = -1;
        const char* data = BinaryData::getNamedResource (identifiers[i], size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        EXPECT_EQ (data[size], 0) << "each resource is followed by a zero byte";
    }

    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("index.html", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("preset-manager.js"), nullptr);

    EXPECT_EQ (BinaryData::getNamedResource ("index_html", size), BinaryData::index_html);
    EXPECT_EQ (size, BinaryData::index_htmlSize);
    EXPECT_EQ (resourceHash ("index_html"), 0x2C834AF8u);
    EXPECT_EQ (resourceHash ("paperbg_jpg"), 0xC942E573u);
}

TEST (MeterScript, writesSixDecimalsWithAFullStopUnderAnyLocale)
{
    struct ScriptCase
    {
        float input, output, reduction, envelope;
        const char* call;
    };
    const ScriptCase cases[]
    {
        { -60.0f, -60.0f, 0.0f, -60.0f, "updateMeters(-60.000000, -60.000000, 0.000000, -60.000000);" },
        { -12.5f, -3.0f, 3.25f, -7.75f, "updateMeters(-12.500000, -3.000000, 3.250000, -7.750000);" },
    };

    // printf would write "-12,500000" here, which is no number in a script.
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "the setup script builds this locale";
    char printed[32];
    std::snprintf (printed, sizeof (printed), "%f", -12.5);
    EXPECT_STREQ (printed, "-12,500000");

    for (const char* locale : { "de_DE.UTF-8", "C" })
    {
        std::setlocale (LC_ALL, locale);
        for (const auto& c : cases)
            EXPECT_EQ (meterUpdateScript (c.input, c.output, c.reduction, c.envelope),
                       juce::String ("if (typeof updateMeters === 'function') { ") + c.call + " }")
                << locale;
    }
    std::setlocale (LC_ALL, "C");
}
