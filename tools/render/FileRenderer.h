#pragma once

#include <juce_core/juce_core.h>

#include "AudioFiles.h"
#include "dsp/CompressorEngine.h"

#include <atomic>
#include <cmath>
#include <optional>

/** Frames per engine call unless asked otherwise: a common host block size. */
inline constexpr int defaultBlockSize = 512;
/** The largest block a run may use; one buffer of the renderer holds it whole. */
inline constexpr int largestBlockSize = 65536;

/** What every file of one run is rendered with. */
struct RenderSettings
{
    CompressorSettings compressor;
    int blockSize = defaultBlockSize;
    std::optional<ContainerFormat> format;
    bool replaceExisting = false;
    /** Integrated loudness before and after; it can be left out. */
    bool measureLoudness = true;
};

/** One input and where its output goes. */
struct RenderTask
{
    juce::File input, output;
};

/** What happened to one file: its measurements when it worked, the reason when it did not. */
struct RenderResult
{
    juce::File input, output;
    bool succeeded = false;
    juce::String error;

    juce::String outputFormat;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 frames = 0;
    double seconds = 0.0; // wall time

    double inputPeakDb = -HUGE_VAL, outputPeakDb = -HUGE_VAL;
    std::optional<double> inputLoudness, outputLoudness; // LUFS, -inf for silence; nothing when not measured
    double largestReductionDb = 0.0;
    std::optional<juce::int64> clippedSamples; // for outputs stored as integers
};

/** Frames processed so far over all files, for the progress line. */
struct RenderProgress
{
    std::atomic<juce::int64> framesDone { 0 };
};

/** Renders one file through the engine, streaming it in a small ring of buffers: one thread
    reads, one processes, one writes, and one measures loudness before and after, so reading,
    computing and writing overlap and memory stays the same for any length of file. Nothing
    appears under the output's name unless the whole file was written. */
RenderResult renderFile (const RenderTask&, const RenderSettings&, RenderProgress&);
