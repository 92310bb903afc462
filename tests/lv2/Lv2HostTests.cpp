// The installed LV2 bundle, loaded through lilv as LV2 hosts load it: its control ports as lilv
// reads them from the Turtle, the sound at a table of port settings, the sound where a host
// connects only audio and control ports, values no port should pass on, and the state saved and
// restored with lilv_state, with and without port values.

#include "Lv2Host.h"
#include "PluginProcessor.h"
#include "ReferenceCompressor.h"
#include "TestHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // The URI the bundle is searched for in the lilv world.
    constexpr const char* pluginUri = "urn:kestrune:halvard";
    // Serves as the instance's largest block and as the chunk size in both process and
    // runReference, so plug-in and reference see the same block boundaries.
    constexpr int blockSize = 256;
    constexpr int numChannels = 2;
    // The largest per-sample difference allowed between the plug-in and the reference.
    constexpr float sampleTolerance = 1.0e-6f;

    // What Ardour hands a plug-in as its output sequence during session load.
    constexpr uint32_t tinyAtomCapacity = 8;

    /** The parameters as the plug-in defines them: the truth the ports must follow. */
    struct ParameterFacts
    {
        std::string id, name;
        // The range ends and the default, all in real units, as a port states them.
        float minimum, maximum, defaultValue;
        bool isSwitch;
    };

    // Uses a processor of its own, read in getParameters order, which is the order the control
    // ports must follow after the enabled port.
    std::vector<ParameterFacts> readParameterFacts()
    {
        HalvardAudioProcessor processor;
        std::vector<ParameterFacts> facts;

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto& range = ranged->getNormalisableRange();
            facts.push_back ({ ranged->getParameterID().toStdString(),
                               ranged->getName (1024).toStdString(),
                               range.start,
                               range.end,
                               ranged->convertFrom0to1 (ranged->getDefaultValue()),
                               ranged->isBoolean() });
        }

        return facts;
    }

    using Lv2Host::Connection;

    std::string bundlePath()
    {
        // Returns an empty path when the variable is unset, a case SetUp's first assertion reports
        // by name.
        const char* path = std::getenv ("HALVARD_LV2_BUNDLE");
        return path != nullptr ? juce::File (path).getFullPathName().toStdString() : std::string();
    }

    uint32_t portIndex (const Lv2Host::Bundle& bundle, const std::string& symbol)
    {
        auto* symbolNode = lilv_new_string (bundle.world(), symbol.c_str());
        const auto* port = lilv_plugin_get_port_by_symbol (bundle.plugin(), symbolNode);
        lilv_node_free (symbolNode);
        // The largest uint32 stands for a symbol with no port, and the port-order test asserts
        // against it.
        return port != nullptr ? lilv_port_get_index (bundle.plugin(), port) : std::numeric_limits<uint32_t>::max();
    }

    /** Runs the signal through the instance in blocks, in place. The first run may offer a
        smaller output sequence, as hosts do during a session load; whether the plug-in stayed
        inside it is returned. */
    bool process (Lv2Host::Instance& instance, std::vector<std::vector<float>>& signal,
                  uint32_t firstOutputCapacity = Lv2Host::Instance::fullOutputCapacity)
    {
        // All channels are taken to have the first channel's length.
        const auto numSamples = signal.front().size();
        auto stayedInCapacity = true;

        for (size_t start = 0; start < numSamples; start += blockSize)
        {
            // The last block is shorter when the length is not a multiple of blockSize. The test
            // signal's 16 blocks of 256 always are a multiple.
            const auto length = std::min ((size_t) blockSize, numSamples - start);

            // Only as many channels as the instance has inputs are copied in. The outputs then
            // overwrite the signal in place.
            for (size_t c = 0; c < instance.numInputs(); ++c)
                std::copy_n (signal[c].begin() + (long) start, length, instance.input (c).begin());

            // Only the block starting at 0 gets the reduced capacity, and every later block gets
            // the full one.
            instance.run ((int) length, start == 0 ? firstOutputCapacity : Lv2Host::Instance::fullOutputCapacity);
            // An overrun in any one block makes the whole call report failure.
            stayedInCapacity = stayedInCapacity && instance.lastRunStayedInItsOutputCapacity();

            for (size_t c = 0; c < signal.size(); ++c)
                std::copy_n (instance.output (c).begin(), length, signal[c].begin() + (long) start);
        }

        return stayedInCapacity;
    }

    /** Settings in the units the ports take, named by port symbol. */
    using PortSettings = std::map<std::string, float>;

    ReferenceCompressor::Settings toReferenceSettings (const PortSettings& ports)
    {
        // Settings left out of the map keep the reference's own defaults, so an empty map compares
        // against a plug-in left at its port defaults.
        ReferenceCompressor::Settings settings;
        // Pairs each port symbol with the reference field it sets: attack_time fills attack and
        // release_time fills release.
        const std::pair<const char*, float*> fields[] { { "threshold", &settings.threshold }, { "ratio", &settings.ratio },
                                                        { "attack_time", &settings.attack }, { "release_time", &settings.release },
                                                        { "knee", &settings.knee }, { "output_gain", &settings.outputGain },
                                                        { "auto_gain", &settings.autoGain } };

        for (const auto& [symbol, field] : fields)
            if (const auto it = ports.find (symbol); it != ports.end())
                *field = it->second;

        return settings;
    }

    /** A stereo signal that rises and falls through the threshold, so the compressor works. */
    std::vector<std::vector<float>> testSignal (double sampleRate)
    {
        // 16 blocks of 256 give 4096 samples, about 85 ms at 48 kHz.
        constexpr size_t numSamples = 16 * blockSize;
        std::vector<std::vector<float>> signal (numChannels, std::vector<float> (numSamples));

        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto t = (float) ((double) i / sampleRate);
            // A 7 Hz envelope: |sin| scaled so the amplitude moves between 0.05 and 0.95.
            const auto swell = 0.05f + 0.9f * std::abs (std::sin (2.0f * juce::MathConstants<float>::pi * 7.0f * t));

            for (size_t c = 0; c < numChannels; ++c)
                signal[c][i] = swell * std::sin (2.0f * juce::MathConstants<float>::pi * (220.0f + 110.0f * (float) c) * t);
        }

        return signal;
    }

    /** The reference's output for the signal, continuing from wherever the reference stands. */
    std::vector<std::vector<float>> runReference (ReferenceCompressor& reference, std::vector<std::vector<float>> signal,
                                                  const ReferenceCompressor::Settings& settings)
    {
        const auto numSamples = signal.front().size();

        for (size_t start = 0; start < numSamples; start += blockSize)
        {
            const auto length = std::min ((size_t) blockSize, numSamples - start);
            std::vector<std::vector<float>> block;

            for (auto& channel : signal)
                block.emplace_back (channel.begin() + (long) start, channel.begin() + (long) (start + length));

            // The reference works on a vector of per-channel vectors, so each chunk is copied out
            // and then back.
            reference.process (block, (int) length, settings);

            for (size_t c = 0; c < signal.size(); ++c)
                std::copy (block[c].begin(), block[c].end(), signal[c].begin() + (long) start);
        }

        return signal;
    }

    std::vector<std::vector<float>> referenceOutput (std::vector<std::vector<float>> signal, double sampleRate,
                                                     const ReferenceCompressor::Settings& settings)
    {
        // Builds a fresh reference per call, to match a freshly made instance.
        ReferenceCompressor reference;
        reference.prepare (sampleRate, settings);
        return runReference (reference, std::move (signal), settings);
    }

    void expectSameSound (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
    {
        for (size_t c = 0; c < expected.size(); ++c)
            for (size_t i = 0; i < expected[c].size(); ++i)
                ASSERT_NEAR (actual[c][i], expected[c][i], sampleTolerance) << "channel " << c << ", sample " << i;
    }

    /** The installed bundle in a lilv world of its own, as a host loads it. */
    class LilvHost : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // An ASSERT failing in SetUp skips the test body, so no test runs against a missing
            // bundle.
            ASSERT_NE (std::getenv ("HALVARD_LV2_BUNDLE"), nullptr) << "set HALVARD_LV2_BUNDLE to the installed Halvard.lv2";
            ASSERT_NE (bundle.plugin(), nullptr) << "lilv finds no " << pluginUri << " in " << bundlePath();
        }

        std::unique_ptr<Lv2Host::Instance> instantiate (double sampleRate = 48000.0, Connection connection = Connection::everyPort)
        {
            // blockSize is the largest block the instance is told to expect.
            auto instance = std::make_unique<Lv2Host::Instance> (bundle, sampleRate, blockSize, connection);
            // Uses EXPECT rather than ASSERT, because this helper returns a value.
            EXPECT_TRUE (instance->isValid());
            return instance;
        }

        void expectSoundOf (Lv2Host::Instance& instance, double sampleRate, const PortSettings& settings,
                            uint32_t firstOutputCapacity = Lv2Host::Instance::fullOutputCapacity)
        {
            // The same settings drive the reference. The caller must already have written them to
            // the instance's ports.
            auto signal = testSignal (sampleRate);
            const auto expected = referenceOutput (signal, sampleRate, toReferenceSettings (settings));
            const auto stayedInCapacity = process (instance, signal, firstOutputCapacity);
            expectSameSound (signal, expected);
            EXPECT_TRUE (stayedInCapacity) << "the plug-in wrote past the output sequence it was given";
        }

        uint32_t portIndex (const std::string& symbol) const { return ::portIndex (bundle, symbol); }

        // Declared first because the world, plugin and URID map below are taken from the bundle,
        // and members are initialised in declaration order. The bundle is built when the fixture
        // is constructed, before SetUp checks it.
        Lv2Host::Bundle bundle { bundlePath(), pluginUri };
        LilvWorld* const world = bundle.world();
        const LilvPlugin* const plugin = bundle.plugin();
        Lv2Host::UridMap& urids = bundle.urids();
    };

    // Sets all seven ports, with a low threshold and a high ratio.
    const PortSettings heavySettings { { "threshold", -36.0f }, { "ratio", 8.0f }, { "attack_time", 1.0f }, { "release_time", 50.0f },
                                       { "knee", 0.0f }, { "output_gain", 3.0f }, { "auto_gain", 1.0f } };
}

