/*
 * Checks the loudness meter's integrated figure in five ways: its K-weighting coefficients against
 * the recommendation's table, a stereo sine against the compliance level, a range of synthetic
 * signals against libebur128 run on the very same samples, independence from how buffers are
 * split, and the missing figure when no block passes the gates. Signals are functions of time and
 * channel that interleave turns into one buffer. meterLoudness feeds that buffer through
 * LoudnessMeters in pieces, once as the first stream and once as the second beside silence, and
 * demands that both positions give identical figures. Noise signals keep shared state, so each
 * interleave of the same signal yields new samples, and the meter and the reference are therefore
 * always handed one vector.
 */
#include "LoudnessMeters.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

/*  The renderer's loudness meter against the recommendation's own numbers and against libebur128,
    an independent implementation, over signals where filtering, blocks and both gates matter. */

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The reports show tenths of a LU; the gating table's steps are 0.01 LU.
    constexpr double sameLoudnessLu = 0.01;

    using Signal = std::function<float (double seconds, int channel)>;

    // Samples are taken frame by frame and, within a frame, channel by channel, which is the order
    // stateful signals such as noise must be called in. The frame count is rounded, so 0.39 s at
    // 48 kHz gives 18720 frames and 0.4 s gives exactly 19200.
    std::vector<float> interleave (const Signal& signal, int channels, double sampleRate, double seconds)
    {
        const auto frames = (size_t) std::llround (seconds * sampleRate);
        std::vector<float> samples (frames * (size_t) channels);
        for (size_t frame = 0; frame < frames; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                samples[frame * (size_t) channels + (size_t) channel] = signal ((double) frame / sampleRate, channel);
        return samples;
    }

    double referenceLoudness (const std::vector<float>& samples, int channels, double sampleRate)
    {
        // Integrated (global) loudness from libebur128 in its integrated mode, computed over the
        // whole buffer in one call; the return codes of these calls are not checked.
        auto* state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I);
        ebur128_add_frames_float (state, samples.data(), samples.size() / (size_t) channels);
        double loudness = 0.0;
        ebur128_loudness_global (state, &loudness);
        ebur128_destroy (&state);
        return loudness;
    }

    using Instructions = LoudnessMeters::Instructions;

    /** Both streams' figures, the streams fed in pieces of the given sizes in turn, as buffers
        arrive in the renderer. */
    std::array<double, 2> meterLoudness (const std::vector<float>& first, const std::vector<float>& second, int channels,
                                         double sampleRate, Instructions instructions, std::vector<int> pieces = { 65536 })
    {
        LoudnessMeters meters (channels, sampleRate, instructions);
        const auto frames = (int) (first.size() / (size_t) channels);
        // Piece sizes are used in turn and repeat, and the last piece is cut to what is left:
        // sizes { 7, 4410, 4411 } feed 7, 4410, 4411, 7, ... frames. An empty list would divide by
        // zero in the modulo, and a zero size would never advance start. Frames are counted from
        // the first stream, so the second must be at least as long; an empty buffer never reaches
        // add.
        for (int start = 0, piece = 0; start < frames; ++piece)
        {
            const auto count = std::min (pieces[(size_t) piece % pieces.size()], frames - start);
            const auto offset = (size_t) start * (size_t) channels;
            meters.add (first.data() + offset, second.data() + offset, count);
            start += count;
        }
        return { meters.integratedLoudness (0), meters.integratedLoudness (1) };
    }

    /** One stream's figure, measured as the first and as the second stream beside silence. */
    double meterLoudness (const std::vector<float>& samples, int channels, double sampleRate,
                          Instructions instructions = Instructions::fastest, std::vector<int> pieces = { 65536 })
    {
        // The silence has the same length, so both streams carry the same frame count in either
        // position.
        const std::vector<float> silence (samples.size(), 0.0f);
        const auto asFirst = meterLoudness (samples, silence, channels, sampleRate, instructions, pieces);
        const auto asSecond = meterLoudness (silence, samples, channels, sampleRate, instructions, pieces);
        // This is exact equality: the two streams must be computed by the same arithmetic, bit for
        // bit, not merely give close figures.
        EXPECT_EQ (asFirst[0], asSecond[1]) << "the streams are measured alike";
        EXPECT_EQ (asFirst[1], -HUGE_VAL) << "silence beside a signal stays silent";
        return asFirst[0];
    }

    // Amplitude from decibels: -23 dB gives 10^(-1.15), about 0.0708, and +12 dB gives about 3.98,
    // which is past full scale.
    float decibels (double db) { return (float) std::pow (10.0, db / 20.0); }

    Signal sine (double hz, double db)
    {
        // The peak amplitude is the given level. t is absolute time, so a sine inside sections
        // keeps its phase from zero rather than restarting at each section.
        return [hz, db] (double t, int) { return decibels (db) * (float) std::sin (2.0 * pi * hz * t); };
    }

    /** Noise, different in each channel, with the spectrum tilted down like music. */
    Signal noise (double db, unsigned seed)
    {
        // The generator and the per-channel filter state sit in shared objects. Every copy of the
        // returned Signal, including those held inside sections and in the test's case table,
        // therefore draws from and advances the same state.
        auto generator = std::make_shared<std::mt19937> (seed);
        auto state = std::make_shared<std::array<float, 2>>();
        return [=] (double, int channel) mutable
        {
            // A new distribution on each call keeps no cached values between calls; only the
            // generator carries on.
            std::normal_distribution<float> white (0.0f, decibels (db));
            auto& lowPassed = (*state)[(size_t) channel];
            // A one-pole low pass per channel. Its gain at DC is 0.1 × 3 / (1 − 0.9) = 3, and it
            // falls towards high frequencies. Only channels 0 and 1 have state.
            lowPassed = 0.9f * lowPassed + 0.1f * white (*generator) * 3.0f;
            return lowPassed;
        };
    }

    /** Sections of different level one after the other: what the two gates are for. */
    Signal sections (std::vector<std::pair<double, Signal>> parts)
    {
        // Parts must be given in ascending end time: the first part whose end lies after t plays,
        // and after the last end the signal is silent.
        return [parts] (double t, int channel)
        {
            for (const auto& [until, part] : parts)
                if (t < until)
                    return part (t, channel);
            return 0.0f;
        };
    }
}

