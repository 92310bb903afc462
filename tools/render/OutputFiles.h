#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

/*  How the renderer puts files on disk: whole or not at all. Each output is written into a hidden
    temporary file in the output's own folder (so the final rename never crosses file systems) and
    renamed into place only once it is complete. */

/** Which file a path leads to, through any links: the device and inode. */
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator== (const FileIdentity& other) const { return device == other.device && inode == other.inode; }

    /** The identity of what the path names now, if it names anything. */
    static std::optional<FileIdentity> of (const juce::File&);
};

/** A temporary file beside its target that becomes the target only on commit(); removed otherwise,
    also when the process ends by an interrupt or termination signal. */
class PendingOutput
{
public:
    /** Creates the temporary file; on failure isValid() is false and error says why. */
    PendingOutput (const juce::File& target, bool replaceExisting);
    ~PendingOutput();

    bool isValid() const { return descriptor >= 0; }
    const juce::String& getError() const { return error; }

    /** The open temporary file; the writer may use it but must not close it. */
    int getDescriptor() const { return descriptor; }
    const juce::File& getTemporaryFile() const { return temporaryFile; }

    /** Moves the complete temporary file into place; false with getError() when that fails, for
        instance when the target appeared meanwhile and may not be replaced. */
    bool commit();

    PendingOutput (const PendingOutput&) = delete;
    PendingOutput& operator= (const PendingOutput&) = delete;

private:
    juce::File target, temporaryFile;
    bool replaceExisting;
    int descriptor = -1;
    int cleanupSlot = -1;
    bool committed = false;
    juce::String error;
};

/** Removes unfinished temporary files when the process is interrupted or terminated, and makes a
    write past the file size limit fail with an error instead of ending the process. Call once
    before any output is created. */
void installOutputSafetyHandlers();

/** Writes a small text file whole or not at all (the report). */
bool writeTextFileWhole (const juce::File& target, const juce::String& text, juce::String& error);
