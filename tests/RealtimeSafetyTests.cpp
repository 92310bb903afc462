/*
 * Replaces every global allocation and deallocation function so that allocations can be counted
 * per thread, then checks the processor against realtime rules. An AllocationCounter switches
 * counting on for its own thread and resets the tally. The tests check three things: the counter
 * really sees an allocation, processBlock allocates nothing across several block sizes, and on
 * x86_64 processBlock hands the floating-point control state back as it found it.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined (__x86_64__)
 #include <xmmintrin.h>
#endif

/*  The audio thread must never allocate: every global allocation function counts its calls
    while a test has switched counting on for its own thread. */
namespace
{
    // Both flags are thread_local, so allocations on other threads are never counted, such as
    // those from the test framework or library threads; only the thread that built the counter is
    // counted.
    thread_local bool countingAllocations = false;
    thread_local int allocationCount = 0;

    // A size of zero becomes one byte because malloc may return null for zero, which would be
    // taken as failure and throw, while operator new must hand back a usable non-null pointer.
    void* countedAllocation (std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;
        if (void* memory = std::malloc (size == 0 ? 1 : size))
            return memory;
        throw std::bad_alloc();
    }

    void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
    {
        if (countingAllocations)
            ++allocationCount;
        void* memory = nullptr;
        // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller
        // requests are lifted; for example, 4 becomes 8 on a 64-bit target.
        if (posix_memalign (&memory, std::max (sizeof (void*), (std::size_t) alignment), size == 0 ? 1 : size) == 0)
            return memory;
        throw std::bad_alloc();
    }

    struct AllocationCounter
    {
        // Counters do not nest: a second counter resets the tally, and when either one ends,
        // counting stops for both.
        AllocationCounter() { allocationCount = 0; countingAllocations = true; }
        ~AllocationCounter() { countingAllocations = false; }
        int count() const { return allocationCount; }
    };
}

// Every form of new is replaced so that no path through processBlock escapes the count, and every
// form of delete can simply free, since each block comes from malloc or posix_memalign.
void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms reuse the counting path and turn bad_alloc into null.
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocation (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return countedAlignedAllocation (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return countedAlignedAllocation (size, alignment); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }

// Without this check, a replacement that was never linked in would let processBlockNeverAllocates
// pass with a trivial zero.
TEST (RealtimeSafety, theCounterSeesAnAllocation)
{
    AllocationCounter counter;
    auto* leakCheck = new int (3);
    delete leakCheck;
    EXPECT_EQ (counter.count(), 1);
}

TEST (RealtimeSafety, processBlockNeverAllocates)
{
    HalvardAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // All memory is allocated here, before any counter exists; each block is then only a view over
    // these channel pointers.
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::Random random (7);

    // Blocks shorter, equal to and much longer than announced, loud and silent, and empty ones.
    for (int blockSize : { 256, 1, 4096, 0, 1000 })
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        // The view is built before the counter, so its construction is left out of the tally.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, blockSize);

        AllocationCounter counter;
        processor.processBlock (block, midi);
        // The block size is put in the message to identify which pass allocated.
        EXPECT_EQ (counter.count(), 0) << "block of " << blockSize;
    }
}

#if defined (__x86_64__)
TEST (RealtimeSafety, processBlockRestoresTheFloatingPointControlState)
{
    constexpr unsigned int flushAndDenormalsAreZero = 0x8040;
    constexpr unsigned int roundTowardZero = 0x6000;

    HalvardAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    juce::MidiBuffer midi;
    const unsigned int original = _mm_getcsr();

    // The three states are denormal flushing cleared, flushing set, and flushing cleared with
    // round-toward-zero. Each must come back unchanged, so processBlock may not force a fixed
    // state on exit.
    for (unsigned int state : { original & ~flushAndDenormalsAreZero, original | flushAndDenormalsAreZero,
                                (original & ~flushAndDenormalsAreZero) | roundTowardZero })
    {
        _mm_setcsr (state);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        // 1e-40 lies below float's smallest normal value, so it is a subnormal that drives the
        // denormal handling.
        buffer.setSample (0, 3, 1.0e-40f);
        processor.processBlock (buffer, midi);
        juce::AudioBuffer<float> empty (2, 0);
        // The empty block checks that the path for zero samples also restores the state.
        processor.processBlock (empty, midi);
        const unsigned int after = _mm_getcsr();
        // The original state is put back before the check, so that a failure does not leave other
        // tests running under the altered mode.
        _mm_setcsr (original);
        // Only the control bits count: the sticky exception flags may legitimately be raised.
        constexpr unsigned int exceptionFlags = 0x3f;
        EXPECT_EQ (after & ~exceptionFlags, state & ~exceptionFlags) << std::hex << state;
    }
}
#endif
