#pragma once

#include "dsp/CompressorEngine.h"

#include <array>
#include <cstddef>

/*  The seven parameters as plain data, free of any framework: the plug-in's parameter layout is
    built from this table, and programs without the plug-in's framework (the command-line renderer)
    read the same ranges, steps, defaults and labels from it. */

/** The seven host parameters. Every other place (relays, preset files, state, page) uses these IDs. */
namespace ParameterIds
{
    inline constexpr const char* threshold = "threshold";
    inline constexpr const char* ratio = "ratio";
    inline constexpr const char* attackTime = "attack_time";
    inline constexpr const char* releaseTime = "release_time";
    inline constexpr const char* knee = "knee";
    inline constexpr const char* outputGain = "output_gain";
    inline constexpr const char* autoGain = "auto_gain";

    /** Host index order. */
    inline constexpr const char* all[] { threshold, ratio, attackTime, releaseTime, knee, outputGain, autoGain };
}

/** One parameter: what a host shows and where the engine's settings take its real value from.
    Every range is linear (skew 1); values snap to the step counted from the minimum. */
struct ParameterDefinition
{
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    const char* label;
    /** True for the on/off switch, whose range is 0 to 1 in steps of 1. */
    bool isSwitch;
    float CompressorSettings::*setting;
};

/** The seven parameters in host index order. */
inline constexpr std::array<ParameterDefinition, 7> parameterDefinitions {{
    { ParameterIds::threshold,   "Threshold",   -60.0f,    0.0f, 0.1f, -20.0f, "dB", false, &CompressorSettings::thresholdDb },
    { ParameterIds::ratio,       "Ratio",         1.0f,   20.0f, 0.1f,   2.0f, ":1", false, &CompressorSettings::ratio },
    { ParameterIds::attackTime,  "Attack",        0.1f,  100.0f, 0.1f,  10.0f, "ms", false, &CompressorSettings::attackMs },
    { ParameterIds::releaseTime, "Release",      10.0f, 1000.0f, 1.0f, 100.0f, "ms", false, &CompressorSettings::releaseMs },
    { ParameterIds::knee,        "Knee",          0.0f,   20.0f, 0.1f,   6.0f, "dB", false, &CompressorSettings::kneeDb },
    { ParameterIds::outputGain,  "Output Gain", -12.0f,   24.0f, 0.1f,   0.0f, "dB", false, &CompressorSettings::outputGainDb },
    { ParameterIds::autoGain,    "Auto Gain",     0.0f,    1.0f, 1.0f,   0.0f, "",   true,  &CompressorSettings::autoGain },
}};

static_assert (parameterDefinitions.size() == std::size (ParameterIds::all));

/** The engine's settings from the parameters' real values, read in host index order. */
template <typename ReadRealValue>
CompressorSettings settingsFromParameters (ReadRealValue&& realValueAt)
{
    CompressorSettings settings;

    for (std::size_t index = 0; index < parameterDefinitions.size(); ++index)
        settings.*(parameterDefinitions[index].setting) = realValueAt (index);

    return settings;
}
