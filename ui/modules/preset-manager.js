// Preset bar for the Halvard editor page.
//
// The page reaches the plug-in's preset library only through ten native functions that the
// editor registers on its web view. Each call returns a promise; dialog calls settle only when
// the native dialog closes, and a dialog that the plug-in discards never settles at all, so
// nothing here may wait on one call before accepting the next.

const LOG_PREFIX = "[PresetManager]";
const DEFAULT_PRESET_NAME = "Default";
const BACKEND_POLL_INTERVAL_MS = 50;

const NATIVE_FUNCTION_NAMES = [
    "getCurrentPreset",
    "getPresetList",
    "loadPreset",
    "selectNextPreset",
    "selectPreviousPreset",
    "savePreset",
    "savePresetWithDialog",
    "loadPresetFromFile",
    "deletePreset",
    "isFactoryPreset",
];

function failedDialogResult()
{
    return { success: false, name: "" };
}

function isBackendReady()
{
    return typeof window !== "undefined"
        && typeof window.__JUCE__ !== "undefined"
        && window.__JUCE__ !== null
        && typeof window.__JUCE__.backend !== "undefined";
}

function waitForBackend()
{
    return new Promise ((resolve) =>
    {
        const check = () =>
        {
            if (isBackendReady())
                resolve();
            else
                setTimeout (check, BACKEND_POLL_INTERVAL_MS);
        };

        check();
    });
}

export class PresetManager
{
    constructor (options = {})
    {
        this.displayElement = options.displayElement ?? null;
        this.prevButton = options.prevButton ?? null;
        this.nextButton = options.nextButton ?? null;
        this.saveButton = options.saveButton ?? null;
        this.loadButton = options.loadButton ?? null;
        this.deleteButton = options.deleteButton ?? null;
        this.getNativeFunction = options.getNativeFunction ?? null;
        this.onPresetChanged = options.onPresetChanged ?? (() => {});
        this.onPresetListUpdated = options.onPresetListUpdated ?? (() => {});

        this.currentPreset = DEFAULT_PRESET_NAME;
        this.presetList = [];
        this.isInitialized = false;
        this.native = {};
    }

    /** Connects to the plug-in, binds the given buttons and fetches the current state once. */
    async initialize()
    {
        if (this.isInitialized)
            return;

        await waitForBackend();

        if (typeof this.getNativeFunction !== "function")
        {
            console.error (`${LOG_PREFIX} getNativeFunction not provided - native functions unavailable`);
            return;
        }

        for (const name of NATIVE_FUNCTION_NAMES)
            this.native[name] = this.getNativeFunction (name);

        this.bindButton (this.prevButton, () => this.selectPrevious());
        this.bindButton (this.nextButton, () => this.selectNext());
        this.bindButton (this.saveButton, () => this.saveWithDialog());
        this.bindButton (this.loadButton, () => this.loadFromFile());
        this.bindButton (this.deleteButton, () => this.promptDelete());

        await this.refresh();
        this.isInitialized = true;
    }

    bindButton (element, action)
    {
        if (element)
            element.addEventListener ("click", () => { action(); });
    }

    showCurrentPreset()
    {
        // textContent, never markup: preset names are whatever the user typed into a file dialog.
        if (this.displayElement)
            this.displayElement.textContent = this.currentPreset;
    }

