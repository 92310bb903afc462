// The plug-in state a host stores with its project: the parameters and the current preset name.

#include "PresetTestSupport.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
    // Written as the blob's first 32-bit word. The saved-blob test reads it back with
    // littleEndianInt, and the wrong-magic case differs from it by one.
    constexpr juce::uint32 binaryXmlMagic = 0x21324356; // "VC2!" read as little-endian
    // Two 32-bit words, the magic and then the text length, come before the XML text, so the
    // length sits at offset 4 and the text starts at offset 8.
    constexpr size_t headerSize = 8;

    /** A state blob laid out byte by byte, independent of the framework's writer. */
    juce::MemoryBlock makeBlob (const juce::String& xmlText,
                                juce::uint32 magic = binaryXmlMagic,
                                std::optional<juce::uint32> lengthField = std::nullopt)
    {
        // toUTF8 gives a zero-terminated buffer whose sizeInBytes counts the terminator, so one is
        // taken off: for "<a/>" sizeInBytes is 5 and textBytes is 4.
        const auto utf8 = xmlText.toUTF8();
        const auto textBytes = (juce::uint32) (utf8.sizeInBytes() - 1);

        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        // A case may pass a length that disagrees with the text (zero, a value with the top bit
        // set, or far more than is present). Otherwise the true byte count is written.
        out.writeInt ((int) lengthField.value_or (textBytes));
        out.write (utf8.getAddress(), textBytes);
        // The frame ends in a zero byte, so a blob is 8 + textBytes + 1 bytes long and its length
        // field equals the size minus 9.
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A blob around raw text bytes, for text that is not valid UTF-8. */
    juce::MemoryBlock makeRawBlob (const char* textBytes)
    {
        // The bytes are copied as they stand and never pass through juce::String, so sequences
        // that are not valid UTF-8 reach the blob unchanged. Because strlen finds the end, the
        // text may hold no zero byte.
        const auto numBytes = (juce::uint32) std::strlen (textBytes);
        juce::MemoryOutputStream out;
        out.writeInt ((int) binaryXmlMagic);
        out.writeInt ((int) numBytes);
        out.write (textBytes, numBytes);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock saveState (HalvardAudioProcessor& processor)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return state;
    }

    void restoreState (HalvardAudioProcessor& processor, const juce::MemoryBlock& state)
    {
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    juce::String xmlTextOf (const juce::MemoryBlock& state)
    {
        // Skips the 8-byte header and leaves out the closing zero, so the blob must hold at least
        // 9 bytes: a 20-byte blob gives the 11 text bytes from offset 8.
        return juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + headerSize,
                                       (int) (state.getSize() - headerSize - 1));
    }

    // Saved text begins with this declaration, one space and the root element, so blobs built with
    // it look like real saved state.
    const juce::String xmlDeclaration { R"(<?xml version="1.0" encoding="UTF-8"?>)" };
}

// Each test works on the fixture's processor and preset manager. These helpers give a known
// starting point away from the defaults and a check that every parameter came back to them.
class StateTest : public ProcessorTest
{
protected:
    /** Moves every parameter and the name away from their defaults, so any change shows. */
    void moveAwayFromDefaults()
    {
        setReal (ParameterIds::threshold, -33.3f);
        setReal (ParameterIds::ratio, 4.4f);
        setReal (ParameterIds::attackTime, 55.5f);
        setReal (ParameterIds::releaseTime, 666.0f);
        setReal (ParameterIds::knee, 7.7f);
        setReal (ParameterIds::outputGain, 8.8f);
        setReal (ParameterIds::autoGain, 1.0f);
        // "Before" is the name the rejection and multi-byte tests expect to find unchanged after a
        // refused blob.
        presets().setCurrentPresetName ("Before");
    }

    void expectDefaults()
    {
        // Compares normalised values, which getValue and getDefaultValue both report, so no unit
        // conversion can blur the check.
        for (auto* id : ParameterIds::all)
            EXPECT_EQ (parameter (id).getValue(), parameter (id).getDefaultValue()) << id;
    }
};

