/*
 * Runs the built command-line renderer as a separate process and checks what a user sees from it.
 * The checks cover the help text and preset list, exit status 2 with a message for each
 * command-line mistake, and how options combine with presets. They also cover which container and
 * encoding each output gets, mono and multichannel inputs, the JSON report against an independent
 * EBU R128 measurement, per-file faults with status 1, and that a killed run leaves no file under
 * the output name. The RenderProgram tests build inputs with the base helpers (file, makeInput,
 * testSignal), launch the program with run or start, and read results back with readAudio and
 * hiddenFilesIn. Two further tests call outputFormatFor directly and read the program's dynamic
 * dependencies with readelf.
 */
#include "AudioFiles.h"
#include "ParameterDefinitions.h"
#include "PresetLibrary.h"
#include "RenderTestSupport.h"

#include <ebur128.h>

#include <sstream>
#include <sys/stat.h>

/*  halvard-render as a user meets it: options, settings, files, faults and the report. */

using namespace RenderTest;

namespace
{
    // Empty fixture: its tests use only what RenderTestBase provides, under a suite name of their
    // own.
    class RenderProgram : public RenderTestBase
    {
    };

    // Builds the long option from a parameter's display name by lowercasing it and turning spaces
    // into hyphens, so a name such as "Output Gain" gives --output-gain, the form the cases below
    // pass.
    juce::String optionFor (const ParameterDefinition& definition)
    {
        return "--" + juce::String (definition.name).toLowerCase().replaceCharacter (' ', '-');
    }

    // Channel count and sample count must match before memcmp runs, so a shorter file is never
    // read past its end. The comparison is bitwise, so -0.0 and 0.0 count as different and two
    // identical NaN patterns count as equal.
    bool sameSamples (const Audio& a, const Audio& b)
    {
        return a.channels == b.channels && a.samples.size() == b.samples.size()
               && std::memcmp (a.samples.data(), b.samples.data(), a.samples.size() * sizeof (float)) == 0;
    }
}

// --help must exit 0 and give each parameter a line of its own carrying its range, step and
// default, written the way std::ostringstream prints floats.
TEST_F (RenderProgram, helpListsEveryParameterWithItsRangeAndDefault)
{
    const auto result = run ({ "--help" });
    EXPECT_EQ (result.exitCode, 0);

    for (const auto& definition : parameterDefinitions)
    {
        SCOPED_TRACE (definition.name);
        const auto lines = juce::StringArray::fromLines (result.out);
        // A line matches only when the option is followed by a space, so a longer option that
        // merely begins with the same text does not count.
        const auto found = std::find_if (lines.begin(), lines.end(), [&] (const auto& l) { return l.contains (optionFor (definition) + " "); });
        ASSERT_NE (found, lines.end());
        // Switches show "on or off" and default to off instead of a numeric range.
        if (definition.isSwitch)
        {
            EXPECT_TRUE (found->contains ("on or off")) << *found;
            EXPECT_TRUE (found->contains ("(default off)")) << *found;
        }
        else
        {
            // Default stream settings print at most six significant digits with no trailing zeros,
            // so 20.0 prints as 20 and 0.1 as 0.1. The help text has to use that same shortest
            // form.
            const auto number = [] (float value)
            {
                std::ostringstream text;
                text << value;
                return juce::String (text.str());
            };
            EXPECT_TRUE (found->contains (number (definition.minimum) + " to " + number (definition.maximum))) << *found;
            EXPECT_TRUE (found->contains ("in steps of " + number (definition.step))) << *found;
            EXPECT_TRUE (found->contains ("(default " + number (definition.defaultValue) + ")")) << *found;
        }
    }

    // The program's own options are not parameters, but each must still appear somewhere in the
    // help.
    for (const auto* option : { "--output", "--out-dir", "--format", "--force", "--report", "--preset", "--preset-file",
                                "--block", "--jobs", "--quiet", "--list-presets", "--loudness" })
        EXPECT_TRUE (result.out.contains (option)) << option;
}

TEST_F (RenderProgram, listsTheFactoryAndUserPresets)
{
    // The user folder is created first so that writing the user preset does not depend on the
    // folder already existing.
    PresetLibrary::userDirectory().createDirectory();
    ASSERT_TRUE (PresetLibrary::writeUserPreset ("My Vocal", { { "ratio", 0.5f } }));

    const auto result = run ({ "--list-presets" });
    EXPECT_EQ (result.exitCode, 0);
    for (const auto& preset : PresetLibrary::factoryPresets())
        EXPECT_TRUE (result.out.contains (preset.name + "  (factory)")) << result.out;
    EXPECT_TRUE (result.out.contains ("My Vocal  (user)")) << result.out;
}