    /** Asks the plug-in for the current name and the list, then shows them. */
    async refresh()
    {
        try
        {
            const current = await this.native.getCurrentPreset();
            this.currentPreset = (typeof current === "string" && current.length > 0) ? current : DEFAULT_PRESET_NAME;

            const list = await this.native.getPresetList();
            this.presetList = Array.isArray (list) ? list.slice() : [];

            this.showCurrentPreset();
            this.onPresetListUpdated (this.getPresetList());
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} Refresh failed:`, error);
        }
    }

    /** Loads a preset by name; resolves to the plug-in's success value. */
    async loadPreset (name)
    {
        try
        {
            const success = await this.native.loadPreset (name);

            if (success)
            {
                this.currentPreset = name;
                this.showCurrentPreset();
                this.onPresetChanged (name);
            }

            return success;
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} Load failed:`, error);
            return false;
        }
    }

    async selectNext()
    {
        return this.selectNeighbour ("selectNextPreset", "selectNext");
    }

    async selectPrevious()
    {
        return this.selectNeighbour ("selectPreviousPreset", "selectPrevious");
    }

    // The plug-in only names the neighbour; loading it is ours, so the bar and the list stay in step.
    async selectNeighbour (nativeName, operationName)
    {
        try
        {
            const name = await this.native[nativeName]();

            if (typeof name === "string" && name.length > 0)
                return await this.loadPreset (name);

            return false;
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} ${operationName} failed:`, error);
            return false;
        }
    }

    /** Saves the current settings as a user preset under the given name. */
    async savePreset (name)
    {
        const trimmed = typeof name === "string" ? name.trim() : "";

        if (trimmed.length === 0)
        {
            console.warn (`${LOG_PREFIX} Empty preset name`);
            return false;
        }

        try
        {
            const success = await this.native.savePreset (trimmed);

            if (success)
            {
                this.currentPreset = trimmed;
                await this.refresh();
                this.onPresetChanged (this.currentPreset);
            }

            return success;
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} Save failed:`, error);
            return false;
        }
    }

    /** Saves through the native save dialog; resolves once the dialog has closed. */
    async saveWithDialog()
    {
        return this.runDialog ("savePresetWithDialog", "saveWithDialog");
    }

    /** Loads any preset file through the native open dialog; resolves once the dialog has closed. */
    async loadFromFile()
    {
        return this.runDialog ("loadPresetFromFile", "loadFromFile");
    }

    async runDialog (nativeName, operationName)
    {
        try
        {
            const result = await this.native[nativeName]();

            if (result && result.success === true)
            {
                this.currentPreset = result.name;
                this.showCurrentPreset();
                await this.refresh();
                this.onPresetChanged (this.currentPreset);
                return result;
            }

            return failedDialogResult();
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} ${operationName} failed:`, error);
            return failedDialogResult();
        }
    }

    /** Deletes a user preset; factory presets are refused before the plug-in is asked to delete. */
    async deletePreset (name)
    {
        try
        {
            if (await this.native.isFactoryPreset (name))
            {
                console.warn (`${LOG_PREFIX} Cannot delete factory presets`);
                return false;
            }

            const success = await this.native.deletePreset (name);

            if (success)
                await this.refresh();

            return success;
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} Delete failed:`, error);
            return false;
        }
    }

    async isFactoryPreset (name)
    {
        try
        {
            return await this.native.isFactoryPreset (name);
        }
        catch (error)
        {
            console.error (`${LOG_PREFIX} isFactoryPreset failed:`, error);
            return false;
        }
    }

    promptDelete()
    {
        if (window.confirm (`Delete preset "${this.currentPreset}"?`))
            this.deletePreset (this.currentPreset);
    }

    getCurrentPreset()
    {
        return this.currentPreset;
    }

    getPresetList()
    {
        return this.presetList.slice();
    }
}

function makeElement (tag, className, text, title)
{
    const element = document.createElement (tag);
    element.className = className;

    if (text !== undefined)
        element.textContent = text;

    if (title !== undefined)
        element.title = title;

    return element;
}

/** Builds a self-contained preset bar inside the element with the given id; returns its manager or null. */
export function createPresetBar (containerId, options = {})
{
    const container = document.getElementById (containerId);

    if (! container)
    {
        console.error (`${LOG_PREFIX} Container not found: ${containerId}`);
        return null;
    }

    const bar = makeElement ("div", "preset-bar");
    bar.style.display = "flex";
    bar.style.flexDirection = "row";
    bar.style.alignItems = "center";
    bar.style.gap = "8px";

    const prevButton = makeElement ("button", "preset-prev", "<", "Previous preset");
    const nameDisplay = makeElement ("span", "preset-name", DEFAULT_PRESET_NAME);
    nameDisplay.style.minWidth = "120px";
    nameDisplay.style.textAlign = "center";
    const nextButton = makeElement ("button", "preset-next", ">", "Next preset");
    const loadButton = makeElement ("button", "preset-load", "Load", "Load preset from file");
    const saveButton = makeElement ("button", "preset-save", "Save", "Save preset");

    bar.append (prevButton, nameDisplay, nextButton, loadButton, saveButton);
    container.replaceChildren (bar);

    const manager = new PresetManager ({
        displayElement: nameDisplay,
        prevButton,
        nextButton,
        loadButton,
        saveButton,
        ...options,
    });

    manager.initialize();
    return manager;
}

if (typeof window !== "undefined")
{
    window.KestrunePresetManager = PresetManager;
    window.createPresetBar = createPresetBar;
}
