/*
 * Loads the built VST3 bundle as a host would and checks what it exposes. This includes the
 * factory and class metadata read straight from the module, and the parameter list with names,
 * labels and default texts. It also checks stereo output against the reference compressor at
 * default settings, host bypass, and a state restore, including the preset name, into a second
 * instance. The LoadedPlugin fixture loads a fresh instance at 48000 Hz with 512-sample blocks
 * before each test and releases it afterwards.
 */
#include <gtest/gtest.h>

#include "PluginHost.h"
#include "ReferenceCompressor.h"
#include "Vst3Factory.h"

#include <cmath>
#include <map>

/*  The built bundle, loaded from disk the way a DAW loads it. */
namespace
{
    // The first eight bytes come from prefix and the last eight are the character codes of a fixed
    // eight-letter string. The string's terminating null is not copied.
    std::array<std::uint8_t, 16> classIdWithPrefix (std::array<std::uint8_t, 8> prefix)
    {
        std::array<std::uint8_t, 16> id {};
        std::copy (prefix.begin(), prefix.end(), id.begin());
        const char codes[] = "KtrnHlvd";
        for (int i = 0; i < 8; ++i)
            id[(size_t) (8 + i)] = (std::uint8_t) codes[i];
        return id;
    }

    // Returns the first class with that category, or null. The pointer stays valid only while info
    // lives and its class list is unchanged.
    const Vst3ClassInfo* findClass (const Vst3FactoryInfo& info, const std::string& category)
    {
        for (const auto& cls : info.classes)
            if (cls.category == category)
                return &cls;
        return nullptr;
    }

    class LoadedPlugin : public testing::Test
    {
    protected:
        static constexpr double sampleRate = 48000.0;
        static constexpr int blockSize = 512;

        // A fatal failure in SetUp makes gtest skip the test body, so tests can use plugin without
        // checking it.
        void SetUp() override
        {
            juce::String error;
            plugin = PluginHost::load (PluginHost::bundleUnderTest(), sampleRate, blockSize, error);
            ASSERT_NE (plugin, nullptr) << error;
        }

        void TearDown() override
        {
            // Also guards the case where loading failed in SetUp.
            if (plugin != nullptr)
                plugin->releaseResources();
            plugin.reset();
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };
}

TEST (Vst3Module, factoryAndClassesCarryThePluginsIdentity)
{
    Vst3FactoryInfo info;
    std::string error;
    ASSERT_TRUE (readVst3Factory (PluginHost::bundleUnderTest().getFullPathName().toStdString(), info, error)) << error;

    EXPECT_EQ (info.vendor, "Kestrune Audio");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");
    EXPECT_EQ (info.flags, 16); // Unicode

    // On Linux the loader entry points are ModuleEntry and ModuleExit; bundleEntry/bundleExit are macOS's.
    EXPECT_EQ (info.exportedEntryPoints, (std::vector<std::string> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }));

    struct ExpectedClass
    {
        const char* category;
        std::array<std::uint8_t, 8> prefix;
    };
    const ExpectedClass expected[]
    {
        { "Audio Module Class", { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB } },
        { "Component Controller Class", { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD } },
    };

    // Each class is looked up by category, so the order is checked separately below.
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.category);
        const auto* cls = findClass (info, e.category);
        ASSERT_NE (cls, nullptr);
        EXPECT_EQ (cls->name, "Halvard");
        EXPECT_EQ (cls->subCategories, "Fx");
        EXPECT_EQ (cls->vendor, "Kestrune Audio");
        EXPECT_EQ (cls->version, "1.4.3");
        EXPECT_EQ (cls->sdkVersion, vst3SdkVersionString()); // the SDK the bundle was really built with
        EXPECT_EQ (cls->classFlags, 0u);
        EXPECT_EQ (cls->cardinality, 0x7FFFFFFF);
        EXPECT_EQ (cls->classId, classIdWithPrefix (e.prefix));
    }

    // JUCE 8 always registers a third class for its plug-in compatibility information.
    ASSERT_EQ (info.classes.size(), 3u);
    // Checks the order of the classes by index, on top of their presence.
    EXPECT_EQ (info.classes[0].category, "Audio Module Class");
    EXPECT_EQ (info.classes[1].category, "Component Controller Class");
    EXPECT_EQ (info.classes[2].category, "Plugin Compatibility Class");
    EXPECT_EQ (info.classes[2].name, "Halvard");
}

TEST_F (LoadedPlugin, hostSeesSevenParametersAndTheWrappersBypass)
{
    struct ExpectedParameter
    {
        const char* name;
        const char* label;
        const char* defaultText;
    };
    const ExpectedParameter expected[]
    {
        { "Threshold", "dB", "-20.0" },
        { "Ratio", ":1", "2.0" },
        { "Attack", "ms", "10.0" },
        { "Release", "ms", "100" },
        { "Knee", "dB", "6.0" },
        { "Output Gain", "dB", "0.0" },
        { "Auto Gain", "", "Off" },
        { "Bypass", "", "Off" },
    };

    const auto& parameters = plugin->getParameters();
    // ASSERT keeps the loop from running with any count but eight, since the loop indexes
    // expected, which has eight entries.
    ASSERT_EQ (parameters.size(), 8);
    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (parameters[i]->getName (100), juce::String (expected[i].name));
        EXPECT_EQ (parameters[i]->getLabel(), juce::String (expected[i].label));
        // The text shown right after loading is each parameter's default.
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), juce::String (expected[i].defaultText));
    }
    // The wrapper's bypass must be the last parameter, index 7.
    EXPECT_EQ (plugin->getBypassParameter(), parameters[7]);
}

