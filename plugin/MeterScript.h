#pragma once

#include <juce_core/juce_core.h>

#include "dsp/CompressorEngine.h"

/** The script that hands the four meter readings to the page's updateMeters, numbers written as
    printf's "%f" writes them but always with a full stop, whatever the process's locale. */
juce::String meterUpdateScript (float inputLevel, float outputLevel, float gainReduction, float envelopeLevel);

/** The readings rounded to what the page can show. A hundredth of a decibel is far below a pixel of
    any meter on the page (the history spans 60 dB in 100 pixels, the reduction bars 30 dB in 80),
    while a steady signal, whose readings wobble by less than that from push to push, then gives
    the same readings every push: the page repaints nothing for them, and the gate below stops
    the pushes once the page's history holds nothing else. */
MeterReadings readingsForThePage (const MeterReadings&) noexcept;

/** Decides which meter pushes can change what the page shows. The page scrolls its history by one
    entry per push; once the whole history holds the same readings, another push of those readings
    would draw the same picture, so it is left out until a reading changes. */
class MeterPushGate
{
public:
    /** Entries in the page's history: HISTORY_SIZE in ui/modules/meters.js (a test keeps them equal). */
    static constexpr int pageHistoryLength = 300;

    /** True when these readings should go to the page. */
    bool shouldPush (const MeterReadings& readings) noexcept
    {
        using juce::exactlyEqual;
        const bool same = hasLast && exactlyEqual (readings.inputLevel, last.inputLevel)
                          && exactlyEqual (readings.outputLevel, last.outputLevel)
                          && exactlyEqual (readings.gainReduction, last.gainReduction)
                          && exactlyEqual (readings.envelopeLevel, last.envelopeLevel);
        identicalPushes = same ? identicalPushes + 1 : 0;
        last = readings;
        hasLast = true;
        return identicalPushes < pageHistoryLength;
    }

    /** Forgets what was pushed, so the next readings go to the page whatever they are. */
    void reset() noexcept
    {
        hasLast = false;
        identicalPushes = 0;
    }

private:
    MeterReadings last;
    bool hasLast = false;
    int identicalPushes = 0;
};