TEST_F (LilvHost, controlPortsFollowTheParametersInHostOrder)
{
    const auto facts = readParameterFacts();
    // Expects seven parameters, a count the port layout below depends on.
    ASSERT_EQ (facts.size(), 7u);

    const auto enabledIndex = portIndex ("enabled");
    ASSERT_NE (enabledIndex, std::numeric_limits<uint32_t>::max());
    // The parameter ports come last, right after enabled: with enabled at index 4 there would be
    // 12 ports, the parameters at 5 to 11.
    EXPECT_EQ (lilv_plugin_get_num_ports (plugin), enabledIndex + 1 + (uint32_t) facts.size());

    // These nodes are freed after the loop, while each range node is freed inside it.
    auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    auto* toggled = lilv_new_uri (world, LV2_CORE__toggled);

    for (size_t i = 0; i < facts.size(); ++i)
    {
        SCOPED_TRACE (facts[i].id);
        const auto* port = lilv_plugin_get_port_by_index (plugin, enabledIndex + 1 + (uint32_t) i);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, controlClass));
        EXPECT_TRUE (lilv_port_is_a (plugin, port, inputClass));
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, port)), facts[i].id.c_str());

        auto* name = lilv_port_get_name (plugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), facts[i].name.c_str());
        lilv_node_free (name);

        LilvNode *defaultNode = nullptr, *minimumNode = nullptr, *maximumNode = nullptr;
        lilv_port_get_range (plugin, port, &defaultNode, &minimumNode, &maximumNode);
        // A port lacking any of default, minimum or maximum stops this parameter's checks.
        ASSERT_TRUE (defaultNode != nullptr && minimumNode != nullptr && maximumNode != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimumNode), facts[i].minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximumNode), facts[i].maximum);
        // Written in a few digits; that a host's default is exactly the float the plug-in counts
        // as unchanged shows in the state cases below.
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultNode), facts[i].defaultValue);
        lilv_node_free (defaultNode);
        lilv_node_free (minimumNode);
        lilv_node_free (maximumNode);

        // toggled must be set exactly on the ports whose parameter is boolean.
        EXPECT_EQ (lilv_port_has_property (plugin, port, toggled), facts[i].isSwitch);
    }

    lilv_node_free (controlClass);
    lilv_node_free (inputClass);
    lilv_node_free (toggled);
}