//==============================================================================
TEST_F (StateTest, FreshStateRestoredIntoAnotherInstanceGivesDefaultsAndDefaultName)
{
    const auto state = saveState (*processor);
    HalvardAudioProcessor restored;
    // The second instance is first moved off its own defaults, so the expected name and values can
    // only come from the blob, not from construction.
    restored.presetManager.setCurrentPresetName ("Elsewhere");
    restored.apvts.getParameter (ParameterIds::knee)->setValueNotifyingHost (1.0f);

    restoreState (restored, state);

    EXPECT_EQ (restored.presetManager.getCurrentPresetName(), "Default");
    for (auto* id : ParameterIds::all)
        EXPECT_EQ (restored.apvts.getRawParameterValue (id)->load(), realValue (id)) << id;
}

TEST_F (StateTest, StateAfterAPresetLoadKeepsThePresetNameAndValues)
{
    // ASSERT stops the test if the preset cannot be loaded, since every later check depends on it.
    ASSERT_TRUE (presets().loadPreset ("Drum Punch"));
    const auto state = saveState (*processor);
    HalvardAudioProcessor restored;

    restoreState (restored, state);

    EXPECT_EQ (restored.presetManager.getCurrentPresetName(), "Drum Punch");
    EXPECT_NEAR (restored.apvts.getRawParameterValue (ParameterIds::threshold)->load(), -15.0f, gridTolerance);
    EXPECT_NEAR (restored.apvts.getRawParameterValue (ParameterIds::releaseTime)->load(), 50.0f, gridTolerance);
}

TEST_F (StateTest, StateAfterParameterChangesRestoresEveryValueExactly)
{
    moveAwayFromDefaults();
    const auto expected = allRealValues();
    const auto state = saveState (*processor);

    // Every parameter is reset and the name changed after the save, so only the restore can bring
    // back the captured values and "Before".
    for (auto* id : ParameterIds::all)
        parameter (id).setValueNotifyingHost (parameter (id).getDefaultValue());
    presets().setCurrentPresetName ("After");
    restoreState (*processor, state);

    // Exact equality: a save and restore must not round any real value.
    EXPECT_EQ (allRealValues(), expected);
    EXPECT_EQ (presets().getCurrentPresetName(), "Before");
}

TEST_F (StateTest, SavedBlobIsTheBinaryXmlFrameWithNameAndSortedParams)
{
    // The ampersand, angle bracket and quote must be escaped in the XML and read back unchanged by
    // the parser.
    presets().setCurrentPresetName ("Name & <Quote\">");
    const auto state = saveState (*processor);
    const auto* bytes = static_cast<const juce::uint8*> (state.getData());

    // The blob must be longer than the 8-byte header plus the closing zero, so at least one text
    // byte exists and xmlTextOf cannot underflow.
    ASSERT_GT (state.getSize(), headerSize + 1);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), binaryXmlMagic);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);

    const auto text = xmlTextOf (state);
    // The whole document must sit on one line, with no carriage return or line feed anywhere.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith (xmlDeclaration + " <Parameters ")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "Name & <Quote\">");
    juce::StringArray ids;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (param->getStringAttribute ("id"));
    // The ids come out in alphabetical order, not in the order the parameters are declared.
    EXPECT_EQ (ids, juce::StringArray ({ "attack_time", "auto_gain", "knee", "output_gain", "ratio",
                                         "release_time", "threshold" }));
}

//==============================================================================
struct RejectedBlobCase
{
    const char* description;
    juce::MemoryBlock blob;
};

