/*
 * Checks that every kernel set the CPU can run makes the compressor engine match a
 * sample-by-sample reference compressor. Four kinds of signal are cut into blocks of several sizes
 * and fed in lock step to the engine and the reference, both given the same settings. After each
 * block the four meter readings must agree, and at the end every output sample must agree. NaN and
 * infinities must be matched exactly.
 */
#include <gtest/gtest.h>

#include "ReferenceCompressor.h"
#include "dsp/CompressorEngine.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <random>

/*  The SIMD kernels reorganise the work per chunk; their results must stay those of the
    formulas computed sample by sample, on every kind of signal and every block size. */
namespace
{
    // Absolute tolerance per output sample, used by sameSample for finite expected values.
    constexpr float sampleTolerance = 1.0e-6f;
    // Tolerance for each of the four meter readings, checked after every block.
    constexpr float decibelTolerance = 1.0e-4f;
    constexpr double sampleRate = 44100.0;

    enum class Signal { loud, quiet, silent, nonFinite };

    // Fills channels × length samples with uniform noise in [-1, 1) scaled by a swell between 0
    // and 1; quiet scales that by 1e-3, and silent zeroes it. The fixed seed makes every run see
    // the same signal.
    std::vector<std::vector<float>> makeSignal (Signal kind, int channels, int length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> full (-1.0f, 1.0f);
        std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> ((size_t) length));
        for (auto& channel : signal)
            for (int i = 0; i < length; ++i)
            {
                // A slow swell makes the envelope attack and release across the whole range.
                const float swell = 0.5f + 0.5f * std::sin ((float) i * 0.0007f);
                float value = full (random) * swell;
                if (kind == Signal::quiet)
                    value *= 1.0e-3f;
                if (kind == Signal::silent)
                    value = 0.0f;
                channel[(size_t) i] = value;
            }

        if (kind == Signal::nonFinite)
        {
            // Positions are drawn at random and may repeat, so a later special value can overwrite
            // an earlier one.
            std::uniform_int_distribution<int> position (0, length - 1);
            const float specials[] { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(), 1.0e-42f };
            // Forty writes cycle through channels by n % channels and through the specials by n %
            // 4. With two channels, channel 0 gets infinity and NaN, and channel 1 gets -infinity
            // and the subnormal 1e-42.
            for (int n = 0; n < 40; ++n)
                signal[(size_t) (n % channels)][(size_t) position (random)] = specials[n % 4];
        }
        return signal;
    }

    // An infinity must match exactly, sign included, because infinity minus infinity is NaN and
    // would fail the tolerance test. If actual is NaN while expected is finite, the difference is
    // NaN, so the comparison is false.
    bool sameSample (float actual, float expected)
    {
        if (std::isnan (expected))
            return std::isnan (actual);
        if (std::isinf (expected))
            return actual == expected;
        return std::abs (actual - expected) <= sampleTolerance;
    }

    // Pairs a label with a function returning a kernel set and a predicate saying whether this CPU
    // can run it; unavailable sets are skipped.
    struct KernelChoice
    {
        const char* name;
        const VectorKernels& (*kernels)();
        bool (*available)();
    };

    /** Three seconds of signal; an emulated processor runs far slower, so its run may ask for less
        (the shortest useful length still spans several of the engine's chunks). */
    int signalLength()
    {
        const char* seconds = std::getenv ("HALVARD_FAST_PATH_SECONDS");
        // atof gives 0 for text it cannot parse, so the floor below then applies.
        const double wanted = seconds != nullptr ? std::atof (seconds) : 3.0;
        // The length is counted at 48000 samples per second, so the default 3.0 gives 144000
        // samples. The floor is 16384.
        return std::max (4 * 4096, (int) (wanted * 48000.0));
    }

    bool always() { return true; }
