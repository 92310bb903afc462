/*
 * Checks the embedded web page and the meter bridge. WebResources::provideResource must serve
 * every file under the source's ui folder, plus the framework's two page scripts, with the exact
 * bytes and expected MIME type, and must refuse any other path with one line on std::cerr. The
 * routes and the generated BinaryData table must match one to one, and the table must follow its
 * naming rule and end each resource in a zero byte. meterUpdateScript must write numbers with a
 * full stop under any locale. MeterPushGate must skip repeated readings only once the page's
 * history is full, with a history length equal to the one in meters.js.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include "MeterScript.h"
#include "WebResources.h"

#include <clocale>
#include <iostream>
#include <sstream>
#include <vector>

namespace
{
    /** Captures what is written to std::cerr while it lives. */
    struct CapturedErrors
    {
        // captured is declared before previous, so it is already constructed when its buffer is
        // handed to std::cerr here. The old buffer is kept so the destructor can put it back.
        CapturedErrors() : previous (std::cerr.rdbuf (captured.rdbuf())) {}
        ~CapturedErrors() { std::cerr.rdbuf (previous); }
        std::string text() const { return captured.str(); }

        std::ostringstream captured;
        std::streambuf* previous;
    };

    // The route test asserts the result is non-empty, so an unreadable file fails instead of
    // matching an empty resource.
    juce::MemoryBlock fileBytes (const juce::String& path)
    {
        juce::MemoryBlock block;
        juce::File (path).loadFileAsData (block);
        return block;
    }

    // Both paths come from build definitions: the source tree holding ui/, and the folder with the
    // framework's page scripts.
    const juce::String sourceDir = HALVARD_SOURCE_DIR;
    const juce::String juceScripts = HALVARD_JUCE_JS_DIR;

    // Gives the type each page file must be served with. Any extension not listed expects an empty
    // string.
    const char* mimeTypeFor (const juce::File& file)
    {
        const auto extension = file.getFileExtension();
        return extension == ".html" ? "text/html"
             : extension == ".js"   ? "text/javascript"
             : extension == ".jpg"  ? "image/jpeg"
             : extension == ".png"  ? "image/png"
                                    : "";
    }

    struct RouteCase
    {
        juce::String path;
        juce::File file;
        juce::String mimeType;
    };

    /** What the page may load: every file of the page's folder under its own path, the page also
        at the root, and the framework's page library under js/juce/. A page file added to the
        folder but not to the build's resource list or the route table shows up here. */
    std::vector<RouteCase> expectedRoutes()
    {
        const juce::File ui (sourceDir + "/ui");
        // The root serves index.html as well. The two framework scripts expect
        // application/javascript, while the page's own .js files get text/javascript from
        // mimeTypeFor.
        std::vector<RouteCase> routes { { "/", ui.getChildFile ("index.html"), "text/html" },
                                        { "/js/juce/index.js", juce::File (juceScripts + "/index.js"), "application/javascript" },
                                        { "/js/juce/check_native_interop.js", juce::File (juceScripts + "/check_native_interop.js"),
                                          "application/javascript" } };

        // Searches recursively, files only, without following symlinks: ui/modules/meters.js gives
        // the route /modules/meters.js.
        for (const auto& file : ui.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            routes.push_back ({ "/" + file.getRelativePathFrom (ui), file, mimeTypeFor (file) });

        return routes;
    }

    /** True when the bytes are exactly the embedded resource at this index of the list. */
    bool isEmbeddedResource (const std::vector<std::byte>& bytes, int index)
    {
        int size = 0;
        const char* data = BinaryData::getNamedResource (BinaryData::namedResourceList[index], size);
        // A null pointer means there is no such resource. Otherwise the size and then every byte
        // must match.
        return data != nullptr && (size_t) size == bytes.size() && std::memcmp (data, bytes.data(), bytes.size()) == 0;
    }
}

