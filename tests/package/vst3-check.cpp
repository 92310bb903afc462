// A tiny VST3 host for the installed package: it loads the bundle with nothing but the VST3
// interface headers and dlopen, so it needs no library beyond the C and C++ runtimes that any
// Debian root has. It feeds a full-scale square wave through the audio module at its default
// settings and checks that the settled output is the input scaled by the expected gain.
//
// Usage: vst3-check BUNDLE
// Prints "class NAME version VERSION vendor VENDOR" and "gain G", exits 0 on success.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr const char* kPluginName = "Halvard";
constexpr const char* kModuleFolder = "/Contents/x86_64-linux/";

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;
constexpr int kNumChannels = 2;
constexpr int kSquareHalfPeriod = 240; // 100 Hz at 48 kHz

// With every parameter at its default (threshold -20 dB, ratio 2:1, knee 6 dB, no make-up, 0 dB
// output) a 0 dB peak is reduced by 10 dB once the envelope has settled: 10^(-10/20).
const double kExpectedGain = std::pow (10.0, -0.5);
// About 0.03 dB: far below any audible or parameter-sized error, far above float rounding.
constexpr double kGainTolerance = 1.0e-3;
// The first 1.5 s (72000 samples) let the envelope settle and the next 0.5 s (24000 samples) are
// measured, so the loop runs 188 blocks of 512. The last block ends at sample 96256, so its extra
// 256 samples are measured as well.
constexpr double kSettleSeconds = 1.5;
constexpr double kMeasureSeconds = 0.5;

// Compares the two interface IDs byte by byte over the whole TUID.
bool sameIid (const TUID a, const TUID b)
{
    return std::memcmp (a, b, sizeof (TUID)) == 0;
}

// Returns 1 so that callers can write "return fail (...)" and pass the exit status straight up.
int fail (const std::string& message)
{
    std::fprintf (stderr, "vst3-check: %s\n", message.c_str());
    return 1;
}

// The host context the component asks for its host's name; it offers nothing else.
class HostApplication : public Vst::IHostApplication
{
public:
    // Answers only for FUnknown and IHostApplication, adding a reference before handing out the
    // pointer as the interface contract expects; any other request gets a null pointer.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, Vst::IHostApplication_iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the stack for the whole run: reference counts need not free anything.
    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }

    // Widens each ASCII byte to a TChar and stops at index 127 at the latest, so the terminator
    // always fits inside the 128-unit buffer.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* ours = "Halvard package check";
        size_t i = 0;

        for (; ours[i] != 0 && i + 1 < 128; ++i)
            name[i] = static_cast<Vst::TChar> (ours[i]);

        name[i] = 0;
        return kResultOk;
    }

    // The host creates no objects for the plug-in, so any request is refused with a null result.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

// Yields null on any result other than kResultOk. A non-null result carries a reference that the
// caller must release.
template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    return object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

// Keeps the VST3 order: bus layout, then bus activation, then setupProcessing, and only then
// setActive and setProcessing. The processor may reject setup after activation, so this order must
// hold.
int runAudio (Vst::IComponent& component, Vst::IAudioProcessor& processor)
{
    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;

    if (processor.setBusArrangements (&stereo, 1, &stereo, 1) != kResultTrue)
        return fail ("the plug-in refused a stereo in, stereo out layout");

    component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // The fields go in order: process mode, sample size, largest block and sample rate. Every
    // block passed to process is exactly this largest size.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, kBlockSize, kSampleRate };

    if (processor.setupProcessing (setup) != kResultOk)
        return fail ("setupProcessing failed");

    if (component.setActive (true) != kResultOk)
        return fail ("setActive failed");

    processor.setProcessing (true);

    // The buffers are filled and read in place for every block. The vectors never resize, so the
    // raw pointers taken next stay valid for the whole run.
    std::vector<std::vector<float>> in (kNumChannels, std::vector<float> (kBlockSize));
    std::vector<std::vector<float>> out (kNumChannels, std::vector<float> (kBlockSize));
    float* inPointers[kNumChannels] = { in[0].data(), in[1].data() };
    float* outPointers[kNumChannels] = { out[0].data(), out[1].data() };

    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = kNumChannels;
    inputBus.channelBuffers32 = inPointers;
    outputBus.numChannels = kNumChannels;
    outputBus.channelBuffers32 = outPointers;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = kBlockSize;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    const auto settleSamples = static_cast<long> (kSettleSeconds * kSampleRate);
    const auto totalSamples = settleSamples + static_cast<long> (kMeasureSeconds * kSampleRate);
    double worstDeviation = 0.0, gainSum = 0.0;
    long measured = 0;

    // Each pass fills a block, processes it and then scores it, so the output always matches the
    // input that is still in the buffer.
    for (long start = 0; start < totalSamples; start += kBlockSize)
    {
        for (int i = 0; i < kBlockSize; ++i)
        {
            // Every 240 samples the sign flips: samples 0 to 239 are +1, samples 240 to 479 are
            // -1, and so on. The edges land at different offsets in each 512-sample block.
            const float value = ((start + i) / kSquareHalfPeriod) % 2 == 0 ? 1.0f : -1.0f;
            in[0][(size_t) i] = in[1][(size_t) i] = value;
        }

        if (processor.process (data) != kResultOk)
            return fail ("process failed");

        for (int i = 0; i < kBlockSize; ++i)
        {
            // Samples from the settling time are processed but not scored.
            if (start + i < settleSamples)
                continue;

            for (int ch = 0; ch < kNumChannels; ++ch)
            {
                const double x = in[(size_t) ch][(size_t) i], y = out[(size_t) ch][(size_t) i];

                if (! std::isfinite (y))
                    return fail ("the output holds a non-finite sample");

                // Because x is always +1 or -1, this is the distance of y from +0.31623 or
                // -0.31623.
                worstDeviation = std::fmax (worstDeviation, std::fabs (y - kExpectedGain * x));
                // x is never zero, so the ratio is always defined. The mean gain is only printed
                // and does not decide the result.
                gainSum += y / x;
                ++measured;
            }
        }
    }

    processor.setProcessing (false);
    component.setActive (false);

    std::printf ("gain %.5f (expected %.5f, worst sample off by %.2e, tolerance %.0e)\n",
                 gainSum / (double) measured, kExpectedGain, worstDeviation, kGainTolerance);

    // Only the worst single sample decides the result, so one transient at an edge larger than
    // 1e-3 fails the check.
    if (measured == 0 || worstDeviation > kGainTolerance)
        return fail ("the settled output is not the input times the expected gain");

    return 0;
}

