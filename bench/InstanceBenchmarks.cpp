/*  What a project with many instances pays while it opens: the time to construct 40 processors
    one after another, in a home whose preset library already exists (every instance after the
    first finds its factory presets in place). Prints Google Benchmark's table.
    Run: build/InstanceBenchmarks --benchmark_repetitions=5 --benchmark_report_aggregates_only=true */
#include <benchmark/benchmark.h>

#include "PluginProcessor.h"
#include "TestHome.h"

#include <memory>
#include <vector>

namespace
{
    constexpr int instancesInAProject = 40;

    void constructInstances (benchmark::State& state)
    {
        // The first instance creates the library, as on the machine's first start.
        HalvardAudioProcessor first;

        for (auto _ : state)
        {
            std::vector<std::unique_ptr<HalvardAudioProcessor>> project;
            for (int i = 0; i < instancesInAProject; ++i)
                project.push_back (std::make_unique<HalvardAudioProcessor>());

            state.PauseTiming();
            project.clear();
            state.ResumeTiming();
        }
    }
}

BENCHMARK (constructInstances)->Name ("construct 40 instances")->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    // The processors write their factory presets; keep them out of the real library.
    const ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
