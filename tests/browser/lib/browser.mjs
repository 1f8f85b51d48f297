// Shared helpers for the browser tests: Debian's Chromium driven headless by
// playwright-core (never a downloaded browser), a fresh profile per launch,
// the page assembled from the source tree into a temp folder and opened from
// disk, and every script error the page raises collected for the test.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const chromiumPath = process.env.QV_CHROMIUM ||
    ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find(p => existsSync(p)) || '/usr/bin/chromium';

const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// Flags for a quiet, deterministic headless run. The media flags give a fake
// device (no sound card, no permission prompt); autoplay spares the click an
// AudioContext would otherwise wait for.
export const chromiumArgs = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
    ...(isRoot ? ['--no-sandbox'] : []),
];

// Lays the page's files out flat in a new temp folder (or `outDir`) and
// returns the folder. Throws with the assembler's message when a file is missing.
export function assemblePage(outDir) {
    const dir = outDir || mkdtempSync(join(tmpdir(), 'qv-page-'));
    execFileSync(process.execPath, [join(repoRoot, 'scripts', 'assemble-page.mjs'), dir],
                 { stdio: ['ignore', 'ignore', 'pipe'] });
    return dir;
}

export function pageUrl(dir, query = '') {
    const url = pathToFileURL(join(dir, 'index.html')).href;
    return query ? url + (query.startsWith('?') ? query : '?' + query) : url;
}

// Starts Chromium with a fresh profile. Returns { context, close }; close()
// shuts the browser and removes the profile folder.
export async function launch({ width = 900, height = 560, deviceScaleFactor = 1, args = [] } = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        args: [...chromiumArgs, ...args],
        viewport: { width, height },
        deviceScaleFactor,
    });
    return {
        context,
        async close() {
            try { await context.close(); } finally { rmSync(profile, { recursive: true, force: true }); }
        },
    };
}

// Opens a page of `context` with its error collection armed. `init` (a
// function or script text) runs before any page script, e.g. to install a
// fake native bridge. Returns the playwright page with `page.errors`, an
// array of strings: uncaught exceptions, console.error calls and failed loads.
export async function newPage(context, { init, width, height } = {}) {
    const page = await context.newPage();
    if (width && height) await page.setViewportSize({ width, height });
    page.errors = [];
    page.on('pageerror', e => page.errors.push('pageerror: ' + (e && e.stack || e)));
    page.on('console', m => { if (m.type() === 'error') page.errors.push('console: ' + m.text()); });
    page.on('requestfailed', r => page.errors.push('requestfailed: ' + r.url()));
    if (init) await page.addInitScript(init);
    return page;
}

// Assembles nothing: opens `dir`'s index.html and waits for the load event.
export async function openPage(context, dir, { query = '', init, width, height } = {}) {
    const page = await newPage(context, { init, width, height });
    await page.goto(pageUrl(dir, query), { waitUntil: 'load' });
    return page;
}

// Runs fn({ context, dir }) with a launched browser and an assembled page
// folder, always closing the browser and removing the folder afterwards.
export async function withBrowser(opts, fn) {
    if (typeof opts === 'function') { fn = opts; opts = {}; }
    const dir = opts.dir || assemblePage();
    const b = await launch(opts);
    try {
        return await fn({ context: b.context, dir });
    } finally {
        await b.close();
        if (!opts.dir) rmSync(dir, { recursive: true, force: true });
    }
}

// Init script for newPage/openPage: a stand-in for the plug-in's native
// bridge (window.__JUCE__.backend). Everything the page emits is recorded in
// window.__sent as { id, m }; window.__push(d) delivers a "qvState" to the
// page's listener as the plug-in would, window.__emit(id, d) any other event.
export const fakeJuceBridge = `(() => {
    window.__sent = [];
    const listeners = {};
    window.__JUCE__ = { backend: {
        emitEvent(id, m) { window.__sent.push({ id, m: JSON.parse(JSON.stringify(m)) }); },
        addEventListener(id, fn) { (listeners[id] = listeners[id] || []).push(fn); },
        removeEventListener(id, fn) { listeners[id] = (listeners[id] || []).filter(f => f !== fn); },
    } };
    window.__push = d => (listeners.qvState || []).forEach(fn => fn(d));
    window.__emit = (id, d) => (listeners[id] || []).forEach(fn => fn(d));
})();`;

// Messages of the given kind ("t") the page has sent through the fake bridge.
export async function sentOf(page, t) {
    return page.evaluate(t => window.__sent.filter(s => !t || s.m.t === t).map(s => s.m), t);
}
