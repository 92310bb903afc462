#include "FileRenderer.h"
#include "LoudnessMeters.h"
#include "OutputFiles.h"
#include "dsp/HostBlock.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace
{
    /** Frames one buffer of the ring holds: the largest block, so every block the engine sees is
        whole, and large enough that handing buffers between threads costs nothing next to the
        work on them. */
    constexpr int framesPerBuffer = largestBlockSize;
    constexpr int buffersInRing = 4;

    double toDecibels (float peak)
    {
        return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -HUGE_VAL;
    }

    float peakOf (const float* samples, size_t count)
    {
        float peak = 0.0f;
        for (size_t index = 0; index < count; ++index)
            peak = std::max (peak, std::abs (samples[index]));
        return peak;
    }

#if defined(__SSE2__)
    /** |x| for four samples at once. */
    inline __m128 absolute (__m128 samples)
    {
        return _mm_andnot_ps (_mm_set1_ps (-0.0f), samples);
    }

    /** The largest of four lanes. */
    inline float largestLane (__m128 lanes)
    {
        alignas (16) float values[4];
        _mm_store_ps (values, lanes);
        return std::max (std::max (values[0], values[1]), std::max (values[2], values[3]));
    }
#endif

    /** Splits interleaved stereo into two channels and returns the peak of both, in one pass:
        these passes over every sample cost as much as the compressor when written plainly. */
    float splitStereo (const float* interleaved, float* left, float* right, int frames)
    {
        int frame = 0;
        float peak = 0.0f;
#if defined(__SSE2__)
        auto peaks = _mm_setzero_ps();
        for (; frame + 4 <= frames; frame += 4)
        {
            const auto first = _mm_loadu_ps (interleaved + 2 * frame);      // l0 r0 l1 r1
            const auto second = _mm_loadu_ps (interleaved + 2 * frame + 4); // l2 r2 l3 r3
            _mm_storeu_ps (left + frame, _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
            _mm_storeu_ps (right + frame, _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
            peaks = _mm_max_ps (peaks, _mm_max_ps (absolute (first), absolute (second)));
        }
        peak = largestLane (peaks);
#endif
        for (; frame < frames; ++frame)
        {
            left[frame] = interleaved[2 * frame];
            right[frame] = interleaved[2 * frame + 1];
            peak = std::max (peak, std::max (std::abs (left[frame]), std::abs (right[frame])));
        }
        return peak;
    }

    /** Joins two channels into interleaved stereo and returns the peak of both, in one pass. */
    float joinStereo (const float* left, const float* right, float* interleaved, int frames)
    {
        int frame = 0;
        float peak = 0.0f;
#if defined(__SSE2__)
        auto peaks = _mm_setzero_ps();
        for (; frame + 4 <= frames; frame += 4)
        {
            const auto l = _mm_loadu_ps (left + frame);
            const auto r = _mm_loadu_ps (right + frame);
            _mm_storeu_ps (interleaved + 2 * frame, _mm_unpacklo_ps (l, r));
            _mm_storeu_ps (interleaved + 2 * frame + 4, _mm_unpackhi_ps (l, r));
            peaks = _mm_max_ps (peaks, _mm_max_ps (absolute (l), absolute (r)));
        }
        peak = largestLane (peaks);
#endif
        for (; frame < frames; ++frame)
        {
            interleaved[2 * frame] = left[frame];
            interleaved[2 * frame + 1] = right[frame];
            peak = std::max (peak, std::max (std::abs (left[frame]), std::abs (right[frame])));
        }
        return peak;
    }

    juce::int64 countOverFullScale (const float* samples, size_t count)
    {
        juce::int64 clipped = 0;
        for (size_t index = 0; index < count; ++index)
            clipped += std::abs (samples[index]) > 1.0f ? 1 : 0;
        return clipped;
    }

    /** The ring: each buffer passes the stages in order (read and split into channels; processed;
        joined and written; both sides measured), and a buffer is read into again only when every
        stage is done with what it held. Each stage counts the buffers it finished. */
    class Ring
    {
    public:
        enum Stage
        {
            reading,
            processing,
            writing,
            measuring,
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
                    for (auto other : { processing, writing, measuring })
                        if (done[other] <= previousUse && (metersTakePart || other != measuring))
                            return false;
                    return true;
                }
                case processing: return done[reading] > index;
                case writing: return done[processing] > index;
                case measuring: return done[writing] > index; // the writer interleaves the output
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

    LoudnessMeters loudness (channels, inputInfo.samplerate);
    constexpr int inputStream = 0, outputStream = 1;
    float inputPeak = 0.0f, outputPeak = 0.0f, largestReduction = 0.0f;
    juce::int64 clipped = 0, framesRead = 0;
    const bool countClipping = storesIntegers (outputInfo.format);

    Ring ring (channels, settings.measureLoudness);

    // The meter's thread only measures loudness, of the input and the output side by side; peaks
    // and clipping are counted while splitting and joining, which pass over every sample anyway.
    std::optional<std::thread> meter;
    if (settings.measureLoudness)
        meter.emplace ([&]
        {
            runStage (ring, Ring::measuring, [&] (Ring::Buffer& buffer)
            {
                loudness.add (buffer.input.data(), buffer.output.data(), buffer.frames);
                return true;
            });
        });

    auto planesOf = [channels] (Ring::Buffer& buffer)
    {
        std::array<float*, CompressorEngine::maxChannels> planes {};
        for (int channel = 0; channel < channels; ++channel)
            planes[(size_t) channel] = buffer.planar.data() + channel * framesPerBuffer;
        return planes;
    };

    // The engine's thread does nothing but run the engine: it is the one stage that cannot be
    // shared out, so splitting and joining the channels happen on the reading and writing threads.
    std::thread processor ([&]
    {
        runStage (ring, Ring::processing, [&] (Ring::Buffer& buffer)
        {
            const auto planes = planesOf (buffer);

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

            progress.framesDone += buffer.frames;
            return true;
        });
    });

    std::thread writer ([&]
    {
        runStage (ring, Ring::writing, [&] (Ring::Buffer& buffer)
        {
            const auto planes = planesOf (buffer);
            const auto samples = (size_t) (buffer.frames * channels);

            float peak = 0.0f;
            if (channels == 2)
                peak = joinStereo (planes[0], planes[1], buffer.output.data(), buffer.frames);
            else
            {
                std::copy (planes[0], planes[0] + samples, buffer.output.begin());
                peak = peakOf (buffer.output.data(), samples);
            }

            // Integer files cannot hold samples past full scale: they are clipped here, counted, and
            // measured as they will be stored.
            if (countClipping && peak > 1.0f)
            {
                clipped += countOverFullScale (buffer.output.data(), samples);
                for (size_t index = 0; index < samples; ++index)
                    buffer.output[index] = std::clamp (buffer.output[index], -1.0f, 1.0f);
                peak = 1.0f;
            }

            outputPeak = std::max (outputPeak, peak);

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

        const auto planes = planesOf (*buffer);
        if (channels == 2)
            inputPeak = std::max (inputPeak, splitStereo (buffer->input.data(), planes[0], planes[1], buffer->frames));
        else
        {
            const auto samples = (size_t) buffer->frames;
            inputPeak = std::max (inputPeak, peakOf (buffer->input.data(), samples));
            std::copy (buffer->input.begin(), buffer->input.begin() + (std::ptrdiff_t) samples, planes[0]);
        }

        ring.finished (Ring::reading);

        if (buffer->frames == 0)
            break;
    }

    for (auto* thread : { &processor, &writer })
        thread->join();
    if (meter.has_value())
        meter->join();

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
        result.inputLoudness = loudness.integratedLoudness (inputStream);
        result.outputLoudness = loudness.integratedLoudness (outputStream);
    }
    result.largestReductionDb = largestReduction;
    if (countClipping)
        result.clippedSamples = clipped;
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return result;
}
