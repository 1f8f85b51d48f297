#!/usr/bin/env node
// Prints what the hosted face costs in WebKitGTK itself: the page (assembled
// from the tree) runs in WebKit's MiniBrowser under Xvfb with compositing off,
// over a stand-in bridge fed the real engine's reports of the snare demo at
// 30 a second, and the CPU of MiniBrowser's whole process tree is summed over
// a few seconds: at rest (states without sound), with silence flowing, playing,
// and hidden through the plug-in's "qvVisible". Not a test: figures for a
// person to read. QV_MODES picks readings, QV_COMPOSITING=1 keeps WebKit's
// compositing on.
// Usage: node bench/web/webkit-face-cost.mjs [seconds] [extra MiniBrowser options...]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assemblePage, repoRoot } from '../../tests/browser/lib/browser.mjs';

const seconds = +(process.argv[2] || 6);
const extra = process.argv.slice(3);
const mini = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/MiniBrowser']
    .find(p => existsSync(p));
if (!mini) { console.log('webkit-face-cost: no MiniBrowser (libwebkit2gtk-4.1-dev ships it); skipped'); process.exit(0); }

const fixture = readFileSync(join(repoRoot, 'tests/web/fixtures/demo-reports.json'), 'utf8');
// The stand-in bridge and a driver, ahead of everything on the page. Each
// recorded report (10 a second) is followed by two without a new snapshot,
// as the editor's 30 pushes a second carry.
const driver = `<script>
(() => {
    const mode = '@MODE@';
    const listeners = {};
    window.__JUCE__ = { backend: {
        emitEvent() {}, addEventListener(id, fn) { (listeners[id] = listeners[id] || []).push(fn); },
        removeEventListener() {} } };
    const emit = (id, d) => (listeners[id] || []).forEach(fn => fn(d));
    const run = (${fixture}).runs['18'];
    const p = { strength: 120, reduction: 18, bypass: false };
    let n = 0;
    addEventListener('load', () => {
        emit('qvState', { p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
        if (mode === 'hidden') emit('qvVisible', { visible: false });
        setInterval(() => {
            const r = run[Math.floor(n / 3) % run.length];
            const x = mode === 'playing' ? (n % 3 === 0 ? r : { live: true, ref: 1, inPk: r.inPk, outPk: r.outPk })
                : mode === 'silence' ? { live: true, ref: 0, inPk: 0, outPk: 0 }
                : { live: false, ref: 0, inPk: 0, outPk: 0 };
            n++;
            emit('qvState', { p, x, peak: 0, rms: 0, clip: 1 });
        }, 33);
    });
})();
</script>`;

const dir = assemblePage();
// One page per mode: MiniBrowser opens file addresses without a query.
const html = readFileSync(join(dir, 'index.html'), 'utf8');
for (const mode of ['rest', 'silence', 'playing', 'hidden'])
    writeFileSync(join(dir, `host-${mode}.html`),
                  html.replace('<meta charset="utf-8">', '<meta charset="utf-8">\n' + driver.replace('@MODE@', mode)));
const home = mkdtempSync(join(tmpdir(), 'qv-webkit-'));

function tree(pid) {
    let out = [pid];
    try {
        const kids = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
        for (const k of kids) out = out.concat(tree(+k));
    } catch { /* gone */ }
    return out;
}
// CPU ticks per process name (Xvfb and the shell around it included).
function ticks(pids) {
    const s = {};
    for (const p of pids) {
        try {
            const st = readFileSync(`/proc/${p}/stat`, 'utf8');
            const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')'));
            const f = st.slice(st.lastIndexOf(') ') + 2).split(' ');
            s[name] = (s[name] || 0) + +f[11] + +f[12];
        } catch { /* gone */ }
    }
    return s;
}

async function measure(mode) {
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'c'), XDG_CACHE_HOME: join(home, 'k'),
                  XDG_DATA_HOME: join(home, 'd') };
    if (!process.env.QV_COMPOSITING) env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24 -nolisten tcp', mini, ...extra,
                                     'file://' + join(dir, `host-${mode}.html`)],
                        { env, stdio: 'ignore', detached: true });
    await new Promise(r => setTimeout(r, 4000));
    const pids = () => tree(child.pid);
    const a = ticks(pids());
    await new Promise(r => setTimeout(r, seconds * 1000));
    const b = ticks(pids());
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
    await new Promise(r => child.on('exit', r));
    // Clock ticks are 1/100 s: per second that is % of a core.
    const per = Object.keys(b).map(k => [k, (b[k] - (a[k] || 0)) / seconds]);
    const total = per.filter(([k]) => k !== 'Xvfb').reduce((x, [, v]) => x + v, 0);
    return `${total.toFixed(0)} % of one core (${per.filter(([, v]) => v >= 1).map(([k, v]) => k + ' ' + v.toFixed(0)).join(', ')})`;
}

try {
    for (const mode of (process.env.QV_MODES || 'rest,silence,playing,hidden').split(','))
        console.log(`face in WebKit (MiniBrowser, compositing ${process.env.QV_COMPOSITING ? 'on' : 'off'}${extra.length ? ', ' + extra.join(' ') : ''}), ${mode}: ` +
                    `${await measure(mode)} over ${seconds} s, X server not counted`);
} finally {
    rmSync(dir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
}
