#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

/** What a busy host does at once, to a prepared processor: its audio thread plays blocks of a
    tone, two other threads (a sequencer and a control surface) set the first numAutomated
    parameters at random, and the calling thread, the message thread, saves and restores the
    state until the audio is done. Returns whether every output sample stayed finite. */
inline bool playWhileAutomatingAndRestoringState (juce::AudioProcessor& processor, int numAutomated,
                                                  int audioBlocks, int blockSize)
{
    std::atomic<bool> audioDone { false };
    std::atomic<bool> outputFinite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < audioBlocks; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, std::sin ((float) (block * blockSize + i) * 0.05f));
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        outputFinite = false;
        }
        audioDone = true;
    });

    auto automation = [&] (unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> which (0, numAutomated - 1);
        const auto& parameters = processor.getParameters();
        while (! audioDone.load())
            parameters[which (random)]->setValueNotifyingHost (unit (random));
    };
    std::thread firstAutomation (automation, 1u);
    std::thread secondAutomation (automation, 2u);

    // On this thread, as hosts do (and as JUCE's hosting side requires: it takes the message
    // manager's lock for the state).
    juce::MemoryBlock state;
    while (! audioDone.load())
    {
        processor.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    audio.join();
    firstAutomation.join();
    secondAutomation.join();
    return outputFinite.load();
}
