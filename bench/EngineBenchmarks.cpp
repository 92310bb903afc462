/*  Cost per stereo frame of the plug-in's processBlock, against JUCE's own compressor and the
    plain scalar formulas, on the same buffers. Prints Google Benchmark's table, then ns per frame
    and the ratios. Run: build/EngineBenchmarks */
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "PluginProcessor.h"
#include "ReferenceCompressor.h"
#include "TestHome.h"

#include <cstdio>
#include <map>
#include <random>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;
    // 65536 samples per channel, about 1.37 s at 48 kHz.
    constexpr int signalLength = 1 << 16;

    enum Signal { loud, quiet, silent };
    const char* signalNames[] { "loud", "quiet", "silent" };

    // One source signal per kind; every iteration copies a block of it into the work buffer,
    // so all three compressors see identical input and the same copy overhead.
    const juce::AudioBuffer<float>& source (int kind)
    {
        // Each kind is generated on its first request and cached for the rest of the process.
        // Every kind uses seed 42, so the quiet signal is exactly the loud one scaled down.
        static std::map<int, juce::AudioBuffer<float>> signals;
        auto& buffer = signals[kind];
        if (buffer.getNumSamples() == 0)
        {
            buffer.setSize (channels, signalLength);
            std::mt19937 random (42);
            std::uniform_real_distribution<float> full (-1.0f, 1.0f);
            // Loud spans full scale, quiet 1e-3 of it (-60 dB), and silent is all zeros.
            const float scale = kind == loud ? 1.0f : (kind == quiet ? 1.0e-3f : 0.0f);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < signalLength; ++i)
                    buffer.setSample (c, i, full (random) * scale);
        }
        return buffer;
    }

    template <typename Process>
    void run (benchmark::State& state, Process&& process)
    {
        // range(0) is the block size and range(1) the signal kind, in the order arguments() passes
        // them.
        const int blockSize = (int) state.range (0);
        const auto& input = source ((int) state.range (1));
        juce::AudioBuffer<float> work (channels, blockSize);
        int position = 0;
        for (auto _ : state)
        {
            for (int c = 0; c < channels; ++c)
                work.copyFrom (c, 0, input, c, position, blockSize);
            process (work);
            // Keeps the processed output observable so the processing is not optimised away.
            benchmark::DoNotOptimize (work.getReadPointer (0));
            // Wrapping at signalLength - blockSize keeps each copied block inside the source. At
            // 512 frames the modulus is 65024, exactly 127 blocks, so reading restarts at 0 after
            // 127 iterations.
            position = (position + blockSize) % (signalLength - blockSize);
        }
        // The counter holds the frames processed. kIsRate divides them by the elapsed seconds and
        // kInvert turns that into seconds per frame. For example, 1000 iterations of 512 frames in
        // 0.01 s gives 5.12e7 frames/s, which inverts to 19.5 ns.
        state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.SetLabel (signalNames[state.range (1)]);
    }

    void halvard (benchmark::State& state)
    {
        // The benchmark's block size is the largest block processBlock will be handed.
        HalvardAudioProcessor processor;
        processor.prepareToPlay (sampleRate, (int) state.range (0));
        juce::MidiBuffer midi;
        run (state, [&] (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); });
    }

    void juceCompressor (benchmark::State& state)
    {
        // Fixed settings: -20 dB threshold, 2:1 ratio, 10 ms attack and 100 ms release.
        juce::dsp::Compressor<float> compressor;
        compressor.setThreshold (-20.0f);
        compressor.setRatio (2.0f);
        compressor.setAttack (10.0f);
        compressor.setRelease (100.0f);
        compressor.prepare ({ sampleRate, (juce::uint32) state.range (0), (juce::uint32) channels });
        run (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            juce::ScopedNoDenormals noDenormals;
            juce::dsp::AudioBlock<float> block (buffer);
            compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
        });
    }

    void scalarFormula (benchmark::State& state)
    {
        ReferenceCompressor reference;
        ReferenceCompressor::Settings settings;
        reference.prepare (sampleRate, settings);
        // The vectors are allocated once, so each iteration only pays for copying the buffer into
        // them, and that copy counts in this benchmark's time.
        std::vector<std::vector<float>> block (channels, std::vector<float> ((size_t) state.range (0)));
        run (state, [&] (juce::AudioBuffer<float>& buffer)
        {
            juce::ScopedNoDenormals noDenormals;
            const int n = buffer.getNumSamples();
            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, block[(size_t) c].begin());
            reference.process (block, n, settings);
        });
    }

    void arguments (benchmark::internal::Benchmark* b)
    {
        // Three kinds times three block sizes give nine runs per benchmark. The {blockSize, kind}
        // order yields names such as "halvard/512/1", which printRatios rebuilds.
        for (int kind : { loud, quiet, silent })
            for (int blockSize : { 32, 512, 4096 })
                b->Args ({ blockSize, kind });
    }
}

BENCHMARK (halvard)->Apply (arguments);
BENCHMARK (juceCompressor)->Apply (arguments);
BENCHMARK (scalarFormula)->Apply (arguments);

namespace
{
    // Collects ns per frame for the ratio table printed after the run.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            // With repetitions, the ratios use the medians.
            for (const auto& r : runs)
                if (r.aggregate_name.empty() || r.aggregate_name == "median")
                    if (auto counter = r.counters.find ("ns_per_frame"); counter != r.counters.end())
                        nsPerFrame[r.run_name.str()] = counter->second.value * 1.0e9;
        }

        void printRatios() const
        {
            std::printf ("\n%-8s %6s %12s %12s %12s %10s %10s\n", "signal", "block", "halvard ns", "juce ns",
                         "scalar ns", "h/juce", "h/scalar");
            for (int kind : { loud, quiet, silent })
                for (int blockSize : { 32, 512, 4096 })
                {
                    // Quiet at 512 frames gives "/512/1", matching the run names the arguments
                    // produce.
                    const auto suffix = "/" + std::to_string (blockSize) + "/" + std::to_string (kind);
                    const double h = value ("halvard" + suffix), j = value ("juceCompressor" + suffix),
                                 s = value ("scalarFormula" + suffix);
                    // Ratios below 1 mean the plug-in costs less per frame. A run left out of the
                    // results reads as 0, so its ratios print as 0, inf or nan.
                    std::printf ("%-8s %6d %12.2f %12.2f %12.2f %10.3f %10.3f\n", signalNames[kind], blockSize, h, j, s,
                                 h / j, h / s);
                }
        }

    private:
        double value (const std::string& name) const
        {
            const auto found = nsPerFrame.find (name);
            return found == nsPerFrame.end() ? 0.0 : found->second;
        }

        // Keyed by the full run name, such as "juceCompressor/32/2".
        std::map<std::string, double> nsPerFrame;
    };
}

int main (int argc, char** argv)
{
    // The processor writes its factory presets; keep them out of the real library.
    const ScopedTestHome home;
    // The processor needs JUCE initialised before it can be constructed.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    // The reporter collects the timings while printing the usual table, so printRatios must run
    // after this call returns.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
