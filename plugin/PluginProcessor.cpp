#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    /** Root attribute of the saved state that carries the current preset name. */
    const juce::Identifier currentPresetAttribute { "currentPreset" };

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

    /** Reads the state blob by the same rules as AudioProcessor::getXmlFromBinary: more than eight
        bytes, the magic, a length above 0 read as signed, then at most the bytes present as UTF-8
        up to a 0 byte. Unlike the framework it refuses text that is not valid UTF-8: the
        framework's string and XML code step over a cut-off multi-byte character without looking,
        so a damaged blob made them read past the end of the host's data. This plug-in only ever
        writes valid UTF-8, so no stored state of its own is refused. */
    std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes)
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
    void removeUnreadableParameterValues (juce::ValueTree& state)
    {
        static const juce::Identifier parameterType { "PARAM" }, valueProperty { "value" };

        for (auto child : state)
            if (child.hasType (parameterType) && std::isnan ((float) child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);
    }
}

HalvardAudioProcessor::HalvardAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, parameterStateType, createParameterLayout()),
      presetManager (apvts)
{
    thresholdParam = apvts.getRawParameterValue (ParameterIds::threshold);
    ratioParam = apvts.getRawParameterValue (ParameterIds::ratio);
    attackParam = apvts.getRawParameterValue (ParameterIds::attackTime);
    releaseParam = apvts.getRawParameterValue (ParameterIds::releaseTime);
    kneeParam = apvts.getRawParameterValue (ParameterIds::knee);
    outputGainParam = apvts.getRawParameterValue (ParameterIds::outputGain);
    autoGainParam = apvts.getRawParameterValue (ParameterIds::autoGain);

    // Last, once the parameters are complete: every new instance repairs the factory files.
    presetManager.createFactoryPresets();
}

HalvardAudioProcessor::~HalvardAudioProcessor() = default;

const juce::String HalvardAudioProcessor::getName() const
{
    return "Halvard";
}

CompressorSettings HalvardAudioProcessor::readSettings() const
{
    CompressorSettings settings;
    settings.thresholdDb = thresholdParam->load();
    settings.ratio = ratioParam->load();
    settings.attackMs = attackParam->load();
    settings.releaseMs = releaseParam->load();
    settings.kneeDb = kneeParam->load();
    settings.outputGainDb = outputGainParam->load();
    settings.autoGain = autoGainParam->load();
    return settings;
}

void HalvardAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto settings = readSettings();
    engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
}

void HalvardAudioProcessor::releaseResources()
{
    engine.reset();
}

bool HalvardAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const bool monoOrStereo = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return monoOrStereo && input == output;
}

void HalvardAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Flush denormals for the block; the previous floating-point state returns on every path.
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    const int numChannels = std::min (buffer.getNumChannels(), CompressorEngine::maxChannels);
    float* const* channels = numChannels > 0 ? buffer.getArrayOfWritePointers() : nullptr;
    const auto readings = engine.process (channels, numChannels, numSamples, readSettings());

    inputLevel.store (readings.inputLevel);
    outputLevel.store (readings.outputLevel);
    gainReduction.store (readings.gainReduction);
    envelopeLevel.store (readings.envelopeLevel);
}

double HalvardAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool HalvardAudioProcessor::acceptsMidi() const { return false; }
bool HalvardAudioProcessor::producesMidi() const { return false; }
bool HalvardAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* HalvardAudioProcessor::createEditor()
{
    return new HalvardAudioProcessorEditor (*this);
}

bool HalvardAudioProcessor::hasEditor() const { return true; }

// One empty program: the host's program list plays no part in this plug-in.
int HalvardAudioProcessor::getNumPrograms() { return 1; }
int HalvardAudioProcessor::getCurrentProgram() { return 0; }
void HalvardAudioProcessor::setCurrentProgram (int) {}
const juce::String HalvardAudioProcessor::getProgramName (int) { return {}; }
void HalvardAudioProcessor::changeProgramName (int, const juce::String&) {}

// Called by the host on a thread of its choosing: copyState and replaceState take the parameter
// state's own lock, and the preset manager guards the name.
void HalvardAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
    {
        xml->setAttribute (currentPresetAttribute, presetManager.getCurrentPresetName());
        copyXmlToBinary (*xml, destData);
    }
}

void HalvardAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlob (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // Hosts and older sessions may have changed the tag's case; the content is the same.
    if (xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        auto restored = juce::ValueTree::fromXml (*xml);
        removeUnreadableParameterValues (restored);
        apvts.replaceState (restored);
    }

    // Taken from any well-formed document, even one whose parameters were not accepted.
    presetManager.setCurrentPresetName (xml->getStringAttribute (currentPresetAttribute,
                                                                 KestrunePresetManager::defaultPresetName));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HalvardAudioProcessor();
}
