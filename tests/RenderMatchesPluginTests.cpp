/*
 * Checks that the command-line renderer and the VST3 plug-in produce bit-identical samples. Each
 * Setting is run twice. First the renderer is started with a test signal and flags built from the
 * setting: --block, --preset and one option per parameter. Then the bundle is loaded through
 * PluginHost at the same rate; the preset is applied, then the options, and the same signal is fed
 * in blocks of the same size. The interleaved outputs are compared with memcmp. A last check that
 * the output differs from the input keeps a pass-through from passing.
 */
#include "ParameterValues.h"
#include "PluginHost.h"
#include "PresetLibrary.h"
#include "RenderTestSupport.h"

/*  The renderer's samples against the VST3 bundle's in a host, at the same settings, sample rate
    and block size: they must be the same to the last bit. */

using namespace RenderTest;

namespace
{
    // description also becomes the instantiated test's name.
    struct Setting
    {
        const char* description;
        int sampleRate;
        int blockSize;
        const char* factoryPreset; // or null
        // Values are text as typed on the command line; switches take "on" or "off".
        std::vector<std::pair<const char*, juce::String>> options; // parameter ID, command-line value
    };

    // The settings cover rates from 22.05 to 96 kHz and blocks from 1 to 4096 samples, with
    // presets alone, presets with overrides, options alone, and both auto gain states.
    const Setting settings[]
    {
        { "defaults", 48000, 512, nullptr, {} },
        { "a factory preset at 44.1 kHz, a small block", 44100, 64, "Drum Punch", {} },
        { "a preset with options over it", 48000, 256, "Gentle Glue", { { "ratio", "6" }, { "auto_gain", "off" } } },
        { "every option, hard knee, fast times at 96 kHz", 96000, 512,
          nullptr, { { "threshold", "-32.5" }, { "ratio", "12" }, { "attack_time", "0.1" }, { "release_time", "10" }, { "knee", "0" }, { "output_gain", "7.3" } } },
        { "auto gain at 22.05 kHz, an odd block size", 22050, 1000, nullptr, { { "threshold", "-40" }, { "auto_gain", "on" }, { "knee", "20" } } },
        { "the crushing preset, blocks larger than the engine's chunks", 48000, 4096, "Parallel Crush", {} },
        { "one-sample blocks", 32000, 1, "Vocal Smooth", { { "output_gain", "-12" } } },
    };

    // gtest calls this to print the parameter in failure output, instead of dumping the struct's
    // bytes.
    void PrintTo (const Setting& setting, std::ostream* stream)
    {
        *stream << setting.description;
    }

    juce::String optionNamed (const char* id)
    {
        // The index is dereferenced unchecked, so id must name a known parameter.
        const auto index = parameterIndexOf (id);
        // The flag is built from the parameter's display name, lowercased with spaces turned into
        // hyphens; a name such as "Output Gain" would become "--output-gain".
        return "--" + juce::String (parameterDefinitions[*index].name).toLowerCase().replaceCharacter (' ', '-');
    }

    /** The same settings on the loaded plug-in, as a host applies a preset and then its own edits. */
    void applyToPlugin (juce::AudioPluginInstance& plugin, const Setting& setting)
    {
        const auto& parameters = plugin.getParameters();

        // Options set after the preset overwrite its values for the same parameter, matching a
        // renderer given both --preset and the option.
        if (setting.factoryPreset != nullptr)
        {
            const auto document = PresetLibrary::readDocument (PresetLibrary::findPreset (setting.factoryPreset));
            const auto values = PresetLibrary::readValues (document);
            ASSERT_TRUE (values.has_value());
            for (const auto& [id, normalised] : *values)
                parameters[(int) *parameterIndexOf (id)]->setValueNotifyingHost (normalised);
        }

        for (const auto& [id, text] : setting.options)
        {
            const auto index = *parameterIndexOf (id);
            const auto& definition = parameterDefinitions[index];
            // Switches map "on" to 1 and any other text to 0. Other values are parsed in real
            // units and then normalised through the parameter's range.
            const auto real = definition.isSwitch ? (text == "on" ? 1.0f : 0.0f) : text.getFloatValue();
            parameters[(int) index]->setValueNotifyingHost (normalisableRangeOf (definition).convertTo0to1 (real));
        }
    }

