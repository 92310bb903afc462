/*
 * Checks the processor's seven host parameters: order, IDs, defaults, display texts, labels, range
 * ends, step snapping and the saved state tree. It also checks that ParameterValues, which keeps
 * the same values without the framework's parameter objects, reports the same real values bit for
 * bit after any sequence of changes. Each test builds a fresh processor and reads real values
 * through the value tree state's raw atomics.
 */
#include <gtest/gtest.h>

#include "ParameterValues.h"
#include "PluginProcessor.h"
#include "PresetLibrary.h"

namespace
{
    // Looks a parameter up by ID in the processor's value tree state; the expectation names an
    // unknown ID in its failure message.
    juce::RangedAudioParameter& parameter (HalvardAudioProcessor& processor, const char* id)
    {
        auto* found = processor.apvts.getParameter (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    // The real, unnormalised value the processor's engine reads, loaded from the atomic that the
    // state keeps for each parameter.
    float realValue (HalvardAudioProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    // Expected range ends, default and host-facing strings for one ranged parameter. defaultText
    // is the display text at the default, so release shows no decimal while the others show one.
    struct RangeCase
    {
        const char* id;
        float minimum, maximum, defaultValue;
        const char* defaultText;
        const char* label;
        const char* name;
    };

    // The six ranged parameters; auto gain is a switch and is checked separately.
    const RangeCase ranges[]
    {
        { ParameterIds::threshold,   -60.0f,    0.0f, -20.0f, "-20.0", "dB", "Threshold" },
        { ParameterIds::ratio,         1.0f,   20.0f,   2.0f,   "2.0", ":1", "Ratio" },
        { ParameterIds::attackTime,    0.1f,  100.0f,  10.0f,  "10.0", "ms", "Attack" },
        { ParameterIds::releaseTime,  10.0f, 1000.0f, 100.0f,   "100", "ms", "Release" },
        { ParameterIds::knee,          0.0f,   20.0f,   6.0f,   "6.0", "dB", "Knee" },
        { ParameterIds::outputGain,  -12.0f,   24.0f,   0.0f,   "0.0", "dB", "Output Gain" },
    };
}

TEST (Parameters, hostSeesSevenParametersInOrder)
{
    HalvardAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // An ASSERT, so the loop below never indexes past a shorter list.
    ASSERT_EQ (parameters.size(), 7);

    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (withId, nullptr);
        // The host order must match ParameterIds::all, and each parameter's index must be its
        // position in that list.
        EXPECT_EQ (withId->getParameterID(), juce::String (ParameterIds::all[index]));
        EXPECT_EQ (withId->getParameterIndex(), index);
        EXPECT_EQ (withId->getVersionHint(), 1);
    }
}

TEST (Parameters, freshProcessorReportsDefaultsWithTheirTextsAndLabels)
{
    HalvardAudioProcessor processor;
    for (const auto& expected : ranges)
    {
        SCOPED_TRACE (expected.id);
        auto& p = parameter (processor, expected.id);
        EXPECT_FLOAT_EQ (realValue (processor, expected.id), expected.defaultValue);
        EXPECT_EQ (p.getCurrentValueAsText(), juce::String (expected.defaultText));
        EXPECT_EQ (p.getLabel(), juce::String (expected.label));
        EXPECT_EQ (p.getName (100), juce::String (expected.name));
        EXPECT_EQ (p.getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p.isAutomatable());
    }

    auto& autoGain = parameter (processor, ParameterIds::autoGain);
    EXPECT_EQ (realValue (processor, ParameterIds::autoGain), 0.0f);
    EXPECT_EQ (autoGain.getName (100), juce::String ("Auto Gain"));
    EXPECT_EQ (autoGain.getLabel(), juce::String());
    // Auto gain starts off (0), reports as boolean and has no label.
    EXPECT_TRUE (autoGain.isBoolean());
}

TEST (Parameters, normalisedEndsGiveExactlyTheRangeEnds)
{
    HalvardAudioProcessor processor;
    for (const auto& expected : ranges)
    {
        SCOPED_TRACE (expected.id);
        auto& p = parameter (processor, expected.id);
        // Exact equality: normalised 0 and 1 must map to the range ends with no rounding error.
        p.setValueNotifyingHost (0.0f);
        EXPECT_EQ (realValue (processor, expected.id), expected.minimum);
        p.setValueNotifyingHost (1.0f);
        EXPECT_EQ (realValue (processor, expected.id), expected.maximum);
    }

    auto& autoGain = parameter (processor, ParameterIds::autoGain);
    autoGain.setValueNotifyingHost (1.0f);
    EXPECT_EQ (realValue (processor, ParameterIds::autoGain), 1.0f);
    autoGain.setValueNotifyingHost (0.0f);
    EXPECT_EQ (realValue (processor, ParameterIds::autoGain), 0.0f);
}

TEST (Parameters, normalisedValuesSnapToTheStepGrid)
{
    struct SnapCase
    {
        const char* id;
        float normalised;
        float expectedReal;
        const char* expectedText;
    };

    // The expected values fit a linear map followed by snapping to the step grid. Attack gives 0.1
    // + 0.2993 × 99.9 ≈ 30.0001, shown as 30.0. Release gives 10 + 0.29293 × 990 ≈ 300.0007, shown
    // as 300. Ratio gives 1 + 0.05263 × 19 ≈ 1.99997, shown as 2.0. The text checks the snapped
    // value, not the raw one.
    const SnapCase cases[]
    {
        { ParameterIds::attackTime,  0.2993f,  30.0f, "30.0" },
        { ParameterIds::releaseTime, 0.29293f, 300.0f, "300" },
        { ParameterIds::ratio,       0.05263f,   2.0f, "2.0" },
        { ParameterIds::threshold,   0.8f,     -12.0f, "-12.0" },
        { ParameterIds::outputGain,  0.66667f,  12.0f, "12.0" },
    };

    HalvardAudioProcessor processor;
    for (const auto& snap : cases)
    {
        SCOPED_TRACE (snap.id);
        auto& p = parameter (processor, snap.id);
        p.setValueNotifyingHost (snap.normalised);
        EXPECT_NEAR (realValue (processor, snap.id), snap.expectedReal, 1.0e-4f);
        EXPECT_EQ (p.getCurrentValueAsText(), juce::String (snap.expectedText));
    }
}

TEST (Parameters, stateTreeHoldsOneParamChildPerParameter)
{
    HalvardAudioProcessor processor;
    // The saved state is one tree of type Parameters with one PARAM child per ID, each found by
    // its id property.
    const auto state = processor.apvts.copyState();
    EXPECT_EQ (state.getType().toString(), juce::String ("Parameters"));
    EXPECT_EQ (state.getNumChildren(), 7);
    for (const auto* id : ParameterIds::all)
        EXPECT_TRUE (state.getChildWithProperty ("id", id).hasType ("PARAM")) << id;
}

// The renderer runs the engine without the plug-in's parameter objects; the values it hands the
// engine must be those a processor's engine reads after the same changes, bit for bit.
TEST (Parameters, valuesKeptWithoutTheFrameworkMatchTheProcessorsAfterAnySequenceOfChanges)
{
    HalvardAudioProcessor processor;
    ParameterValues values;

    // Compares every definition's value in both objects with exact equality; when labels each
    // failure with the change that led to it.
    auto expectSame = [&] (const char* when)
    {
        for (size_t index = 0; index < parameterDefinitions.size(); ++index)
        {
            const auto inProcessor = processor.apvts.getRawParameterValue (parameterDefinitions[index].id)->load();
            EXPECT_EQ (values.getReal (index), inProcessor) << when << ": " << parameterDefinitions[index].id;
        }
    };

    expectSame ("fresh");

    // Normalised values as presets and hosts send them: the ends, the default's, values between
    // steps, the factory presets' values and out-of-range values.
    std::vector<float> normalisedValues { 0.0f, 1.0f, 0.5f, 0.49999f, 0.50001f, 0.123456f, 0.98765f, -0.5f, 1.5f, 1.0e-7f };
    // Every factory preset's normalised values join the list and are tried on every parameter, not
    // only on the parameter they belong to.
    for (const auto& preset : PresetLibrary::factoryPresets())
        for (const auto& [id, value] : preset.parameters)
            normalisedValues.push_back (value);

    for (size_t index = 0; index < parameterDefinitions.size(); ++index)
    {
        auto* parameter = processor.apvts.getParameter (parameterDefinitions[index].id);
        const auto range = normalisableRangeOf (parameterDefinitions[index]);
        // The default's position is pushed onto the shared list, so each later parameter is also
        // tried at the earlier parameters' default positions.
        normalisedValues.push_back (range.convertTo0to1 (parameterDefinitions[index].defaultValue));

        for (const auto value : normalisedValues)
        {
            // Both objects receive the same clamped value, so -0.5 and 1.5 arrive as 0 and 1.
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
            values.setNormalised (index, juce::jlimit (0.0f, 1.0f, value));
            expectSame (juce::String (value).toRawUTF8());
        }

        // Real values as the renderer's options give them, including ones between steps.
        for (const auto real : { parameterDefinitions[index].minimum, parameterDefinitions[index].maximum,
                                 parameterDefinitions[index].defaultValue, (parameterDefinitions[index].minimum + parameterDefinitions[index].maximum) * 0.37f })
        {
            // The processor gets the real value through the range's normalisation, while
            // ParameterValues takes it directly, so both paths must land on the same snapped
            // value. (min + max) × 0.37 is not 37 % along the range: for threshold it gives (-60 +
            // 0) × 0.37 = -22.2.
            parameter->setValueNotifyingHost (range.convertTo0to1 (real));
            values.setReal (index, real);
            expectSame (juce::String (real).toRawUTF8());
        }
    }

    // toSettings must carry the same threshold that the processor holds after the last change.
    EXPECT_EQ (values.toSettings().thresholdDb, processor.apvts.getRawParameterValue (ParameterIds::threshold)->load());
}
