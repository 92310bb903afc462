// Shared set-up for the page tests: a loopback HTTP server for the real ui/ files and the
// framework's page library, Debian's Chromium driven by playwright-core, and the plug-in stand-in.
import { createServer } from "node:http";
import { readFile, mkdtemp, rm, mkdir } from "node:fs/promises";
import { tmpdir, homedir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname (fileURLToPath (import.meta.url));
export const REPO_ROOT = path.resolve (here, "../..");
export const UI_DIR = path.join (REPO_ROOT, "ui");
export const JUCE_JS_DIR = process.env.HALVARD_JUCE_JS
    ?? path.join (homedir(), ".cache/halvard/juce/modules/juce_gui_extra/native/javascript");
export const ARTIFACTS_DIR = process.env.HALVARD_ARTIFACTS ?? path.join (REPO_ROOT, "build/page-artifacts");

export const EDITOR_SIZE = { width: 620, height: 360 };
const CHROMIUM = "/usr/bin/chromium";
// Not a file of ui/: fixture pages are answered by the test itself.
const FIXTURE_PATH = "/fixture.html";
const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-first-run"];

const MIME_TYPES = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".jpg": "image/jpeg",
    ".png": "image/png",
};

const standInSource = await readFile (path.join (here, "stand-in.js"), "utf8");

// Maps a request path onto the files the plug-in embeds: the page tree, with the framework's
// library mounted at /js/juce/ as the editor serves it.
function fileFor (urlPath)
{
    const clean = path.posix.normalize (decodeURIComponent (urlPath));

    if (clean === "/")
        return path.join (UI_DIR, "index.html");

    if (clean.startsWith ("/js/juce/"))
        return path.join (JUCE_JS_DIR, clean.slice ("/js/juce/".length));

    return path.join (UI_DIR, clean);
}

async function startServer()
{
    const server = createServer (async (request, response) =>
    {
        const file = fileFor (new URL (request.url, "http://127.0.0.1").pathname);

        try
        {
            const body = await readFile (file);
            response.writeHead (200, { "Content-Type": MIME_TYPES[path.extname (file)] ?? "application/octet-stream",
                                       "Cache-Control": "no-store" });
            response.end (body);
        }
        catch
        {
            response.writeHead (404);
            response.end();
        }
    });

    await new Promise ((resolve) => server.listen (0, "127.0.0.1", resolve));
    return server;
}

/** Starts the server and one browser for a test file; call close() in after(). */
export async function startSession()
{
    const server = await startServer();
    const baseUrl = `http://127.0.0.1:${server.address().port}/`;
    const userDataDir = await mkdtemp (path.join (tmpdir(), "halvard-page-"));
    const context = await chromium.launchPersistentContext (userDataDir, {
        executablePath: CHROMIUM,
        headless: true,
        args: CHROMIUM_ARGS,
        viewport: EDITOR_SIZE,
    });

    // Nothing but the loopback server may be reached.
    await context.route ((url) => ! url.href.startsWith (baseUrl), (route) => route.abort());

    const newPage = async (config) =>
    {
        const page = await context.newPage();
        const consoleLines = [];
        const pageErrors = [];
        page.on ("console", (message) => consoleLines.push ({ type: message.type(), text: message.text() }));
        page.on ("pageerror", (error) => pageErrors.push (error));
        page.on ("dialog", (dialog) => dialog.dismiss());
        await page.addInitScript (`(${standInSource})(${JSON.stringify (config)});`);
        const viewport = config.viewport ?? EDITOR_SIZE;
        await page.setViewportSize (viewport);

        // Device pixels per CSS pixel, as a HiDPI desktop gives the web view: set for this page
        // alone, the browser's other pages keep theirs.
        if (config.deviceScaleFactor !== undefined)
        {
            const cdp = await context.newCDPSession (page);
            await cdp.send ("Emulation.setDeviceMetricsOverride", { ...viewport, deviceScaleFactor: config.deviceScaleFactor, mobile: false });
        }

        return { page, consoleLines, pageErrors };
    };

    return {
        /** Opens the page against a fresh stand-in configured with `config` (also `viewport` and
        `deviceScaleFactor` for the page's window); waits for start-up. */
        async open (config = {}, { waitForPresets = true } = {})
        {
            const opened = await newPage (config);
            const { page } = opened;
            await page.goto (baseUrl);
            await page.waitForFunction (() => typeof window.updateMeters === "function");

            if (waitForPresets && config.answerInitialUpdates !== false)
                await page.waitForFunction (() => document.querySelector ("#preset-dropdown").children.length > 0);

            return opened;
        },

        /**
         * Opens `html` instead of the editor page, at the same origin and with the same stand-in,
         * so a test can import single page modules into a small fixture.
         */
        async openFixture (html, config = {})
        {
            const opened = await newPage (config);
            const url = new URL (FIXTURE_PATH, baseUrl).href;
            await opened.page.route (url, (route) => route.fulfill ({ contentType: "text/html", body: html }));
            await opened.page.goto (url);
            return opened;
        },

        async close()
        {
            await context.close();
            await new Promise ((resolve) => server.close (resolve));
            await rm (userDataDir, { recursive: true, force: true });
        },
    };
}

/** Calls a function of the stand-in inside the page. */
export function standIn (page, name, ...args)
{
    return page.evaluate (([n, a]) => window.__standIn[n] (...a), [name, args]);
}

/** Lets pending messages between page and stand-in settle (they travel through timers). */
export async function flush (page)
{
    await page.evaluate (() => new Promise ((resolve) => setTimeout (resolve, 20)));
}

/** Waits until every knob arc has stopped moving for a few frames. */
export async function waitForArcsToSettle (page)
{
    await page.evaluate (() => new Promise ((resolve) =>
    {
        const read = () => [...document.querySelectorAll (".knob-vine")].map ((v) => v.getAttribute ("stroke-dashoffset")).join ();
        let last = read();
        let stillFrames = 0;
        const tick = () =>
        {
            const now = read();
            stillFrames = now === last ? stillFrames + 1 : 0;
            last = now;
            if (stillFrames >= 3) resolve(); else requestAnimationFrame (tick);
        };
        requestAnimationFrame (tick);
    }));
}

export async function artifactPath (name)
{
    await mkdir (ARTIFACTS_DIR, { recursive: true });
    return path.join (ARTIFACTS_DIR, name);
}

export async function text (page, selector)
{
    return page.locator (selector).textContent();
}

/** Vertical centre of the green curve in each given bitmap column of the transfer canvas (null: none). */
export function curveCentres (page, columns)
{
    return page.evaluate ((cols) =>
    {
        const canvas = document.getElementById ("transferCurveCanvas");
        const { data } = canvas.getContext ("2d").getImageData (0, 0, canvas.width, canvas.height);
        return cols.map ((x) =>
        {
            let sum = 0, weight = 0;
            for (let y = 0; y < canvas.height; y++)
            {
                const i = (y * canvas.width + x) * 4;
                const [r, g, b, a] = data.slice (i, i + 4);
                if (a > 60 && g > r + 20 && g > b + 40) { sum += (y + 0.5) * a; weight += a; }
            }
            return weight > 0 ? sum / weight : null;
        });
    }, columns);
}