    Audio renderInPlugin (const Audio& input, const Setting& setting)
    {
        juce::String error;
        auto plugin = PluginHost::load (PluginHost::bundleUnderTest(), setting.sampleRate, setting.blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        // An empty result makes the later size check fail instead of crashing the test.
        if (plugin == nullptr)
            return {};

        applyToPlugin (*plugin, setting);

        // The copy keeps the channels, rate and length, and every sample is then overwritten with
        // the plug-in's output.
        Audio output = input;
        juce::MidiBuffer midi;
        const auto frames = (int) input.frames();

        // The last block is shorter when the frames do not divide evenly; 2.7 s at 48000 Hz is
        // 129600 frames, so blocks of 512 give 253 full blocks and a final one of 64.
        for (int start = 0; start < frames; start += setting.blockSize)
        {
            const auto length = std::min (setting.blockSize, frames - start);
            juce::AudioBuffer<float> block (2, length);
            for (int channel = 0; channel < 2; ++channel)
                for (int frame = 0; frame < length; ++frame)
                    block.setSample (channel, frame, input.samples[(size_t) ((start + frame) * 2 + channel)]);

            plugin->processBlock (block, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int frame = 0; frame < length; ++frame)
                    output.samples[(size_t) ((start + frame) * 2 + channel)] = block.getSample (channel, frame);
        }

        plugin->releaseResources();
        return output;
    }

    class RenderMatchesPlugin : public RenderTestBase, public testing::WithParamInterface<Setting>
    {
    };
}

TEST_P (RenderMatchesPlugin, sampleForSampleAtTheSameSettingsAndBlockSize)
{
    const auto& setting = GetParam();
    // Long enough to cross many blocks and buffers of the renderer's ring, and an odd length so
    // the last block is a short one.
    const auto input = testSignal (setting.sampleRate, 2.7);
    const auto inputFile = makeInput ("in.wav", input);
    const auto outputFile = file ("out.wav");

    // Passing the same --block keeps the renderer's block boundaries the same as the plug-in's.
    juce::StringArray arguments { inputFile.getFullPathName(), "-o", outputFile.getFullPathName(), "--block", juce::String (setting.blockSize) };
    if (setting.factoryPreset != nullptr)
        arguments.addArray ({ "--preset", setting.factoryPreset });
    for (const auto& [id, text] : setting.options)
        arguments.addArray ({ optionNamed (id), text });

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto rendered = readAudio (outputFile);
    ASSERT_TRUE (rendered.has_value());

    const auto expected = renderInPlugin (input, setting);
    // The lengths must agree before any per-sample comparison can run.
    ASSERT_EQ (rendered->samples.size(), expected.samples.size());

    size_t differing = 0, first = 0;
    // memcmp compares bit patterns, so +0 and -0 count as different, which is stricter than ==;
    // differing counts every mismatch, while first keeps only the earliest.
    for (size_t index = 0; index < expected.samples.size(); ++index)
        if (std::memcmp (&rendered->samples[index], &expected.samples[index], sizeof (float)) != 0)
            if (differing++ == 0)
                first = index;

    EXPECT_EQ (differing, 0u) << "first at sample " << first << ": " << rendered->samples[first] << " against " << expected.samples[first];

    // The setting really compressed something, so equal samples mean equal processing.
    bool changed = false;
    // The loop stops at the first changed sample.
    for (size_t index = 0; index < input.samples.size() && ! changed; ++index)
        changed = input.samples[index] != expected.samples[index];
    EXPECT_TRUE (changed);
}

// gtest parameter names allow only letters, digits and underscores, so everything else is dropped;
// "one-sample blocks" becomes "onesampleblocks".
INSTANTIATE_TEST_SUITE_P (Settings, RenderMatchesPlugin, testing::ValuesIn (settings),
                          [] (const testing::TestParamInfo<Setting>& info)
                          {
                              juce::String name;
                              for (auto character : juce::String (info.param.description))
                                  if (juce::CharacterFunctions::isLetterOrDigit (character))
                                      name += character;
                              return name.toStdString();
                          });
