#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterDefinitions.h"

/** The type of the parameter state tree, and the root tag of the saved state. */
inline constexpr const char* parameterStateType = "Parameters";

/** The seven parameters in host order, with their ranges, defaults and labels. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
