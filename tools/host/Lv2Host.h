#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/options/options.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** A small LV2 host on lilv, free of any framework: it loads one bundle as LV2 hosts do and runs
    instances of the plug-in in it with every port connected to buffers of its own. */
namespace Lv2Host
{
    /** The URID map and unmap features a host provides. Thread-safe, as the specification asks. */
    class UridMap
    {
    public:
        LV2_URID map (const char* uri);
        const char* unmap (LV2_URID urid);

        LV2_URID_Map mapData { this, [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); } };
        LV2_URID_Unmap unmapData { this, [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*> (handle)->unmap (urid); } };

    private:
        std::mutex mutex;
        std::map<std::string, LV2_URID> ids;
        std::vector<std::string> uris;
    };

    /** A lilv world that holds the LV2 schemas and one bundle, nothing else from the machine. */
    class Bundle
    {
    public:
        Bundle (const std::string& bundlePath, const char* pluginUri);
        ~Bundle();

        Bundle (const Bundle&) = delete;
        Bundle& operator= (const Bundle&) = delete;

        /** Null when the bundle holds no plug-in of that URI. */
        const LilvPlugin* plugin() const { return lv2Plugin; }
        LilvWorld* world() const { return lilvWorld; }
        UridMap& urids() { return uridMap; }

    private:
        LilvWorld* const lilvWorld = lilv_world_new();
        const LilvPlugin* lv2Plugin = nullptr;
        UridMap uridMap;
    };

    /** Which ports a host connects: all of them, or only audio and control ports, as a sound
        server's filter chain does. */
    enum class Connection
    {
        everyPort,
        audioAndControlPortsOnly
    };

    /** One activated instance, its audio ports connected to buffers of maxBlockLength frames, its
        control inputs starting at their defaults and its atom ports (where connected) at empty
        sequences. */
    class Instance
    {
    public:
        /** The bytes of each atom port's buffer, large enough for every notification the
            plug-in may write in one run, and the most it may write into its output sequence. */
        static constexpr uint32_t atomCapacity = 64 * 1024;
        static constexpr uint32_t fullOutputCapacity = atomCapacity - (uint32_t) sizeof (LV2_Atom);

        Instance (Bundle&, double sampleRate, int maxBlockLength, Connection = Connection::everyPort);
        ~Instance();

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        bool isValid() const { return instance != nullptr; }
        LilvInstance* handle() const { return instance; }

        /** The value a control port holds; a host writes it between runs. */
        float& control (const std::string& symbol);

        std::vector<float>& input (std::size_t channel) { return inputs[channel]; }
        std::vector<float>& output (std::size_t channel) { return outputs[channel]; }
        std::size_t numInputs() const { return inputs.size(); }

        /** One run over the first numFrames of the input buffers into the output buffers. The
            output sequence offers outputCapacity bytes; hosts hand out much less than usual
            during a session load, for example. */
        void run (int numFrames, uint32_t outputCapacity = fullOutputCapacity);

        /** Whether the last run wrote nothing past the output capacity it offered. */
        bool lastRunStayedInItsOutputCapacity() const { return stayedInOutputCapacity; }

        /** The plug-in's state with the control ports' values, as a host stores it in a session
            (through the text form, so nothing survives only in memory); empty on failure. */
        std::string saveState();

        /** Restores a saved state: the control ports take the stored values, then the plug-in
            its own part. False when the text does not parse. */
        bool restoreState (const std::string& text);

    private:
        void resetSequences (uint32_t outputCapacity);
        uint8_t* outputBytes() { return reinterpret_cast<uint8_t*> (atomOut.data()); }

        Bundle& bundle;
        const int32_t maxBlockLength, minBlockLength = 1;
        std::vector<LV2_Options_Option> options;
        std::vector<LV2_Feature> featureList;
        std::vector<const LV2_Feature*> features;
        LV2_URID sequenceType = 0, chunkType = 0, floatType = 0;
        LilvInstance* instance = nullptr;
        std::vector<float> controls;
        std::map<std::string, uint32_t> controlIndex;
        std::vector<std::vector<float>> inputs, outputs;
        std::vector<uint64_t> atomIn, atomOut;
        bool stayedInOutputCapacity = true;
    };
}
