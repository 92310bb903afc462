#include "OutputFiles.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Paths of temporary files that are still being written, for the signal handler. A fixed
        table of atomics: the handler may only read memory and call async-signal-safe functions. */
    constexpr int maximumPendingOutputs = 256;
    std::array<std::atomic<char*>, maximumPendingOutputs> pendingPaths {};

    int registerPendingPath (const juce::File& file)
    {
        auto* copy = strdup (file.getFullPathName().toRawUTF8());

        for (int slot = 0; slot < maximumPendingOutputs; ++slot)
        {
            char* expected = nullptr;
            if (pendingPaths[(size_t) slot].compare_exchange_strong (expected, copy))
                return slot;
        }

        // More outputs at once than jobs ever run: the file still is removed on every other path.
        std::free (copy);
        return -1;
    }

    void unregisterPendingPath (int slot)
    {
        if (slot >= 0)
            std::free (pendingPaths[(size_t) slot].exchange (nullptr));
    }

    /** The signals that end the process after removing the unfinished files. */
    constexpr std::array<int, 4> cleanupSignals { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

    extern "C" void removePendingOutputsAndDie (int signalNumber)
    {
        for (auto& path : pendingPaths)
            if (auto* name = path.load())
                unlink (name);

        std::signal (signalNumber, SIG_DFL);
        raise (signalNumber);
    }

    juce::String systemError (int errorNumber)
    {
        return juce::String (std::strerror (errorNumber));
    }

    mode_t newFileMode()
    {
        // Read once, before any thread runs: umask can only be read by setting it.
        static const mode_t mode = []
        {
            const auto mask = umask (0);
            umask (mask);
            return (mode_t) (0666 & ~mask);
        }();
        return mode;
    }
}

std::optional<FileIdentity> FileIdentity::of (const juce::File& file)
{
    struct stat info {};

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return FileIdentity { info.st_dev, info.st_ino };
}

void installOutputSafetyHandlers()
{
    newFileMode();

    for (auto signalNumber : cleanupSignals)
    {
        struct sigaction action {};
        action.sa_handler = removePendingOutputsAndDie;
        sigemptyset (&action.sa_mask);
        sigaction (signalNumber, &action, nullptr);
    }

    // Past RLIMIT_FSIZE a write fails with EFBIG once this signal is ignored; by default it
    // would end the process without a word.
    std::signal (SIGXFSZ, SIG_IGN);
}

PendingOutput::PendingOutput (const juce::File& targetFile, bool replace)
    : target (targetFile), replaceExisting (replace)
{
    const auto folder = target.getParentDirectory();
    auto pattern = (folder.getFullPathName() + "/." + target.getFileName() + ".partial-XXXXXX").toStdString();

    // Blocks the signals whose handler removes pending files, so that no file exists that the
    // handler does not know about.
    sigset_t blocked, previous;
    sigemptyset (&blocked);
    for (auto signalNumber : cleanupSignals)
        sigaddset (&blocked, signalNumber);
    pthread_sigmask (SIG_BLOCK, &blocked, &previous);

    descriptor = mkostemp (pattern.data(), O_CLOEXEC);
    const auto creationError = errno;

    if (descriptor >= 0)
    {
        temporaryFile = juce::File (juce::String::fromUTF8 (pattern.c_str()));
        cleanupSlot = registerPendingPath (temporaryFile);
    }

    pthread_sigmask (SIG_SETMASK, &previous, nullptr);

    if (descriptor < 0)
    {
        error = "cannot create a file in " + folder.getFullPathName() + ": " + systemError (creationError);
        return;
    }

    fchmod (descriptor, newFileMode());
}

PendingOutput::~PendingOutput()
{
    if (descriptor >= 0)
        close (descriptor);

    if (! committed && temporaryFile != juce::File())
        unlink (temporaryFile.getFullPathName().toRawUTF8());

    unregisterPendingPath (cleanupSlot);
}

bool PendingOutput::commit()
{
    if (descriptor < 0)
        return false;

    if (close (descriptor) != 0)
    {
        descriptor = -1;
        error = "cannot finish writing " + target.getFullPathName() + ": " + systemError (errno);
        return false;
    }

    descriptor = -1;
    const auto from = temporaryFile.getFullPathName().toStdString();
    const auto to = target.getFullPathName().toStdString();

    if (replaceExisting)
    {
        if (std::rename (from.c_str(), to.c_str()) != 0)
        {
            error = "cannot move the finished file into place as " + target.getFullPathName() + ": " + systemError (errno);
            return false;
        }
    }
    else
    {
        // Never replaces a file that appeared since the checks. File systems without the
        // no-replace rename get a hard link, which fails the same way when the target exists.
        auto result = renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);

        if (result != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            result = link (from.c_str(), to.c_str());
            if (result == 0)
                unlink (from.c_str());
        }

        if (result != 0)
        {
            const auto moveError = errno;
            error = moveError == EEXIST ? target.getFullPathName() + " appeared while rendering; use --force to replace it"
                                        : "cannot move the finished file into place as " + target.getFullPathName() + ": " + systemError (moveError);
            return false;
        }
    }

    committed = true;
    return true;
}

bool writeTextFileWhole (const juce::File& target, const juce::String& text, juce::String& error)
{
    PendingOutput output (target, true);

    if (! output.isValid())
    {
        error = output.getError();
        return false;
    }

    const auto utf8 = text.toStdString();
    size_t written = 0;

    while (written < utf8.size())
    {
        const auto result = write (output.getDescriptor(), utf8.data() + written, utf8.size() - written);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
        {
            error = "cannot write " + target.getFullPathName() + ": " + systemError (errno);
            return false;
        }

        written += (size_t) result;
    }

    if (! output.commit())
    {
        error = output.getError();
        return false;
    }

    return true;
}
