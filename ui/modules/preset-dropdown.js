// The preset bar of the page's header: wires the bar's buttons and name to the preset module and
// keeps the dropdown list under the name in step with the plug-in's preset list.

import { PresetManager } from "./preset-manager.js";

const OPEN_CLASS = "open";
const ACTIVE_CLASS = "active";
const ITEM_CLASS = "preset-dropdown-item";
const HEADER_CLASS = "preset-dropdown-header";
const HEADER_TEXT = "Presets";
const EMPTY_TEXT = "No presets";
const EMPTY_STYLE = { fontStyle: "italic", color: "#888" };

/** Starts the bar on the header's elements; `getNativeFunction` is the page library's. Returns its PresetManager. */
export function startPresetBar (getNativeFunction)
{
    const byId = (id) => document.getElementById (id);
    const dropdown = byId ("preset-dropdown");
    const nameElement = byId ("preset-name");
    let presetManager = null;

    const closeDropdown = () => dropdown.classList.remove (OPEN_CLASS);
    const toggleDropdown = () => dropdown.classList.toggle (OPEN_CLASS);

    const updateDropdownActive = (name) =>
    {
        for (const item of dropdown.querySelectorAll ("." + ITEM_CLASS))
            item.classList.toggle (ACTIVE_CLASS, item.dataset.preset !== undefined && item.dataset.preset === name);
    };

    const buildDropdownMenu = (list) =>
    {
        dropdown.replaceChildren();

        if (list.length === 0)
        {
            const empty = document.createElement ("div");
            empty.className = ITEM_CLASS;
            empty.textContent = EMPTY_TEXT;
            Object.assign (empty.style, EMPTY_STYLE);
            dropdown.append (empty);
            return;
        }

        const header = document.createElement ("div");
        header.className = HEADER_CLASS;
        header.textContent = HEADER_TEXT;
        dropdown.append (header);

        const current = presetManager.getCurrentPreset();

        for (const name of list)
        {
            const item = document.createElement ("div");
            item.className = ITEM_CLASS;
            item.textContent = name;
            item.dataset.preset = name;

            if (name === current)
                item.classList.add (ACTIVE_CLASS);

            item.addEventListener ("click", async (event) =>
            {
                event.stopPropagation();
                await presetManager.loadPreset (name);
                closeDropdown();
            });

            dropdown.append (item);
        }
    };

    presetManager = new PresetManager ({
        displayElement: nameElement,
        prevButton: byId ("preset-prev"),
        nextButton: byId ("preset-next"),
        saveButton: byId ("preset-save"),
        loadButton: byId ("preset-load"),
        getNativeFunction,
        onPresetChanged: (name) =>
        {
            console.log ("[PresetManager] Loaded:", name);
            updateDropdownActive (name);
        },
        onPresetListUpdated: (list) => buildDropdownMenu (list),
    });

    presetManager.initialize();

    nameElement.addEventListener ("click", (event) =>
    {
        event.stopPropagation();
        toggleDropdown();
    });

    document.addEventListener ("click", (event) =>
    {
        if (! dropdown.contains (event.target) && event.target !== nameElement)
            closeDropdown();
    });

    return presetManager;
}
