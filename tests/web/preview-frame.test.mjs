// The page frame's own rules: settings by name, the song, faults, level reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, make, render } from './preview-lib.mjs';

const { B, Engine } = loadPage();

/** A tiny engine on the frame: a delay of `lat`, run scaled by `gain`, hooks recorded. */
class Probe extends B.OrlentProcessor {
    constructor(options) {
        super(options, {
            mode: { options: ['reference', 'gate'], def: 'reference' },
            learn: { bool: true, def: false },
            strength: { min: 0, max: 200, def: 120 },
        });
        this.latWanted = 0; this.scale = 1; this.throwIn = null; this.calls = { reset: 0, changed: [] };
        this.prepare();
    }
    reset() { this.calls.reset++; if (this.throwIn === 'reset') throw new Error('reset broke'); }
    engineLatency() { return this.latWanted; }
    changed(v) { this.calls.changed.push({ ...v }); }
    run(L, R, n) {
        if (this.throwIn === 'run') throw new Error('run broke');
        for (let i = 0; i < n; i++) { L[i] *= this.scale; R[i] *= this.scale; }
    }
    report(out) { out.probe = 7; return out; }
    message(m) { if (m.type === 'boom') throw new Error('message broke'); }
}

const ramp = (n, f = (i) => Math.sin(i * 0.01) * 0.5) => Float32Array.from({ length: n }, (_, i) => f(i));

