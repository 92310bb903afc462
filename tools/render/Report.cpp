/*
 * Turns render results into the terminal's one-line summaries and the JSON report for scripts.
 * describeResult gives a failed file's path and error, or else the measurements before and after
 * processing. reportJson writes the compressor settings, read through each parameter definition's
 * member pointer, then one object per file, and counts successes and failures. Levels that are not
 * finite become "-inf" in text and null in JSON.
 */
#include "Report.h"
#include "ParameterDefinitions.h"

#include <cmath>

namespace
{
    juce::String decibelsText (double value, const char* unit)
    {
        // Silence measures as minus infinity, and it prints as "-inf" with the unit. Finite values
        // keep one decimal, so -3.04 becomes "-3.0 dBFS".
        if (! std::isfinite (value))
            return juce::String ("-inf ") + unit;
        return juce::String (value, 1) + " " + unit;
    }

    /** A level for JSON, which has no infinity: silence is null. */
    juce::var levelValue (double value)
    {
        if (! std::isfinite (value))
            return {};
        // Rounds to hundredths: -12.3456 becomes -1234.56, rounds to -1235, and is written as
        // -12.35.
        return std::round (value * 100.0) / 100.0;
    }
}

juce::String describeResult (const RenderResult& result)
{
    if (! result.succeeded)
        return result.input.getFullPathName() + ": " + result.error;

    juce::String line;
    line << result.input.getFileName() << " -> " << result.output.getFullPathName()
         << ": peak " << decibelsText (result.inputPeakDb, "dBFS") << " -> " << decibelsText (result.outputPeakDb, "dBFS")
         << (result.inputLoudness.has_value() ? ", loudness " + decibelsText (*result.inputLoudness, "LUFS") + " -> "
                                                     + decibelsText (*result.outputLoudness, "LUFS")
                                               : juce::String())
         << ", largest reduction " << decibelsText (result.largestReductionDb, "dB");

    if (result.clippedSamples.has_value())
        line << ", " << juce::String (*result.clippedSamples) << " clipped";

    return line;
}

juce::String reportJson (const std::vector<RenderResult>& results, const CompressorSettings& compressor, int blockSize)
{
    auto settings = std::make_unique<juce::DynamicObject>();
    for (const auto& definition : parameterDefinitions)
    {
        // Each definition names a CompressorSettings member. Switches are written as booleans, on
        // above 0.5, and all other values as doubles.
        const auto value = compressor.*(definition.setting);
        settings->setProperty (definition.id, definition.isSwitch ? juce::var (value > 0.5f) : juce::var ((double) value));
    }
    settings->setProperty ("block_size", blockSize);

    juce::Array<juce::var> files;
    int succeeded = 0;

    for (const auto& result : results)
    {
        auto file = std::make_unique<juce::DynamicObject>();
        file->setProperty ("input", result.input.getFullPathName());
        file->setProperty ("output", result.output.getFullPathName());
        file->setProperty ("succeeded", result.succeeded);

        if (result.succeeded)
        {
            ++succeeded;
            file->setProperty ("format", result.outputFormat);
            file->setProperty ("sample_rate", (int) result.sampleRate);
            file->setProperty ("channels", result.channels);
            file->setProperty ("frames", result.frames);
            file->setProperty ("input_peak_dbfs", levelValue (result.inputPeakDb));
            file->setProperty ("output_peak_dbfs", levelValue (result.outputPeakDb));
            // An unmeasured loudness becomes minus infinity, which levelValue writes as null, the
            // same as silence.
            file->setProperty ("input_loudness_lufs", levelValue (result.inputLoudness.value_or (-HUGE_VAL)));
            file->setProperty ("output_loudness_lufs", levelValue (result.outputLoudness.value_or (-HUGE_VAL)));
            file->setProperty ("largest_gain_reduction_db", levelValue (result.largestReductionDb));
            file->setProperty ("clipped_samples", result.clippedSamples.has_value() ? juce::var (*result.clippedSamples) : juce::var());
            file->setProperty ("seconds", std::round (result.seconds * 1000.0) / 1000.0);
        }
        else
        {
            file->setProperty ("error", result.error);
        }

        // release() hands the object to the reference-counted var, so the unique_ptr no longer
        // deletes it.
        files.add (juce::var (file.release()));
    }

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("settings", juce::var (settings.release()));
    root->setProperty ("files", files);
    root->setProperty ("succeeded", succeeded);
    // Every result counts as either succeeded or failed, so the two totals add up to the number of
    // files.
    root->setProperty ("failed", (int) results.size() - succeeded);
    // Settings are single-precision values and levels are rounded to hundredths: four decimal
    // places show both as they are meant.
    constexpr bool allOnOneLine = false;
    constexpr int decimalPlaces = 4;
    return juce::JSON::toString (juce::var (root.release()), allOnOneLine, decimalPlaces) + "\n";
}