// Every mistake must exit with status 2 and a message prefixed by the program name, before any
// output is created or the input is changed.
TEST_F (RenderProgram, commandLineMistakesExitWithStatus2AndWriteNothing)
{
    const auto input = makeInput ("in.wav", testSignal (48000, 0.2));
    const auto output = file ("out.wav").getFullPathName();
    // JSON cut off in the middle of a key, for the case where a preset file that does not parse
    // must be refused as not a preset file.
    file ("cut-off.json").replaceWithText (R"({"parameters":{"threshold":0.5,"rat)");

    struct Case
    {
        juce::StringArray arguments;
        const char* expectedMessage;
    };
    // The cases cover out-of-range and non-numeric values (nan included), a bad on/off value, the
    // --name=value form, an unknown option and a missing value. They also cover conflicting output
    // and preset choices, a preset name made of ../ path parts, and report paths that name an
    // input or the output.
    const Case cases[]
    {
        { { "--ratio", "30", input.getFullPathName(), "-o", output }, "--ratio 30 is out of range: 1 to 20 :1" },
        { { "--threshold", "0.5", input.getFullPathName(), "-o", output }, "--threshold 0.5 is out of range: -60 to 0 dB" },
        { { "--attack", "0", input.getFullPathName(), "-o", output }, "--attack 0 is out of range: 0.1 to 100 ms" },
        { { "--release=2000", input.getFullPathName(), "-o", output }, "--release 2000 is out of range: 10 to 1000 ms" },
        { { "--output-gain", "loud", input.getFullPathName(), "-o", output }, "--output-gain takes a number" },
        { { "--knee", "nan", input.getFullPathName(), "-o", output }, "--knee takes a number" },
        { { "--auto-gain", "yes", input.getFullPathName(), "-o", output }, "--auto-gain takes on or off" },
        { { "--block", "0", input.getFullPathName(), "-o", output }, "--block 0 is out of range" },
        { { "-j", "1.5", input.getFullPathName(), "-o", output }, "-j 1.5 is out of range" },
        { { "--format", "mp9", input.getFullPathName(), "-o", output }, "--format mp9 is not a known format" },
        { { "--loudness", "maybe", input.getFullPathName(), "-o", output }, "--loudness takes on or off" },
        { { "--speed", input.getFullPathName(), "-o", output }, "unknown option --speed" },
        { { input.getFullPathName(), "-o" }, "-o needs a value" },
        { { input.getFullPathName() }, "give either -o FILE or -d FOLDER" },
        { { input.getFullPathName(), input.getFullPathName(), "-o", output }, "-o names one output, but there are 2 inputs" },
        { { "-o", output }, "no input files" },
        { { "-p", "Drum Punch", "--preset-file", input.getFullPathName(), input.getFullPathName(), "-o", output }, "not both" },
        { { "--preset", "No Such Preset", input.getFullPathName(), "-o", output }, "no preset named \"No Such Preset\"" },
        { { "--preset", "../../escape", input.getFullPathName(), "-o", output }, "no preset named \"../../escape\"" },
        { { "--preset-file", input.getFullPathName(), input.getFullPathName(), "-o", output }, "not a preset file" },
        { { "--preset-file", file ("missing.json").getFullPathName(), input.getFullPathName(), "-o", output }, "no such preset file" },
        { { "--preset-file", file ("cut-off.json").getFullPathName(), input.getFullPathName(), "-o", output }, "cut-off.json: not a preset file" },
        { { "--report", input.getFullPathName(), input.getFullPathName(), "-o", output }, "names an input file; the report needs a file of its own" },
        { { "--report", output, input.getFullPathName(), "-o", output }, "names an output file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto result = run (c.arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_TRUE (result.err.startsWith ("halvard-render: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.expectedMessage)) << result.err;
        // Every case shares one output path, so a case that wrote it would also fail this check in
        // each later case.
        EXPECT_FALSE (juce::File (output).exists());
        // The input must still decode after each refused command.
        EXPECT_TRUE (readAudio (input).has_value()) << "the input is untouched";
    }
}

