#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "MeterScript.h"
#include "PluginProcessor.h"
#include "PresetFunctions.h"

/*  The plug-in window: a web view showing the page compiled into the plug-in, bound to the
    parameters through relays and attachments, with the preset functions and a meter push.
    Members are declared in dependency order (relays, web view, attachments) and destroyed in
    reverse: the relays outlive the web view, and each attachment goes before its relay.

    The web view and the attachments are made the first time the editor is actually shown:
    hosts create editors they never show (to ask whether there is one, or its size, as the LV2
    manifest generator does at build time with no display at all), and a web view starts helper
    processes. The meter push runs only while the editor's window is on screen; a host that hides
    its window keeps the editor, so a slow timer notices when it comes back. */
class HalvardAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer
{
public:
    explicit HalvardAudioProcessorEditor (HalvardAudioProcessor&);
    ~HalvardAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;
    void visibilityChanged() override;

    static constexpr int width = 620;
    static constexpr int height = 360;
    static constexpr int meterPushIntervalMs = 33;
    static constexpr int offScreenPollIntervalMs = 100;

private:
    void timerCallback() override;
    /** Starts the page, the meter push or the slow off-screen check as the window's state asks;
        true when the page is on screen and already being fed. */
    bool followVisibility();
    void createPage();
    juce::var parameterDefaults() const;
    void showPresetDialog (PresetFunctions::DialogKind, std::function<void (const juce::Array<juce::File>&)> onClose);
    juce::WebBrowserComponent::Options webViewOptions();

    HalvardAudioProcessor& processorRef;
    MeterPushGate meterPushGate;
    bool pushingMeters = false;
    juce::uint32 lastOnScreenCheckMs = 0;
    PresetFunctions presetFunctions;
    std::unique_ptr<juce::FileChooser> fileChooser;

    std::unique_ptr<juce::WebSliderRelay> thresholdRelay;
    std::unique_ptr<juce::WebSliderRelay> ratioRelay;
    std::unique_ptr<juce::WebSliderRelay> attackTimeRelay;
    std::unique_ptr<juce::WebSliderRelay> releaseTimeRelay;
    std::unique_ptr<juce::WebSliderRelay> kneeRelay;
    std::unique_ptr<juce::WebSliderRelay> outputGainRelay;
    std::unique_ptr<juce::WebToggleButtonRelay> autoGainRelay;

    std::unique_ptr<juce::WebBrowserComponent> webView;

    std::unique_ptr<juce::WebSliderParameterAttachment> thresholdAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> ratioAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> attackTimeAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> releaseTimeAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> kneeAttachment;
    std::unique_ptr<juce::WebSliderParameterAttachment> outputGainAttachment;
    std::unique_ptr<juce::WebToggleButtonParameterAttachment> autoGainAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HalvardAudioProcessorEditor)
};
