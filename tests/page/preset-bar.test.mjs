import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startSession, standIn, flush, text } from "./harness.mjs";

let session;
before (async () => { session = await startSession(); });
after (async () => { await session?.close(); });

const FACTORY = ["Aggressive Smash", "Bass Control", "Drum Punch", "Gentle Glue", "Mastering Touch",
                 "Natural Dynamics", "Parallel Crush", "Vocal Smooth"];

const dropdownEntries = (page) => page.$$eval ("#preset-dropdown > *", (elements) =>
    elements.map ((e) => ({ cls: e.className, text: e.textContent, preset: e.dataset.preset ?? null })));
const activeNames = (page) => page.$$eval ("#preset-dropdown .preset-dropdown-item.active", (elements) => elements.map ((e) => e.textContent));
const isOpen = (page) => page.$eval ("#preset-dropdown", (e) => e.classList.contains ("open"));
const loadedLines = (consoleLines) => consoleLines.filter ((l) => l.text.startsWith ("[PresetManager] Loaded:")).map ((l) => l.text);

test ("the bar shows the plug-in's current preset and lists every preset in its order", async () =>
{
    const odd = "<img src=x onerror=\"window.injected=1\">";
    const { page } = await session.open ({ currentPreset: "Drum Punch", userPresets: ["bass boost", odd] });
    assert.equal (await text (page, "#preset-name"), "Drum Punch");

    const entries = await dropdownEntries (page);
    assert.deepEqual (entries[0], { cls: "preset-dropdown-header", text: "Presets", preset: null });
    assert.deepEqual (entries.slice (1).map ((e) => e.text), await standIn (page, "presetList"));
    assert.ok (entries.slice (1).every ((e) => e.preset === e.text && e.cls.startsWith ("preset-dropdown-item")));
    assert.deepEqual (await activeNames (page), ["Drum Punch"]);
    assert.equal (await isOpen (page), false, "closed at start");

    // Names are text: a file name that looks like markup stays text.
    assert.equal (await page.$$eval ("#preset-dropdown img", (e) => e.length), 0);
    assert.equal (await page.evaluate (() => window.injected), undefined);
});

test ("with the plug-in's current name \"Default\" no entry is marked", async () =>
{
    const { page } = await session.open();
    assert.equal (await text (page, "#preset-name"), "Default");
    assert.deepEqual (await activeNames (page), []);
});

test ("at first start next and previous both load the first preset of the sorted list", async () =>
{
    for (const button of ["#preset-next", "#preset-prev"])
    {
        const { page, consoleLines } = await session.open();
        await page.click (button);
        await page.waitForFunction (() => document.getElementById ("preset-name").textContent !== "Default");
        assert.equal (await text (page, "#preset-name"), "Aggressive Smash", button);
        assert.equal (await standIn (page, "currentPreset"), "Aggressive Smash");
        assert.deepEqual (await activeNames (page), ["Aggressive Smash"]);
        assert.deepEqual (loadedLines (consoleLines), ["[PresetManager] Loaded: Aggressive Smash"]);
        await page.close();
    }
});

test ("next and previous wrap around the ends of the list", async () =>
{
    const { page } = await session.open ({ currentPreset: "Vocal Smooth" });
    await page.click ("#preset-next");
    await page.waitForFunction (() => document.getElementById ("preset-name").textContent === "Aggressive Smash");
    await page.click ("#preset-prev");
    await page.waitForFunction (() => document.getElementById ("preset-name").textContent === "Vocal Smooth");
    assert.deepEqual (await activeNames (page), ["Vocal Smooth"]);
});

test ("picking an entry loads it, marks it and closes the list once the load has answered", async () =>
{
    const { page, consoleLines } = await session.open ({ holdFunctions: ["loadPreset"] });
    await standIn (page, "definePreset", "Gentle Glue", { threshold: -24, ratio: 3 }, { factory: true });

    await page.click ("#preset-name");
    assert.equal (await isOpen (page), true);
    await page.click ("#preset-dropdown [data-preset='Gentle Glue']");
    await flush (page);
    assert.equal (await isOpen (page), true, "stays open while the load is pending");
    assert.equal (await text (page, "#preset-name"), "Default");

    await standIn (page, "releaseHeld", "loadPreset");
    await page.waitForFunction (() => ! document.getElementById ("preset-dropdown").classList.contains ("open"));
    assert.equal (await text (page, "#preset-name"), "Gentle Glue");
    assert.deepEqual (await activeNames (page), ["Gentle Glue"]);
    assert.deepEqual (loadedLines (consoleLines), ["[PresetManager] Loaded: Gentle Glue"]);
    // The preset's values reach the knobs through the parameters.
    assert.equal (await text (page, "#threshold-value"), "-24.0 dB");
    assert.equal (await text (page, "#ratio-value"), "3.0:1");
});

