#pragma once

#include "CompressorEngine.h"

/*  What the plug-in does with each block a host hands it, in one place, so that a program running
    the engine over files (the renderer) gives exactly the plug-in's samples. */

/** Flushes denormal numbers to zero, in and out, while it lives, then restores the previous
    floating-point state. Processing the same block with and without flushing can differ in the
    last bits, so everything that must match the plug-in runs under this. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int previousState = 0;
};

/** Processes one host block in place with denormals flushed, as the plug-in's processBlock does. */
MeterReadings processHostBlock (CompressorEngine&, float* const* channels, int numChannels, int numSamples,
                                const CompressorSettings&);
