#include "FileRenderer.h"
#include "OutputFiles.h"
#include "dsp/HostBlock.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    /** Frames one buffer of the ring holds. Large enough that handing buffers between threads
        costs nothing next to the work on them; the engine still sees blocks of the chosen size. */
    constexpr int framesPerBuffer = 65536;
    constexpr int buffersInRing = 4;

    double toDecibels (float peak)
    {
        return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -HUGE_VAL;
    }

    struct LoudnessMeter
    {
        LoudnessMeter (bool enabled, int channels, int sampleRate)
            : state (enabled ? ebur128_init ((unsigned) channels, (unsigned long) sampleRate, EBUR128_MODE_I) : nullptr)
        {
        }

        ~LoudnessMeter()
        {
            if (state != nullptr)
                ebur128_destroy (&state);
        }

        void add (const float* interleaved, int frames)
        {
            if (state != nullptr)
                ebur128_add_frames_float (state, interleaved, (size_t) frames);
        }

        double integrated() const
        {
            double loudness = -HUGE_VAL;
            if (state == nullptr || ebur128_loudness_global (state, &loudness) != EBUR128_SUCCESS)
                return -HUGE_VAL;
            return loudness;
        }

        ebur128_state* state;
    };

    float peakOf (const float* samples, size_t count)
    {
        float peak = 0.0f;
        for (size_t index = 0; index < count; ++index)
            peak = std::max (peak, std::abs (samples[index]));
        return peak;
    }

    juce::int64 countOverFullScale (const float* samples, size_t count)
    {
        juce::int64 clipped = 0;
        for (size_t index = 0; index < count; ++index)
            clipped += std::abs (samples[index]) > 1.0f ? 1 : 0;
        return clipped;
    }

    /** The ring: each buffer passes the stages in order, and a buffer is read into again only
        when every stage is done with what it held. Each stage counts the buffers it finished. */
    class Ring
    {
    public:
        enum Stage
        {
            reading,
            measuringInput,
            processing,
            measuringOutput,
            writing,
            numStages
        };

        struct Buffer
        {
            std::vector<float> input, planar, output; // interleaved in, one channel after the other, interleaved out
            int frames = 0;
        };

        /** Without meters, only reading, processing and writing take part. */
        Ring (int channels, bool withMeters) : metersTakePart (withMeters)
        {
            for (auto& buffer : buffers)
            {
                buffer.input.resize ((size_t) (framesPerBuffer * channels));
                buffer.planar.resize ((size_t) (framesPerBuffer * channels));
                buffer.output.resize ((size_t) (framesPerBuffer * channels));
            }
        }

        /** Waits until the stage may work on buffer number index; null when the run failed. */
        Buffer* waitFor (Stage stage, juce::int64 index)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return failed || isReady (stage, index); });
            return failed ? nullptr : &buffers[(size_t) (index % buffersInRing)];
        }

        void finished (Stage stage)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++done[stage];
            }
            changed.notify_all();
        }

        /** Stops every stage; the first reason given is kept. */
        void fail (const juce::String& reason)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (! failed)
                    failure = reason;
                failed = true;
            }
            changed.notify_all();
        }

        juce::String getFailure()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return failed ? failure : juce::String();
        }

    private:
        bool isReady (Stage stage, juce::int64 index) const
        {
            switch (stage)
            {
                case reading:
                {
                    const auto previousUse = index - buffersInRing;
                    for (auto other : { measuringInput, processing, measuringOutput, writing })
                        if (done[other] <= previousUse && (metersTakePart || (other != measuringInput && other != measuringOutput)))
                            return false;
                    return true;
                }
                case measuringInput:
                case processing: return done[reading] > index;
                case measuringOutput:
                case writing: return done[processing] > index;
                case numStages: break;
            }
            return false;
        }

        const bool metersTakePart;
        std::array<Buffer, buffersInRing> buffers;
        std::mutex mutex;
        std::condition_variable changed;
        std::array<juce::int64, numStages> done {};
        bool failed = false;
        juce::String failure;
    };

    /** Runs a stage after reading over buffers until the end of the file (a buffer with no
        frames) or a failure. */
    template <typename Work>
    void runStage (Ring& ring, Ring::Stage stage, Work&& work)
    {
        for (juce::int64 index = 0;; ++index)
        {
            auto* buffer = ring.waitFor (stage, index);
            if (buffer == nullptr)
                return;

            const auto atEnd = buffer->frames == 0;
            if (! atEnd && ! work (*buffer))
                return;

            ring.finished (stage);
            if (atEnd)
                return;
        }
    }
}

