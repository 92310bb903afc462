#include "Parameters.h"

namespace
{
    constexpr int versionHint = 1;

    struct FloatParameterDefinition
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, defaultValue;
        const char* label;
    };

    // Every range is linear (skew 1); values snap to the step counted from the minimum.
    constexpr FloatParameterDefinition floatParameters[]
    {
        { ParameterIds::threshold,   "Threshold",   -60.0f,    0.0f, 0.1f, -20.0f, "dB" },
        { ParameterIds::ratio,       "Ratio",         1.0f,   20.0f, 0.1f,   2.0f, ":1" },
        { ParameterIds::attackTime,  "Attack",        0.1f,  100.0f, 0.1f,  10.0f, "ms" },
        { ParameterIds::releaseTime, "Release",      10.0f, 1000.0f, 1.0f, 100.0f, "ms" },
        { ParameterIds::knee,        "Knee",          0.0f,   20.0f, 0.1f,   6.0f, "dB" },
        { ParameterIds::outputGain,  "Output Gain", -12.0f,   24.0f, 0.1f,   0.0f, "dB" },
    };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& definition : floatParameters)
    {
        constexpr float linearSkew = 1.0f;
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { definition.id, versionHint },
            definition.name,
            juce::NormalisableRange<float> (definition.minimum, definition.maximum, definition.step, linearSkew),
            definition.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (definition.label)));
    }

    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParameterIds::autoGain, versionHint }, "Auto Gain", false));

    return layout;
}
