/*
 * Mirrors the plug-in's parameter objects without them: each value is clamped, mapped, snapped and
 * normalised again the way the parameter does it, and the resulting real value is kept per index
 * for the engine. Indices follow the definitions table, setReal goes through setNormalised, and
 * toSettings reads what both left behind.
 */
#include "ParameterValues.h"

juce::NormalisableRange<float> normalisableRangeOf (const ParameterDefinition& definition)
{
    constexpr float linearSkew = 1.0f;
    return { definition.minimum, definition.maximum, definition.step, linearSkew };
}

// The match on the ID is exact and case-sensitive, and an unknown ID gives no index.
std::optional<std::size_t> parameterIndexOf (const juce::String& id)
{
    for (std::size_t index = 0; index < parameterDefinitions.size(); ++index)
        if (id == parameterDefinitions[index].id)
            return index;

    return std::nullopt;
}

namespace
{
    /** The parameter object's mapping: clamp, map, snap. */
    float parameterFrom0to1 (const juce::NormalisableRange<float>& range, float normalisedValue)
    {
        // For example, threshold runs from -60 to 0 in steps of 0.1, so 0.5 maps to -30, and 1.4
        // is first clamped to 1 and gives 0.
        return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValue)));
    }

    float parameterTo0to1 (const juce::NormalisableRange<float>& range, float realValue)
    {
        return range.convertTo0to1 (range.snapToLegalValue (realValue));
    }

    /** What the parameter reports as its normalised value after being given this one. The switch
        keeps what it was given; the float parameters store the real value and normalise it again. */
    float storedNormalised (const ParameterDefinition& definition, float normalisedValue)
    {
        const auto range = normalisableRangeOf (definition);

        // The switch's value stays as given here, say 0.3, and setNormalised then snaps it to the
        // step of 1, which gives 0.
        if (definition.isSwitch)
            return normalisedValue;

        return parameterTo0to1 (range, parameterFrom0to1 (range, normalisedValue));
    }
}

ParameterValues::ParameterValues()
{
    // The parameter state starts from the default's normalised value, mapped without snapping.
    for (std::size_t index = 0; index < parameterDefinitions.size(); ++index)
    {
        const auto& definition = parameterDefinitions[index];
        const auto range = normalisableRangeOf (definition);
        const auto defaultNormalised = definition.isSwitch ? definition.defaultValue
                                                           : parameterTo0to1 (range, definition.defaultValue);
        // Threshold's default of -20 becomes about 0.667 and maps back to about -20, which is
        // close but is not forced onto the step.
        realValues[index] = range.convertFrom0to1 (defaultNormalised);
    }
}

void ParameterValues::setNormalised (std::size_t index, float normalisedValue)
{
    const auto& definition = parameterDefinitions[index];
    const auto range = normalisableRangeOf (definition);
    const auto newValue = parameterFrom0to1 (range, storedNormalised (definition, normalisedValue));

    // A value approximately equal to the stored one leaves the stored one in place, so the result
    // depends on the order of earlier sets.
    if (! juce::approximatelyEqual (realValues[index], newValue))
        realValues[index] = newValue;
}

void ParameterValues::setReal (std::size_t index, float realValue)
{
    const auto& definition = parameterDefinitions[index];
    // A real value out of range, such as 10 dB for threshold, ends at the edge of the range (0 dB)
    // because setNormalised clamps it.
    setNormalised (index, normalisableRangeOf (definition).convertTo0to1 (realValue));
}

CompressorSettings ParameterValues::toSettings() const
{
    return settingsFromParameters ([this] (std::size_t index) { return realValues[index]; });
}
