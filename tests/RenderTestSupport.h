#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "TestHome.h"

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

/*  Running the built halvard-render as a user does, and making and reading the audio files it
    works on. */

namespace RenderTest
{
    /** Interleaved samples with their layout. */
    struct Audio
    {
        int channels = 2;
        int sampleRate = 48000;
        std::vector<float> samples;

        juce::int64 frames() const { return (juce::int64) samples.size() / channels; }
    };

    /** Material that moves the compressor: bursts of noise and tones at levels from quiet to over
        full scale, with silence between, so attack, release, knee and clipping all show. */
    inline Audio testSignal (int sampleRate, double seconds, int channels = 2, std::uint32_t seed = 1)
    {
        Audio audio;
        audio.channels = channels;
        audio.sampleRate = sampleRate;
        const auto frames = (size_t) (seconds * sampleRate);
        audio.samples.resize (frames * (size_t) channels);
        juce::Random random ((juce::int64) seed);
        const double segment = 0.15 * sampleRate;

        for (size_t frame = 0; frame < frames; ++frame)
        {
            const auto segmentIndex = (int) ((double) frame / segment);
            const float level = segmentIndex % 4 == 3 ? 0.0f : std::pow (10.0f, (float) ((segmentIndex * 7) % 40 - 36) / 20.0f);
            const float tone = std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) frame / (float) sampleRate);

            for (int channel = 0; channel < channels; ++channel)
            {
                const float noise = random.nextFloat() * 2.0f - 1.0f;
                audio.samples[frame * (size_t) channels + (size_t) channel] = level * (segmentIndex % 2 == 0 ? tone : noise) * (channel == 1 ? 0.7f : 1.0f);
            }
        }

        return audio;
    }

    inline bool writeAudio (const juce::File& file, const Audio& audio, int format)
    {
        SF_INFO info {};
        info.channels = audio.channels;
        info.samplerate = audio.sampleRate;
        info.format = format;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (handle == nullptr)
            return false;
        const auto written = sf_writef_float (handle, audio.samples.data(), audio.frames());
        sf_close (handle);
        return written == audio.frames();
    }

    /** The file's samples and its format; nothing when libsndfile cannot read it. */
    inline std::optional<Audio> readAudio (const juce::File& file, int* format = nullptr)
    {
        SF_INFO info {};
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (handle == nullptr)
            return std::nullopt;

        Audio audio;
        audio.channels = info.channels;
        audio.sampleRate = info.samplerate;
        audio.samples.resize ((size_t) (info.frames * info.channels));
        const auto read = sf_readf_float (handle, audio.samples.data(), info.frames);
        sf_close (handle);
        if (format != nullptr)
            *format = info.format;
        if (read != info.frames)
            return std::nullopt;
        return audio;
    }

    struct Run
    {
        int exitCode = -1;
        juce::String out, err;
    };

    /** How the child process starts, for the fault tests. */
    struct Launch
    {
        std::optional<rlim_t> fileSizeLimit;
    };

    /** The program under test: $HALVARD_RENDER_PROGRAM (an installed copy), else the one the build made. */
    inline juce::String program()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("HALVARD_RENDER_PROGRAM", {});
        return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (HALVARD_RENDER_PROGRAM);
    }

    /** Starts the program with these arguments (no shell), its output going into the two files. */
    inline pid_t start (const juce::StringArray& arguments, const juce::File& outFile, const juce::File& errFile,
                        const Launch& launch = {})
    {
        std::vector<std::string> storage { program().toStdString() };
        for (const auto& argument : arguments)
            storage.push_back (argument.toStdString());
        std::vector<char*> argv;
        for (auto& argument : storage)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        const auto outPath = outFile.getFullPathName().toStdString();
        const auto errPath = errFile.getFullPathName().toStdString();
        const auto pid = fork();

        if (pid == 0)
        {
            const auto out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (out, STDOUT_FILENO);
            dup2 (err, STDERR_FILENO);

            if (launch.fileSizeLimit.has_value())
            {
                const rlimit limit { *launch.fileSizeLimit, *launch.fileSizeLimit };
                setrlimit (RLIMIT_FSIZE, &limit);
            }

            execv (argv[0], argv.data());
            _exit (127);
        }

        return pid;
    }

    inline int waitForExit (pid_t pid)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    /** Runs the program to its end. */
    inline Run run (const juce::StringArray& arguments, const Launch& launch = {})
    {
        const juce::TemporaryFile out, err;
        Run result;
        result.exitCode = waitForExit (start (arguments, out.getFile(), err.getFile(), launch));
        result.out = out.getFile().loadFileAsString();
        result.err = err.getFile().loadFileAsString();
        return result;
    }

    /** Each test in a fresh home (an empty preset library) with a folder of its own for files. */
    class RenderTestBase : public testing::Test
    {
    protected:
        void SetUp() override
        {
            home.emplace();
            folder = home->getFolder().getChildFile ("files");
            folder.createDirectory();
        }

        void TearDown() override { home.reset(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        juce::File makeInput (const juce::String& name, const Audio& audio, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
        {
            const auto input = file (name);
            EXPECT_TRUE (writeAudio (input, audio, format)) << name;
            return input;
        }

        /** Files in the folder whose names start with a dot: temporary files left behind. */
        juce::StringArray hiddenFilesIn (const juce::File& where) const
        {
            juce::StringArray names;
            for (const auto& entry : where.findChildFiles (juce::File::findFiles, false, ".*"))
                names.add (entry.getFileName());
            return names;
        }

        std::optional<ScopedTestHome> home;
        juce::File folder;
    };
}
