#include "MeterScript.h"

#include <charconv>

namespace
{
    constexpr int decimals = 6;

    // std::to_chars ignores the locale, unlike printf, which would write a decimal comma
    // under many European locales and break the script's syntax.
    juce::String fixed (float value)
    {
        char text[64];
        const auto result = std::to_chars (std::begin (text), std::end (text), (double) value,
                                           std::chars_format::fixed, decimals);
        return juce::String (text, (size_t) (result.ptr - text));
    }
}

juce::String meterUpdateScript (float inputLevel, float outputLevel, float gainReduction, float envelopeLevel)
{
    return "if (typeof updateMeters === 'function') { updateMeters(" + fixed (inputLevel) + ", " + fixed (outputLevel)
           + ", " + fixed (gainReduction) + ", " + fixed (envelopeLevel) + "); }";
}