TEST_F (RenderProgram, optionsOverrideThePresetAsIfSetInThePlugin)
{
    const auto input = makeInput ("in.wav", testSignal (48000, 1.0));

    // A preset file that sets a threshold and a ratio; the option replaces only the ratio.
    const auto preset = file ("preset.json");
    ASSERT_TRUE (preset.replaceWithText (R"({"parameters":{"threshold":0.5,"ratio":0.1,"knee":0.0},"plugin":"Halvard"})"));

    const auto viaPreset = run ({ "--preset-file", preset.getFullPathName(), "--ratio", "8", input.getFullPathName(), "-o", file ("a.wav").getFullPathName() });
    ASSERT_EQ (viaPreset.exitCode, 0) << viaPreset.err;
    const auto viaOptions = run ({ "--threshold", "-30", "--ratio", "8", "--knee", "0", input.getFullPathName(), "-o", file ("b.wav").getFullPathName() });
    ASSERT_EQ (viaOptions.exitCode, 0) << viaOptions.err;
    // Render c keeps the preset's own ratio, so a differing from c shows that --ratio took effect
    // rather than being ignored.
    const auto presetRatio = run ({ "--preset-file", preset.getFullPathName(), input.getFullPathName(), "-o", file ("c.wav").getFullPathName() });
    ASSERT_EQ (presetRatio.exitCode, 0) << presetRatio.err;

    const auto a = readAudio (file ("a.wav")), b = readAudio (file ("b.wav")), c = readAudio (file ("c.wav"));
    ASSERT_TRUE (a && b && c);
    EXPECT_TRUE (sameSamples (*a, *b)) << "preset plus --ratio equals the same values given as options";
    EXPECT_FALSE (sameSamples (*a, *c)) << "the option really replaced the preset's ratio";

    // A factory preset by name, with the library as the plug-in leaves it.
    const auto byName = run ({ "-p", "Drum Punch", input.getFullPathName(), "-o", file ("d.wav").getFullPathName() });
    EXPECT_EQ (byName.exitCode, 0) << byName.err;
    // After a render by factory name, the factory preset exists as a JSON file named after it in
    // the factory directory.
    EXPECT_TRUE (PresetLibrary::factoryDirectory().getChildFile ("Drum Punch.json").existsAsFile());
}

// Each case renders half a second of 44.1 kHz audio into a folder and reads back the libsndfile
// format word. Without --format the container and encoding are kept, Vorbis and RF64 included.
// With --format, float WAV becomes 24-bit FLAC (FLAC stores no float samples) and 24-bit WAV
// becomes 24-bit AIFF.
TEST_F (RenderProgram, outputsKeepTheInputsFormatUnlessAskedOtherwise)
{
    struct Case
    {
        const char* name;
        int inputFormat;
        std::vector<juce::String> extraArguments;
        const char* outputName;
        int expectedFormat;
    };
    const Case cases[]
    {
        { "in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, "in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "in24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, {}, "in24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}, "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "in64.wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, {}, "in64.wav", SF_FORMAT_RF64 | SF_FORMAT_FLOAT },
        { "float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, { "--format", "flac" }, "float.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "pcm.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, { "--format", "aiff" }, "pcm.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
    };

    const auto outFolder = file ("out");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        constexpr int sampleRate = 44100;
        const auto input = makeInput (c.name, testSignal (sampleRate, 0.5), c.inputFormat);
        // With -d the output keeps the input's file name, and the extension changes when --format
        // asks for another container, as float.wav becomes float.flac.
        juce::StringArray arguments { input.getFullPathName(), "-d", outFolder.getFullPathName() };
        for (const auto& extra : c.extraArguments)
            arguments.add (extra);

        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        int format = 0;
        const auto output = readAudio (outFolder.getChildFile (c.outputName), &format);
        ASSERT_TRUE (output.has_value()) << result.out;
        EXPECT_EQ (format, c.expectedFormat);
        EXPECT_EQ (output->sampleRate, sampleRate);
        EXPECT_EQ (output->channels, 2);
        // 0.5 s at 44100 Hz is 22050 frames: the render neither pads nor trims.
        EXPECT_EQ (output->frames(), (juce::int64) (0.5 * sampleRate));
    }
}