TEST (LoudnessMeter, kWeightingAt48kHzIsTheRecommendationsTable)
{
    const auto stages = LoudnessMeters::kWeightingFor (48000.0);
    const std::array<LoudnessMeters::Biquad, 2> table { {
        { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 },
        { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 },
    } };
    // The table is printed to 14 places, from coefficients rounded to float precision.
    constexpr double printed = 1e-7;
    // Each stage's five coefficients are compared with the matching row of the table for 48 kHz.
    for (size_t stage = 0; stage < stages.size(); ++stage)
    {
        SCOPED_TRACE (stage);
        EXPECT_NEAR (stages[stage].b0, table[stage].b0, printed);
        EXPECT_NEAR (stages[stage].b1, table[stage].b1, printed);
        EXPECT_NEAR (stages[stage].b2, table[stage].b2, printed);
        EXPECT_NEAR (stages[stage].a1, table[stage].a1, printed);
        EXPECT_NEAR (stages[stage].a2, table[stage].a2, printed);
    }
}

TEST (LoudnessMeter, aStereoSineAtMinus23DbfsMeasuresMinus23Lufs)
{
    // The first case of the broadcasters' compliance tests for loudness meters.
    for (const double rate : { 44100.0, 48000.0 })
    {
        // Twenty seconds of a steady 1 kHz tone at -23 dB peak in both channels, which must read
        // within 0.1 LU of -23 at both common rates.
        const auto samples = interleave (sine (1000.0, -23.0), 2, rate, 20.0);
        EXPECT_NEAR (meterLoudness (samples, 2, rate), -23.0, 0.1) << rate;
    }
}

