#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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

/** The type of the parameter state tree, and the root tag of the saved state. */
inline constexpr const char* parameterStateType = "Parameters";

/** The seven parameters in host order, with their ranges, defaults and labels. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