TEST_F (StateTest, UnacceptableBlobsChangeNeitherParametersNorName)
{
    // Several cases are this document with one defect. The restore at the end proves the undamaged
    // blob is accepted, so each refusal comes from its defect.
    const auto validXml = xmlDeclaration + R"( <Parameters currentPreset="Taken"><PARAM id="knee" value="1.0"/></Parameters>)";
    const auto valid = makeBlob (validXml);

    auto truncatedTo = [&valid] (size_t size) { return juce::MemoryBlock (valid.getData(), size); };

    // Frame faults (magic, length field, size) come first, then text faults (not XML, broken
    // UTF-8, malformed elements). Each blob must be refused as a whole, never partly applied.
    const RejectedBlobCase cases[] {
        { "wrong magic", makeBlob (validXml, 0x21324357) },
        { "zero length", makeBlob (validXml, binaryXmlMagic, 0u) },
        { "length with the top bit set", makeBlob (validXml, binaryXmlMagic, 0x80000010u) },
        { "eight bytes only", truncatedTo (8) },
        { "header only, cut short", truncatedTo (5) },
        { "nothing", {} },
        { "empty text", makeBlob ("", binaryXmlMagic, 1u) },
        { "text that is not XML", makeBlob ("not xml at all") },
        { "a lead byte followed by plain text", makeRawBlob ("<Parameters currentPreset=\"Taken\"><Par\xe6" "eters/></Parameters>") },
        { "a repeated attribute", makeBlob (R"(<Parameters currentPreset="Taken"><PARAM id="knee" value="1.0" value="9.0"/></Parameters>)") },
        { "a cut-off character at the end", makeRawBlob ("<Parameters currentPreset=\"Taken\"/>\xe2\x82") },
        { "unclosed element", makeBlob (R"(<Parameters currentPreset="Taken">)") },
        // The framework's XML reader loops forever on this one; it must be refused, not parsed.
        { "processing instruction before text", makeBlob (R"(<Parameters currentPreset="Taken"><?x?>text</Parameters>)") },
    };

    for (const auto& testCase : cases)
    {
        // State is reset before every case, so a case that changed something cannot make the next
        // one look unchanged.
        moveAwayFromDefaults();
        const auto before = allRealValues();

        restoreState (*processor, testCase.blob);

        EXPECT_EQ (allRealValues(), before) << testCase.description;
        EXPECT_EQ (presets().getCurrentPresetName(), "Before") << testCase.description;
    }

    // The source blob must be taken, proving the checks above did not pass merely because every
    // restore is refused.
    restoreState (*processor, valid);
    EXPECT_EQ (presets().getCurrentPresetName(), "Taken") << "the valid blob the cases were made from";
}

TEST_F (StateTest, BlobEndingInsideAMultiByteCharacterIsNotReadPastItsEnd)
{
    // Exactly sized, without the closing 0 byte: the address sanitizer build sees any read beyond.
    const char text[] = "<Parameters currentPreset=\"Caf\xc3";
    // sizeof counts the array's own terminator, which is left out so the text ends on the lone
    // lead byte.
    const auto textBytes = (juce::uint32) (sizeof (text) - 1);
    juce::MemoryOutputStream out;
    out.writeInt ((int) binaryXmlMagic);
    out.writeInt ((int) textBytes);
    out.write (text, textBytes);
    // No closing zero byte is written: the block ends exactly at the text, unlike makeBlob's
    // frame.
    const juce::MemoryBlock blob (out.getData(), out.getDataSize());
    moveAwayFromDefaults();

    restoreState (*processor, blob);

    EXPECT_EQ (presets().getCurrentPresetName(), "Before");
}

TEST_F (StateTest, LengthFieldLargerThanTheDataReadsOnlyTheBytesPresent)
{
    const auto xml = R"(<Parameters currentPreset="Long"><PARAM id="knee" value="3.0"/></Parameters>)";
    // The length field claims 100000 bytes, far beyond the bytes present, yet the text that is
    // there must still be applied.
    restoreState (*processor, makeBlob (xml, binaryXmlMagic, 100000u));

    EXPECT_EQ (presets().getCurrentPresetName(), "Long");
    EXPECT_NEAR (realValue (ParameterIds::knee), 3.0f, gridTolerance);
}