RenderResult renderFile (const RenderTask& task, const RenderSettings& settings, RenderProgress& progress)
{
    RenderResult result;
    result.input = task.input;
    result.output = task.output;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    auto failWith = [&result] (const juce::String& reason)
    {
        result.error = reason;
        return result;
    };

    juce::String error;
    auto input = SoundFile::openForReading (task.input, error);
    if (! input.isOpen())
        return failWith (error);

    const auto& inputInfo = input.getInfo();
    const int channels = inputInfo.channels;
    if (channels < 1 || channels > CompressorEngine::maxChannels)
        return failWith ("has " + juce::String (channels) + " channels; only mono and stereo files can be rendered");

    if (const auto truncation = input.describeTruncation(); truncation.isNotEmpty())
        return failWith (truncation);

    result.sampleRate = inputInfo.samplerate;
    result.channels = channels;

    PendingOutput pending (task.output, settings.replaceExisting);
    if (! pending.isValid())
        return failWith (pending.getError());

    const auto outputInfo = outputFormatFor (inputInfo, settings.format);
    result.outputFormat = describeFormat (outputInfo.format);
    auto output = SoundFile::openForWriting (pending.getDescriptor(), outputInfo, error);
    if (! output.isOpen())
        return failWith (error + " for " + task.output.getFullPathName());

    CompressorEngine engine;
    engine.prepare (inputInfo.samplerate, settings.compressor.attackMs, settings.compressor.releaseMs);

    LoudnessMeter inputLoudness (settings.measureLoudness, channels, inputInfo.samplerate),
        outputLoudness (settings.measureLoudness, channels, inputInfo.samplerate);
    float inputPeak = 0.0f, outputPeak = 0.0f, largestReduction = 0.0f;
    juce::int64 clipped = 0, framesRead = 0;
    const bool countClipping = storesIntegers (outputInfo.format);

    Ring ring (channels, settings.measureLoudness);

    // The meters only measure loudness; peaks and clipping are counted while processing, which
    // passes over every sample anyway.
    std::vector<std::thread> meters;
    if (settings.measureLoudness)
    {
        meters.emplace_back ([&]
        {
            runStage (ring, Ring::measuringInput, [&] (Ring::Buffer& buffer)
            {
                inputLoudness.add (buffer.input.data(), buffer.frames);
                return true;
            });
        });

        meters.emplace_back ([&]
        {
            runStage (ring, Ring::measuringOutput, [&] (Ring::Buffer& buffer)
            {
                outputLoudness.add (buffer.output.data(), buffer.frames);
                return true;
            });
        });
    }

    std::thread processor ([&]
    {
        runStage (ring, Ring::processing, [&] (Ring::Buffer& buffer)
        {
            const auto samples = (size_t) (buffer.frames * channels);
            inputPeak = std::max (inputPeak, peakOf (buffer.input.data(), samples));

            std::array<float*, CompressorEngine::maxChannels> planes {};
            for (int channel = 0; channel < channels; ++channel)
            {
                planes[(size_t) channel] = buffer.planar.data() + channel * framesPerBuffer;
                for (int frame = 0; frame < buffer.frames; ++frame)
                    planes[(size_t) channel][frame] = buffer.input[(size_t) (frame * channels + channel)];
            }

            // Block by block, exactly as a host with this block size calls the plug-in.
            for (int start = 0; start < buffer.frames; start += settings.blockSize)
            {
                std::array<float*, CompressorEngine::maxChannels> block {};
                for (int channel = 0; channel < channels; ++channel)
                    block[(size_t) channel] = planes[(size_t) channel] + start;

                const auto readings = processHostBlock (engine, block.data(), channels,
                                                        std::min (settings.blockSize, buffer.frames - start),
                                                        settings.compressor);
                largestReduction = std::max (largestReduction, readings.gainReduction);
            }

            for (int channel = 0; channel < channels; ++channel)
                for (int frame = 0; frame < buffer.frames; ++frame)
                    buffer.output[(size_t) (frame * channels + channel)] = planes[(size_t) channel][frame];

            // Integer files cannot hold samples past full scale: they are clipped here, counted, and
            // measured as they will be stored.
            outputPeak = std::max (outputPeak, peakOf (buffer.output.data(), samples));
            if (countClipping)
            {
                clipped += countOverFullScale (buffer.output.data(), samples);
                for (size_t index = 0; index < samples; ++index)
                    buffer.output[index] = std::clamp (buffer.output[index], -1.0f, 1.0f);
            }

            progress.framesDone += buffer.frames;
            return true;
        });
    });


    std::thread writer ([&]
    {
        runStage (ring, Ring::writing, [&] (Ring::Buffer& buffer)
        {
            if (sf_writef_float (output.get(), buffer.output.data(), buffer.frames) != buffer.frames)
            {
                ring.fail ("cannot write " + task.output.getFullPathName() + ": " + output.lastError());
                return false;
            }
            return true;
        });
    });

    // Reading happens here, on the task's own thread. The buffer with no frames marks the end
    // for every stage.
    for (juce::int64 index = 0;; ++index)
    {
        auto* buffer = ring.waitFor (Ring::reading, index);
        if (buffer == nullptr)
            break;

        buffer->frames = (int) sf_readf_float (input.get(), buffer->input.data(), framesPerBuffer);

        if (sf_error (input.get()) != SF_ERR_NO_ERROR)
        {
            ring.fail ("cannot read it: " + input.lastError());
            break;
        }

        framesRead += buffer->frames;
        ring.finished (Ring::reading);

        if (buffer->frames == 0)
            break;
    }

    for (auto* thread : { &processor, &writer })
        thread->join();
    for (auto& meter : meters)
        meter.join();

    if (const auto failure = ring.getFailure(); failure.isNotEmpty())
        return failWith (failure);

    // A file whose header promises more frames than it holds is cut short: that is damage, not
    // an ending, and the output would silently miss the rest.
    if (inputInfo.frames > 0 && inputInfo.frames < SF_COUNT_MAX && framesRead < inputInfo.frames
        && (inputInfo.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
        return failWith ("is truncated: its header promises " + juce::String (inputInfo.frames) + " frames, it holds "
                         + juce::String (framesRead));

    if (! output.close())
        return failWith ("cannot finish " + task.output.getFullPathName());

    if (! pending.commit())
        return failWith (pending.getError());

    result.succeeded = true;
    result.frames = framesRead;
    result.inputPeakDb = toDecibels (inputPeak);
    result.outputPeakDb = toDecibels (outputPeak);
    if (settings.measureLoudness)
    {
        result.inputLoudness = inputLoudness.integrated();
        result.outputLoudness = outputLoudness.integrated();
    }
    result.largestReductionDb = largestReduction;
    if (countClipping)
        result.clippedSamples = clipped;
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return result;
}