test ("a load the plug-in refuses changes nothing but still closes the list", async () =>
{
    const { page, consoleLines } = await session.open ({ currentPreset: "Bass Control", userPresets: ["Old Mix"] });
    await page.click ("#preset-name");
    await standIn (page, "forgetPreset", "Old Mix");
    await page.click ("#preset-dropdown [data-preset='Old Mix']");
    await page.waitForFunction (() => ! document.getElementById ("preset-dropdown").classList.contains ("open"));
    assert.equal (await text (page, "#preset-name"), "Bass Control");
    assert.deepEqual (await activeNames (page), ["Bass Control"]);
    assert.deepEqual (loadedLines (consoleLines), []);
});

test ("dropdown: the name toggles it; clicks elsewhere, on the buttons, close it; the header keeps it", async () =>
{
    const { page } = await session.open ({ holdFunctions: ["selectNextPreset", "selectPreviousPreset"] });
    const cases = [
        ["a click on the name again", "#preset-name", false],
        ["the header", ".preset-dropdown-header", true],
        ["a panel", "#envelopeCanvas", false],
        ["the title", ".title", false],
        ["previous", "#preset-prev", false],
        ["next", "#preset-next", false],
        ["load", "#preset-load", false],
        ["save", "#preset-save", false],
    ];

    for (const [name, selector, staysOpen] of cases)
    {
        if (! await isOpen (page))
            await page.click ("#preset-name");
        assert.equal (await isOpen (page), true);
        await page.click (selector);
        assert.equal (await isOpen (page), staysOpen, name);
        if (await standIn (page, "dialog"))
            await standIn (page, "cancelDialog");
    }
});

test ("saving through the dialog under a new name shows it, lists it and marks it", async () =>
{
    const { page, consoleLines } = await session.open ({ currentPreset: "Bass Control" });
    await page.click ("#preset-save");
    await flush (page);
    assert.deepEqual (await standIn (page, "dialog"), { kind: "save" });

    // The user typed another extension in another folder; only the bare name counts.
    await standIn (page, "answerDialog", "/tmp/elsewhere/Late Night.txt");
    await page.waitForFunction (() => document.getElementById ("preset-name").textContent === "Late Night");
    await flush (page);
    const names = (await dropdownEntries (page)).slice (1).map ((e) => e.text);
    assert.ok (names.includes ("Late Night"));
    assert.deepEqual (names, [...names].sort ((a, b) => a.localeCompare (b, "en", { sensitivity: "base" })));
    assert.deepEqual (await activeNames (page), ["Late Night"]);
    assert.deepEqual (loadedLines (consoleLines), ["[PresetManager] Loaded: Late Night"]);
});

test ("cancelling or failing a dialog leaves name, list and dropdown untouched", async () =>
{
    const { page, consoleLines } = await session.open ({ currentPreset: "Gentle Glue" });
    const before = await page.$eval ("#preset-dropdown", (e) => e.innerHTML);
    const steps = [
        ["#preset-save", (p) => standIn (p, "cancelDialog")],
        ["#preset-load", (p) => standIn (p, "cancelDialog")],
        ["#preset-save", (p) => standIn (p, "answerDialog", "Drum Punch.json")],     // factory names are refused
        ["#preset-load", (p) => standIn (p, "answerDialog", "broken.json", { valid: false })],
    ];

    for (const [button, answer] of steps)
    {
        await page.click (button);
        await flush (page);
        await answer (page);
        await flush (page);
        assert.equal (await text (page, "#preset-name"), "Gentle Glue");
        assert.equal (await page.$eval ("#preset-dropdown", (e) => e.innerHTML), before);
    }
    assert.deepEqual (loadedLines (consoleLines), []);
});

test ("a second dialog replaces the first; the bar follows only the second", async () =>
{
    const { page, consoleLines } = await session.open();
    await page.click ("#preset-save");
    await flush (page);
    await page.click ("#preset-load");
    await flush (page);
    assert.deepEqual (await standIn (page, "dialog"), { kind: "open" });

    await standIn (page, "answerDialog", "/home/user/Downloads/Friend's Bus.json");
    await page.waitForFunction (() => document.getElementById ("preset-name").textContent === "Friend's Bus");
    await flush (page);
    assert.deepEqual (loadedLines (consoleLines), ["[PresetManager] Loaded: Friend's Bus"]);
    assert.equal (await standIn (page, "dialog"), null);
    // The abandoned save never completes, so nothing else changes later.
    await flush (page);
    assert.equal (await text (page, "#preset-name"), "Friend's Bus");
});

