#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "KestrunePresetManager.h"
#include "MeterHold.h"
#include "Parameters.h"
#include "dsp/CompressorEngine.h"

#include <array>
#include <atomic>

/** The plug-in instance a host creates: parameters, engine, meters and state. */
class HalvardAudioProcessor : public juce::AudioProcessor
{
public:
    HalvardAudioProcessor();
    ~HalvardAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Mono or stereo, the same on both sides: the engine links and processes at most two channels.
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState apvts;
    KestrunePresetManager presetManager;

    /** Meter readings of the last processed block, in dB; read from any thread. */
    std::atomic<float> inputLevel { CompressorMath::levelFloorDb };
    std::atomic<float> outputLevel { CompressorMath::levelFloorDb };
    std::atomic<float> gainReduction { 0.0f };
    std::atomic<float> envelopeLevel { CompressorMath::levelFloorDb };

    /** What the editor's meters show: the loudest readings since the editor last took them. */
    MeterHold heldMeters;

    /** The engine, for tests that look at its envelope and coefficients. */
    const CompressorEngine& getEngine() const { return engine; }

private:
    CompressorSettings readSettings() const;

    // Raw parameter values in host order, looked up once so the audio thread never searches by name.
    std::array<std::atomic<float>*, parameterDefinitions.size()> rawParameterValues {};

    CompressorEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvardAudioProcessor)
};