TEST (LoudnessMeter, agreesWithAnIndependentMeterAtEveryRateAndChannelCount)
{
    struct Case
    {
        const char* what;
        Signal signal;
        double seconds;
    };
    const std::vector<Case> cases {
        { "a 1 kHz sine", sine (1000.0, -18.0), 6.0 },
        { "a 60 Hz sine, where the high pass acts", sine (60.0, -12.0), 6.0 },
        { "a 3 kHz sine, on the shelf", sine (3000.0, -30.0), 6.0 },
        { "noise", noise (-20.0, 1), 8.0 },
        { "loud, then quiet under the relative gate", sections ({ { 5.0, noise (-10.0, 2) }, { 12.0, noise (-35.0, 3) } }), 12.0 },
        { "quiet, then silence under the absolute gate", sections ({ { 4.0, sine (440.0, -40.0) }, { 9.0, sine (440.0, -90.0) } }), 9.0 },
        { "past full scale, as float files can be", sine (1000.0, 12.0), 3.0 },
    };

    // 7 rates × 2 channel counts × 2 code paths × 7 cases give 196 comparisons, each of which must
    // land within 0.01 LU of libebur128.
    for (const double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
            for (const auto instructions : { Instructions::fastest, Instructions::baseline })
                for (const auto& c : cases)
                {
                    SCOPED_TRACE (std::string (c.what) + " at " + std::to_string ((int) rate) + " Hz, " + std::to_string (channels)
                                  + " channel(s), " + (instructions == Instructions::fastest ? "fastest" : "baseline") + " code");
                    // The signal is interleaved afresh for each combination, so the noise cases
                    // differ between combinations, but the meter and the reference always see the
                    // same samples.
                    const auto samples = interleave (c.signal, channels, rate, c.seconds);
                    EXPECT_NEAR (meterLoudness (samples, channels, rate, instructions), referenceLoudness (samples, channels, rate),
                                 sameLoudnessLu);
                }
}

TEST (LoudnessMeter, givesTheSameFigureWhateverPiecesTheAudioArrivesIn)
{
    const double rate = 44100.0;
    // The signal is interleaved once, so every piece pattern meets identical samples, and results
    // are compared exactly. One-frame pieces check that block and filter state carry across every
    // add call. The { 65536 } pattern repeats the whole-buffer run and checks that the figure is
    // reproducible.
    const auto samples = interleave (noise (-16.0, 4), 2, rate, 5.0);
    const auto whole = meterLoudness (samples, 2, rate);
    for (const auto& pieces : std::vector<std::vector<int>> { { 1 }, { 7, 4410, 4411 }, { 4410 }, { 65536 } })
        EXPECT_EQ (meterLoudness (samples, 2, rate, Instructions::fastest, pieces), whole)
            << pieces.size() << " sizes from " << pieces.front();
}

TEST (LoudnessMeter, hasNoFigureWithoutABlockAboveTheGates)
{
    const double rate = 48000.0;
    // Three seconds of stereo silence is 2 × 48000 × 3 values. The empty case never calls add. The
    // -80 dB sine lies under the -70 LUFS absolute gate. 0.39 s is 18720 frames, short of the
    // 19200 frames in one 400 ms block.
    const std::vector<std::pair<const char*, std::vector<float>>> cases {
        { "nothing", {} },
        { "silence", std::vector<float> (2 * 48000 * 3, 0.0f) },
        { "below -70 LUFS", interleave (sine (1000.0, -80.0), 2, rate, 3.0) },
        { "shorter than one 400 ms block", interleave (sine (1000.0, -10.0), 2, rate, 0.39) },
    };
    for (const auto& [what, samples] : cases)
        EXPECT_EQ (meterLoudness (samples, 2, rate), -HUGE_VAL) << what;

    // One whole block is enough.
    EXPECT_NEAR (meterLoudness (interleave (sine (1000.0, -10.0), 2, rate, 0.4), 2, rate), -10.0, 0.1);
}