test ("with no presets the list says so, in italics, and that entry does nothing", async () =>
{
    const { page } = await session.open ({ factoryPresets: [] });
    assert.deepEqual (await dropdownEntries (page), [{ cls: "preset-dropdown-item", text: "No presets", preset: null }]);
    const style = await page.$eval (".preset-dropdown-item", (e) => [getComputedStyle (e).fontStyle, getComputedStyle (e).color]);
    assert.deepEqual (style, ["italic", "rgb(136, 136, 136)"]);

    await page.click ("#preset-name");
    await page.click (".preset-dropdown-item");
    await flush (page);
    assert.equal (await isOpen (page), true);
    assert.equal (await page.evaluate (() => window.__standIn.calls.filter ((c) => c.name === "loadPreset").length), 0);

    // Next with an empty library answers the current name, which the plug-in cannot load.
    await page.click ("#preset-next");
    await flush (page);
    assert.equal (await text (page, "#preset-name"), "Default");
});

test ("a call that never answers leaves the bar waiting; later answers apply in their order", async () =>
{
    const { page } = await session.open ({ holdFunctions: ["loadPreset"] });
    await page.click ("#preset-next");
    await page.click ("#preset-next");
    await flush (page);
    assert.deepEqual ((await standIn (page, "heldCalls")).map ((c) => c.params), [["Aggressive Smash"], ["Aggressive Smash"]]);
    assert.equal (await text (page, "#preset-name"), "Default");

    await standIn (page, "releaseHeld", "loadPreset");
    await page.waitForFunction (() => document.getElementById ("preset-name").textContent === "Aggressive Smash");
});

test ("the module's factory builds a bar, and reports a missing container", async () =>
{
    const { page, consoleLines } = await session.open();
    const result = await page.evaluate (async () =>
    {
        const { getNativeFunction } = await import ("./js/juce/index.js");
        const missing = window.createPresetBar ("no-such-element");
        const host = document.createElement ("div");
        host.id = "spare-bar";
        document.body.append (host);
        const manager = window.createPresetBar ("spare-bar", { getNativeFunction, onPresetListUpdated: (list) => { window.spareList = list; } });
        await new Promise ((resolve) => { const wait = () => manager.isInitialized ? resolve() : setTimeout (wait, 10); wait(); });
        return {
            missing,
            isManager: manager instanceof window.KestrunePresetManager,
            children: [...host.querySelectorAll (".preset-bar > *")].map ((e) => [e.tagName, e.className, e.textContent, e.title]),
            list: window.spareList.length,
        };
    });

    assert.equal (result.missing, null);
    assert.ok (consoleLines.some ((l) => l.type === "error" && l.text === "[PresetManager] Container not found: no-such-element"));
    assert.ok (result.isManager);
    assert.deepEqual (result.children, [
        ["BUTTON", "preset-prev", "<", "Previous preset"],
        ["SPAN", "preset-name", "Default", ""],
        ["BUTTON", "preset-next", ">", "Next preset"],
        ["BUTTON", "preset-load", "Load", "Load preset from file"],
        ["BUTTON", "preset-save", "Save", "Save preset"],
    ]);
    assert.equal (result.list, FACTORY.length);
});

test ("the manager refuses factory deletes and empty names before asking the plug-in", async () =>
{
    const { page, consoleLines } = await session.open ({ userPresets: ["Mine"] });
    const result = await page.evaluate (async () =>
    {
        const { getNativeFunction } = await import ("./js/juce/index.js");
        const manager = new window.KestrunePresetManager ({ getNativeFunction });
        await manager.initialize();
        window.__standIn.calls.length = 0;
        return {
            factory: await manager.deletePreset ("Gentle Glue"),
            empty: await manager.savePreset ("   "),
            saved: await manager.savePreset ("  Spaced  "),
            mine: await manager.deletePreset ("Mine"),
            calls: window.__standIn.calls.map ((c) => [c.name, ...c.params]),
            list: manager.getPresetList(),
        };
    });

    assert.deepEqual ([result.factory, result.empty, result.saved, result.mine], [false, false, true, true]);
    assert.deepEqual (result.calls.filter (([n]) => n !== "getCurrentPreset" && n !== "getPresetList"),
                      [["isFactoryPreset", "Gentle Glue"], ["savePreset", "Spaced"], ["isFactoryPreset", "Mine"], ["deletePreset", "Mine"]]);
    assert.ok (result.list.includes ("Spaced") && ! result.list.includes ("Mine"));
    assert.ok (consoleLines.some ((l) => l.text === "[PresetManager] Cannot delete factory presets"));
    assert.ok (consoleLines.some ((l) => l.text === "[PresetManager] Empty preset name"));
});