TEST_F (StateTest, ForeignRootKeepsParametersButGivesTheName)
{
    moveAwayFromDefaults();
    const auto before = allRealValues();

    // A root other than the parameter element leaves every value as it was, yet its currentPreset
    // attribute is still taken as the name.
    restoreState (*processor, makeBlob (R"(<OtherPlugin currentPreset="Foreign"><PARAM id="knee" value="1.0"/></OtherPlugin>)"));
    EXPECT_EQ (allRealValues(), before);
    EXPECT_EQ (presets().getCurrentPresetName(), "Foreign");

    // Without the attribute the name falls back to "Default", and the values still stay.
    restoreState (*processor, makeBlob ("<OtherPlugin/>"));
    EXPECT_EQ (allRealValues(), before);
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (StateTest, LowerCaseRootIsAcceptedAsTheParameterState)
{
    restoreState (*processor, makeBlob (R"(<parameters currentPreset="Lower"><PARAM id="ratio" value="12.5"/></parameters>)"));

    EXPECT_NEAR (realValue (ParameterIds::ratio), 12.5f, gridTolerance);
    EXPECT_EQ (presets().getCurrentPresetName(), "Lower");
}

TEST_F (StateTest, EmptyParametersElementResetsToDefaultsAndDefaultName)
{
    moveAwayFromDefaults();

    // A parameter element with no children leaves every parameter missing, and each missing one
    // returns to its default.
    restoreState (*processor, makeBlob (xmlDeclaration + " <Parameters/>"));

    expectDefaults();
    EXPECT_EQ (presets().getCurrentPresetName(), "Default");
}

TEST_F (StateTest, EmptyCurrentPresetAttributeGivesAnEmptyName)
{
    // An attribute that is present but empty gives an empty name, unlike a missing attribute,
    // which gives "Default".
    restoreState (*processor, makeBlob (R"(<Parameters currentPreset=""/>)"));
    EXPECT_EQ (presets().getCurrentPresetName(), "");
}

TEST_F (StateTest, UnknownEntriesAreKeptAndWrittenAgain)
{
    // The extra attribute, the PARAM with an unknown id and the Notes element must all survive
    // into the next saved state.
    restoreState (*processor, makeBlob (R"(<Parameters currentPreset="Old" extra="kept">)"
                                        R"(<PARAM id="from_a_later_version" value="0.25"/>)"
                                        R"(<PARAM id="knee" value="9.0"/>)"
                                        R"(<Notes text="kept too"/></Parameters>)"));
    // The name is changed after the restore, so the saved name must be the new one while the
    // unknown entries remain.
    presets().setCurrentPresetName ("New");

    const auto xml = juce::parseXML (xmlTextOf (saveState (*processor)));

    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("currentPreset"), "New");
    EXPECT_EQ (xml->getStringAttribute ("extra"), "kept");
    EXPECT_NE (xml->getChildByAttribute ("id", "from_a_later_version"), nullptr);
    EXPECT_NE (xml->getChildByName ("Notes"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "knee")->getDoubleAttribute ("value"), 9.0);
}

TEST_F (StateTest, NonNumericOrOutOfRangeValuesStayInsideTheParameterRanges)
{
    // The values are NaN, infinity, a huge negative number and a plain word, given to float
    // parameters and to the switch.
    restoreState (*processor, makeBlob (R"(<Parameters><PARAM id="threshold" value="nan"/>)"
                                        R"(<PARAM id="ratio" value="inf"/><PARAM id="knee" value="-1e30"/>)"
                                        R"(<PARAM id="release_time" value="loud"/><PARAM id="auto_gain" value="nan"/>)"
                                        R"(</Parameters>)"));

    for (auto* id : ParameterIds::all)
    {
        const auto range = parameter (id).getNormalisableRange();
        // Every parameter, not only the ones written, must end finite and inside its range.
        EXPECT_TRUE (std::isfinite (realValue (id))) << id;
        EXPECT_GE (realValue (id), range.start) << id;
        EXPECT_LE (realValue (id), range.end) << id;
    }
    EXPECT_EQ (realValue (ParameterIds::threshold), -20.0f) << "an unreadable value counts as missing";
}

TEST_F (StateTest, UnreadableValuesCountAsMissingWhateverTheElementIsCalled)
{
    // The parameter container takes any child whose "id" names a parameter, not only PARAM ones.
    setReal (ParameterIds::ratio, 8.0f);
    // PJRAM is not PARAM, yet its id names the ratio, and its value text "nan2.0" is unreadable.
    restoreState (*processor, makeBlob (R"(<Parameters><PJRAM id="ratio" value="nan2.0"/></Parameters>)"));

    EXPECT_TRUE (std::isfinite (parameter (ParameterIds::ratio).getValue()));
    // The ratio, set to 8.0 before, must not keep that value: it must stay finite and end at 2.0.
    EXPECT_EQ (realValue (ParameterIds::ratio), 2.0f);
}
