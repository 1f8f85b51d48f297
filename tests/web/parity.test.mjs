// The page engine against the plug-in's engine: its settings against the
// engine's own table, and the same signals, made here, through
// tools/engine-render (the real tarvelo::Engine behind the real frame) and
// through the page twin, quantum by quantum as a worklet runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadPage, make, render, root } from './preview-lib.mjs';

const candidates = [
    process.env.QV_BUILD_DIR && join(process.env.QV_BUILD_DIR, 'tools/engine-render/engine-render'),
    join(root, 'build/main/tools/engine-render/engine-render'),
    join(root, 'build/tools/engine-render/engine-render'),
].filter(Boolean);
const tool = candidates.find((p) => existsSync(p));
// Under the test script the build comes first, so a missing tool is a failure there.
const skip = !tool && !process.env.QV_BUILD_DIR ? 'engine-render is not built (ninja engine-render)' : false;

const page = loadPage();
const { B, M, orlentTarveloWorklet, orlentTarveloDemo } = page;

// The same engine with the plug-in's rounding (halves to even), to show that
// this rounding is the only thing that separates the two.
const evenRound = (x) => { const f = Math.floor(x), d = x - f; return d > 0.5 || (d === 0.5 && f % 2 === 1) ? f + 1 : f; };
const EvenEngine = orlentTarveloWorklet(B, { ...M, round: evenRound });

function runTool(args, input) {
    const out = execFileSync(tool, args, { input, maxBuffer: 1 << 30 });
    return new Float32Array(out.buffer, out.byteOffset, out.length / 4);
}

// The engine's settings table ({ base, settings: [{ id, kind, min, max, def,
// options, ... }] } in vector order), as the C++ engine builds it.
const table = tool ? JSON.parse(execFileSync(tool, ['--table'], { encoding: 'utf8' })) : { base: 0, settings: [] };
const position = new Map(table.settings.map((s, i) => [s.id, i]));
// The page twin's settings by name: the engine's own and its learn and listen
// switches, with the frame's mix, out and bypass.
const twin = make(page.Engine).specs;

/** The engine's default vector with some of the twin's settings changed, by id. */
function settingsOf(over) {
    const v = table.settings.map((s) => s.def);
    for (const [id, x] of Object.entries(over)) {
        assert.ok(position.has(id) && twin[id], `${id}: a setting of the engine that the page twin has`);
        v[position.get(id)] = x;
    }
    return v;
}

/** A vector as the page engine's named state: choices by their option's name,
    toggles as booleans. A recording setting the twin lacks is left out: the
    tool plays it at its default, which is neutral. */
function stateOf(v, learn = false) {
    const st = { learn, listen: false };
    table.settings.forEach((s, i) => {
        if (twin[s.id]) st[s.id] = s.kind === 'choice' ? s.options[v[i]].toLowerCase() : s.kind === 'toggle' ? v[i] > 0.5 : v[i];
    });
    return st;
}

test('the page twin has the engine\'s base settings, with their ranges, options and defaults', { skip }, () => {
    assert.ok(table.base > 0 && table.base <= table.settings.length);
    const own = M.settings();
    for (const [i, s] of table.settings.entries()) {
        const t = twin[s.id];
        if (!t) {
            assert.ok(i >= table.base, `${s.id}: a base setting missing from the page twin`);
            continue;
        }
        if (s.kind === 'choice') {
            assert.deepEqual(t.options, s.options.map((o) => o.toLowerCase()), s.id);
            assert.equal(t.def, s.options[s.def].toLowerCase(), s.id);
        } else if (s.kind === 'toggle') {
            assert.equal(t.bool, true, s.id);
            assert.equal(t.def, s.def > 0.5, s.id);
        } else {
            assert.equal(t.def, s.def, s.id);
            // The frame's output range is the family frame's own; the engine's own settings match in full.
            if (own[s.id]) assert.deepEqual([t.min, t.max], [s.min, s.max], s.id);
        }
    }
    const extra = Object.keys(twin).filter((id) => !position.has(id));
    assert.deepEqual(extra.sort(), ['learn', 'listen'], 'the twin\'s only settings of its own are its switches');
});

/** The snare demo twice round its loop; the right channels differ from the left. */
function signals(rate) {
    const d = orlentTarveloDemo(rate), n = d.main.length * 2;
    const ch = (src, f) => Float32Array.from({ length: n }, (_, i) => f(src, i % src.length));
    return {
        main: [ch(d.main, (s, i) => s[i]), ch(d.main, (s, i) => 0.6 * s[(i + 37) % s.length])],
        side: [ch(d.side, (s, i) => s[i]), ch(d.side, (s, i) => 0.9 * s[i])],
        loop: d.main.length,
    };
}

function throughPlugin(v, rate, sig, withSide, toggles) {
    const n = sig.main[0].length, ch = withSide ? 4 : 2, buf = new Float32Array(n * ch);
    for (let i = 0; i < n; i++) {
        buf[i * ch] = sig.main[0][i]; buf[i * ch + 1] = sig.main[1][i];
        if (withSide) { buf[i * ch + 2] = sig.side[0][i]; buf[i * ch + 3] = sig.side[1][i]; }
    }
    const args = ['--rate', String(rate), '--settings', v.join(',')];
    if (withSide) args.push('--side');
    for (const [at, on] of toggles) args.push(on ? '--learn-on' : '--learn-off', String(at));
    const out = runTool(args, Buffer.from(buf.buffer));
    return [Float32Array.from({ length: n }, (_, i) => out[2 * i]), Float32Array.from({ length: n }, (_, i) => out[2 * i + 1])];
}