test('"state" messages follow the settings list', () => {
    const cases = [
        // [state, expected changes (name: value), note]
        [{ learn: true }, { learn: true }, 'a switch takes true'],
        [{ learn: 'true' }, { learn: false }, 'a text is not true'],
        [{ learn: 1 }, { learn: false }, 'nor is 1'],
        [{}, { learn: false, strength: 120, mode: 'reference' }, 'missing: switch off, number and choice stay'],
        [{ mode: 'gate' }, { mode: 'gate' }, 'a known option is taken'],
        [{ mode: 'sidechain' }, { mode: 'reference' }, 'an unknown option is ignored'],
        [{ mode: 1 }, { mode: 'reference' }, 'an index is not an option'],
        [{ strength: 250 }, { strength: 200 }, 'numbers are clamped above'],
        [{ strength: -3 }, { strength: 0 }, 'and below'],
        [{ strength: '80' }, { strength: 120 }, 'a text leaves the number'],
        [{ strength: NaN }, { strength: 120 }, 'so does NaN'],
        [{ mix: 150, out: -60, bypass: true }, { mix: 100, out: -48, bypass: true }, 'the frame\'s own settings'],
        [{ nonsense: 5 }, {}, 'unknown names are ignored'],
    ];
    for (const [state, want, note] of cases) {
        const p = make(Probe);
        p.onMessage({ type: 'state', state: { learn: true } });
        p.onMessage({ type: 'state', state: { learn: false } });
        p.onMessage({ type: 'state', state });
        const got = p.calls.changed.at(-1);
        for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${note}: ${k}`);
        assert.equal(got.nonsense, undefined, note);
        assert.equal(p.calls.changed.length, 3, 'changed after each state');
    }
});

test('the page engine clamps strength 250 to 200 and keeps its mode on an unknown option', () => {
    const e = make(Engine);
    e.onMessage({ type: 'state', state: { strength: 250, mode: 'gate' } });
    e.onMessage({ type: 'state', state: { mode: 'loud' } });
    assert.equal(e.v.strength, 200);
    assert.equal(e.v.mode, 'gate');
});

test('the first "state" sets mix, gain and bypass without a glide; later ones glide', () => {
    const p = make(Probe);
    const x = ramp(128, () => 0.5);
    p.onMessage({ type: 'state', state: { out: -6, mix: 100 } });
    const [a] = render(p, [x, x]);
    assert.ok(Math.abs(a[0] - 0.5 * 10 ** (-6 / 20)) < 1e-6, 'first state: no glide');
    p.onMessage({ type: 'state', state: { out: 0 } });
    const [b] = render(p, [x, x]);
    assert.ok(b[127] < 0.5 * 0.99 && b[127] > a[0], 'later changes glide');
});

test('"host" messages set the song; the position moves on while playing', () => {
    const p = make(Probe, 48000);
    const cases = [
        [{ bpm: 140 }, { bpm: 140, hasBpm: true }],
        [{ bpm: 1 }, { bpm: 140, hasBpm: true }],
        [{ bpm: 2000 }, { bpm: 140, hasBpm: true }],
        [{ bpm: '90' }, { bpm: 140, hasBpm: true }],
        [{ bpm: null }, { hasBpm: false }],
        [{ playing: 'yes' }, { playing: false }],
        [{ playing: true }, { playing: true }],
        [{ ppq: Infinity }, { hasPosition: false }],
        [{ ppq: 8 }, { ppq: 8, hasPosition: true }],
        [{ ppq: null }, { hasPosition: false }],
    ];
    for (const [msg, want] of cases) {
        p.onMessage({ type: 'host', ...msg });
        for (const [k, v] of Object.entries(want)) assert.equal(p.host[k], v, JSON.stringify(msg) + ' ' + k);
    }
    const fresh = make(Probe, 48000);
    assert.deepEqual(fresh.host, { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 });
    fresh.onMessage({ type: 'host', playing: true, ppq: 0 });
    const x = ramp(256);
    render(fresh, [x, x]);
    assert.ok(Math.abs(fresh.host.ppq - 256 / 48000 * 120 / 60) < 1e-12);
    fresh.onMessage({ type: 'host', playing: false });
    render(fresh, [x, x]);
    assert.ok(Math.abs(fresh.host.ppq - 256 / 48000 * 2) < 1e-12, 'stopped: the position stays');
});

test('input is cleaned, the right falls back to the left, and a short input counts as none', () => {
    const p = make(Probe);
    p.onMessage({ type: 'state', state: {} });
    const x = new Float32Array(128);
    x.set([NaN, Infinity, -Infinity, 100, 1e-21, 0.25]);
    const out = [new Float32Array(128), new Float32Array(128)];
    p.process([[x], []], [out], {});
    assert.deepEqual(Array.from(out[0].subarray(0, 6)), [0, 64, -64, 64, 0, 0.25]);
    assert.deepEqual(Array.from(out[1].subarray(0, 6)), [0, 64, -64, 64, 0, 0.25]);
    p.process([[x, new Float32Array(64)], []], [out], {});
    assert.ok(out[0].every(v => v === 0), 'a right channel of the wrong length: no input');
});

test('mix 0 gives the input delayed by exactly the engine\'s delay', () => {
    const p = make(Probe);
    p.latWanted = 300.4;    // rounded to 300
    p.scale = 0;
    p.onMessage({ type: 'state', state: { mix: 0 } });
    const x = ramp(2000);
    const [a] = render(p, [x, x]);
    for (let i = 0; i < 2000; i++) assert.equal(a[i], i < 300 ? 0 : x[i - 300]);
    assert.equal(p.lat, 300);
});

test('a change of delay fades out, waits for the new delay line and fades in', () => {
    const p = make(Probe);
    p.latWanted = 512;
    p.onMessage({ type: 'state', state: {} });
    const x = ramp(48000, () => 0.5);
    render(p, [x.subarray(0, 4800), x.subarray(0, 4800)]);
    const resets = p.calls.reset;
    p.latWanted = 1024;
    const [a] = render(p, [x, x]);
    assert.equal(p.calls.reset, resets + 1, 'reset once, at the switch');
    const fadeEnd = Math.ceil(480 / 128) * 128;               // 10 ms in quanta
    assert.ok(a[fadeEnd - 1] < 1e-3 && a[fadeEnd] === 0, 'silent after the fade out');
    assert.equal(a[fadeEnd + 1023], 0, 'silent while the new line fills');
    assert.ok(Math.abs(a[fadeEnd + 1024 + 640] - 0.5) < 1e-6, 'back after the fade in');
});

test('a hook that throws: cleaned input out, fault handling, at most three fault posts', () => {
    const p = make(Probe);
    p.onMessage({ type: 'state', state: {} });
    p.throwIn = 'run';
    const x = ramp(128 * 5, (i) => (i % 2 ? 100 : -0.5));
    const r = ramp(128 * 5, () => 0.125);
    const resets = p.calls.reset;
    const [a, b] = render(p, [x, r]);
    for (let i = 0; i < a.length; i++) {
        assert.equal(a[i], i % 2 ? 64 : -0.5);
        assert.equal(b[i], 0.125);
    }
    assert.equal(p.calls.reset, resets + 5);
    assert.equal(p.faults, 5);
    const faults = p.port.posted.filter(m => m.type === 'fault');
    assert.deepEqual(faults.map(m => m.message), ['run broke', 'run broke', 'run broke']);

    // A throwing reset inside the fault handling is ignored; a message hook that throws runs it too.
    const q = make(Probe);
    q.throwIn = 'reset';
    q.onMessage({ type: 'boom' });
    assert.equal(q.faults, 1);
    assert.deepEqual(q.port.posted, [{ type: 'fault', message: 'message broke' }]);
});

test('an output beyond the bound is silenced and counted as a fault', () => {
    const p = make(Probe);
    p.onMessage({ type: 'state', state: {} });
    p.scale = 4e9;
    const x = ramp(128, () => 0.5);
    const [a, b] = render(p, [x, x]);
    assert.ok(a.every(v => v === 0) && b.every(v => v === 0));
    assert.deepEqual(p.port.posted.filter(m => m.type === 'fault'), [{ type: 'fault', message: 'output was not a number' }]);
});

test('level reports come every 512 samples or more, only once ready, without "sr" or "live"', () => {
    for (const q of [128, 200, 1024]) {
        const p = make(Probe);
        const x = ramp(4096, () => 0.25);
        render(p, [x, x], null, q);
        assert.equal(p.port.posted.length, 0, 'nothing before the first state');
        p.onMessage({ type: 'state', state: {} });
        render(p, [x, x], null, q);
        const meters = p.port.posted.filter(m => m.type === 'meter');
        const span = Math.ceil(512 / q) * q;
        assert.ok(meters.length >= Math.floor(4096 / span) - 1, `quantum ${q}`);
        for (const [i, m] of meters.entries()) {
            // The first report also counts the samples from before the frame was ready.
            if (i > 0) assert.equal(m.span, span, `span at quantum ${q}`);
            assert.ok(m.span >= 512);
            assert.equal('sr' in m, false);
            assert.equal('live' in m, false);
            assert.equal(m.probe, 7, 'the engine\'s report members are added');
            assert.deepEqual(Object.keys(m).slice(0, 7), ['type', 'inPk', 'outPk', 'latency', 'load', 'overruns', 'span']);
        }
        assert.ok(Math.abs(meters.at(-1).inPk - 0.25) < 1e-9 && Math.abs(meters.at(-1).outPk - 0.25) < 1e-9);
    }
});
