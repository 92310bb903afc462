// Stand-in for the plug-in side of the editor's web view, installed before any page script runs.
//
// It speaks the framework page library's own protocol: the page posts JSON messages through
// window.__JUCE__.postMessage, and answers come back through backend.emitByBackend with a JSON
// string, always asynchronously, as they do from the real message thread. It holds the seven
// parameters with their real ranges, step snapping and defaults, records every slider message the
// page sends (values and gesture begins and ends) in order, and keeps an in-memory preset library
// behind the ten native preset functions, including native dialogs that a test answers or cancels.
//
// Tests drive it through window.__standIn (see the API at the bottom).
(config) =>
{
    config = config || {};

    // Ranges, steps and defaults as the plug-in's parameter layout has them; config.ranges overrides
    // a parameter's start, end, interval or skew, config.defaults its default.
    const PARAMETERS = {
        threshold:    { start: -60, end: 0,    interval: 0.1, skew: 1, defaultValue: -20, name: "Threshold",   label: "dB", index: 0 },
        ratio:        { start: 1,   end: 20,   interval: 0.1, skew: 1, defaultValue: 2,   name: "Ratio",       label: ":1", index: 1 },
        attack_time:  { start: 0.1, end: 100,  interval: 0.1, skew: 1, defaultValue: 10,  name: "Attack",      label: "ms", index: 2 },
        release_time: { start: 10,  end: 1000, interval: 1,   skew: 1, defaultValue: 100, name: "Release",     label: "ms", index: 3 },
        knee:         { start: 0,   end: 20,   interval: 0.1, skew: 1, defaultValue: 6,   name: "Knee",        label: "dB", index: 4 },
        output_gain:  { start: -12, end: 24,   interval: 0.1, skew: 1, defaultValue: 0,   name: "Output Gain", label: "dB", index: 5 },
    };
    for (const [id, p] of Object.entries (PARAMETERS))
        Object.assign (p, config.ranges?.[id], { defaultValue: config.defaults?.[id] ?? p.defaultValue });

    const FACTORY_PRESETS = ["Aggressive Smash", "Bass Control", "Drum Punch", "Gentle Glue",
                             "Mastering Touch", "Natural Dynamics", "Parallel Crush", "Vocal Smooth"];
    const FUNCTION_NAMES = ["savePreset", "savePresetWithDialog", "loadPreset", "getPresetList", "getCurrentPreset",
                            "selectNextPreset", "selectPreviousPreset", "deletePreset", "isFactoryPreset",
                            "loadPresetFromFile"];

    const sliders = {};
    for (const [id, p] of Object.entries (PARAMETERS))
        sliders[id] = { ...p, value: Math.fround (config.values?.[id] ?? p.defaultValue) };

    let autoGain = config.values?.auto_gain ?? false;

    const library = {
        factory: new Map ((config.factoryPresets ?? FACTORY_PRESETS).map ((name) => [name, {}])),
        user: new Map ((config.userPresets ?? []).map ((name) => [name, {}])),
        current: config.currentPreset ?? "Default",
    };

    const held = new Set (config.holdFunctions ?? []);   // native functions that never answer on their own
    const heldCalls = [];
    const calls = [];          // every native function call, in order
    const sets = [];           // every parameter change the page asked for
    const events = [];         // every slider message the page sent (values, gesture begins and ends) and test notes, in order
    let dialog = null;         // the one open native dialog, as in the editor's single file chooser
    let confirmToggle = config.confirmToggle ?? true;
    let answerInitialUpdates = config.answerInitialUpdates ?? true;
    const pendingToggleEchoes = [];

    const emit = (eventId, payload) =>
        setTimeout (() => window.__JUCE__.backend.emitByBackend (eventId, JSON.stringify (payload)), 0);

    // The parameter's own snapping: step counted from the minimum, clamped, stored as a float.
    const snap = (p, value) =>
    {
        const snapped = p.start + p.interval * Math.floor ((value - p.start) / p.interval + 0.5);
        return Math.fround (Math.min (p.end, Math.max (p.start, snapped)));
    };

    const sendSliderValue = (id) => emit ("__juce__slider" + id, { eventType: "valueChanged", value: sliders[id].value });
    const sendToggleValue = () => emit ("__juce__toggleauto_gain", { eventType: "valueChanged", value: autoGain });

    function setParameter (id, realValue)
    {
        const p = sliders[id];
        const next = snap (p, realValue);

        // The attachment only reports a change of the parameter.
        if (next === p.value)
            return;

        p.value = next;
        sendSliderValue (id);
    }

    function setAutoGain (value)
    {
        if (value === autoGain)
            return;

        autoGain = value;
        sendToggleValue();
    }

    // What the attachment sends on an initial update: the parameter's range as floats, with the
    // step count the framework derives from it.
    const sendSliderProperties = (id) =>
    {
        const p = sliders[id];
        const [start, end, interval] = [p.start, p.end, p.interval].map (Math.fround);
        emit ("__juce__slider" + id, { eventType: "propertiesChanged", start, end, skew: Math.fround (p.skew),
                                       name: p.name, label: p.label,
                                       numSteps: Math.trunc (Math.fround (Math.fround (end - start) / interval)) + 1,
                                       interval, parameterIndex: p.index });
    };

    function handleSlider (id, payload)
    {
        const time = performance.now();

        if (payload.eventType === "requestInitialUpdate")
        {
            if (! answerInitialUpdates)
                return;

            sendSliderProperties (id);
            sendSliderValue (id);
        }
        else if (payload.eventType === "valueChanged")
        {
            events.push ({ id, type: "value", value: payload.value, time });
            sets.push ({ id, value: payload.value });
            setParameter (id, payload.value);
        }
        else if (payload.eventType === "sliderDragStarted")
        {
            events.push ({ id, type: "start", time });
        }
        else if (payload.eventType === "sliderDragEnded")
        {
            events.push ({ id, type: "end", time });
        }
    }

    function handleToggle (payload)
    {
        if (payload.eventType === "requestInitialUpdate")
        {
            if (! answerInitialUpdates)
                return;

            emit ("__juce__toggleauto_gain", { eventType: "propertiesChanged", name: "Auto Gain", parameterIndex: 6 });
            sendToggleValue();
        }
        else if (payload.eventType === "valueChanged")
        {
            sets.push ({ id: "auto_gain", value: payload.value });

            if (confirmToggle)
                setAutoGain (payload.value === true);
            else
                pendingToggleEchoes.push (payload.value === true);
        }
    }

    // ---- preset library -------------------------------------------------------------------------

    const presetList = () =>
    {
        const names = [...library.factory.keys()];

        for (const name of library.user.keys())
            if (! names.includes (name))
                names.push (name);

        return names.sort ((a, b) => a.localeCompare (b, "en", { sensitivity: "base" }));
    };

    const neighbour = (offset) =>
    {
        const list = presetList();

        if (list.length === 0)
            return library.current;

        const i = list.indexOf (library.current);
        return i < 0 ? list[0] : list[(i + offset + list.length) % list.length];
    };

    const loadPreset = (name) =>
    {
        const preset = library.factory.get (name) ?? library.user.get (name);

        if (preset === undefined)
            return false;

        for (const [id, value] of Object.entries (preset))
            id === "auto_gain" ? setAutoGain (value) : setParameter (id, value);

        library.current = name;
        return true;
    };

    const savePreset = (name) =>
    {
        if (name === "" || library.factory.has (name))
            return false;

        library.user.set (name, Object.fromEntries (Object.entries (sliders).map (([id, p]) => [id, p.value])));
        library.current = name;
        return true;
    };

    const functions = {
        savePreset: (args) => args.length === 0 ? false : savePreset (String (args[0] ?? "")),
        loadPreset: (args) => args.length === 0 ? false : loadPreset (String (args[0] ?? "")),
        getPresetList: () => presetList(),
        getCurrentPreset: () => library.current,
        selectNextPreset: () => neighbour (1),
        selectPreviousPreset: () => neighbour (-1),
        deletePreset: (args) =>
        {
            const name = String (args[0] ?? "");
            if (args.length === 0 || library.factory.has (name) || ! library.user.delete (name))
                return false;
            return true;
        },
        isFactoryPreset: (args) => args.length > 0 && library.factory.has (String (args[0] ?? "")),
    };

    function complete (resultId, result)
    {
        emit ("__juce__complete", { promiseId: resultId, result });
    }

    function handleInvoke ({ name, params, resultId })
    {
        calls.push ({ name, params });

        if (name === "savePresetWithDialog" || name === "loadPresetFromFile")
        {
            // A new chooser replaces the old one; the old call never completes.
            dialog = { kind: name === "savePresetWithDialog" ? "save" : "open", resultId };
            return;
        }

        if (held.has (name))
        {
            heldCalls.push ({ name, params, resultId });
            return;
        }

        complete (resultId, functions[name] (params ?? []));
    }

    window.__JUCE__ = {
        initialisationData: {
            __juce__platform: ["linux"],
            __juce__functions: FUNCTION_NAMES,
            __juce__registeredGlobalEventIds: [],
            __juce__sliders: Object.keys (PARAMETERS),
            __juce__toggles: ["auto_gain"],
            __juce__comboBoxes: [],
            // The editor adds this one value itself; the framework sends no defaults.
            parameterDefaults: [Object.fromEntries (Object.entries (PARAMETERS).map (([id, p]) => [id, p.defaultValue]))],
        },
        postMessage (message)
        {
            const { eventId, payload } = JSON.parse (message);

            if (eventId === "__juce__invoke")
                handleInvoke (payload);
            else if (eventId === "__juce__toggleauto_gain")
                handleToggle (payload);
            else if (eventId.startsWith ("__juce__slider") && sliders[eventId.slice ("__juce__slider".length)])
                handleSlider (eventId.slice ("__juce__slider".length), payload);
        },
    };

    window.__standIn = {
        calls,
        sets,
        /** Every slider message the page sent, in order: { id, type: "value" | "start" | "end", value, time }. */
        sliderMessages: () => events,
        /** Puts a test's own mark into that log, to show what came before and after it. */
        note: (label) => events.push ({ id: label, type: "note", time: performance.now() }),
        value: (id) => id === "auto_gain" ? autoGain : sliders[id].value,
        /** Host automation: a parameter change that did not come from the page. */
        setParameter,
        setAutoGain,
        currentPreset: () => library.current,
        presetList,
        /** Gives a preset the parameter values (real) that loading it applies. */
        definePreset: (name, values, { factory = false } = {}) => (factory ? library.factory : library.user).set (name, values),
        /** The file disappears from disk behind the page's back. */
        forgetPreset: (name) => library.user.delete (name),
        dialog: () => dialog && { kind: dialog.kind },
        /** The user picks a file name in the open dialog; valid = false stands for an unreadable file. */
        answerDialog: (fileName, { valid = true } = {}) =>
        {
            const { kind, resultId } = dialog;
            dialog = null;
            const name = fileName.replace (/^.*\//, "").replace (/\.[^.]*$/, "");

            if (kind === "save")
            {
                const success = savePreset (name);
                complete (resultId, { success, name: success ? name : "" });
            }
            else if (! valid)
            {
                complete (resultId, { success: false, name: "" });
            }
            else
            {
                // A readable preset file from anywhere on disk: its values apply, its name becomes current.
                const preset = library.factory.get (name) ?? library.user.get (name) ?? {};
                for (const [id, value] of Object.entries (preset))
                    id === "auto_gain" ? setAutoGain (value) : setParameter (id, value);
                library.current = name;
                complete (resultId, { success: true, name });
            }
        },
        cancelDialog: () =>
        {
            const { resultId } = dialog;
            dialog = null;
            complete (resultId, { success: false, name: "" });
        },
        heldCalls: () => heldCalls.map (({ name, params }) => ({ name, params })),
        /** Lets the oldest held call of a function answer now, with its normal result. */
        releaseHeld: (name) =>
        {
            const i = heldCalls.findIndex ((call) => call.name === name);
            const [call] = heldCalls.splice (i, 1);
            complete (call.resultId, functions[call.name] (call.params ?? []));
        },
        setConfirmToggle: (value) => { confirmToggle = value; },
        confirmPendingToggle: () => setAutoGain (pendingToggleEchoes.shift()),
        answerInitialUpdatesNow: () =>
        {
            answerInitialUpdates = true;
            for (const id of Object.keys (sliders))
                handleSlider (id, { eventType: "requestInitialUpdate" });
            handleToggle ({ eventType: "requestInitialUpdate" });
        },
    };
}
