#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** Integrated loudness in LUFS of two streams of the same shape, a file before and after the
    compressor, as ITU-R BS.1770-4 and EBU R 128 define it: K-weighting, mean square over 400 ms
    blocks that start every 100 ms, then an absolute gate at -70 LUFS and a relative gate 10 LU
    below the loudness of what passed it. Every channel counts with weight 1.

    The renderer measures every file twice, and a general-purpose meter per stream cost more
    than the compressor. Here the two streams' K-weighting filters run side by side, one lane per
    channel of each, and each stream gates with a fixed table of 0.01 LU steps instead of a list
    of blocks, so memory is the same for a minute or a day of audio. Only blocks within one step
    of the relative gate can be counted differently from an exact list: that moves a result by
    far less than the 0.1 LU a report shows. */
class LoudnessMeters
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int streams = 2;

    /** One stage of the K-weighting filter: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. */
    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };

    /** The two stages for a sample rate: the head's high shelf, then the high pass. */
    static std::array<Biquad, 2> kWeightingFor (double sampleRate);

    /** Which filter code runs: the fastest this processor has, or the baseline that runs on
        any (for tests that compare the two). */
    enum class Instructions
    {
        fastest,
        baseline
    };

    LoudnessMeters (int channels, double sampleRate, Instructions = Instructions::fastest);

    /** Adds the same number of interleaved frames to each stream. */
    void add (const float* first, const float* second, int frames);

    /** The integrated loudness of everything a stream was given so far; -inf when no block
        passes the gates (silence, or less than 400 ms of audio). */
    double integratedLoudness (int stream) const;

    /** The filters' memory: per lane (stream s, channel c in lane s * maxChannels + c) the last
        two inputs, shelf outputs and weighted outputs, and the running sum of squares. */
    struct FilterState
    {
        static constexpr int lanes = streams * maxChannels;
        std::array<double, lanes> input1 {}, input2 {}, shelf1 {}, shelf2 {}, weighted1 {}, weighted2 {}, squares {};
    };

    using FilterFunction = void (*) (FilterState&, const std::array<Biquad, 2>&, const float* first, const float* second, int frames);

private:
    /** One stream's 400 ms blocks and the gating table they land in. */
    class Gate
    {
    public:
        Gate();
        void finishSubBlock (double sumOfSquares, int framesPer100ms);
        double integratedLoudness() const;

    private:
        static constexpr int subBlocksPerBlock = 4; // 400 ms blocks starting every 100 ms

        struct Bin
        {
            std::int64_t blocks = 0;
            double energy = 0.0;
        };

        std::array<double, subBlocksPerBlock - 1> previousSubBlocks {}; // those before the one just finished
        int subBlocksSeen = 0;
        std::vector<Bin> bins; // blocks that passed the absolute gate, by loudness
    };

    const int channels;
    const std::array<Biquad, 2> stages;
    const int framesPer100ms;
    const FilterFunction filter;

    FilterState state;
    int framesInSubBlock = 0;
    std::array<Gate, streams> gates;
};