TEST_F (LoadedPlugin, stereoAudioComesOutAsTheFormulasSay)
{
    constexpr int numSamples = 2048;
    // One buffer is reused for every block; each block overwrites it fully.
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<std::vector<float>> expected (2, std::vector<float> (numSamples));
    std::vector<std::vector<float>> actual (2, std::vector<float> (numSamples));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            expected[(size_t) c][(size_t) i] = 0.9f * std::sin (0.01f * (float) i * (float) (c + 1));

    ReferenceCompressor reference;
    ReferenceCompressor::Settings settings;
    reference.prepare (sampleRate, settings);
    ReferenceCompressor::Meters meters;
    juce::MidiBuffer midi;
    // 2048 is four blocks of 512, so every block is full.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        std::vector<std::vector<float>> block;
        for (int c = 0; c < 2; ++c)
        {
            block.emplace_back (expected[(size_t) c].begin() + start, expected[(size_t) c].begin() + start + blockSize);
            // The input is copied into the buffer before the reference rewrites block in place.
            buffer.copyFrom (c, 0, block.back().data(), blockSize);
        }
        plugin->processBlock (buffer, midi);
        meters = reference.process (block, blockSize, settings);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                actual[(size_t) c][(size_t) (start + i)] = buffer.getSample (c, i);
                // Overwrites input positions that have already been consumed, so later blocks
                // still read unprocessed input.
                expected[(size_t) c][(size_t) (start + i)] = block[(size_t) c][(size_t) i];
            }
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_NEAR (actual[(size_t) c][(size_t) i], expected[(size_t) c][(size_t) i], 1.0e-6f) << c << ":" << i;
    // meters holds the last block's readings. Gain reduction above 1 shows the compressor really
    // engaged, so the match is not a trivial pass-through.
    EXPECT_GT (meters.reduction, 1.0f) << "the test signal should really be compressed";
}

TEST_F (LoadedPlugin, hostBypassPassesAudioUnchanged)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // A normalised 1 switches the bypass on.
    bypass->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int round = 0; round < 4; ++round)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.95f * std::sin (0.02f * (float) (i + round * blockSize)));
        juce::AudioBuffer<float> original (buffer);
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    }

    bypass->setValueNotifyingHost (0.0f);
    plugin->processBlock (buffer, midi);
    EXPECT_LT (buffer.getMagnitude (0, 0, blockSize), 0.95f) << "processing resumes once bypass is off";
}

TEST_F (LoadedPlugin, savedStateRestoresParametersAndPresetNameInANewInstance)
{
    const std::map<juce::String, float> changed { { "Threshold", 0.25f }, { "Ratio", 0.5f }, { "Knee", 0.75f },
                                                  { "Auto Gain", 1.0f } };
    for (const auto& [name, value] : changed)
        PluginHost::parameterNamed (*plugin, name)->setValueNotifyingHost (value);

    // Give the instance a preset name the way a restored project would.
    auto state = PluginHost::readPluginState (*plugin);
    ASSERT_NE (state, nullptr);
    // A freshly loaded instance reports "Default" as its preset.
    EXPECT_EQ (state->getStringAttribute ("currentPreset"), juce::String ("Default"));
    // Edits the plug-in's state attribute and writes it back, as a restored project would.
    state->setAttribute ("currentPreset", "Gentle Glue");
    PluginHost::writePluginState (*plugin, *state);

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    juce::String error;
    auto reopened = PluginHost::load (PluginHost::bundleUnderTest(), sampleRate, blockSize, error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (saved.getData(), (int) saved.getSize());

    // Compares all eight parameters, bypass included, by value and by displayed text.
    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* original = plugin->getParameters()[i];
        auto* restored = reopened->getParameters()[i];
        EXPECT_NEAR (restored->getValue(), original->getValue(), 1.0e-6f) << original->getName (100);
        EXPECT_EQ (restored->getCurrentValueAsText(), original->getCurrentValueAsText());
    }
    // The normalised 0.25 set for Threshold must display as -45.0 after restore.
    EXPECT_EQ (reopened->getParameters()[0]->getCurrentValueAsText(), juce::String ("-45.0"));

    auto restoredState = PluginHost::readPluginState (*reopened);
    ASSERT_NE (restoredState, nullptr);
    // The edited preset name must survive the save and the load into a new instance.
    EXPECT_EQ (restoredState->getStringAttribute ("currentPreset"), juce::String ("Gentle Glue"));
    reopened->releaseResources();
}
