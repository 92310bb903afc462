/*
 * Wraps libsndfile for the renderer. SoundFile owns a handle from openForReading or openForWriting
 * and closes it once: either explicitly, through close, to learn whether the last writes
 * succeeded, or in its destructor. Output format choice is separate. outputFormatFor starts from
 * the input's container or from one named through containerFormatNamed, tries sample formats until
 * libsndfile accepts one, and moves large WAV output to RF64. describeTruncation reads the
 * library's log for the handle, so it only reports while the file is open.
 */
#include "AudioFiles.h"

#include <array>
#include <limits>

SoundFile SoundFile::openForReading (const juce::File& file, juce::String& error)
{
    SF_INFO info {};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
    {
        // With no handle yet, sf_strerror of null gives the error of the last failed open.
        error = juce::String ("not a readable audio file (") + sf_strerror (nullptr) + ")";
        // A default-constructed SoundFile is returned, so isOpen is false.
        return {};
    }

    return { handle, info };
}

SoundFile SoundFile::openForWriting (int descriptor, const SF_INFO& format, juce::String& error)
{
    // sf_open_fd may change the info it is given, so a copy is passed, and the SoundFile keeps
    // that copy.
    auto info = format;
    // A close flag of zero means sf_close leaves the descriptor for the caller to close.
    constexpr int keepDescriptorOpen = 0;
    auto* handle = sf_open_fd (descriptor, SFM_WRITE, &info, keepDescriptorOpen);

    if (handle == nullptr)
    {
        error = juce::String ("cannot write this format (") + sf_strerror (nullptr) + ")";
        return {};
    }

    // Floating-point samples past full scale are clipped when stored as integers instead of
    // wrapping round to the opposite sign.
    sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return { handle, info };
}

juce::String SoundFile::describeTruncation() const
{
    if (handle == nullptr)
        return {};

    // libsndfile plays a cut-off WAV or AIFF file up to where its data ends and says so only in
    // its log, as "data : <length in the header> (should be <length in the file>)".
    std::array<char, 8192> log {};
    // The log is cut to the array's size; the zero-filled array keeps the text terminated even
    // when nothing is written.
    sf_command (handle, SFC_GET_LOG_INFO, log.data(), (int) log.size());

    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (log.data())))
    {
        const auto trimmed = line.trim();
        if (! (trimmed.startsWith ("data :") || trimmed.startsWith ("SSND :")) || ! trimmed.contains ("(should be"))
            continue;

        // Each number is read from where its marker ends. For example, "data : 441000 (should be
        // 22050)" gives 441000 promised and 22050 held, which is reported. getLargeIntValue reads
        // only the leading digits.
        const auto promised = trimmed.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        const auto held = trimmed.fromFirstOccurrenceOf ("(should be", false, false).trim().getLargeIntValue();

        // A header that promises less than the file holds is not reported.
        if (promised > held)
            return "is truncated: its header promises " + juce::String (promised) + " bytes of audio, it holds " + juce::String (held);
    }

    return {};
}

bool SoundFile::close()
{
    if (handle == nullptr)
        return true;

    // The handle is cleared before closing, so a second close, including the destructor's, returns
    // true without calling the library again.
    const auto result = sf_close (std::exchange (handle, nullptr));
    return result == 0;
}

const std::vector<ContainerFormat>& containerFormats()
{
    static const std::vector<ContainerFormat> formats {
        { "wav", SF_FORMAT_WAV, "wav" },
        { "rf64", SF_FORMAT_RF64, "wav" },
        { "flac", SF_FORMAT_FLAC, "flac" },
        { "aiff", SF_FORMAT_AIFF, "aiff" },
        { "ogg", SF_FORMAT_OGG, "ogg" },
    };
    return formats;
}

std::optional<ContainerFormat> containerFormatNamed (const juce::String& name)
{
    for (const auto& format : containerFormats())
        if (name.equalsIgnoreCase (format.name))
            return format;

    return std::nullopt;
}

namespace
{
    // These sizes serve only the RF64 size check below; an unlisted subtype counts as four bytes.
    int bytesPerSample (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: return 1;
            case SF_FORMAT_PCM_16: return 2;
            case SF_FORMAT_PCM_24: return 3;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT: return 4;
            case SF_FORMAT_DOUBLE: return 8;
            default: return 4;
        }
    }

    // sf_format_check needs the rate, channels and format, which outputFormatFor fills before each
    // call.
    bool isValid (SF_INFO info)
    {
        return sf_format_check (&info) != 0;
    }
}

SF_INFO outputFormatFor (const SF_INFO& input, const std::optional<ContainerFormat>& requested)
{
    SF_INFO output {};
    output.samplerate = input.samplerate;
    output.channels = input.channels;

    const auto inputMajor = input.format & SF_FORMAT_TYPEMASK;
    const auto inputSubtype = input.format & SF_FORMAT_SUBMASK;
    const auto major = requested.has_value() ? requested->majorFormat : inputMajor;

    // The input's sample format first; then the closest a container holds: floating point,
    // then 24-bit, 16-bit, and Vorbis for Ogg.
    for (auto subtype : { inputSubtype, (int) SF_FORMAT_FLOAT, (int) SF_FORMAT_PCM_24, (int) SF_FORMAT_PCM_16, (int) SF_FORMAT_VORBIS })
    {
        output.format = major | subtype;
        if (isValid (output))
            break;
    }

    // A plain WAV file's sizes are 32-bit: past them the same samples go into RF64, which readers
    // of WAV files understand.
    constexpr auto wavDataLimit = (sf_count_t) std::numeric_limits<std::uint32_t>::max() - 1024;
    const auto subtype = output.format & SF_FORMAT_SUBMASK;
    const auto isWav = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;

    // A frame count is trusted as a length only when it is positive and below SF_COUNT_MAX.
    if (isWav && input.frames > 0 && input.frames < SF_COUNT_MAX
        && input.frames * input.channels * bytesPerSample (subtype) > wavDataLimit)
        output.format = SF_FORMAT_RF64 | subtype;

    return output;
}

bool storesIntegers (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return true;
        default:
            return false;
    }
}

juce::String describeFormat (int format)
{
    // Split into container and sample format, so each can be named on its own.
    SF_FORMAT_INFO major { format & SF_FORMAT_TYPEMASK, nullptr, nullptr };
    SF_FORMAT_INFO subtype { format & SF_FORMAT_SUBMASK, nullptr, nullptr };
    // SFC_GET_FORMAT_INFO fills the name for the code set in the struct. No file is involved, so
    // the handle is null.
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major));
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof (subtype));
    // A name left null marks a code the library does not know, and it prints as "?".
    return juce::String (major.name != nullptr ? major.name : "?") + ", " + (subtype.name != nullptr ? subtype.name : "?");
}