TEST_F (LilvHost, portsCarryTheirUnitsAndNoParameterIsAlsoAPatchProperty)
{
    // ratio and auto_gain must carry no unit at all. The others must carry the named unit from the
    // LV2 units vocabulary.
    const std::pair<const char*, const char*> unitsBySymbol[] { { "threshold", "db" }, { "ratio", nullptr }, { "attack_time", "ms" },
                                                                { "release_time", "ms" }, { "knee", "db" }, { "output_gain", "db" },
                                                                { "auto_gain", nullptr } };
    auto* unitPredicate = lilv_new_uri (world, "http://lv2plug.in/ns/extensions/units#unit");

    for (const auto& [symbol, unit] : unitsBySymbol)
    {
        SCOPED_TRACE (symbol);
        const auto* port = lilv_plugin_get_port_by_index (plugin, portIndex (symbol));
        ASSERT_NE (port, nullptr);
        auto* units = lilv_port_get_value (plugin, port, unitPredicate);

        if (unit == nullptr)
            EXPECT_EQ (lilv_nodes_size (units), 0u);
        else
            EXPECT_EQ (std::string (lilv_node_as_uri (lilv_nodes_get_first (units))), std::string ("http://lv2plug.in/ns/extensions/units#") + unit);

        lilv_nodes_free (units);
    }

    lilv_node_free (unitPredicate);

    // Neither patch:writable nor patch:readable may appear on the plug-in, so a host reaches the
    // parameters only through the ports.
    for (const auto* property : { LV2_PATCH__writable, LV2_PATCH__readable })
    {
        auto* predicate = lilv_new_uri (world, property);
        auto* values = lilv_plugin_get_value (plugin, predicate);
        EXPECT_EQ (lilv_nodes_size (values), 0u) << property;
        lilv_nodes_free (values);
        lilv_node_free (predicate);
    }
}

