#include "StateBlob.h"
#include "Parameters.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    /** The framework's binary XML frame: "VC2!" read as a little-endian number. */
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    constexpr int binaryXmlHeaderSize = 8;

    /** Well-formed UTF-8 up to the first 0 byte: every lead byte followed by exactly its number of
        continuation bytes (10xxxxxx). The framework's own check accepts a lead byte followed by
        plain ASCII, which its decoder then steps over blindly. */
    bool isWellFormedUtf8 (const char* text, size_t numBytes)
    {
        for (size_t index = 0; index < numBytes && text[index] != 0;)
        {
            const auto lead = (juce::uint8) text[index];
            const size_t continuationBytes = lead < 0x80 ? 0
                                           : (lead >= 0xc2 && lead <= 0xdf) ? 1
                                           : (lead >= 0xe0 && lead <= 0xef) ? 2
                                           : (lead >= 0xf0 && lead <= 0xf4) ? 3
                                           : std::numeric_limits<size_t>::max();

            if (continuationBytes == std::numeric_limits<size_t>::max() || index + continuationBytes >= numBytes)
                return false;

            for (size_t offset = 1; offset <= continuationBytes; ++offset)
                if (((juce::uint8) text[index + offset] & 0xc0) != 0x80)
                    return false;

            index += 1 + continuationBytes;
        }

        return true;
    }

    /** The framework's XML reader never finishes on a processing instruction followed by text
        inside an element ("<a><?x?>t</a>"): it rolls back to before the instruction and reads it
        again. This plug-in writes no processing instruction after the leading declaration, so a
        state holding one is refused rather than hanging the host while it opens a project. */
    bool hasProcessingInstructionAfterDeclaration (const juce::String& text)
    {
        auto body = text.trimStart();

        if (body.startsWith ("<?xml"))
            body = body.fromFirstOccurrenceOf ("?>", false, false);

        return body.contains ("<?");
    }

    /** Two attributes of one name make a document malformed XML, but the framework's reader keeps
        both; restoring such a state left a parameter out of step with the value saved next. */
    bool hasRepeatedAttribute (const juce::XmlElement& element)
    {
        for (int i = 0; i < element.getNumAttributes(); ++i)
            for (int j = i + 1; j < element.getNumAttributes(); ++j)
                if (element.getAttributeName (i) == element.getAttributeName (j))
                    return true;

        for (auto* child : element.getChildIterator())
            if (hasRepeatedAttribute (*child))
                return true;

        return false;
    }

}

/** Reads the state blob by the same rules as AudioProcessor::getXmlFromBinary: more than eight
    bytes, the magic, a length above 0 read as signed, then at most the bytes present as UTF-8
    up to a 0 byte. Unlike the framework it refuses text that is not valid UTF-8: the
    framework's string and XML code step over a cut-off multi-byte character without looking,
    so a damaged blob made them read past the end of the host's data. This plug-in only ever
    writes valid UTF-8, so no stored state of its own is refused. */
std::unique_ptr<juce::XmlElement> StateBlob::parse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= binaryXmlHeaderSize
        || juce::ByteOrder::littleEndianInt (data) != binaryXmlMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    const auto textBytes = (size_t) juce::jmin (sizeInBytes - binaryXmlHeaderSize, length);
    juce::HeapBlock<char> text (textBytes + 1, true);
    std::memcpy (text.get(), juce::addBytesToPointer (data, binaryXmlHeaderSize), textBytes);

    if (! isWellFormedUtf8 (text.get(), textBytes)
        || ! juce::CharPointer_UTF8::isValidString (text.get(), (int) textBytes))
        return {};

    const auto xmlText = juce::String::fromUTF8 (text.get(), (int) textBytes);

    if (hasProcessingInstructionAfterDeclaration (xmlText))
        return {};

    auto xml = juce::parseXML (xmlText);

    if (xml != nullptr && hasRepeatedAttribute (*xml))
        return {};

    return xml;
}

/** A stored value that reads as NaN ("nan" in a damaged or hand-edited project) passes the
    parameters' clamping unchanged and would reach the engine as its setting. Such an entry
    counts as missing, so its parameter takes its default like any parameter without a value. */
void StateBlob::removeUnreadableParameterValues (juce::ValueTree& state)
{
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

    // The parameter container binds every direct child whose "id" names a parameter, whatever
    // the child's type, so the same children are checked here.
    auto namesAParameter = [] (const juce::String& id)
    {
        return std::any_of (std::begin (ParameterIds::all), std::end (ParameterIds::all),
                            [&id] (const char* parameterId) { return id == parameterId; });
    };

    for (auto child : state)
        if (namesAParameter (child.getProperty (idProperty).toString())
            && std::isnan ((float) child.getProperty (valueProperty)))
            child.removeProperty (valueProperty, nullptr);
}
