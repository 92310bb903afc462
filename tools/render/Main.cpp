/*
 * Renders audio files through the compressor from the command line. main parses the arguments and
 * resolves the parameters from defaults, an optional preset and the options. It then checks every
 * input and output pair before anything is rendered, so that no output lands on an input or on
 * another task's output. Worker threads take the runnable tasks through one shared atomic index,
 * and each writes its own slot of results. A separate thread redraws the Console's progress line
 * until the workers finish. Last come the optional report and a summary, and the exit status
 * reflects any failure.
 */
#include "CommandLine.h"
#include "FileRenderer.h"
#include "OutputFiles.h"
#include "ParameterValues.h"
#include "PresetLibrary.h"
#include "Report.h"

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

/*  halvard-render: Halvard's compressor over audio files from the command line. */

namespace
{
    // Usage errors, an unusable preset and a report path that clashes with a file all return
    // badUsage. A report that cannot be written returns someFailed, even when every file rendered.
    enum ExitStatus
    {
        allRendered = 0,
        someFailed = 1,
        badUsage = 2
    };

    const char* const programName = "halvard-render";

    // Each message is built as one string and flushed at once, so it reaches stderr as a single
    // line.
    void printError (const juce::String& message)
    {
        std::cerr << (juce::String (programName) + ": " + message + "\n").toStdString() << std::flush;
    }

    /** The parameters a run uses: defaults, then the preset, then the options, each applied the way
        the plug-in applies it. False with a message when the preset cannot be used. */
    bool resolveSettings (const CommandLine& commandLine, ParameterValues& values)
    {
        std::optional<juce::File> presetFile;

        if (commandLine.presetName.has_value())
        {
            const auto& name = *commandLine.presetName;
            // The library as a plug-in instance leaves it: factory files present and repaired.
            PresetLibrary::writeFactoryPresets();
            presetFile = PresetLibrary::findPreset (name);

            // findPreset gives an empty File when the name matches no preset, and this comparison
            // is the only test for that.
            if (*presetFile == juce::File())
            {
                printError ("no preset named \"" + name + "\" in " + PresetLibrary::presetsDirectory().getFullPathName()
                            + " (see --list-presets)");
                return false;
            }
        }
        else if (commandLine.presetFile.has_value())
        {
            presetFile = *commandLine.presetFile;
            if (! presetFile->existsAsFile())
            {
                printError (presetFile->getFullPathName() + ": no such preset file");
                return false;
            }
        }

        if (presetFile.has_value())
        {
            const auto presetValues = PresetLibrary::readValues (PresetLibrary::readDocument (*presetFile));
            if (! presetValues.has_value())
            {
                printError (presetFile->getFullPathName() + ": not a preset file (its content is not a JSON object)");
                return false;
            }

            // Preset values are normalised and keyed by parameter id. An id that names no
            // parameter is skipped, not treated as an error.
            for (const auto& [id, normalisedValue] : *presetValues)
                if (const auto index = parameterIndexOf (id))
                    values.setNormalised (*index, normalisedValue);
        }

        // These run after the preset, so any value given as an option wins over the preset's.
        // parameterValues is indexed the same way as parameterDefinitions.
        for (size_t index = 0; index < parameterDefinitions.size(); ++index)
            if (const auto& value = commandLine.parameterValues[index])
                values.setReal (index, *value);

        return true;
    }

    int listPresets()
    {
        PresetLibrary::writeFactoryPresets();
        for (const auto& name : PresetLibrary::presetNames())
            std::cout << (name + (PresetLibrary::isFactoryPreset (name) ? "  (factory)" : "  (user)") + "\n").toStdString();
        std::cout << std::flush;
        return allRendered;
    }

    // An explicit output file wins outright. Otherwise the output keeps the input's name inside
    // the output folder, with the extension swapped when a format is given: song.flac with a
    // format whose extension is wav becomes folder/song.wav. The folder is dereferenced unchecked,
    // so the parsed command line must hold one of the two.
    juce::File outputFor (const CommandLine& commandLine, const juce::File& input)
    {
        if (commandLine.outputFile.has_value())
            return *commandLine.outputFile;

        const auto name = commandLine.format.has_value()
                              ? input.getFileNameWithoutExtension() + "." + commandLine.format->extension
                              : input.getFileName();
        return juce::File (commandLine.outputFolder->getFullPathName() + "/" + name);
    }