int checkBundle (const std::string& bundle)
{
    // With BUNDLE "X.vst3", the module path is "X.vst3/Contents/x86_64-linux/" followed by the
    // plug-in name and ".so".
    const auto modulePath = bundle + kModuleFolder + kPluginName + ".so";
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // partway through the run.
    void* module = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return fail (std::string ("cannot load the module: ") + dlerror());

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFunction> (dlsym (module, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFunction> (dlsym (module, "GetPluginFactory"));

    if (moduleEntry == nullptr || getFactory == nullptr)
        return fail ("the module lacks ModuleEntry or GetPluginFactory");

    // ModuleEntry receives the dlopen handle and has to succeed before the factory is asked for.
    if (! moduleEntry (module))
        return fail ("ModuleEntry failed");

    IPluginFactory* factory = getFactory();

    if (factory == nullptr)
        return fail ("GetPluginFactory returned nothing");

    auto* factory2 = query<IPluginFactory2> (factory, IPluginFactory2_iid);

    if (factory2 == nullptr)
        return fail ("the factory offers no class details");

    PClassInfo2 info {};
    bool found = false;

    // Stops at the first class whose category is the audio effect category, leaving that class's
    // details in info.
    for (int32 i = 0; i < factory2->countClasses() && ! found; ++i)
        found = factory2->getClassInfo2 (i, &info) == kResultOk
                    && std::strcmp (info.category, kVstAudioEffectClass) == 0;

    if (! found)
        return fail ("no audio module class in the factory");

    std::printf ("class %s version %s vendor %s\n", info.name, info.version, info.vendor);

    if (std::strcmp (info.name, kPluginName) != 0)
        return fail ("the audio module class has an unexpected name");

    HostApplication host;
    void* instance = nullptr;

    // A successful createInstance hands over one reference to the IComponent interface, and that
    // reference is released below.
    if (factory2->createInstance (info.cid, Vst::IComponent_iid, &instance) != kResultOk || instance == nullptr)
        return fail ("the factory did not create the audio module");

    auto* component = static_cast<Vst::IComponent*> (instance);

    // The component gets the stack-held host as its context. The host outlives the component,
    // because terminate runs before this function returns.
    if (component->initialize (&host) != kResultOk)
        return fail ("the component did not initialise");

    auto* processor = query<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);
    // Even when the component is no audio processor, the result is 1 and the teardown below still
    // runs.
    const int result = processor != nullptr ? runAudio (*component, *processor)
                                            : fail ("the component is no audio processor");

    // Teardown runs in reverse: the processor reference first, then terminate and release on the
    // component, then both factory references, and only after that ModuleExit. The module is never
    // unloaded.
    if (processor != nullptr)
        processor->release();

    component->terminate();
    component->release();
    factory2->release();
    factory->release();

    // ModuleExit is optional, so it is called only when the module exports it.
    if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")))
        moduleExit();

    return result;
}
} // namespace

// The exit status is 2 for wrong usage, 1 for a failed check and 0 for success.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vst3-check BUNDLE\n");
        return 2;
    }

    return checkBundle (argv[1]);
}
