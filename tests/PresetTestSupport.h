#pragma once

#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "TestHome.h"
#include "TestNames.h"

#include <map>
#include <memory>
#include <optional>

/** Each test gets its own home folder, so its preset library starts empty and is thrown away. */
class FreshHomeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        scopedHome.emplace();
        home = scopedHome->getFolder();
    }

    void TearDown() override { scopedHome.reset(); }

    juce::File libraryRoot() const { return home.getChildFile ("Library/Halvard/Presets"); }
    juce::File factoryFolder() const { return libraryRoot().getChildFile ("Factory"); }
    juce::File userFolder() const { return libraryRoot().getChildFile ("User"); }

    juce::File home;

private:
    std::optional<ScopedTestHome> scopedHome;
};

/** A fresh home with one processor created in it, as a host would create the plug-in. */
class ProcessorTest : public FreshHomeTest
{
protected:
    void SetUp() override
    {
        FreshHomeTest::SetUp();
        processor = std::make_unique<HalvardAudioProcessor>();
    }

    void TearDown() override
    {
        processor.reset();
        FreshHomeTest::TearDown();
    }

    KestrunePresetManager& presets() { return processor->presetManager; }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* found = processor->apvts.getParameter (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    /** The real value the engine reads (dB, ms, ratio; 0 or 1 for auto gain). */
    float realValue (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }

    void setReal (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    std::map<juce::String, float> allRealValues()
    {
        std::map<juce::String, float> values;
        for (auto* id : ParameterIds::all)
            values[id] = realValue (id);
        return values;
    }

    std::map<juce::String, float> allNormalisedValues()
    {
        std::map<juce::String, float> values;
        for (auto* id : ParameterIds::all)
            values[id] = parameter (id).getValue();
        return values;
    }

    std::unique_ptr<HalvardAudioProcessor> processor;
};

/** Collects what the code under test writes to standard error. */
class CapturedLog
{
public:
    CapturedLog() { testing::internal::CaptureStderr(); }
    ~CapturedLog() { if (! finished) testing::internal::GetCapturedStderr(); }

    juce::String text()
    {
        finished = true;
        return juce::String (testing::internal::GetCapturedStderr());
    }

private:
    bool finished = false;
};

/** Every float parameter's step is at least 0.1; anything closer is the same grid point. */
constexpr float gridTolerance = 1.0e-4f;