TEST (WebResources, everyPageFileIsServedUnderItsPathWithItsType)
{
    for (const auto& route : expectedRoutes())
    {
        SCOPED_TRACE (route.path);
        // Output is captured per route, so serving a valid path must write nothing to std::cerr.
        CapturedErrors errors;
        const auto resource = WebResources::provideResource (route.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, route.mimeType);
        const auto expected = fileBytes (route.file.getFullPathName());
        ASSERT_GT (expected.getSize(), 0u);
        ASSERT_EQ (resource->data.size(), expected.getSize());
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
        EXPECT_EQ (errors.text(), "");
    }

    // The PNG signature at the start shows that binary data is served without any text conversion.
    const auto shell = WebResources::provideResource ("/shell.png");
    const unsigned char pngSignature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    EXPECT_EQ (std::memcmp (shell->data.data(), pngSignature, sizeof (pngSignature)), 0);
}

TEST (WebResources, theRouteTableAndTheEmbeddedResourcesAgree)
{
    // Every embedded resource is reachable by a route, and the routes reach nothing else.
    const auto routes = expectedRoutes();
    std::vector<bool> served ((size_t) BinaryData::namedResourceListSize, false);

    for (const auto& route : routes)
    {
        const auto resource = WebResources::provideResource (route.path);
        ASSERT_TRUE (resource.has_value()) << route.path;
        bool embedded = false;
        // A route whose bytes equal more than one resource marks all of them as served.
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            if (isEmbeddedResource (resource->data, i))
                served[(size_t) i] = embedded = true;
        EXPECT_TRUE (embedded) << route.path << " serves bytes that are not an embedded resource";
    }

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        EXPECT_TRUE (served[(size_t) i]) << BinaryData::namedResourceList[i] << " is embedded but no route serves it";
    // With N files under ui there are N + 3 routes (adding the root and the two framework scripts)
    // but N + 2 resources, because the root and /index.html serve the same file.
    EXPECT_EQ ((size_t) BinaryData::namedResourceListSize, routes.size() - 1) << "one resource per file; the page twice";
}

TEST (WebResources, anyOtherPathIsNotFoundAndLogged)
{
    // Each path differs from a route only in case, the leading slash, a query, a trailing folder,
    // an unknown name, emptiness, a parent step or a doubled slash.
    for (const char* path : { "/INDEX.HTML", "index.html", "/index.html?x=1", "/js/juce/", "/favicon.ico", "",
                              "/../ui/index.html", "//index.html" })
    {
        SCOPED_TRACE (path);
        CapturedErrors errors;
        EXPECT_FALSE (WebResources::provideResource (path).has_value());
        // The message must match exactly, with the path as given and one line break.
        EXPECT_EQ (errors.text(), "Resource not found: " + std::string (path) + "\n");
    }
}

TEST (WebResources, resourcesAreNamedAfterTheirFilesAndEndInAZeroByte)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto* identifier = BinaryData::namedResourceList[i];
        const juce::String fileName (BinaryData::originalFilenames[i]);
        SCOPED_TRACE (identifier);
        // The generator's naming: "." becomes "_", "-" is dropped.
        EXPECT_EQ (juce::String (identifier), fileName.replace (".", "_").removeCharacters ("-"));
        // Looking the identifier back up must give the same entry as the parallel filename table.
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (identifier), BinaryData::originalFilenames[i]);

        int size = -1;
        const char* data = BinaryData::getNamedResource (identifier, size);
        ASSERT_NE (data, nullptr);
        EXPECT_GT (size, 0);
        // Reads one byte past size: a zero there means a text resource's data also ends as a C
        // string.
        EXPECT_EQ (data[size], 0) << "each resource is followed by a zero byte";
    }

    // Unknown names return null and set size to 0. The file name "index.html" is not an
    // identifier, and neither is the empty string.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("index.html", size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    // The lookup takes identifiers, so a file name with a hyphen finds nothing.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("preset-manager.js"), nullptr);

    // The identifier lookup must return the generated constant itself.
    EXPECT_EQ (BinaryData::getNamedResource ("index_html", size), BinaryData::index_html);
    EXPECT_EQ (size, BinaryData::index_htmlSize);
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
    // Proves the locale is in force: plain %f writes a comma as the decimal separator.
    EXPECT_STREQ (printed, "-12,500000");

    // Both locales must give the identical script, written with full stops.
    for (const char* locale : { "de_DE.UTF-8", "C" })
    {
        std::setlocale (LC_ALL, locale);
        for (const auto& c : cases)
            EXPECT_EQ (meterUpdateScript (c.input, c.output, c.reduction, c.envelope),
                       juce::String ("if (typeof updateMeters === 'function') { ") + c.call + " }")
                << locale;
    }
    // Resets to the C locale so later tests run unaffected.
    std::setlocale (LC_ALL, "C");
}

