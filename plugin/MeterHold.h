#pragma once

#include "dsp/CompressorEngine.h"

#include <atomic>

/*  What the editor's meters show: the loudest input and output peaks and the largest gain
    reduction since the editor last looked, and the latest envelope. The host may run dozens of
    small blocks between two looks; a peak in any of them must reach the meters.

    add() runs on the audio thread and take() on the message thread; both are lock-free. */
class MeterHold
{
public:
    /** Folds one block's readings in (audio thread). */
    void add (const MeterReadings& block) noexcept
    {
        raise (inputPeak, block.inputLevel);
        raise (outputPeak, block.outputLevel);
        raise (largestReduction, block.gainReduction);
        envelope.store (block.envelopeLevel, std::memory_order_relaxed);
    }

    /** The readings gathered since the last call; the peaks start again from nothing. */
    MeterReadings take() noexcept
    {
        const MeterReadings nothing;
        MeterReadings held;
        held.inputLevel = inputPeak.exchange (nothing.inputLevel, std::memory_order_relaxed);
        held.outputLevel = outputPeak.exchange (nothing.outputLevel, std::memory_order_relaxed);
        held.gainReduction = largestReduction.exchange (nothing.gainReduction, std::memory_order_relaxed);
        held.envelopeLevel = envelope.load (std::memory_order_relaxed);
        return held;
    }

private:
    static void raise (std::atomic<float>& held, float value) noexcept
    {
        auto current = held.load (std::memory_order_relaxed);
        while (value > current && ! held.compare_exchange_weak (current, value, std::memory_order_relaxed))
        {
        }
    }

    std::atomic<float> inputPeak { MeterReadings {}.inputLevel };
    std::atomic<float> outputPeak { MeterReadings {}.outputLevel };
    std::atomic<float> largestReduction { MeterReadings {}.gainReduction };
    std::atomic<float> envelope { MeterReadings {}.envelopeLevel };
};
