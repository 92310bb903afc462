/*
 * Turns meter readings into text for the editor's page: readingsForThePage rounds each reading to
 * a hundredth of a decibel, and meterUpdateScript writes the four numbers with six decimals into a
 * call to updateMeters that runs only once the page defines it.
 */
#include "MeterScript.h"

#include <charconv>
#include <cmath>

namespace
{
    constexpr int decimals = 6;
    constexpr float readingStepsPerDecibel = 100.0f;

    float toReadingStep (float decibels) noexcept
    {
        // For example, -12.3456 dB times 100 is -1234.56, which rounds to -1235 and comes back as
        // -12.35.
        return std::round (decibels * readingStepsPerDecibel) / readingStepsPerDecibel;
    }

    // std::to_chars ignores the locale, unlike printf, which would write a decimal comma
    // under many European locales and break the script's syntax.
    juce::String fixed (float value)
    {
        char text[64];
        const auto result = std::to_chars (std::begin (text), std::end (text), (double) value,
                                           std::chars_format::fixed, decimals);
        // to_chars writes no terminating zero, so the length comes from the end pointer it
        // returns.
        return juce::String (text, (size_t) (result.ptr - text));
    }
}

juce::String meterUpdateScript (float inputLevel, float outputLevel, float gainReduction, float envelopeLevel)
{
    return "if (typeof updateMeters === 'function') { updateMeters(" + fixed (inputLevel) + ", " + fixed (outputLevel)
           + ", " + fixed (gainReduction) + ", " + fixed (envelopeLevel) + "); }";
}

MeterReadings readingsForThePage (const MeterReadings& readings) noexcept
{
    return { toReadingStep (readings.inputLevel), toReadingStep (readings.outputLevel),
             toReadingStep (readings.gainReduction), toReadingStep (readings.envelopeLevel) };
}