TEST (MeterPushGate, leavesOutPushesOnlyOnceThePagesWholeHistoryHoldsTheSameReadings)
{
    MeterPushGate gate;
    const MeterReadings quiet { -60.0f, -60.0f, 0.0f, -60.0f };
    const MeterReadings loud { -3.0f, -9.0f, 6.0f, -4.0f };

    int pushed = 0;
    // Feeds three history lengths of identical quiet readings.
    for (int tick = 0; tick < 3 * MeterPushGate::pageHistoryLength; ++tick)
        pushed += gate.shouldPush (quiet) ? 1 : 0;
    EXPECT_EQ (pushed, MeterPushGate::pageHistoryLength) << "the first push and then as many as fill the history";

    EXPECT_TRUE (gate.shouldPush (loud)) << "a change goes out at once";
    // Returning to quiet after a loud push is also a change, so it is pushed.
    EXPECT_TRUE (gate.shouldPush (quiet));
    gate.reset();
    EXPECT_TRUE (gate.shouldPush (quiet)) << "after a reset the next readings go out";
}

TEST (MeterPushGate, aSteadySignalsWobbleBelowAHundredthOfADecibelPushesTheSameReadings)
{
    const MeterReadings steady { -6.0f, -9.5f, 3.5f, -7.25f };
    // Each reading moves by less than 0.005 dB.
    const MeterReadings wobbling { -6.0f + 0.003f, -9.5f - 0.004f, 3.5f + 0.002f, -7.25f - 0.0049f };
    // After readingsForThePage both sets write the same script, so they count as the same
    // readings.
    const auto a = readingsForThePage (steady), b = readingsForThePage (wobbling);
    EXPECT_EQ (meterUpdateScript (a.inputLevel, a.outputLevel, a.gainReduction, a.envelopeLevel),
               meterUpdateScript (b.inputLevel, b.outputLevel, b.gainReduction, b.envelopeLevel));

    MeterPushGate gate;
    int pushed = 0;
    // Alternating steady and wobbling readings over two history lengths pushes no more than an
    // unchanging signal would.
    for (int tick = 0; tick < 2 * MeterPushGate::pageHistoryLength; ++tick)
        pushed += gate.shouldPush (readingsForThePage (tick % 2 == 0 ? steady : wobbling)) ? 1 : 0;
    EXPECT_EQ (pushed, MeterPushGate::pageHistoryLength);

    // A 0.02 dB move survives the rounding to within 1e-6, so it is pushed.
    const auto moved = readingsForThePage ({ -6.02f, -9.5f, 3.5f, -7.25f });
    EXPECT_NEAR (moved.inputLevel, -6.02f, 1.0e-6f) << "a change of a fiftieth of a decibel still shows";
    EXPECT_TRUE (gate.shouldPush (moved));
}

TEST (MeterPushGate, countsTheSameHistoryLengthAsThePage)
{
    const auto module = juce::File (sourceDir + "/ui/modules/meters.js").loadFileAsString();
    // Takes the text after the declaration, and getIntValue then reads the leading number from it.
    const auto declaration = module.fromFirstOccurrenceOf ("export const HISTORY_SIZE = ", false, false);
    ASSERT_TRUE (declaration.isNotEmpty()) << "HISTORY_SIZE not found in meters.js";
    EXPECT_EQ (declaration.getIntValue(), MeterPushGate::pageHistoryLength);
}
