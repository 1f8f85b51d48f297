// Loads the page's plain browser scripts into a fresh VM context, as a page
// without a document would: the globals they define become properties of
// the returned context. `env` adds members (a fake bridge, a clock).
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const files = {
    window: 'Shared/web/qv-window.js',
    host: 'Shared/web/qv-host.js',
    orlent: 'Shared/web/orlent.js',
    lite: 'Shared/web/qv-lite.js',
    model: 'tarvelo/page/tarvelo-model.js',
    scene: 'tarvelo/page/tarvelo-scene.js',
    player: 'tarvelo/page/tarvelo-player.js',
    face: 'tarvelo/page/tarvelo-lite.js',
};

export function load(names, env = {}) {
    const ctx = vm.createContext({ performance: { now: () => 0 }, ...env });
    ctx.window = ctx;
    for (const n of names) vm.runInContext(readFileSync(join(root, files[n]), 'utf8'), ctx, { filename: files[n] });
    return ctx;
}

// A stand-in for the web view's native bridge that records what is sent.
export function fakeBridge() {
    const sent = [];
    const listeners = {};
    return {
        sent,
        listeners,
        __JUCE__: {
            backend: {
                emitEvent: (id, m) => sent.push({ id, m: JSON.parse(JSON.stringify(m)) }),
                addEventListener: (id, fn) => { listeners[id] = fn; },
                removeEventListener: () => {},
            },
        },
    };
}
