#pragma once

#include <juce_core/juce_core.h>

#include "ParameterDefinitions.h"

#include <array>
#include <optional>

/** A parameter's range as the plug-in's parameter object holds it. */
juce::NormalisableRange<float> normalisableRangeOf (const ParameterDefinition&);

/** The index of the parameter with this ID in host order, if there is one. */
std::optional<std::size_t> parameterIndexOf (const juce::String& id);

/** The real values the plug-in's engine reads, kept without the plug-in's parameter objects, for
    programs that run the engine without the plug-in (the renderer).

    A new instance starts where a new processor starts, and each change goes the way a host's
    normalised value goes through the plug-in: into the parameter (clamped, mapped and snapped),
    back out as the parameter's normalised value, and through the parameter state into the real
    value the engine reads. That state keeps its old value when the new one is approximately
    equal, which is why the history matters and is kept here too. */
class ParameterValues
{
public:
    ParameterValues();

    /** As a host or a preset setting the parameter's normalised value. */
    void setNormalised (std::size_t index, float normalisedValue);

    /** As a host setting the real value: its normalised value, set as above. */
    void setReal (std::size_t index, float realValue);

    /** The value the engine reads. */
    float getReal (std::size_t index) const { return realValues[index]; }

    /** The engine's settings for these values. */
    CompressorSettings toSettings() const;

private:
    std::array<float, parameterDefinitions.size()> realValues {};
};
