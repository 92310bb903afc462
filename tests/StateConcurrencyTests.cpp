// The host may save and restore state on its own thread while the message thread works on presets.
// Run under ThreadSanitizer (scripts/run-sanitizers.sh) to see data races, not only crashes.

#include "PresetTestSupport.h"

#include <atomic>
#include <cmath>
#include <iterator>
#include <thread>

using StateConcurrencyTest = ProcessorTest;

TEST_F (StateConcurrencyTest, StateThreadAndPresetOperationsRunTogetherSafely)
{
    constexpr int rounds = 150;
    ASSERT_TRUE (presets().savePreset ("Shared"));

    juce::MemoryBlock initialState;
    processor->getStateInformation (initialState);

    std::atomic<bool> presetSideDone { false };
    std::atomic<int> stateRounds { 0 };

    // The host's state thread: save, then restore what was saved, until the other side is done.
    std::thread stateThread ([&]
    {
        juce::MemoryBlock state (initialState);

        while (! presetSideDone.load() || stateRounds.load() < rounds)
        {
            processor->setStateInformation (state.getData(), (int) state.getSize());
            processor->getStateInformation (state);
            ++stateRounds;
        }
    });

    const juce::StringArray presetNames { "Drum Punch", "Shared", "Parallel Crush" };
    // Standard error is not captured here: a sanitizer's report must reach the test output.

    for (int round = 0; round < rounds; ++round)
    {
        const auto& name = presetNames[round % presetNames.size()];
        EXPECT_TRUE (presets().loadPreset (name));
        EXPECT_TRUE (presets().savePreset ("Shared"));
        EXPECT_FALSE (presets().getNextPresetName().isEmpty());
        EXPECT_FALSE (presets().getCurrentPresetName().isEmpty());
    }

    presetSideDone = true;
    stateThread.join();

    const auto finalName = presets().getCurrentPresetName();
    EXPECT_TRUE (presetNames.contains (finalName) || finalName == "Default") << finalName;
    for (auto* id : ParameterIds::all)
    {
        const auto range = parameter (id).getNormalisableRange();
        EXPECT_GE (realValue (id), range.start) << id;
        EXPECT_LE (realValue (id), range.end) << id;
    }
    EXPECT_TRUE (juce::JSON::parse (userFolder().getChildFile ("Shared.json").loadFileAsString()).isObject());
}

TEST_F (StateConcurrencyTest, AutomationFromTwoThreadsWhileAudioRunsAndTheStateIsSavedAndRestored)
{
    constexpr int audioBlocks = 400;
    constexpr int blockSize = 64;
    processor->prepareToPlay (48000.0, blockSize);
    std::atomic<bool> audioDone { false };
    std::atomic<bool> outputFinite { true };

    // The host's audio thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < audioBlocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, std::sin ((float) (block * blockSize + i) * 0.05f));
            processor->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                if (! std::isfinite (buffer.getMagnitude (c, 0, blockSize)))
                    outputFinite = false;
        }
        audioDone = true;
    });

    // Two sources of automation, as a host's sequencer and a control surface would be.
    auto automation = [&] (unsigned seed)
    {
        juce::Random random ((juce::int64) seed);
        while (! audioDone.load())
        {
            auto* id = ParameterIds::all[(size_t) random.nextInt ((int) std::size (ParameterIds::all))];
            processor->apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());
        }
    };
    std::thread firstAutomation (automation, 1u);
    std::thread secondAutomation (automation, 2u);

    // The host's state thread.
    juce::MemoryBlock state;
    while (! audioDone.load())
    {
        processor->getStateInformation (state);
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    audio.join();
    firstAutomation.join();
    secondAutomation.join();

    EXPECT_TRUE (outputFinite.load());
    for (auto* id : ParameterIds::all)
    {
        const auto range = parameter (id).getNormalisableRange();
        EXPECT_GE (realValue (id), range.start) << id;
        EXPECT_LE (realValue (id), range.end) << id;
    }
}
