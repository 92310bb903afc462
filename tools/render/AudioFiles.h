#pragma once

#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <optional>

/*  Audio files through libsndfile: what the renderer reads and writes, and which format an output gets. */

/** An open libsndfile handle, closed when it goes. */
class SoundFile
{
public:
    SoundFile() = default;
    SoundFile (SNDFILE* handleToOwn, const SF_INFO& infoOfFile) : handle (handleToOwn), info (infoOfFile) {}
    ~SoundFile() { close(); }

    SoundFile (SoundFile&& other) noexcept : handle (std::exchange (other.handle, nullptr)), info (other.info) {}
    SoundFile& operator= (SoundFile&&) = delete;
    SoundFile (const SoundFile&) = delete;
    SoundFile& operator= (const SoundFile&) = delete;

    /** Opens a file for reading; on failure the result is closed and error says why. */
    static SoundFile openForReading (const juce::File&, juce::String& error);

    /** Starts a file of this format on an open descriptor, which stays open afterwards. */
    static SoundFile openForWriting (int descriptor, const SF_INFO& format, juce::String& error);

    /** Closes the file; false with the library's reason when the last writes failed. */
    bool close();

    bool isOpen() const { return handle != nullptr; }
    SNDFILE* get() const { return handle; }
    const SF_INFO& getInfo() const { return info; }

    /** Why the file is cut short (its header promises more audio than it holds), or nothing. */
    juce::String describeTruncation() const;

    /** The library's last error for this file. */
    juce::String lastError() const { return sf_strerror (handle); }

private:
    SNDFILE* handle = nullptr;
    SF_INFO info {};
};

/** The container formats --format accepts, by name, and the extension each gets. */
struct ContainerFormat
{
    const char* name;
    int majorFormat;
    const char* extension;
};

/** Every name --format accepts. */
const std::vector<ContainerFormat>& containerFormats();
std::optional<ContainerFormat> containerFormatNamed (const juce::String& name);

/** The format of the output for an input: the input's own, or the requested container with the
    input's sample format when the container can hold it and the closest one it can hold otherwise.
    A WAV input whose output would pass the WAV size limit is written as RF64. */
SF_INFO outputFormatFor (const SF_INFO& input, const std::optional<ContainerFormat>& requested);

/** True for sample formats stored as integers, whose samples clip above full scale. */
bool storesIntegers (int format);

/** A short name for a file's format, such as "WAV, 24-bit". */
juce::String describeFormat (int format);
