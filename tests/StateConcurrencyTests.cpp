// The host may save and restore state on its own thread while the message thread works on presets.
// Run under ThreadSanitizer (scripts/run-sanitizers.sh) to see data races, not only crashes.

#include "BusyHostScenario.h"
#include "PresetTestSupport.h"

#include <atomic>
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
    constexpr int blockSize = 64;
    processor->prepareToPlay (48000.0, blockSize);
    EXPECT_TRUE (playWhileAutomatingAndRestoringState (*processor, (int) std::size (ParameterIds::all), 400, blockSize));
    for (auto* id : ParameterIds::all)
    {
        const auto range = parameter (id).getNormalisableRange();
        EXPECT_GE (realValue (id), range.start) << id;
        EXPECT_LE (realValue (id), range.end) << id;
    }
}