TEST_F (LilvHost, portSettingsSoundAsTheFormulasSayAtEverySampleRate)
{
    // The empty entry leaves every port at its default. The others vary threshold, ratio, knee,
    // the times and the output gain.
    const PortSettings settingsTable[] { {},
                                         heavySettings,
                                         { { "threshold", -12.0f }, { "ratio", 20.0f }, { "knee", 20.0f }, { "release_time", 1000.0f } },
                                         { { "threshold", -48.0f }, { "ratio", 1.5f }, { "attack_time", 100.0f }, { "output_gain", -12.0f } } };

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& settings : settingsTable)
        {
            SCOPED_TRACE (testing::Message() << sampleRate << " Hz, " << settings.size() << " ports set");
            // Makes a fresh instance per rate and settings, to match the fresh reference that
            // referenceOutput builds.
            auto instance = instantiate (sampleRate);

            // Ports are written before the first run, so the whole signal is processed with them.
            for (const auto& [symbol, value] : settings)
                instance->control (symbol) = value;

            expectSoundOf (*instance, sampleRate, settings);
        }
    }
}

TEST_F (LilvHost, runsWithOnlyItsAudioAndControlPortsConnected)
{
    auto* connectionOptional = lilv_new_uri (world, LV2_CORE__connectionOptional);

    for (const auto* symbol : { "in", "out" })
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, portIndex (symbol));
        ASSERT_NE (port, nullptr) << symbol;
        // The atom ports in and out must be marked connectionOptional, which lets a host leave
        // them unconnected as below.
        EXPECT_TRUE (lilv_port_has_property (plugin, port, connectionOptional)) << "the atom port " << symbol;
    }

    lilv_node_free (connectionOptional);

    // Settings changed between runs, as a filter chain's set-param does, so that the plug-in
    // follows its ports on a run that has no sequences to read or write.
    const PortSettings steps[] { { { "threshold", -30.0f } }, heavySettings };
    // One instance leaves the atom ports unconnected and the other connects every port. Both go
    // through the same steps.
    auto withoutSequences = instantiate (48000.0, Connection::audioAndControlPortsOnly);
    auto withSequences = instantiate();
    // One reference serves both steps, since the instances keep their envelopes from step to step.
    ReferenceCompressor reference;
    // Prepared with the first step's settings, the ones the first run uses.
    reference.prepare (48000.0, toReferenceSettings (steps[0]));

    for (const auto& settings : steps)
    {
        SCOPED_TRACE (testing::Message() << settings.size() << " ports set");

        for (const auto& [symbol, value] : settings)
        {
            withoutSequences->control (symbol) = value;
            withSequences->control (symbol) = value;
        }

        auto heard = testSignal (48000.0);
        // Copied before processing so both instances get the same input.
        auto heardWithSequences = heard;
        // runReference takes heard by value, so the input stays intact for the instances.
        const auto expected = runReference (reference, heard, toReferenceSettings (settings));
        process (*withoutSequences, heard);
        process (*withSequences, heardWithSequences);
        expectSameSound (heard, expected);
        // Exact equality: connecting the sequences must not change a single sample.
        EXPECT_EQ (heard, heardWithSequences) << "the sequences changed the sound";
    }
}

