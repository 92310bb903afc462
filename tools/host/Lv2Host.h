#pragma once

#include <lilv/lilv.h>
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

    /** One activated instance, its audio ports connected to buffers of maxBlockLength frames, its
        control inputs starting at their defaults and its atom ports at empty sequences. */
    class Instance
    {
    public:
        Instance (Bundle&, double sampleRate, int maxBlockLength);
        ~Instance();

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        bool isValid() const { return instance != nullptr; }

        /** The value a control port holds; a host writes it between runs. */
        float& control (const std::string& symbol);

        std::vector<float>& input (std::size_t channel) { return inputs[channel]; }
        std::vector<float>& output (std::size_t channel) { return outputs[channel]; }
        std::size_t numInputs() const { return inputs.size(); }

        /** One run over the first numFrames of the input buffers into the output buffers. */
        void run (int numFrames);

        /** The plug-in's state with the control ports' values, as a host stores it in a session
            (through the text form, so nothing survives only in memory); empty on failure. */
        std::string saveState();

        /** Restores a saved state: the control ports take the stored values, then the plug-in
            its own part. False when the text does not parse. */
        bool restoreState (const std::string& text);

    private:
        void resetSequences();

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
    };
}
