/*
 * Builds the host's parameter layout from the definitions table in the table's order, so host
 * indices match ParameterIds::all.
 */
#include "Parameters.h"
#include "ParameterValues.h"

namespace
{
    constexpr int versionHint = 1;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& definition : parameterDefinitions)
    {
        const juce::ParameterID parameterId { definition.id, versionHint };

        // The switch becomes a bool parameter that is on by default only when its default exceeds
        // 0.5; the others become float parameters with the table's linear range, default and
        // label.
        if (definition.isSwitch)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (parameterId, definition.name,
                                                                     definition.defaultValue > 0.5f));
            continue;
        }

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            parameterId,
            definition.name,
            normalisableRangeOf (definition),
            definition.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (definition.label)));
    }

    return layout;
}