// The rendered mono file must equal the left channel of the render of the same audio duplicated to
// stereo. The three-channel input fails with status 1 and no output, but it does not stop the
// other two.
TEST_F (RenderProgram, monoIsRenderedAsEitherChannelOfTheSameStereoAndMoreChannelsAreRefused)
{
    const auto mono = testSignal (48000, 1.0, 1);
    // Copying the mono signal first keeps its sample rate. Each mono sample then goes into both
    // slots of an interleaved frame.
    Audio stereo = mono;
    stereo.channels = 2;
    stereo.samples.clear();
    for (auto sample : mono.samples)
        stereo.samples.insert (stereo.samples.end(), { sample, sample });

    makeInput ("mono.wav", mono);
    makeInput ("stereo.wav", stereo);
    makeInput ("three.wav", testSignal (48000, 0.2, 3));

    // --threshold -40 makes the compressor reduce gain, so the comparison covers the gain path and
    // not only a pass-through.
    const auto result = run ({ file ("mono.wav").getFullPathName(), file ("stereo.wav").getFullPathName(),
                               file ("three.wav").getFullPathName(), "-d", file ("out").getFullPathName(), "--threshold", "-40" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.err.contains (file ("three.wav").getFullPathName() + ": has 3 channels; only mono and stereo files can be rendered")) << result.err;
    EXPECT_FALSE (file ("out/three.wav").exists());

    const auto monoOut = readAudio (file ("out/mono.wav"));
    const auto stereoOut = readAudio (file ("out/stereo.wav"));
    ASSERT_TRUE (monoOut && stereoOut);
    ASSERT_EQ (monoOut->frames(), stereoOut->frames());
    // Samples are interleaved, so mono frame n is compared with stereo index 2n, the left channel.
    // ASSERT stops at the first differing frame instead of logging every one.
    for (juce::int64 frame = 0; frame < monoOut->frames(); ++frame)
        ASSERT_EQ (monoOut->samples[(size_t) frame], stereoOut->samples[(size_t) frame * 2]) << frame;
}

// Three seconds compressed at -30 dB and 4:1 with 12 dB of output gain go into 24-bit WAV. Every
// report figure is then compared with a peak and an integrated loudness measured here from the
// decoded files.
TEST_F (RenderProgram, reportMeasuresEachFileAsAnIndependentMeterDoes)
{
    Audio loud = testSignal (48000, 3.0);
    const auto input = makeInput ("in.wav", loud, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto report = file ("levels.json");

    const auto result = run ({ "--threshold", "-30", "--ratio", "4", "--output-gain", "12", input.getFullPathName(),
                               "-o", file ("out.wav").getFullPathName(), "--report", report.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // Each rendered file gets a line on standard output: the input name, an arrow, the output
    // path, then its figures starting with the peak.
    EXPECT_TRUE (result.out.contains ("in.wav -> " + file ("out.wav").getFullPathName() + ": peak ")) << result.out;

    const auto document = juce::JSON::parse (report.loadFileAsString());
    // The report holds a settings object in real units and a files array. Its first entry belongs
    // to the only input.
    const auto entry = document["files"][0];
    ASSERT_TRUE (entry.isObject()) << report.loadFileAsString();
    EXPECT_TRUE ((bool) entry["succeeded"]);
    EXPECT_EQ ((double) document["settings"]["threshold"], -30.0);

    // An independent measurement of both files, read back from disk.
    auto measure = [] (const juce::File& f, double& peakDb, double& loudness)
    {
        const auto audio = readAudio (f);
        ASSERT_TRUE (audio.has_value());
        // The peak is the largest absolute sample over all channels; an all-zero file would give
        // log10(0), minus infinity.
        float peak = 0.0f;
        for (auto s : audio->samples)
            peak = std::max (peak, std::abs (s));
        peakDb = 20.0 * std::log10 ((double) peak);
        // EBUR128_MODE_I enables integrated loudness. Samples are passed interleaved, with the
        // count given in frames rather than samples.
        auto* state = ebur128_init ((unsigned) audio->channels, (unsigned long) audio->sampleRate, EBUR128_MODE_I);
        ebur128_add_frames_float (state, audio->samples.data(), (size_t) audio->frames());
        ebur128_loudness_global (state, &loudness);
        ebur128_destroy (&state);
    };

    double inputPeak, inputLoudness, outputPeak, outputLoudness;
    measure (input, inputPeak, inputLoudness);
    measure (file ("out.wav"), outputPeak, outputLoudness);

    // The report rounds to hundredths. The output file holds what was measured, clipped to full
    // scale where 12 dB of gain drove it over, then rounded to 24 bits.
    constexpr double reportRounding = 0.006;
    // 0.006 covers rounding to hundredths (at most 0.005) plus a little floating-point slack.
    EXPECT_NEAR ((double) entry["input_peak_dbfs"], inputPeak, reportRounding);
    EXPECT_NEAR ((double) entry["input_loudness_lufs"], inputLoudness, reportRounding);
    EXPECT_NEAR ((double) entry["output_peak_dbfs"], outputPeak, reportRounding);
    EXPECT_NEAR ((double) entry["output_loudness_lufs"], outputLoudness, reportRounding);
    // Clipped to full scale, the peak reads within 0.001 dB of 0 dBFS.
    EXPECT_NEAR (outputPeak, 0.0, 0.001);
    EXPECT_GT ((int) entry["clipped_samples"], 0);
    EXPECT_GT ((double) entry["largest_gain_reduction_db"], 10.0);
    // 3 s at 48000 Hz is 144000 frames.
    EXPECT_EQ ((int) entry["frames"], 3 * 48000);
    EXPECT_EQ ((int) document["succeeded"], 1);
    EXPECT_EQ ((int) document["failed"], 0);

    // Floating-point outputs hold samples over full scale: nothing is clipped, and the field says so.
    const auto floatInput = makeInput ("float.wav", loud);
    ASSERT_EQ (run ({ "--threshold", "-30", "--output-gain", "12", floatInput.getFullPathName(), "-o", file ("f.wav").getFullPathName(),
                      "--report", report.getFullPathName() }).exitCode, 0);
    // This run rewrites the same report. For a floating-point output, clipped_samples is left out
    // of the entry altogether rather than written as 0.
    EXPECT_TRUE (juce::JSON::parse (report.loadFileAsString())["files"][0]["clipped_samples"].isVoid());

    // Without the loudness measurement everything else is still reported.
    ASSERT_EQ (run ({ "--loudness", "off", "-f", floatInput.getFullPathName(), "-o", file ("f.wav").getFullPathName(),
                      "--report", report.getFullPathName() }).exitCode, 0);
    // The earlier run left f.wav behind, so -f is what lets this run replace it and rewrite the
    // report.
    const auto withoutLoudness = juce::JSON::parse (report.loadFileAsString())["files"][0];
    // With --loudness off, the loudness fields are absent rather than zero.
    EXPECT_TRUE (withoutLoudness["input_loudness_lufs"].isVoid());
    double floatPeak, floatLoudness;
    measure (floatInput, floatPeak, floatLoudness);
    EXPECT_NEAR ((double) withoutLoudness["input_peak_dbfs"], floatPeak, reportRounding);
}

// Each broken input or unusable output must give status 1, a message starting with the input's
// path, and the summary "0 of 1 files rendered". It must also leave no file under the output name,
// good.wav unchanged, and no hidden file in either folder.
TEST_F (RenderProgram, eachFaultNamesTheFileAndLeavesNothingUnderTheOutputName)
{
    const auto good = makeInput ("good.wav", testSignal (48000, 0.5));

    // Half of a valid file: its header promises more than it holds.
    const auto truncated = makeInput ("truncated.wav", testSignal (48000, 0.5));
    {
        juce::MemoryBlock bytes;
        truncated.loadFileAsData (bytes);
        // Half the bytes are kept, so the header's data size now promises more than the file
        // holds.
        bytes.setSize (bytes.getSize() / 2);
        truncated.replaceWithData (bytes.getData(), bytes.getSize());
    }
    const auto notAudio = file ("notes.wav");
    // Plain text under a .wav name, so the extension alone cannot make it count as audio.
    notAudio.replaceWithText ("these are not samples\n");
    const auto folderInput = file ("a-folder");
    folderInput.createDirectory();

    struct Case
    {
        const char* description;
        juce::File input, output;
        juce::StringArray extraArguments;
        juce::String expectedMessage;
        // Launch settings passed to run. Only the disk-full case sets one, to 64 * 1024; the
        // others use the default.
        Launch launch;
    };

    const auto outFolder = file ("out");
    outFolder.createDirectory();
    const auto symlinkToGood = file ("link-to-good.wav");
    // A symbolic link and a hard link both name good.wav's data under another path. The program
    // has to see through both to refuse writing over its input, even with --force.
    ASSERT_EQ (symlink (good.getFullPathName().toRawUTF8(), symlinkToGood.getFullPathName().toRawUTF8()), 0);
    const auto hardLinkToGood = file ("hard-link-to-good.wav");
    ASSERT_EQ (link (good.getFullPathName().toRawUTF8(), hardLinkToGood.getFullPathName().toRawUTF8()), 0);

    // A folder nobody may write into, root included: the process file system refuses new files.
    const juce::File unwritableFolder ("/proc/self");

    const Case cases[]
    {
        { "truncated WAV", truncated, outFolder.getChildFile ("t.wav"), {}, "is truncated", {} },
        { "not audio", notAudio, outFolder.getChildFile ("n.wav"), {}, "not a readable audio file", {} },
        { "a folder as input", folderInput, outFolder.getChildFile ("f.wav"), {}, "is a folder", {} },
        { "unwritable output folder", good, unwritableFolder.getChildFile ("x.wav"), {}, "cannot create a file in /proc/self", {} },
        { "output is the input", good, good, { "--force" }, "is an input file", {} },
        { "output is a link to the input", good, symlinkToGood, { "--force" }, "is an input file", {} },
        { "output is a hard link to the input", good, hardLinkToGood, { "--force" }, "is an input file", {} },
        { "output path names the input another way", good, juce::File (folder.getFullPathName() + "/../files/./good.wav"), { "--force" }, "is an input file", {} },
        { "disk full", good, outFolder.getChildFile ("full.wav"), {}, "cannot write " + outFolder.getChildFile ("full.wav").getFullPathName() + ": ", { 64 * 1024 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto goodBefore = good.loadFileAsString();
        juce::StringArray arguments { c.input.getFullPathName(), "-o", c.output.getFullPathName() };
        arguments.addArray (c.extraArguments);
        const auto result = run (arguments, c.launch);

        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.err.contains (c.input.getFullPathName() + ": ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.expectedMessage)) << result.err;
        EXPECT_TRUE (result.err.contains ("0 of 1 files rendered, 1 failed")) << result.err;
        // Cases whose output names good.wav in some form are skipped here, since that file must
        // exist and stay as it was.
        if (c.output != good && c.output != symlinkToGood && c.output != hardLinkToGood && c.output.getFileName() != "good.wav")
            EXPECT_FALSE (c.output.exists());
        EXPECT_EQ (good.loadFileAsString(), goodBefore) << "the input is untouched";
        // The temporary file behind an output is looked for as a hidden file, so both folders must
        // hold none after a failed render.
        EXPECT_TRUE (hiddenFilesIn (outFolder).isEmpty()) << hiddenFilesIn (outFolder).joinIntoString (", ");
        EXPECT_TRUE (hiddenFilesIn (folder).isEmpty()) << hiddenFilesIn (folder).joinIntoString (", ");
    }
}

// Three inputs: the middle one is unreadable and the last one's output already exists. Each fault
// costs only its own file, the existing output is kept until -f is given, and -q then silences
// both streams.
TEST_F (RenderProgram, anExistingOutputNeedsForceAndOneBrokenFileStopsNoOther)
{
    const auto first = makeInput ("first.wav", testSignal (48000, 0.5));
    const auto broken = file ("broken.wav");
    broken.replaceWithText ("RIFF but nothing else");
    const auto last = makeInput ("last.wav", testSignal (48000, 0.5, 2, 7));
    const auto outFolder = file ("out");
    outFolder.createDirectory();
    const auto existing = outFolder.getChildFile ("last.wav");
    existing.replaceWithText ("keep me");

    // -j sets the number of jobs; this run uses 1 and the forced run below uses 2, and both must
    // reach the same per-file outcome.
    const auto withoutForce = run ({ "-j", "1", first.getFullPathName(), broken.getFullPathName(), last.getFullPathName(), "-d", outFolder.getFullPathName() });
    EXPECT_EQ (withoutForce.exitCode, 1);
    EXPECT_TRUE (withoutForce.err.contains (last.getFullPathName() + ": its output " + existing.getFullPathName() + " exists; use --force to replace it")) << withoutForce.err;
    EXPECT_TRUE (withoutForce.err.contains (broken.getFullPathName() + ": not a readable audio file")) << withoutForce.err;
    // The summary goes to standard error, and it appears whether files failed or not.
    EXPECT_TRUE (withoutForce.err.contains ("1 of 3 files rendered, 2 failed")) << withoutForce.err;
    EXPECT_TRUE (readAudio (outFolder.getChildFile ("first.wav")).has_value());
    EXPECT_FALSE (outFolder.getChildFile ("broken.wav").exists());
    EXPECT_EQ (existing.loadFileAsString(), "keep me");

    const auto withForce = run ({ "-j", "2", "-f", first.getFullPathName(), last.getFullPathName(), "-d", outFolder.getFullPathName() });
    EXPECT_EQ (withForce.exitCode, 0) << withForce.err;
    EXPECT_TRUE (readAudio (existing).has_value()) << "replaced by the rendered file";
    EXPECT_TRUE (withForce.err.contains ("2 of 2 files rendered, 0 failed")) << withForce.err;

    const auto quiet = run ({ "-q", "-f", first.getFullPathName(), "-d", outFolder.getFullPathName() });
    EXPECT_EQ (quiet.exitCode, 0);
    // With -q nothing is printed on success, the summary included.
    EXPECT_TRUE (quiet.out.isEmpty() && quiet.err.isEmpty()) << quiet.out << quiet.err;
}

// For each of SIGKILL, SIGTERM and SIGINT, the program is signalled while writing its temporary
// file. The output name must never appear, and waitForExit must report 128 plus the signal number.
TEST_F (RenderProgram, aKilledRenderLeavesNoFileUnderTheOutputName)
{
    // The input is a pipe that delivers a WAV header and some audio and then waits: the program
    // is caught in the middle of writing its output, whatever the machine's speed.
    const auto audio = testSignal (48000, 2.0);
    const auto whole = file ("whole.wav");
    // A whole float WAV is written once; its bytes are what the pipe delivers, half at a time.
    ASSERT_TRUE (writeAudio (whole, audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    juce::MemoryBlock bytes;
    whole.loadFileAsData (bytes);

    for (const auto signalNumber : { SIGKILL, SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        const auto pipe = file ("pipe.wav");
        // The FIFO from the previous round is removed first, since mkfifo fails on an existing
        // path.
        pipe.deleteFile();
        // Mode 0600 lets only the owner read and write the pipe.
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        const auto outFolder = file ("killed");
        outFolder.createDirectory();
        const auto output = outFolder.getChildFile ("out.wav");

        const juce::TemporaryFile out, err;
        // start returns without waiting. Standard output and error go to temporary files so the
        // error text can be shown if the program never opens its input.
        const auto pid = start ({ pipe.getFullPathName(), "-o", output.getFullPathName() }, out.getFile(), err.getFile());

        // Opening a pipe's writing end waits for a reader; a program that never starts would
        // leave the test waiting for ever, so the open is retried without waiting, for a while.
        int writer = -1;
        // 500 tries 10 ms apart give the program about five seconds. With O_NONBLOCK, opening for
        // writing fails at once while no reader has the pipe open, instead of blocking.
        for (int attempt = 0; attempt < 500 && writer < 0; ++attempt)
        {
            writer = open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                juce::Thread::sleep (10);
        }
        // The child is killed before the assertion can end the test, so no process is left waiting
        // on the pipe.
        if (writer < 0)
            kill (pid, SIGKILL);
        ASSERT_GE (writer, 0) << "the program never opened its input: " << err.getFile().loadFileAsString();
        // Writes go back to blocking, so the half below is written in full. A non-blocking write
        // could return short once the pipe's buffer fills.
        fcntl (writer, F_SETFL, fcntl (writer, F_GETFL) & ~O_NONBLOCK);
        // Half of a 2-second file is the header and about one second of audio, leaving the program
        // waiting for the rest.
        const auto half = bytes.getSize() / 2;
        ASSERT_EQ (write (writer, bytes.getData(), half), (ssize_t) half);

        // Waits until the output is being written into its temporary file.
        for (int attempt = 0; attempt < 500 && hiddenFilesIn (outFolder).isEmpty(); ++attempt)
            juce::Thread::sleep (10);
        // Any hidden file in the output folder counts as the temporary output being written.
        EXPECT_FALSE (hiddenFilesIn (outFolder).isEmpty()) << "the render was under way";

        kill (pid, signalNumber);
        // For example, SIGKILL (9) gives 137, SIGTERM (15) gives 143 and SIGINT (2) gives 130. A
        // program that catches a signal must still end with the matching status.
        EXPECT_EQ (waitForExit (pid), 128 + signalNumber);
        // The writing end is closed only after the exit, so the program never sees end of input
        // before the signal.
        close (writer);

        EXPECT_FALSE (output.exists());
        // A caught signal also removes the temporary file; only SIGKILL cannot be caught.
        if (signalNumber != SIGKILL)
            EXPECT_TRUE (hiddenFilesIn (outFolder).isEmpty()) << hiddenFilesIn (outFolder).joinIntoString (", ");

        // Cleared so that each signal starts from an empty folder; after SIGKILL the temporary
        // file may still be there.
        outFolder.deleteRecursively();
    }
}

// outputFormatFor keeps the input's format, but moves WAV to RF64 when the output would pass WAV's
// size limit. For a requested container it picks an encoding that container holds: float into FLAC
// becomes 24-bit, 16-bit into Ogg becomes Vorbis, and Vorbis into WAV becomes float.
TEST (RenderOutputFormat, keepsTheInputsFormatAndMovesWavPastItsSizeLimitToRf64)
{
    struct Case
    {
        const char* description;
        int inputFormat;
        sf_count_t frames;
        std::optional<ContainerFormat> requested;
        int expected;
    };
    constexpr sf_count_t tenMinutes = 48000 * 600;
    constexpr sf_count_t sevenHours = tenMinutes * 42; // stereo float: 9.7 GB
    // In 16-bit stereo, seven hours take about 4.8 GB, past the 4 GiB that WAV's 32-bit sizes
    // allow, while a third of that, about 1.6 GB, still fits.
    const Case cases[]
    {
        { "a short float WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, tenMinutes, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "a float WAV past 4 GB", SF_FORMAT_WAV | SF_FORMAT_FLOAT, sevenHours, {}, SF_FORMAT_RF64 | SF_FORMAT_FLOAT },
        { "a 16-bit WAV under 4 GB", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sevenHours / 3, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "a 16-bit WAV past 4 GB", SF_FORMAT_WAV | SF_FORMAT_PCM_16, sevenHours, {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
        { "float into FLAC", SF_FORMAT_WAV | SF_FORMAT_FLOAT, tenMinutes, containerFormatNamed ("flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "16-bit into Ogg", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tenMinutes, containerFormatNamed ("ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { "Vorbis into WAV", SF_FORMAT_OGG | SF_FORMAT_VORBIS, tenMinutes, containerFormatNamed ("wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // Only format, channels, rate and frames are set; value-initialisation leaves every other
        // field zero.
        SF_INFO input {};
        input.format = c.inputFormat;
        input.channels = 2;
        input.samplerate = 48000;
        input.frames = c.frames;
        const auto output = outputFormatFor (input, c.requested);
        EXPECT_EQ (output.format, c.expected);
        EXPECT_EQ (output.channels, 2);
        EXPECT_EQ (output.samplerate, 48000);
    }
}

// The built program's dynamic NEEDED entries, read with readelf, must name no GUI, window system,
// font, OpenGL, audio device or HTTP library, and must include libsndfile.
TEST (RenderProgramLinking, needsNoGuiWebViewOrWindowSystemLibrary)
{
    juce::ChildProcess readelf;
    ASSERT_TRUE (readelf.start (juce::StringArray { "readelf", "--dynamic", "--wide", program() }));
    const auto dynamicSection = readelf.readAllProcessOutput();
    // Without this check, a failed or empty readelf run would leave no library to test, and the
    // test would pass.
    ASSERT_TRUE (dynamicSection.contains ("(NEEDED)")) << dynamicSection;

    juce::StringArray needed;
    for (const auto& line : juce::StringArray::fromLines (dynamicSection))
        if (line.contains ("(NEEDED)"))
            needed.add (line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));

    for (const auto& library : needed)
        for (const auto* forbidden : { "libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libX", "libxcb",
                                       "libfreetype", "libfontconfig", "libGL", "libasound", "libjack", "libcurl" })
            EXPECT_FALSE (library.startsWith (forbidden)) << library;

    EXPECT_TRUE (needed.contains ("libsndfile.so.1")) << needed.joinIntoString (" ");
}
