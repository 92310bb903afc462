/*
 * Drives the built plug-in bundle through demanding host behaviour. This covers many sample rates,
 * odd, empty and oversized blocks, release and prepare cycles, and byte-exact state round trips.
 * It also covers parameter sweeps inside blocks and automation from two threads while audio runs.
 * Audio tests go through expectBlocksMatchTheReference, which compares every sample with the
 * reference compressor at default settings. The sweep test checks only that the output is finite
 * and free of subnormals. Each test releases the instances it loads.
 */
#include <gtest/gtest.h>

#include "BusyHostScenario.h"
#include "PluginHost.h"
#include "ReferenceCompressor.h"

#include <cmath>
#include <random>

/*  What the strictest hosts and validators do to a plug-in, through the real bundle: unusual
    sample rates and block sizes, parameters from several threads, state round trips, rapid
    parameter sweeps and repeated release and prepare. */
namespace
{
    // Block size announced at load; some cases deliberately send blocks larger than this.
    constexpr int announcedBlockSize = 512;
    constexpr float sampleTolerance = 1.0e-6f;

    struct Stereo
    {
        std::vector<float> left, right;
    };

    /** A swelling two-channel tone with some noise, loud enough to be compressed. */
    Stereo testSignal (int length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        Stereo signal { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
        for (int i = 0; i < length; ++i)
        {
            const float swell = 0.5f + 0.5f * std::sin ((float) i * 0.001f);
            signal.left[(size_t) i] = swell * (0.8f * std::sin ((float) i * 0.03f) + noise (random));
            signal.right[(size_t) i] = swell * (0.7f * std::sin ((float) i * 0.05f) + noise (random));
        }
        return signal;
    }

    // Uses EXPECT because gtest's fatal assertions cannot be used in a function that returns a
    // value. Callers follow with ASSERT_NE to stop on a null plug-in.
    std::unique_ptr<juce::AudioPluginInstance> loadPrepared (double sampleRate)
    {
        juce::String error;
        auto plugin = PluginHost::load (PluginHost::bundleUnderTest(), sampleRate, announcedBlockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    /** Plays the signal through the plug-in in blocks of the given sizes (repeated until the signal
        ends) and through the reference at the same rate, and compares every sample. */
    void expectBlocksMatchTheReference (juce::AudioPluginInstance& plugin, double sampleRate,
                                        const std::vector<int>& blockSizes, int length)
    {
        // Seed 7 gives every call the same signal. The reference runs at default settings, so the
        // plug-in's parameters must be at their defaults too.
        auto signal = testSignal (length, 7u);
        ReferenceCompressor reference;
        ReferenceCompressor::Settings settings;
        reference.prepare (sampleRate, settings);
        juce::MidiBuffer midi;

        // The block index cycles through blockSizes. A size of 0 sends an empty buffer without
        // advancing start, so the list must hold at least one nonzero size.
        for (int start = 0, block = 0; start < length; ++block)
        {
            const int wanted = blockSizes[(size_t) block % blockSizes.size()];
            // For example, with { 0, 64, 0, 0, 100 } each five-block cycle advances 164 frames.
            const int n = std::min (wanted, length - start);
            juce::AudioBuffer<float> buffer (2, n);
            buffer.copyFrom (0, 0, signal.left.data() + start, n);
            buffer.copyFrom (1, 0, signal.right.data() + start, n);
            std::vector<std::vector<float>> expected { { signal.left.begin() + start, signal.left.begin() + start + n },
                                                       { signal.right.begin() + start, signal.right.begin() + start + n } };

            plugin.processBlock (buffer, midi);
            reference.process (expected, n, settings);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), expected[(size_t) c][(size_t) i], sampleTolerance)
                        << "block of " << n << " at frame " << start + i << ", channel " << c;
            start += n;
        }
    }

    // Only subnormals count; zero is FP_ZERO and passes.
    bool isDenormal (float value)
    {
        return std::fpclassify (value) == FP_SUBNORMAL;
    }
}

TEST (HostAbuse, everySampleRateProcessesAsTheFormulasSay)
{
    // Includes the nonstandard 41000 Hz and rates up to 384000 Hz.
    for (const double sampleRate : { 22050.0, 41000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        auto plugin = loadPrepared (sampleRate);
        ASSERT_NE (plugin, nullptr);
        // A quarter of a second at each rate: long enough to attack and release.
        expectBlocksMatchTheReference (*plugin, sampleRate, { announcedBlockSize }, (int) (sampleRate / 4));
        plugin->releaseResources();
    }
}

TEST (HostAbuse, oddEmptyAndOversizedBlocksProcessAsTheFormulasSay)
{
    struct BlockCase
    {
        const char* name;
        std::vector<int> sizes;
    };

    // "8191 frames" and "larger than announced" (4099 frames) both exceed the announced 512.
    const BlockCase cases[]
    {
        { "single frames", { 1 } },
        { "empty blocks between others", { 0, 64, 0, 0, 100 } },
        { "odd sizes", { 7, 33, 511, 513, 1023 } },
        { "8191 frames", { 8191 } },
        { "larger than announced", { announcedBlockSize * 8 + 3 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh instance per case, so no envelope state carries between cases.
        auto plugin = loadPrepared (48000.0);
        ASSERT_NE (plugin, nullptr);
        expectBlocksMatchTheReference (*plugin, 48000.0, c.sizes, 20000);
        plugin->releaseResources();
    }
}

TEST (HostAbuse, releaseAndPrepareAgainAtChangingRatesStartsAfresh)
{
    auto plugin = loadPrepared (48000.0);
    ASSERT_NE (plugin, nullptr);

    for (const double sampleRate : { 44100.0, 96000.0, 22050.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << sampleRate << " Hz");
        // Releases, announces the new rate, then prepares. Matching a freshly prepared reference
        // afterwards shows the envelope restarted from nothing.
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails (sampleRate, announcedBlockSize);
        plugin->prepareToPlay (sampleRate, announcedBlockSize);
        // Alternating blocks of 512 and 100 over 6000 frames.
        expectBlocksMatchTheReference (*plugin, sampleRate, { announcedBlockSize, 100 }, 6000);
    }
    plugin->releaseResources();
}

TEST (HostAbuse, stateSavedRestoredIntoANewInstanceAndSavedAgainIsTheSameBytes)
{
    auto plugin = loadPrepared (48000.0);
    ASSERT_NE (plugin, nullptr);
    // Normalised values in [0, 1], passed to setValueNotifyingHost.
    const std::map<juce::String, float> changed { { "Threshold", 0.3f }, { "Ratio", 0.61f }, { "Attack", 0.2f },
                                                  { "Output Gain", 0.9f }, { "Auto Gain", 1.0f } };
    for (const auto& [name, value] : changed)
    {
        auto* parameter = PluginHost::parameterNamed (*plugin, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
    }

    juce::MemoryBlock first;
    plugin->getStateInformation (first);

    auto reopened = loadPrepared (48000.0);
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (first.getData(), (int) first.getSize());
    juce::MemoryBlock second;
    reopened->getStateInformation (second);

    // MemoryBlock equality compares size and every byte.
    EXPECT_EQ (second, first);
    plugin->releaseResources();
    reopened->releaseResources();
}

TEST (HostAbuse, parametersSweptInsideBlocksKeepTheOutputFiniteAndFreeOfDenormals)
{
    auto plugin = loadPrepared (44100.0);
    ASSERT_NE (plugin, nullptr);
    // Fixed seed, so any failing block reproduces on every run.
    std::mt19937 random (20261213u);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::uniform_int_distribution<int> blockLength (1, 64);
    juce::MidiBuffer midi;

    // Loud bursts, silence and tails decaying towards the smallest normal floats.
    int frame = 0;
    // Every 3000 frames the input cycles through three phases: a full tone, silence, then a tail
    // scaled by 1e-30 that shrinks by 0.97 per frame. After about 600 tail frames the tail falls
    // below the smallest normal float. Both channels use the same frame, which the loop below
    // advances once per sample.
    auto nextSample = [&] (int channel)
    {
        const int phase = (frame / 3000) % 3;
        const float decay = std::pow (0.97f, (float) (frame % 3000));
        const float tone = std::sin ((float) frame * 0.07f + (float) channel);
        return phase == 0 ? tone : phase == 1 ? 0.0f : tone * 1.0e-30f * decay;
    };

    const auto& parameters = plugin->getParameters();
    for (int block = 0; block < 2000; ++block)
    {
        // Every block moves a few of the seven parameters (never the host's bypass, the last one).
        for (int change = 0; change < 3; ++change)
            parameters[(int) (unit (random) * 7.0f) % 7]->setValueNotifyingHost (unit (random));

        // Block lengths are random from 1 to 64 frames.
        const int n = blockLength (random);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i, ++frame)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, nextSample (c));

        plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float out = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (out)) << "block " << block << " frame " << i;
                ASSERT_FALSE (isDenormal (out)) << "block " << block << " frame " << i << ": " << out;
            }
    }
    plugin->releaseResources();
}

TEST (HostAbuse, parametersFromTwoThreadsWhileAudioRunsAndStateIsSavedAndRestored)
{
    auto plugin = loadPrepared (48000.0);
    ASSERT_NE (plugin, nullptr);
    // Every parameter but the host's bypass, the last one.
    constexpr int pluginParameters = 7;
    // Passes the seven plug-in parameters, leaving the bypass out.
    EXPECT_TRUE (playWhileAutomatingAndRestoringState (*plugin, pluginParameters, 3000, 64));
    for (auto* parameter : plugin->getParameters())
    {
        // Whatever the concurrent writers did, each normalised value must end inside [0, 1].
        EXPECT_GE (parameter->getValue(), 0.0f) << parameter->getName (100);
        EXPECT_LE (parameter->getValue(), 1.0f) << parameter->getName (100);
    }

    // Still a working plug-in afterwards: a restored default state processes as the formulas say.
    for (auto* parameter : plugin->getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    // Release and prepare so the envelope restarts, as the freshly prepared reference does.
    plugin->releaseResources();
    plugin->prepareToPlay (48000.0, announcedBlockSize);
    expectBlocksMatchTheReference (*plugin, 48000.0, { announcedBlockSize }, 4096);
    plugin->releaseResources();
}