function throughPage(Cls, v, rate, sig, withSide, toggles) {
    const e = make(Cls, rate);
    e.onMessage({ type: 'state', state: stateOf(v) });
    const at = new Map(toggles);
    const out = render(e, sig.main, withSide ? sig.side : null, 128, (o) => {
        if (at.has(o)) e.onMessage({ type: 'state', state: stateOf(v, at.get(o)) });
    });
    return { out, posted: e.port.posted };
}

/** Difference energy over signal energy, both channels, in dB. */
function relDb(a, b) {
    let e = 0, s = 0;
    for (let c = 0; c < 2; c++) for (let i = 0; i < a[c].length; i++) { const d = a[c][i] - b[c][i]; e += d * d; s += b[c][i] * b[c][i]; }
    return 10 * Math.log10(e / s + 1e-300);
}

test('the snare demo is the plug-in\'s, sample for sample', { skip }, () => {
    for (const rate of [22050, 44100, 48000, 96000]) {
        const both = runTool(['--demo', '--rate', String(rate)]);
        const d = orlentTarveloDemo(rate), n = d.main.length;
        assert.equal(both.length, 2 * n, `${rate} Hz: length`);
        let err = 0;
        for (let i = 0; i < n; i++) err = Math.max(err, Math.abs(both[i] - d.main[i]), Math.abs(both[n + i] - d.side[i]));
        assert.ok(err <= 1e-6, `${rate} Hz: largest difference ${err}`);
    }
});

// Smoothing 40 never lands a width on a half; smoothing 50 does (k = 75, 175 …:
// 4.5, 10.5), and so does a hold of 120 ms at 1024 points and 48 kHz (22.5 windows).
const cases = [
    { name: 'Reference mode, adaptive path', set: { smoothing: 40 }, side: true, halves: false },
    { name: 'Reference mode, Fast, strength 200', set: { strength: 200, smoothing: 40, quality: 0 }, side: true, halves: false },
    { name: 'Gate mode', set: { smoothing: 40, mode: 1 }, side: false, halves: false },
    { name: 'Gate mode, focus 200..8000 Hz, 96 kHz High', set: { smoothing: 40, low: 200, high: 8000, mode: 1, quality: 2 }, rate: 96000, side: true, halves: false },
    { name: 'learned path', set: { smoothing: 40, path: 1 }, side: true, learn: true, halves: false },
    // The twin has no room tail; the engine's tail strength without one changes nothing.
    { name: 'tail strength 400 % without a room tail', set: { smoothing: 40, diffuse: 400 }, side: true, halves: false },
    { name: 'Reference mode, the product\'s settings (smoothing 50)', set: {}, side: true, halves: true },
    { name: 'Gate mode, hold 120 ms', set: { smoothing: 40, hold: 120, mode: 1 }, side: false, halves: true },
];

for (const c of cases) {
    test(`parity: ${c.name}`, { skip }, () => {
        const rate = c.rate || 48000, sig = signals(rate), v = settingsOf(c.set);
        // Learn on the first loop, then play the second with the learned path.
        const toggles = c.learn ? [[0, true], [Math.floor(sig.loop / 128) * 128, false]] : [];
        const plugin = throughPlugin(v, rate, sig, c.side, toggles);
        const up = throughPage(page.Engine, v, rate, sig, c.side, toggles);
        const even = throughPage(EvenEngine, v, rate, sig, c.side, toggles);
        const dUp = relDb(up.out, plugin), dEven = relDb(even.out, plugin);
        console.log(`# ${c.name}: page ${dUp.toFixed(1)} dB, page with halves to even ${dEven.toFixed(1)} dB`);
        assert.ok(dEven < -80, `with the plug-in's rounding: ${dEven} dB`);
        if (c.halves) {
            // Halves upwards moves a few smoothing widths or the hold by one: audible in
            // the numbers, small against the signal.
            assert.ok(dUp > dEven + 6, `the rounding shows: ${dUp} vs ${dEven} dB`);
            assert.ok(dUp < -50, `and stays small: ${dUp} dB`);
        } else {
            assert.ok(dUp < -80, `${dUp} dB`);
        }
        if (c.learn) {
            const p = up.posted.filter((m) => m.type === 'profile');
            assert.equal(p.length, 1);
            assert.equal(p[0].ok, true, 'the path was learned');
        }
    });
}

test('the bleed taken away: the page reports the engine\'s figure', { skip }, () => {
    const rate = 48000, seconds = 9.6, d = orlentTarveloDemo(rate), n = Math.round(seconds * rate);
    const loop = (x) => Float32Array.from({ length: n }, (_, i) => x[i % x.length]);
    const main = loop(d.main), side = loop(d.side);
    for (const c of [{ r: 6 }, { r: 18 }, { r: 60 }, { r: 18, gate: true }]) {
        const v = settingsOf({ reduction: c.r, mode: c.gate ? 1 : 0 });
        const file = join(tmpdir(), `qv-removed-${process.pid}-${c.r}${c.gate ? 'g' : ''}.jsonl`);
        runTool(['--play-demo', String(seconds), '--settings', v.join(','), '--reports', file, '--report-ms', '480']);
        const lines = readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
        unlinkSync(file);
        const last = lines[lines.length - 1], plugin = last.x.removed;
        assert.equal(last.t, seconds, 'the last report comes at the end');
        const e = make(page.Engine, rate);
        e.onMessage({ type: 'state', state: stateOf(v) });
        render(e, [main, main], [side, side]);
        const twin = e.report({}).removed;
        console.log(`# removed at ${c.r} dB${c.gate ? ', Gate' : ''}: engine ${plugin.toFixed(2)}, page ${twin.toFixed(2)} dB`);
        assert.ok(plugin > (c.gate ? 0 : 1) && plugin < 60, `${plugin}`);
        assert.ok(Math.abs(twin - plugin) < 0.1, `page ${twin} against engine ${plugin}`);
    }
});
