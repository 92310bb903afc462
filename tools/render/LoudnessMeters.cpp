#include "LoudnessMeters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
    // BS.1770's K-weighting as analogue prototypes, so that any sample rate gets its own exact
    // filter; at 48 kHz they give the coefficients the recommendation tabulates.
    constexpr double shelfFrequency = 1681.974450955533;
    constexpr double shelfGainDb = 3.999843853973347;
    constexpr double shelfQ = 0.7071752369554196;
    constexpr double shelfBandExponent = 0.4996667741545416;
    constexpr double highPassFrequency = 38.13547087602444;
    constexpr double highPassQ = 0.5003270373238773;

    constexpr double loudnessOffset = -0.691; // LUFS of a block of mean square 1
    constexpr double absoluteGate = -70.0;    // LUFS
    constexpr double relativeGate = -10.0;    // LU below the loudness of the blocks above the absolute gate

    // The gating table: 0.01 LU steps from the absolute gate up to far beyond full scale, where
    // a float file can still reach; louder blocks share the top step.
    constexpr double binWidth = 0.01;
    constexpr double loudestBin = 60.0;
    constexpr int binCount = (int) ((loudestBin - absoluteGate) / binWidth) + 1;

    double loudnessOf (double meanSquare)
    {
        return loudnessOffset + 10.0 * std::log10 (meanSquare);
    }

    int binOf (double loudness)
    {
        return std::clamp ((int) std::floor ((loudness - absoluteGate) / binWidth), 0, binCount - 1);
    }

    using State = LoudnessMeters::FilterState;
    constexpr int maxChannels = LoudnessMeters::maxChannels;

    /** Every lane of both streams in one vector: one AVX register, or two SSE registers. */
    using Lanes = double __attribute__ ((vector_size (State::lanes * sizeof (double))));

    /** Filters frames of both streams and adds up the squares. Direct form I with each stage's
        feedback term added last: the only chain from one frame to the next is then one multiply
        and one add per stage (one fused multiply-add where the processor has it), and the two
        stages overlap. */
    template <int channels>
    [[gnu::always_inline]] inline void filterFrames (State& state, const std::array<LoudnessMeters::Biquad, 2>& stages,
                                                     const float* first, const float* second, int frames)
    {
        const auto& shelf = stages[0];
        const auto& highPass = stages[1];

        // No function here takes or returns a vector: where AVX is off, that would mean a
        // different calling convention for the same helper.
        Lanes x1, x2, s1, s2, w1, w2, squares;
        const std::pair<Lanes*, std::array<double, State::lanes>*> memory[] = {
            { &x1, &state.input1 },  { &x2, &state.input2 },    { &s1, &state.shelf1 },    { &s2, &state.shelf2 },
            { &w1, &state.weighted1 }, { &w2, &state.weighted2 }, { &squares, &state.squares },
        };
        for (const auto& [lanes, perLane] : memory)
            std::memcpy (lanes, perLane->data(), sizeof (Lanes));

        for (int frame = 0; frame < frames; ++frame, first += channels, second += channels)
        {
            // One frame of each stream; a mono stream leaves its second lane silent.
            Lanes x;
            if constexpr (channels == 2)
                x = Lanes { first[0], first[1], second[0], second[1] };
            else
                x = Lanes { first[0], 0.0, second[0], 0.0 };

            const Lanes s = shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * s2 - shelf.a1 * s1;
            const Lanes w = (s - 2.0 * s1 + s2) - highPass.a2 * w2 - highPass.a1 * w1;
            x2 = x1;
            x1 = x;
            s2 = s1;
            s1 = s;
            w2 = w1;
            w1 = w;
            squares += w * w;
        }

        for (const auto& [lanes, perLane] : memory)
            std::memcpy (perLane->data(), lanes, sizeof (Lanes));
    }

    template <int channels>
    void filterOnBaseline (State& state, const std::array<LoudnessMeters::Biquad, 2>& stages, const float* first,
                           const float* second, int frames)
    {
        filterFrames<channels> (state, stages, first, second, frames);
    }

#if defined(__x86_64__)
    // The same code with AVX2 and fused multiply-adds, which halve the chain from frame to frame.
    template <int channels>
    __attribute__ ((target ("avx2,fma"))) void filterOnAvx2 (State& state, const std::array<LoudnessMeters::Biquad, 2>& stages,
                                                              const float* first, const float* second, int frames)
    {
        filterFrames<channels> (state, stages, first, second, frames);
    }
