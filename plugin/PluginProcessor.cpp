#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateBlob.h"
#include "dsp/HostBlock.h"

namespace
{
    /** Root attribute of the saved state that carries the current preset name. */
    const juce::Identifier currentPresetAttribute { "currentPreset" };
}

HalvardAudioProcessor::HalvardAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, parameterStateType, createParameterLayout()),
      presetManager (apvts)
{
    for (size_t index = 0; index < parameterDefinitions.size(); ++index)
        rawParameterValues[index] = apvts.getRawParameterValue (parameterDefinitions[index].id);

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
    return settingsFromParameters ([this] (size_t index) { return rawParameterValues[index]->load(); });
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
    const int numSamples = buffer.getNumSamples();
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    const int numChannels = std::min (buffer.getNumChannels(), CompressorEngine::maxChannels);
    float* const* channels = numChannels > 0 ? buffer.getArrayOfWritePointers() : nullptr;
    // Denormals are flushed inside, the same way for the renderer.
    const auto readings = processHostBlock (engine, channels, numChannels, numSamples, readSettings());

    inputLevel.store (readings.inputLevel);
    outputLevel.store (readings.outputLevel);
    gainReduction.store (readings.gainReduction);
    envelopeLevel.store (readings.envelopeLevel);
    heldMeters.add (readings);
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
    const auto xml = StateBlob::parse (data, sizeInBytes);

    if (xml == nullptr)
        return;

    // Hosts and older sessions may have changed the tag's case; the content is the same.
    if (xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
    {
        auto restored = juce::ValueTree::fromXml (*xml);
        StateBlob::removeUnreadableParameterValues (restored);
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
