/*
 * Hosts one LV2 plug-in through lilv. UridMap gives each URI a stable numeric id and turns ids
 * back into URIs. Bundle loads a single bundle into a lilv world and looks the plug-in up by URI.
 * Instance instantiates that plug-in with the map, unmap, options and bounded-block-length
 * features, connects its audio, atom and control ports to buffers it owns, and activates it. `run`
 * resets the atom sequences before each call and then checks whether the plug-in wrote past the
 * output capacity it was given. `saveState` and `restoreState` move control-port values through
 * lilv's state text.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Lv2Host
{
    namespace
    {
        // Passed as the state's URI when `saveState` turns a state into text.
        constexpr const char* stateUri = "urn:kestrune:soak-state";

        // What fills the output sequence's bytes past a reduced capacity, so that a write there shows.
        constexpr uint8_t canaryByte = 0xa5;

        // User data for the lilv state callbacks: the instance whose control ports are read or
        // written, and the URID that tags float values.
        struct PortAccess
        {
            Instance& instance;
            LV2_URID floatType;
        };
    }

    LV2_URID UridMap::map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Ids start at 1 because URID 0 means "no URI". The first new URI gets 1 and the second
        // gets 2; mapping the first one again finds the existing entry and returns 1, so `uris[id
        // - 1]` always holds the URI for `id`.
        const auto [it, inserted] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));

        if (inserted)
            uris.push_back (uri);

        return it->second;
    }

    const char* UridMap::unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Returns null for 0 and for any id never handed out.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    Bundle::Bundle (const std::string& bundlePath, const char* pluginUri)
    {
        auto path = bundlePath;
        // Bundle URIs name directories, so they need a trailing slash.
        if (path.empty() || path.back() != '/')
            path += '/';

        auto* bundleNode = lilv_new_file_uri (lilvWorld, nullptr, path.c_str());
        // Only the specifications, the plug-in classes and this one bundle are loaded, never every
        // installed bundle, so the URI is looked up in this bundle alone.
        lilv_world_load_specifications (lilvWorld);
        lilv_world_load_plugin_classes (lilvWorld);
        lilv_world_load_bundle (lilvWorld, bundleNode);
        lilv_node_free (bundleNode);

        auto* uriNode = lilv_new_uri (lilvWorld, pluginUri);
        // Null when the bundle has no plug-in with that URI; Instance checks for this.
        lv2Plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (lilvWorld), uriNode);
        lilv_node_free (uriNode);
    }

    Bundle::~Bundle()
    {
        lilv_world_free (lilvWorld);
    }

    Instance::Instance (Bundle& bundleIn, double sampleRate, int maxBlockLengthIn, Connection connection)
        : bundle (bundleIn), maxBlockLength (maxBlockLengthIn)
    {
        auto& urids = bundle.urids();
        const auto intType = urids.map (LV2_ATOM__Int);
        // Both entries point at members, so the values outlive the instance. The all-zero entry
        // ends the array.
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlockLength },
                    { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlockLength },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        featureList = { { LV2_URID__map, &urids.mapData },
                        { LV2_URID__unmap, &urids.unmapData },
                        { LV2_OPTIONS__options, options.data() },
                        { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

        // These are pointers into `featureList`, which must not grow after this or they would
        // dangle. The trailing null ends the list.
        for (auto& feature : featureList)
            features.push_back (&feature);

        features.push_back (nullptr);

        sequenceType = urids.map (LV2_ATOM__Sequence);
        chunkType = urids.map (LV2_ATOM__Chunk);
        floatType = urids.map (LV2_ATOM__Float);

        const auto* plugin = bundle.plugin();
        // If there is no plug-in or instantiation fails, `instance` stays null and no ports get
        // connected; the destructor checks for this.
        if (plugin == nullptr)
            return;

        instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        auto* world = bundle.world();
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);
        // NaN marks ports without a default, so those keep the 0 set above.
        std::vector<float> defaults (numPorts, std::numeric_limits<float>::quiet_NaN());
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

        // Reserved first, so that the buffers never move once connected.
        inputs.reserve (numPorts);
        outputs.reserve (numPorts);

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const auto isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                auto& buffers = isInput ? inputs : outputs;
                // Each audio buffer holds `maxBlockLength` frames, so `run` must not be asked for
                // more frames than that.
                buffers.emplace_back ((size_t) maxBlockLength, 0.0f);
                lilv_instance_connect_port (instance, index, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                // In this mode atom ports stay unconnected and `atomIn`/`atomOut` stay empty,
                // which `resetSequences` and `run` check for.
                if (connection == Connection::audioAndControlPortsOnly)
                    continue;

                auto* atom = isInput ? &atomIn : &atomOut;
                // Storage is `uint64_t` words, so the atom buffer is 8-byte aligned;
                // `atomCapacity` is in bytes.
                atom->resize (atomCapacity / sizeof (uint64_t));
                lilv_instance_connect_port (instance, index, atom->data());
            }
            else
            {
                // A host starts every control port at its default.
                if (! std::isnan (defaults[index]))
                    controls[index] = defaults[index];

                // Every port that is neither audio nor atom lands here, outputs included.
                // `control()` throws `std::out_of_range` for a symbol missing from this map.
                controlIndex[lilv_node_as_string (lilv_port_get_symbol (plugin, port))] = index;
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        lilv_node_free (atomClass);
        // Activated only after every port it uses is connected.
        lilv_instance_activate (instance);
    }

    Instance::~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    float& Instance::control (const std::string& symbol)
    {
        return controls.at (controlIndex.at (symbol));
    }

    void Instance::resetSequences (uint32_t outputCapacity)
    {
        if (! atomIn.empty())
        {
            auto* in = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
            // An empty sequence: the size covers just the body header, with a time unit and
            // padding of 0.
            in->atom = { sizeof (LV2_Atom_Sequence_Body), sequenceType };
            in->body = { 0, 0 };
        }

        // A host tells the plug-in how much it may write through the output's atom size.
        if (! atomOut.empty())
        {
            // For example, with `outputCapacity` 256 every byte from `sizeof(LV2_Atom)` + 256 up
            // to `atomCapacity` gets the canary. The header is then set to a Chunk whose size is
            // the capacity offered.
            std::fill (outputBytes() + sizeof (LV2_Atom) + outputCapacity, outputBytes() + atomCapacity, canaryByte);
            *reinterpret_cast<LV2_Atom*> (atomOut.data()) = { outputCapacity, chunkType };
        }
    }

    void Instance::run (int numFrames, uint32_t outputCapacity)
    {
        // The same clamped value both sets the advertised size and marks where the canary bytes
        // begin.
        outputCapacity = std::min (outputCapacity, fullOutputCapacity);
        resetSequences (outputCapacity);
        lilv_instance_run (instance, (uint32_t) numFrames);

        // Turns false when any byte past the advertised capacity changed. A write that happens to
        // store the canary value goes unseen.
        stayedInOutputCapacity = atomOut.empty()
                              || std::all_of (outputBytes() + sizeof (LV2_Atom) + outputCapacity, outputBytes() + atomCapacity,
                                              [] (uint8_t byte) { return byte == canaryByte; });
    }

    std::string Instance::saveState()
    {
        PortAccess access { *this, floatType };
        // lilv calls this once per port symbol. It hands back a pointer into `controls`, tagged as
        // a float.
        const auto getValue = [] (const char* symbol, void* userData, uint32_t* size, uint32_t* type) -> const void*
        {
            auto& ports = *static_cast<PortAccess*> (userData);
            *size = sizeof (float);
            *type = ports.floatType;
            return &ports.instance.control (symbol);
        };

        // No directories are given, so only plain, portable data is saved.
        auto* state = lilv_state_new_from_instance (bundle.plugin(), instance, &bundle.urids().mapData, nullptr, nullptr, nullptr,
                                                    nullptr, getValue, &access, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        if (state == nullptr)
            return {};

        // The caller owns the returned text and frees it with `lilv_free` after copying it.
        auto* text = lilv_state_to_string (bundle.world(), &bundle.urids().mapData, &bundle.urids().unmapData, state, stateUri, nullptr);
        lilv_state_free (state);
        if (text == nullptr)
            return {};

        std::string result (text);
        lilv_free (text);
        return result;
    }

    bool Instance::restoreState (const std::string& text)
    {
        auto* state = lilv_state_new_from_string (bundle.world(), &bundle.urids().mapData, text.c_str());
        if (state == nullptr)
            return false;

        PortAccess access { *this, floatType };
        const auto setValue = [] (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
        {
            auto& ports = *static_cast<PortAccess*> (userData);
            // Values of any other size or type are skipped, so only float port values are written.
            if (size == sizeof (float) && type == ports.floatType)
                ports.instance.control (symbol) = *static_cast<const float*> (value);
        };

        // Restores into the running instance with no flags or features. The method returns true
        // even if no symbol matched a port.
        lilv_state_restore (state, instance, setValue, &access, 0, nullptr);
        lilv_state_free (state);
        return true;
    }
}