TEST_F (LilvHost, portValuesOutOfRangeAreClampedAndNonFiniteOnesIgnored)
{
    struct Case
    {
        const char* symbol;
        float written, heard;
    };

    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto infinity = std::numeric_limits<float>::infinity();
    // Out-of-range values are heard at the nearest range end: a threshold of 50 at 0, -1000 at
    // -60, a ratio of 0.5 at 1 and 1e9 at 20. NaN and both infinities keep the first run's -30
    // rather than being clamped, and 0.7 on the switch is heard as 1.
    const Case cases[] { { "threshold", 50.0f, 0.0f },      { "threshold", -1000.0f, -60.0f }, { "ratio", 0.5f, 1.0f },
                         { "ratio", 1.0e9f, 20.0f },        { "threshold", nan, -30.0f },      { "threshold", infinity, -30.0f },
                         { "threshold", -infinity, -30.0f }, { "auto_gain", 0.7f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.symbol << " written as " << c.written);
        // Each case gets a fresh instance and a fresh reference, so no case leaves state for the
        // next.
        auto instance = instantiate();

        // A first run at a sane setting, so that a value that must be ignored has one to keep.
        const auto sane = toReferenceSettings ({ { "threshold", -30.0f } });
        ReferenceCompressor reference;
        reference.prepare (48000.0, sane);
        instance->control ("threshold") = -30.0f;
        auto first = testSignal (48000.0);
        // The reference runs the first signal too, so its envelope stands where the instance's
        // does when the second run starts.
        const auto expectedFirst = runReference (reference, first, sane);
        process (*instance, first);
        expectSameSound (first, expectedFirst);

        instance->control (c.symbol) = c.written;
        auto heard = PortSettings { { "threshold", -30.0f } };
        // For threshold cases this replaces the -30, and for other symbols it joins it.
        heard[c.symbol] = c.heard;
        auto second = testSignal (48000.0);
        const auto expectedSecond = runReference (reference, second, toReferenceSettings (heard));
        process (*instance, second);
        expectSameSound (second, expectedSecond);
    }
}

