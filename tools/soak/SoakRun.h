#pragma once

#include "ParameterValues.h"
#include "ReferenceCompressor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

/*  Hours of a host's life in a few minutes, without a host: a plug-in instance fed blocks of every
    size from 1 to 4096 frames of varied material, its parameters changed between blocks and at
    random points inside blocks (a host that splits a block there, as hosts deliver sample-accurate
    automation), the sample rate changed at random between 22.05 and 192 kHz, and the state moved
    onto a new instance every so many blocks. Every frame is checked against the reference
    compressor, which follows the parameters as the plug-in holds them; a run stops at the first
    frame that differs and says where.

    The instance is anything that can be driven this way (SoakTarget): the built bundles in their
    formats (tools/soak/HostlessSoak.cpp), or the processor itself in the unit tests. */
namespace Soak
{
    inline constexpr int maxBlockLength = 4096;
    inline constexpr int numChannels = 2;
    inline constexpr double lowestSampleRate = 22050.0;
    inline constexpr double highestSampleRate = 192000.0;
    inline constexpr double firstSampleRate = 48000.0;

    // How often, per block, the host does each thing.
    inline constexpr double changeBetweenBlocksChance = 0.25;
    inline constexpr double changeInsideBlockChance = 0.10;
    inline constexpr double sampleRateChangeChance = 1.0 / 2000.0;
    inline constexpr int maxChangesAtOnce = 3;
    inline constexpr int maxSplitsInsideBlock = 3;

    // The engine and the reference do the same arithmetic in a different order (and in SIMD
    // lanes): they agree to a few units in the last place, relative to the sample's size.
    inline constexpr float relativeTolerance = 2.0e-5f;

    using Signal = std::vector<std::vector<float>>;

    /** Loud, varied material made up as it goes: stretches of silence, tones, swells, noise and
        clicks at levels from far below any threshold to above full scale. */
    class Material
    {
    public:
        explicit Material (unsigned seed) : random (seed) {}

        void fill (Signal& signal, int numFrames, double sampleRate)
        {
            for (int i = 0; i < numFrames; ++i)
            {
                if (remaining-- <= 0)
                    startStretch (sampleRate);

                phase += phaseStep;
                if (phase > twoPi)
                    phase -= twoPi;

                const auto swell = kind == Kind::swell ? 0.5f + 0.5f * (float) std::sin (phase * swellRate) : 1.0f;
                for (int c = 0; c < numChannels; ++c)
                {
                    float sample = 0.0f;
                    switch (kind)
                    {
                        case Kind::silence: break;
                        case Kind::tone:
                        case Kind::swell: sample = level * swell * (float) std::sin (phase + c * channelPhaseOffset); break;
                        case Kind::noise: sample = level * unit (random); break;
                        case Kind::clicks: sample = (remaining % clickSpacing == 0) ? level : 0.0f; break;
                    }
                    signal[(size_t) c][(size_t) i] = sample;
                }
            }
        }

    private:
        enum class Kind { silence, tone, swell, noise, clicks };
        static constexpr double twoPi = 6.283185307179586;
        static constexpr double swellRate = 0.01;
        static constexpr double channelPhaseOffset = 0.5;
        // Levels from -80 dB to 3.5 dB above full scale.
        static constexpr float quietestLog = -4.0f, loudestLog = 0.175f;

        void startStretch (double sampleRate)
        {
            kind = (Kind) std::uniform_int_distribution<int> (0, 4) (random);
            remaining = std::uniform_int_distribution<int> (64, (int) sampleRate) (random);
            level = std::pow (10.0f, std::uniform_real_distribution<float> (quietestLog, loudestLog) (random));
            phaseStep = twoPi * std::uniform_real_distribution<double> (20.0, 8000.0) (random) / sampleRate;
            clickSpacing = std::uniform_int_distribution<int> (1, 2000) (random);
        }

        std::mt19937 random;
        std::uniform_real_distribution<float> unit { -1.0f, 1.0f };
        Kind kind = Kind::silence;
        int remaining = 0, clickSpacing = 1;
        float level = 0.0f;
        double phase = 0.0, phaseStep = 0.0;
    };

    /** One instance as a host drives it. Parameter changes are given as a number in 0 to 1, which
        each format hands over in its own way; the values the plug-in then holds are followed in
        `held`, the model of the plug-in's own parameter mapping. */
    class Target
    {
    public:
        virtual ~Target() = default;

        /** (Re)prepares at a new rate; the envelope starts anew, as after any prepare. */
        virtual bool changeSampleRate (double sampleRate, std::string& error) = 0;

        /** A host's change between two process calls. */
        virtual void setParameter (std::size_t index, float unitValue) = 0;

        /** Processes numFrames frames from `start` of the signal in place, in one call. */
        virtual void process (Signal& signal, int start, int numFrames) = 0;

        /** Saves the state, restores it into a new instance at the same rate, checks that the new
            instance holds the same values, and goes on with the new one. */
        virtual bool moveStateToNewInstance (std::string& error) = 0;

        ParameterValues held;
    };

    struct Options
    {
        long blocks = 10'000'000;
        long stateEvery = 10'000;
        unsigned seed = 1;
    };