    /** Why an input cannot be rendered to its output before anything is read, or nothing. The
        same file never is both an input and an output, by whatever path or link it is named. */
    juce::String checkTask (const RenderTask& task, const std::vector<FileIdentity>& inputIdentities,
                            std::map<juce::String, juce::File>& claimedOutputs, bool force)
    {
        const auto inputPath = task.input.getFullPathName().toStdString();
        struct stat inputInfo {};
        // errno is read straight after stat, before any other call can change it.
        if (stat (inputPath.c_str(), &inputInfo) != 0)
            return "cannot open it: " + juce::String (std::strerror (errno));
        if (S_ISDIR (inputInfo.st_mode))
            return "is a folder, not an audio file";

        // The output is compared with the inputs only when it already exists. Device and inode
        // numbers catch an input reached through another path or a hard link.
        if (const auto outputIdentity = FileIdentity::of (task.output))
        {
            for (const auto& inputIdentity : inputIdentities)
                if (*outputIdentity == inputIdentity)
                    return "its output " + task.output.getFullPathName() + " is an input file; inputs are never overwritten";

            if (task.output.isDirectory())
                return "its output " + task.output.getFullPathName() + " is a folder";

            if (! force)
                return "its output " + task.output.getFullPathName() + " exists; use --force to replace it";
        }

        // Two inputs of the same name from different folders would otherwise race for one output.
        const auto key = task.output.getFullPathName();
        // The key is the output's full path string. The first input in command-line order keeps
        // the output, and each later input that names the same output fails here.
        if (const auto claimed = claimedOutputs.find (key); claimed != claimedOutputs.end())
            return "its output " + key + " is already the output of " + claimed->second.getFullPathName();
        // An output is claimed only after every other check passed, so a task that fails earlier
        // blocks no later task.
        claimedOutputs.emplace (key, task.input);
        return {};
    }

    /** The live progress line on a terminal, and the one line per finished file everywhere. */
    class Console
    {
    public:
        // The line is live only when output is not quiet and stderr is a terminal. In every other
        // case update returns at once.
        Console (bool quietToUse, juce::int64 totalFramesToUse, double totalSecondsToUse, int totalFilesToUse)
            : quiet (quietToUse), live (! quiet && isatty (STDERR_FILENO)), totalFrames (totalFramesToUse),
              totalSeconds (totalSecondsToUse), totalFiles (totalFilesToUse)
        {
        }

        // Both the workers and main call this, and the mutex keeps each line whole. The progress
        // line is erased first, so the result does not get appended to it. Failures are printed
        // even when quiet.
        void finished (const RenderResult& result)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ++filesDone;
            clearLine();

            if (! result.succeeded)
                printError (describeResult (result));
            else if (! quiet)
                std::cout << (describeResult (result) + "\n").toStdString() << std::flush;
        }

        // Worked example: totalFrames 4,800,000 for 100 s of audio, framesDone 1,200,000 and 5 s
        // elapsed. That gives fraction 0.25, audioDone 25 s, speed 5x and (100 − 25) / 5 = 15 s
        // left.
        void update (juce::int64 framesDone)
        {
            if (! live || totalFrames <= 0)
                return;

            const std::lock_guard<std::mutex> lock (mutex);
            const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
            const auto fraction = juce::jlimit (0.0, 1.0, (double) framesDone / (double) totalFrames);
            const auto audioDone = fraction * totalSeconds;
            const auto speed = elapsed > 0.0 ? audioDone / elapsed : 0.0;
            const auto secondsLeft = speed > 0.0 ? (totalSeconds - audioDone) / speed : 0.0;

            juce::String line;
            // A carriage return followed by the erase-line sequence makes each redraw overwrite
            // the previous one in place.
            line << "\r\033[K" << filesDone << "/" << totalFiles << " files, " << juce::String (fraction * 100.0, 1)
                 << "% of the audio, " << juce::String (speed, 1) << "x real time, "
                 << juce::String (secondsLeft, 1) << " s left";
            std::cerr << line.toStdString() << std::flush;
            lineShown = true;
        }