TEST_F (LilvHost, stateRestoresTheParametersWithAndWithoutPortValues)
{
    // Shared with lilv's port callbacks through the user-data pointer. A false save leaves port
    // values out of the state, overrides stand for values the host restores in place of the saved
    // ones, and stored records what the restore set.
    struct PortValues
    {
        Lv2Host::Instance* instance;
        LV2_URID floatType;
        bool save;
        std::map<std::string, float> overrides;
        std::map<std::string, float> stored;
    };

    // The lambda captures nothing, so it converts to the plain function pointer lilv takes.
    // Returning null leaves the port out of the state.
    const auto getValue = [] (const char* symbol, void* userData, uint32_t* size, uint32_t* type) -> const void*
    {
        auto& values = *static_cast<PortValues*> (userData);

        if (! values.save)
            return nullptr;

        // The returned pointer must stay valid after the lambda returns, so the value lives in
        // static storage rather than on the stack.
        static thread_local float value;
        value = values.instance->control (symbol);
        *size = sizeof (float);
        *type = values.floatType;
        return &value;
    };

    const auto setValue = [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
    {
        auto& values = *static_cast<PortValues*> (userData);

        // Anything not saved as a single float atom is left alone.
        if (size != sizeof (float) || type != values.floatType)
            return;

        const auto it = values.overrides.find (symbol);
        // An override wins over the saved value, as when a host restores its own port values.
        const auto restored = it != values.overrides.end() ? it->second : *static_cast<const float*> (value);
        values.stored[symbol] = restored;
        values.instance->control (symbol) = restored;
    };

    // Each row is one way a host may save and restore: with or without port values, with or
    // without runs on either side, with host overrides, or with a tiny first output sequence.
    struct Case
    {
        const char* name;
        bool savePortValues;
        bool runBeforeSave;
        std::map<std::string, float> hostOverrides;
        bool runBeforeRestore;
        uint32_t firstOutputSize;
        PortSettings heard;
    };

    constexpr auto normalOutputSize = Lv2Host::Instance::fullOutputCapacity;
    // The sound expected when the host's threshold of -10 overrides the saved -36.
    auto overridden = heavySettings;
    overridden["threshold"] = -10.0f;

    const Case cases[] {
        { "ports and state", true, true, {}, false, normalOutputSize, heavySettings },
        { "the ports the host restores win", true, true, { { "threshold", -10.0f } }, false, normalOutputSize, overridden },
        { "state without port values, as an older session has", false, true, {}, false, normalOutputSize, heavySettings },
        { "state without port values into a running instance", false, true, {}, true, normalOutputSize, heavySettings },
        { "ports set while the host ran nothing reach the state", false, false, {}, false, normalOutputSize, heavySettings },
        { "a first run with a tiny output sequence loses nothing", false, true, {}, false, tinyAtomCapacity, heavySettings },
        { "ports, state and a tiny first output sequence", true, true, {}, false, tinyAtomCapacity, heavySettings },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto source = instantiate();

        for (const auto& [symbol, value] : heavySettings)
            source->control (symbol) = value;

        // The warm-up lets the plug-in read its ports before the save. The case without it checks
        // that ports set before any run still reach the state.
        if (c.runBeforeSave)
        {
            auto warmUp = testSignal (48000.0);
            process (*source, warmUp);
        }

        PortValues saving { source.get(), urids.map (LV2_ATOM__Float), c.savePortValues, {}, {} };
        // Saves with the POD and portable flags. getValue decides whether port values go into the
        // state.
        auto* state = lilv_state_new_from_instance (plugin, source->handle(), &urids.mapData, nullptr, nullptr, nullptr, nullptr,
                                                    getValue, &saving, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        ASSERT_NE (state, nullptr);
        // The source is destroyed before the restore, so nothing can pass to the target except
        // through the state.
        source.reset();

        // Through the text a host would store, so that nothing survives only in memory.
        auto* text = lilv_state_to_string (world, &urids.mapData, &urids.unmapData, state, "urn:kestrune:test-state", nullptr);
        lilv_state_free (state);
        ASSERT_NE (text, nullptr);
        state = lilv_state_new_from_string (world, &urids.mapData, text);
        lilv_free (text);
        ASSERT_NE (state, nullptr);

        auto target = instantiate();

        // Silence leaves the envelope where a fresh instance has it, so the reference still holds.
        if (c.runBeforeRestore)
        {
            std::vector<std::vector<float>> silence (numChannels, std::vector<float> (4 * blockSize, 0.0f));
            process (*target, silence);
        }

        // save is true but unused on restore, and the overrides come from the case.
        PortValues restoring { target.get(), urids.map (LV2_ATOM__Float), true, c.hostOverrides, {} };
        // Restores with flags 0 and no features.
        lilv_state_restore (state, target->handle(), setValue, &restoring, 0, nullptr);
        lilv_state_free (state);

        // The threshold is stored only when port values were saved, proving that the other cases
        // restore from the plug-in's own state alone.
        EXPECT_EQ (restoring.stored.count ("threshold"), c.savePortValues ? 1u : 0u);
        // The first run after the restore may get the tiny output capacity, and the sound must
        // still match the heavy settings, or the overridden ones.
        expectSoundOf (*target, 48000.0, c.heard, c.firstOutputSize);
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // HOME points at a scratch folder before the framework starts and before any test runs, so no
    // preset library is written into the real home folder.
    const ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
