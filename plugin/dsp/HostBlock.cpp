/*
 * Runs each host block through the engine inside a scope that turns on the processor's
 * flush-to-zero mode and afterwards restores the previous mode, on x86 through the SSE control
 * register and on AArch64 through FPCR; on other processors the scope changes nothing.
 */
#include "HostBlock.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    #include <xmmintrin.h>
    #define HALVARD_HAS_SSE_CONTROL 1
#elif defined(__aarch64__)
    #define HALVARD_HAS_FPCR 1
#endif

namespace
{
#if HALVARD_HAS_SSE_CONTROL
    // Flush-to-zero (results) and denormals-are-zero (inputs) in the SSE control register.
    constexpr unsigned int flushToZeroBits = 0x8000u | 0x0040u;
#elif HALVARD_HAS_FPCR
    constexpr unsigned long flushToZeroBit = 1ul << 24;
#endif
}

ScopedFlushDenormals::ScopedFlushDenormals()
{
#if HALVARD_HAS_SSE_CONTROL
    // The whole register is saved, so the destructor puts back every other mode bit unchanged.
    previousState = _mm_getcsr();
    _mm_setcsr (previousState | flushToZeroBits);
#elif HALVARD_HAS_FPCR
    unsigned long fpcr;
    asm volatile ("mrs %0, fpcr" : "=r"(fpcr));
    previousState = (unsigned int) fpcr;
    fpcr |= flushToZeroBit;
    asm volatile ("msr fpcr, %0" : : "r"(fpcr));
#endif
}

ScopedFlushDenormals::~ScopedFlushDenormals()
{
#if HALVARD_HAS_SSE_CONTROL
    _mm_setcsr (previousState);
#elif HALVARD_HAS_FPCR
    const unsigned long fpcr = previousState;
    asm volatile ("msr fpcr, %0" : : "r"(fpcr));
#endif
}

MeterReadings processHostBlock (CompressorEngine& engine, float* const* channels, int numChannels, int numSamples,
                                const CompressorSettings& settings)
{
    // Must be a named object so the mode stays set until process has returned.
    const ScopedFlushDenormals flushDenormals;
    return engine.process (channels, numChannels, numSamples, settings);
}