#if HALVARD_HAS_X86_KERNELS
    // The AVX2 kernel set needs both the AVX2 and the FMA CPU features.
    bool hasAvx2() { return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"); }
#endif

    // SSE2 is treated as always present in the x86 build, and AVX2 only when the CPU reports it.
    const KernelChoice kernelChoices[]
    {
        { "chosen", vectorKernels, always },
        { "scalar", scalarKernels, always },
#if HALVARD_HAS_X86_KERNELS
        { "sse2", sse2Kernels, always },
        { "avx2", avx2Kernels, hasAvx2 },
#endif
    };
}

TEST (FastPath, everyKernelSetMatchesTheFormulasOnLongSignals)
{
    const Signal signals[] { Signal::loud, Signal::quiet, Signal::silent, Signal::nonFinite };
    // 1 and the odd sizes 7 and 513 leave remainders against the power-of-two sizes, so partial
    // chunks and a short last block are exercised.
    const int blockSizes[] { 1, 7, 32, 512, 513, 4096 };
    const int length = signalLength();

    for (const auto& choice : kernelChoices)
    {
        if (! choice.available())
            continue;
        for (auto kind : signals)
            for (int channels : { 1, 2 })
                for (int blockSize : blockSizes)
                {
                    SCOPED_TRACE (testing::Message() << choice.name << " signal " << (int) kind << " channels "
                                                     << channels << " block " << blockSize);
                    // The seed depends only on the block size, so every kernel set is compared on
                    // identical input.
                    auto input = makeSignal (kind, channels, length, 1234u + (unsigned) blockSize);
                    // input is processed in place by the engine. expected receives the reference
                    // output block by block, so at the end the two hold the two results.
                    auto expected = input;

                    ReferenceCompressor::Settings referenceSettings;
                    referenceSettings.threshold = -30.0f;
                    referenceSettings.ratio = 6.0f;
                    referenceSettings.attack = 1.0f;
                    referenceSettings.release = 50.0f;
                    referenceSettings.knee = 8.0f;
                    referenceSettings.outputGain = 3.0f;
                    referenceSettings.autoGain = 1.0f;
                    // Same values, in the same order, as referenceSettings above.
                    CompressorSettings settings { -30.0f, 6.0f, 1.0f, 50.0f, 8.0f, 3.0f, 1.0f };

                    // A new engine and reference per combination, so no envelope state carries
                    // from one case into the next.
                    CompressorEngine engine (choice.kernels());
                    engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
                    ReferenceCompressor reference;
                    reference.prepare (sampleRate, referenceSettings);

                    for (int start = 0; start < length; start += blockSize)
                    {
                        // The last block may be short. For example, 144000 samples in blocks of
                        // 513 leaves a final block of 360.
                        const int n = std::min (blockSize, length - start);
                        // The second pointer stays null for mono runs.
                        float* pointers[2] {};
                        std::vector<std::vector<float>> block;
                        for (int c = 0; c < channels; ++c)
                        {
                            pointers[c] = input[(size_t) c].data() + start;
                            block.emplace_back (expected[(size_t) c].begin() + start, expected[(size_t) c].begin() + start + n);
                        }
                        const auto actual = engine.process (pointers, channels, n, settings);
                        const auto meters = reference.process (block, n, referenceSettings);
                        for (int c = 0; c < channels; ++c)
                            std::copy (block[(size_t) c].begin(), block[(size_t) c].end(), expected[(size_t) c].begin() + start);

                        // ASSERT stops this case at the first disagreeing block; start is printed
                        // to locate it.
                        ASSERT_NEAR (actual.inputLevel, meters.input, decibelTolerance) << start;
                        ASSERT_NEAR (actual.outputLevel, meters.output, decibelTolerance) << start;
                        ASSERT_NEAR (actual.gainReduction, meters.reduction, decibelTolerance) << start;
                        ASSERT_NEAR (actual.envelopeLevel, meters.envelope, decibelTolerance) << start;
                    }

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < length; ++i)
                            ASSERT_TRUE (sameSample (input[(size_t) c][(size_t) i], expected[(size_t) c][(size_t) i]))
                                << "channel " << c << " sample " << i << ": " << input[(size_t) c][(size_t) i]
                                << " vs " << expected[(size_t) c][(size_t) i];
                }
    }
}