        void end()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            clearLine();
        }

    private:
        // lineShown is set only by update, which runs only when live, so a stderr that is not a
        // terminal never receives escape codes.
        void clearLine()
        {
            if (lineShown)
                std::cerr << "\r\033[K" << std::flush;
            lineShown = false;
        }

        const bool quiet, live;
        const juce::int64 totalFrames;
        const double totalSeconds;
        const int totalFiles;
        // The clock starts when the Console is built, after the inputs were measured, so that
        // measuring time does not lower the reported speed.
        const double started = juce::Time::getMillisecondCounterHiRes();
        std::mutex mutex;
        int filesDone = 0;
        bool lineShown = false;
    };

    /** The length of every regular input file, for the progress line: total frames and seconds. */
    std::pair<juce::int64, double> measureInputs (const std::vector<RenderTask>& tasks)
    {
        juce::int64 frames = 0;
        double seconds = 0.0;

        for (const auto& task : tasks)
        {
            struct stat info {};
            // Pipes and other streams are read once only: they count when they are rendered.
            if (stat (task.input.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                continue;

            juce::String ignored;
            const auto file = SoundFile::openForReading (task.input, ignored);
            // A file whose frame count is SF_COUNT_MAX, or whose sample rate is not positive, adds
            // nothing to the totals.
            if (file.isOpen() && file.getInfo().frames < SF_COUNT_MAX && file.getInfo().samplerate > 0)
            {
                frames += file.getInfo().frames;
                seconds += (double) file.getInfo().frames / file.getInfo().samplerate;
            }
        }

        return { frames, seconds };
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int index = 1; index < argc; ++index)
        arguments.add (juce::String::fromUTF8 (argv[index]));

    juce::String error;
    const auto commandLine = parseCommandLine (arguments, error);

    if (! commandLine.has_value())
    {
        printError (error);
        return badUsage;
    }

    if (commandLine->showHelp)
    {
        std::cout << helpText().toStdString() << std::flush;
        return allRendered;
    }

    if (commandLine->showVersion)
    {
        std::cout << programName << " " << HALVARD_VERSION << std::endl;
        return allRendered;
    }

    // Help, version and the preset list all end the run before any setting is resolved or any file
    // is touched.
    if (commandLine->listPresets)
        return listPresets();

    ParameterValues values;
    if (! resolveSettings (*commandLine, values))
        return badUsage;

    RenderSettings settings;
    settings.compressor = values.toSettings();
    settings.blockSize = commandLine->blockSize;
    settings.format = commandLine->format;
    settings.replaceExisting = commandLine->force;
    settings.measureLoudness = commandLine->measureLoudness;

    // Handlers go in before any output file exists, so an interrupted run removes its partial
    // files. The call also reads the umask while only this thread is running.
    installOutputSafetyHandlers();

    if (commandLine->outputFolder.has_value() && ! commandLine->outputFolder->isDirectory())
        commandLine->outputFolder->createDirectory(); // a failure shows as each file's error

    // An input that cannot be stat'd has no identity and is left out here; checkTask reports it
    // later.
    std::vector<FileIdentity> inputIdentities;
    for (const auto& input : commandLine->inputs)
        if (const auto identity = FileIdentity::of (input))
            inputIdentities.push_back (*identity);

    // The report replaces its file whole: that file must be neither an input nor an output.
    if (const auto& report = commandLine->reportFile)
    {
        const auto reportIdentity = FileIdentity::of (*report);
        const auto namesAnInput = reportIdentity.has_value()
                                  && std::find (inputIdentities.begin(), inputIdentities.end(), *reportIdentity) != inputIdentities.end();
        // Outputs may not exist yet, so they are compared with the report by path, while inputs
        // are compared by identity.
        const auto namesAnOutput = std::any_of (commandLine->inputs.begin(), commandLine->inputs.end(),
                                                [&] (const auto& input) { return outputFor (*commandLine, input) == *report; });

        if (namesAnInput || namesAnOutput)
        {
            printError ("--report " + report->getFullPathName() + " names an " + (namesAnInput ? "input" : "output")
                        + " file; the report needs a file of its own");
            return badUsage;
        }
    }

    // Every task is checked before any is rendered, so no output can replace another task's input.
    std::vector<RenderTask> tasks;
    // results runs parallel to tasks by index, and runnable holds the indices of tasks that passed
    // their checks.
    std::vector<RenderResult> results;
    std::map<juce::String, juce::File> claimedOutputs;
    std::vector<size_t> runnable;

    for (const auto& input : commandLine->inputs)
    {
        const RenderTask task { input, outputFor (*commandLine, input) };
        RenderResult result;
        result.input = task.input;
        result.output = task.output;
        result.error = checkTask (task, inputIdentities, claimedOutputs, commandLine->force);

        if (result.error.isEmpty())
            runnable.push_back (tasks.size());

        tasks.push_back (task);
        results.push_back (result);
    }

    const auto [totalFrames, totalSeconds] = isatty (STDERR_FILENO) && ! commandLine->quiet
                                                 ? measureInputs (tasks)
                                                 : std::pair<juce::int64, double> { 0, 0.0 };
    Console console (commandLine->quiet, totalFrames, totalSeconds, (int) tasks.size());

    // Tasks that failed their checks are reported before any rendering starts.
    for (size_t index = 0; index < tasks.size(); ++index)
        if (results[index].error.isNotEmpty())
            console.finished (results[index]);

    RenderProgress progress;
    std::atomic<size_t> nextRunnable { 0 };
    // A jobs value of zero or less means one worker per hardware thread. max guards against
    // hardware_concurrency returning 0.
    const auto jobs = commandLine->jobs > 0 ? commandLine->jobs : (int) std::max (1u, std::thread::hardware_concurrency());

    std::vector<std::thread> workers;
    // No more workers start than there are runnable tasks, so with none runnable no thread is
    // created.
    for (int worker = 0; worker < std::min (jobs, (int) runnable.size()); ++worker)
    {
        workers.emplace_back ([&]
        {
            // Each post-increment hands out a distinct index, so every runnable task is rendered
            // exactly once. Each worker writes only its own slot of results and needs no lock for
            // it.
            for (auto next = nextRunnable++; next < runnable.size(); next = nextRunnable++)
            {
                const auto index = runnable[next];
                // progress is shared with the progress thread, which reads framesDone while
                // rendering goes on.
                results[index] = renderFile (tasks[index], settings, progress);
                console.finished (results[index]);
            }
        });
    }

    // The progress line is redrawn a few times a second, and the wait ends the moment the work does.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool allDone = false;
    std::thread progressLine ([&]
    {
        constexpr auto refreshInterval = std::chrono::milliseconds (200);
        std::unique_lock<std::mutex> lock (doneLock);
        // The predicate ends the loop as soon as allDone is set. Each timeout returns false and
        // redraws the line once.
        while (! doneChanged.wait_for (lock, refreshInterval, [&] { return allDone; }))
            console.update (progress.framesDone);
    });

    for (auto& worker : workers)
        worker.join();
    {
        const std::lock_guard<std::mutex> lock (doneLock);
        // allDone is set under doneLock before the notify, so the progress thread cannot miss the
        // wake-up between its check and its wait.
        allDone = true;
    }
    doneChanged.notify_all();
    progressLine.join();
    // The progress line is cleared before the summary, so the summary starts on a clean line.
    console.end();

    // The count runs over every result, including tasks stopped by the checks and never rendered.
    const auto failed = (int) std::count_if (results.begin(), results.end(), [] (const auto& r) { return ! r.succeeded; });
    const auto succeeded = (int) results.size() - failed;

    // The report is written only after all rendering, and it replaces its file whole through a
    // temporary file.
    if (commandLine->reportFile.has_value()
        && ! writeTextFileWhole (*commandLine->reportFile, reportJson (results, settings.compressor, settings.blockSize), error))
    {
        printError (error);
        return someFailed;
    }

    // With --quiet the summary is still printed whenever any file failed.
    if (! commandLine->quiet || failed > 0)
        std::cerr << (juce::String (programName) + ": " + juce::String (succeeded) + " of " + juce::String ((int) results.size())
                      + " files rendered, " + juce::String (failed) + " failed\n")
                         .toStdString()
                  << std::flush;

    return failed > 0 ? someFailed : allRendered;
}