    struct Figures
    {
        long blocks = 0, frames = 0, changes = 0, splitBlocks = 0, rateChanges = 0, stateMoves = 0;
        float largestDifference = 0.0f;
    };

    inline ReferenceCompressor::Settings referenceSettings (const ParameterValues& values)
    {
        ReferenceCompressor::Settings s;
        float* fields[] { &s.threshold, &s.ratio, &s.attack, &s.release, &s.knee, &s.outputGain, &s.autoGain };
        static_assert (std::size (fields) == parameterDefinitions.size());
        for (std::size_t i = 0; i < parameterDefinitions.size(); ++i)
            *fields[i] = values.getReal (i);
        return s;
    }

    inline std::ostream& operator<< (std::ostream& out, const ReferenceCompressor::Settings& s)
    {
        return out << "threshold " << s.threshold << ", ratio " << s.ratio << ", attack " << s.attack << ", release " << s.release
                   << ", knee " << s.knee << ", output gain " << s.outputGain << ", auto gain " << s.autoGain;
    }

    /** Drives the target, which has been prepared at firstSampleRate, through options.blocks blocks.
        Returns false at the first fault, with what and where written to `faults`. */
    inline bool run (Target& target, const Options& options, Figures& figures, std::ostream& faults)
    {
        std::mt19937 random (options.seed);
        std::uniform_real_distribution<double> chance (0.0, 1.0);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> blockLength (1, maxBlockLength);
        std::uniform_int_distribution<std::size_t> whichParameter (0, parameterDefinitions.size() - 1);
        std::uniform_int_distribution<int> howMany (1, maxChangesAtOnce);
        std::uniform_int_distribution<int> howManySplits (1, maxSplitsInsideBlock);
        std::uniform_real_distribution<double> sampleRates (lowestSampleRate, highestSampleRate);

        double sampleRate = firstSampleRate;
        std::string error;
        Material material (options.seed);
        ReferenceCompressor reference;
        auto settings = referenceSettings (target.held);
        reference.prepare (sampleRate, settings);

        Signal signal (numChannels, std::vector<float> (maxBlockLength));
        Signal expected (numChannels, std::vector<float> (maxBlockLength));
        Signal segment (numChannels);
        std::vector<int> splits;

        const auto changeSome = [&]
        {
            for (int n = howMany (random); n > 0; --n)
            {
                target.setParameter (whichParameter (random), unit (random));
                ++figures.changes;
            }
            settings = referenceSettings (target.held);
        };

        for (long block = 0; block < options.blocks; ++block)
        {
            if (block > 0 && block % options.stateEvery == 0)
            {
                if (! target.moveStateToNewInstance (error))
                {
                    faults << "block " << block << ", moving the state onto a new instance: " << error << "\n";
                    return false;
                }
                reference.prepare (sampleRate, settings);
                ++figures.stateMoves;
            }

            if (chance (random) < sampleRateChangeChance)
            {
                sampleRate = std::round (sampleRates (random));
                if (! target.changeSampleRate (sampleRate, error))
                {
                    faults << "block " << block << ", changing the rate to " << sampleRate << " Hz: " << error << "\n";
                    return false;
                }
                reference.prepare (sampleRate, settings);
                ++figures.rateChanges;
            }

            if (chance (random) < changeBetweenBlocksChance)
                changeSome();

            const auto length = blockLength (random);
            material.fill (signal, length, sampleRate);
            for (int c = 0; c < numChannels; ++c)
                std::copy_n (signal[(size_t) c].begin(), length, expected[(size_t) c].begin());

            // Where the host splits the block, the parameters change at each split point.
            splits.assign (1, 0);
            if (length > 1 && chance (random) < changeInsideBlockChance)
            {
                std::uniform_int_distribution<int> where (1, length - 1);
                for (int n = howManySplits (random); n > 0; --n)
                    splits.push_back (where (random));
                std::sort (splits.begin(), splits.end());
                splits.erase (std::unique (splits.begin(), splits.end()), splits.end());
                ++figures.splitBlocks;
            }
            splits.push_back (length);

            for (std::size_t part = 0; part + 1 < splits.size(); ++part)
            {
                if (part > 0)
                    changeSome();
                const auto from = splits[part], frames = splits[part + 1] - from;
                for (int c = 0; c < numChannels; ++c)
                    segment[(size_t) c].assign (expected[(size_t) c].begin() + from, expected[(size_t) c].begin() + from + frames);
                reference.process (segment, frames, settings);
                for (int c = 0; c < numChannels; ++c)
                    std::copy (segment[(size_t) c].begin(), segment[(size_t) c].end(), expected[(size_t) c].begin() + from);
                target.process (signal, from, frames);
            }

            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const auto want = expected[(size_t) c][(size_t) i], got = signal[(size_t) c][(size_t) i];
                    const auto difference = std::abs (got - want);
                    if (! (difference <= relativeTolerance * std::max (1.0f, std::abs (want))))
                    {
                        faults << "block " << block << " (" << length << " frames at " << sampleRate << " Hz), channel " << c << ", frame "
                               << i << ": " << got << " where the reference gives " << want << "\n  settings: " << settings << "\n";
                        return false;
                    }
                    figures.largestDifference = std::max (figures.largestDifference, difference);
                }

            ++figures.blocks;
            figures.frames += length;
        }
        return true;
    }
}
