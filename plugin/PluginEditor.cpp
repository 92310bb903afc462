#include "PluginEditor.h"
#include "MeterScript.h"
#include "NativeWindowVisibility.h"
#include "WebResources.h"

HalvardAudioProcessorEditor::HalvardAudioProcessorEditor (HalvardAudioProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit),
      presetFunctions (processorToEdit.presetManager,
                       [this] (auto kind, auto onClose) { showPresetDialog (kind, std::move (onClose)); })
{
    thresholdRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::threshold);
    ratioRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::ratio);
    attackTimeRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::attackTime);
    releaseTimeRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::releaseTime);
    kneeRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::knee);
    outputGainRelay = std::make_unique<juce::WebSliderRelay> (ParameterIds::outputGain);
    autoGainRelay = std::make_unique<juce::WebToggleButtonRelay> (ParameterIds::autoGain);

    setSize (width, height);
}

HalvardAudioProcessorEditor::~HalvardAudioProcessorEditor()
{
    // No meter push may reach the page while the members go.
    stopTimer();
}

void HalvardAudioProcessorEditor::parentHierarchyChanged()
{
    followVisibility();
}

void HalvardAudioProcessorEditor::visibilityChanged()
{
    followVisibility();
}

void HalvardAudioProcessorEditor::createPage()
{
    webView = std::make_unique<juce::WebBrowserComponent> (webViewOptions());
    // Sized before it joins the shown window, so the embedded web view starts at its final size.
    webView->setBounds (getLocalBounds());
    addAndMakeVisible (*webView);

    auto& apvts = processorRef.apvts;
    auto sliderAttachment = [&apvts] (const char* id, juce::WebSliderRelay& relay)
    {
        return std::make_unique<juce::WebSliderParameterAttachment> (*apvts.getParameter (id), relay, nullptr);
    };
    thresholdAttachment = sliderAttachment (ParameterIds::threshold, *thresholdRelay);
    ratioAttachment = sliderAttachment (ParameterIds::ratio, *ratioRelay);
    attackTimeAttachment = sliderAttachment (ParameterIds::attackTime, *attackTimeRelay);
    releaseTimeAttachment = sliderAttachment (ParameterIds::releaseTime, *releaseTimeRelay);
    kneeAttachment = sliderAttachment (ParameterIds::knee, *kneeRelay);
    outputGainAttachment = sliderAttachment (ParameterIds::outputGain, *outputGainRelay);
    autoGainAttachment = std::make_unique<juce::WebToggleButtonParameterAttachment> (
        *apvts.getParameter (ParameterIds::autoGain), *autoGainRelay, nullptr);

    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

juce::WebBrowserComponent::Options HalvardAudioProcessorEditor::webViewOptions()
{
    auto options = juce::WebBrowserComponent::Options {}
                       .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}
                                                    .withUserDataFolder (juce::File::getSpecialLocation (
                                                        juce::File::SpecialLocationType::tempDirectory)))
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([] (const auto& path) { return WebResources::provideResource (path); })
                       .withOptionsFrom (*thresholdRelay)
                       .withOptionsFrom (*ratioRelay)
                       .withOptionsFrom (*attackTimeRelay)
                       .withOptionsFrom (*releaseTimeRelay)
                       .withOptionsFrom (*kneeRelay)
                       .withOptionsFrom (*outputGainRelay)
                       .withOptionsFrom (*autoGainRelay)
                       .withInitialisationData ("parameterDefaults", parameterDefaults());

    for (auto& function : presetFunctions.all())
        options = std::move (options).withNativeFunction (function.name, std::move (function.function));

    return options;
}

juce::var HalvardAudioProcessorEditor::parameterDefaults() const
{
    // The framework's slider states carry each range but not the default, which a double-click
    // on a knob restores; the page takes it from here, in the parameter's own units.
    auto defaults = std::make_unique<juce::DynamicObject>();

    for (auto* id : ParameterIds::all)
        if (auto* parameter = processorRef.apvts.getParameter (id))
            defaults->setProperty (id, parameter->convertFrom0to1 (parameter->getDefaultValue()));

    return juce::var (defaults.release());
}

void HalvardAudioProcessorEditor::showPresetDialog (PresetFunctions::DialogKind kind,
                                                    std::function<void (const juce::Array<juce::File>&)> onClose)
{
    const bool saving = kind == PresetFunctions::DialogKind::save;
    const auto userFolder = processorRef.presetManager.getPresetsDirectory().getChildFile ("User");

    // Replacing the chooser destroys an older one still open; its callback then never runs.
    fileChooser = std::make_unique<juce::FileChooser> (saving ? "Save Preset" : "Load Preset", userFolder, "*.json",
                                                       true, false, nullptr);
    const int chooserFlags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    fileChooser->launchAsync (chooserFlags, [onClose] (const juce::FileChooser& chooser) { onClose (chooser.getResults()); });
}

void HalvardAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void HalvardAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

bool HalvardAudioProcessorEditor::followVisibility()
{
    if (! isShowing())
    {
        stopTimer();
        pushingMeters = false;
        return false;
    }

    // A host may hide its window without telling the editor. Nothing is pushed to a page no one
    // can see, and the web view is not even started before its window first reaches the screen.
    // Asking the windowing system is a round trip to the X server, so while the page is fed it is
    // asked only as often as a hidden editor is: a hidden window stops the pushes within that time.
    const auto now = juce::Time::getMillisecondCounter();
    if (pushingMeters && now - lastOnScreenCheckMs < (juce::uint32) offScreenPollIntervalMs)
        return true;
    lastOnScreenCheckMs = now;

    if (! isOnScreen (*this))
    {
        pushingMeters = false;
        const auto interval = webView == nullptr ? meterPushIntervalMs : offScreenPollIntervalMs;

        if (getTimerInterval() != interval)
            startTimer (interval);

        return false;
    }

    if (webView == nullptr)
        createPage();

    if (! pushingMeters)
    {
        // Back on screen: what was held while hidden is stale, and the page gets the next
        // readings whatever they are.
        processorRef.heldMeters.take();
        meterPushGate.reset();
        pushingMeters = true;
        startTimer (meterPushIntervalMs);
        return false;
    }

    return true;
}

void HalvardAudioProcessorEditor::timerCallback()
{
    if (! followVisibility())
        return;

    // The loudest readings since the last tick, so a peak in any of the blocks between two ticks shows.
    const auto held = readingsForThePage (processorRef.heldMeters.take());

    if (! meterPushGate.shouldPush (held))
        return;

    webView->evaluateJavascript (meterUpdateScript (held.inputLevel, held.outputLevel, held.gainReduction,
                                                    held.envelopeLevel));
}