#endif

    LoudnessMeters::FilterFunction filterFor (int channels, LoudnessMeters::Instructions instructions)
    {
#if defined(__x86_64__)
        if (instructions == LoudnessMeters::Instructions::fastest && __builtin_cpu_supports ("avx2")
            && __builtin_cpu_supports ("fma"))
            return channels == 2 ? filterOnAvx2<2> : filterOnAvx2<1>;
#endif
        (void) instructions;
        return channels == 2 ? filterOnBaseline<2> : filterOnBaseline<1>;
    }
}

std::array<LoudnessMeters::Biquad, 2> LoudnessMeters::kWeightingFor (double sampleRate)
{
    const double pi = 3.14159265358979323846;

    const double k = std::tan (pi * shelfFrequency / sampleRate);
    const double highGain = std::pow (10.0, shelfGainDb / 20.0);
    const double bandGain = std::pow (highGain, shelfBandExponent);
    const double shelfNorm = 1.0 + k / shelfQ + k * k;
    const Biquad shelf { (highGain + bandGain * k / shelfQ + k * k) / shelfNorm,
                         2.0 * (k * k - highGain) / shelfNorm,
                         (highGain - bandGain * k / shelfQ + k * k) / shelfNorm,
                         2.0 * (k * k - 1.0) / shelfNorm,
                         (1.0 - k / shelfQ + k * k) / shelfNorm };

    const double h = std::tan (pi * highPassFrequency / sampleRate);
    const double highPassNorm = 1.0 + h / highPassQ + h * h;
    const Biquad highPass { 1.0, -2.0, 1.0,
                            2.0 * (h * h - 1.0) / highPassNorm,
                            (1.0 - h / highPassQ + h * h) / highPassNorm };

    return { shelf, highPass };
}

LoudnessMeters::LoudnessMeters (int channelCount, double sampleRate, Instructions instructions)
    : channels (std::clamp (channelCount, 1, maxChannels)),
      stages (kWeightingFor (sampleRate)),
      framesPer100ms (std::max (1, (int) std::lround (sampleRate / 10.0))),
      filter (filterFor (channels, instructions))
{
}

void LoudnessMeters::add (const float* first, const float* second, int frames)
{
    while (frames > 0)
    {
        const int run = std::min (frames, framesPer100ms - framesInSubBlock);
        filter (state, stages, first, second, run);
        first += run * channels;
        second += run * channels;
        frames -= run;
        framesInSubBlock += run;

        if (framesInSubBlock == framesPer100ms)
        {
            for (int stream = 0; stream < streams; ++stream)
            {
                auto& squares = state.squares;
                const auto lane = (size_t) (stream * maxChannels);
                gates[(size_t) stream].finishSubBlock (squares[lane] + squares[lane + 1], framesPer100ms);
                squares[lane] = squares[lane + 1] = 0.0;
            }
            framesInSubBlock = 0;
        }
    }
}

double LoudnessMeters::integratedLoudness (int stream) const
{
    return gates[(size_t) stream].integratedLoudness();
}

LoudnessMeters::Gate::Gate() : bins ((size_t) binCount)
{
}

void LoudnessMeters::Gate::finishSubBlock (double sumOfSquares, int framesPer100ms)
{
    if (subBlocksSeen >= subBlocksPerBlock - 1)
    {
        double blockSum = sumOfSquares;
        for (auto previous : previousSubBlocks)
            blockSum += previous;

        const auto meanSquare = blockSum / (subBlocksPerBlock * framesPer100ms);
        const auto loudness = loudnessOf (meanSquare);
        if (loudness > absoluteGate)
        {
            auto& bin = bins[(size_t) binOf (loudness)];
            ++bin.blocks;
            bin.energy += meanSquare;
        }
    }
    else
    {
        ++subBlocksSeen;
    }

    std::rotate (previousSubBlocks.begin(), previousSubBlocks.begin() + 1, previousSubBlocks.end());
    previousSubBlocks.back() = sumOfSquares;
}

double LoudnessMeters::Gate::integratedLoudness() const
{
    auto meanSquareFrom = [this] (int firstBin, std::int64_t& blocks)
    {
        double energy = 0.0;
        blocks = 0;
        for (size_t index = (size_t) firstBin; index < bins.size(); ++index)
        {
            blocks += bins[index].blocks;
            energy += bins[index].energy;
        }
        return blocks > 0 ? energy / (double) blocks : 0.0;
    };

    std::int64_t blocks = 0;
    const auto aboveAbsoluteGate = meanSquareFrom (0, blocks);
    if (blocks == 0)
        return -HUGE_VAL;

    // The step that holds the relative gate is counted whole.
    const auto aboveBothGates = meanSquareFrom (binOf (loudnessOf (aboveAbsoluteGate) + relativeGate), blocks);
    return blocks > 0 ? loudnessOf (aboveBothGates) : -HUGE_VAL;
}
