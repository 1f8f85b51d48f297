// Orlent.sounds, the monitor level, the page-address rate and the substitute
// that stands in for the preview inside the plug-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { source } from './preview-lib.mjs';

/** Runs orlent-audio.js in a fresh global with the given extras. */
function loadAudio(extra = {}) {
    const g = { Math, Float32Array, Float64Array, Promise, Object, Number, String, Error, ...extra };
    g.window = g;
    vm.createContext(g);
    vm.runInContext(source('Shared/web/orlent-audio.js'), g);
    return g;
}

// Just enough of an audio context for building buffers.
const fakeCtx = (rate) => ({
    sampleRate: rate,
    createBuffer(ch, n, sr) {
        const data = Array.from({ length: ch }, () => new Float32Array(n));
        return { numberOfChannels: ch, length: n, sampleRate: sr, data, copyToChannel(a, c) { data[c].set(a); } };
    },
});

test('monitor gain: silent at -60 dB and below, 10^(v/20) above', () => {
    const { Orlent } = loadAudio();
    for (const [v, want] of [[-60, 0], [-80, 0], ['-70', 0], [-6, 0.50119], [0, 1], [-40, 0.01], [NaN, 0]]) {
        assert.ok(Math.abs(Orlent.monitorGain(v) - want) < 1e-5, `${v} dB`);
    }
});

test('the page address\'s rate is taken only from 8000 to 192000', () => {
    const { Orlent } = loadAudio();
    const cases = [['?rate=96000', 96000], ['?x=1&rate=8000', 8000], ['?rate=192000', 192000], ['?rate=7999', 0],
        ['?rate=192001', 0], ['?rate=abc', 0], ['?rate=', 0], ['', 0], ['?xrate=96000', 0]];
    for (const [q, want] of cases) assert.equal(Orlent.askedRate(q), want, q);
});

test('the drum loop: two bars at 104 beats a minute, stereo, deterministic, peak 0.7', () => {
    const { Orlent } = loadAudio();
    for (const rate of [44100, 48000]) {
        const a = Orlent.sounds.drumLoop(fakeCtx(rate)), b = Orlent.sounds.drumLoop(fakeCtx(rate));
        assert.equal(a.numberOfChannels, 2);
        assert.equal(a.length, Math.round(8 * 60 / 104 * rate));
        const peak = Math.max(...a.data.map((c) => c.reduce((m, v) => Math.max(m, Math.abs(v)), 0)));
        assert.ok(Math.abs(peak - 0.7) < 1e-6);
        assert.deepEqual(a.data[0], b.data[0], 'seeded noise: the same loop every time');
        // The panned hats and snare make the channels differ.
        assert.notDeepEqual(a.data[0], a.data[1]);
    }
});

test('pink noise: two 8 s channels at -18 dB RMS, falling towards the highs', () => {
    const { Orlent } = loadAudio();
    const b = Orlent.sounds.pinkNoise(fakeCtx(48000));
    assert.equal(b.numberOfChannels, 2);
    assert.equal(b.length, 8 * 48000);
    for (const c of b.data) {
        const rms = Math.sqrt(c.reduce((s, v) => s + v * v, 0) / c.length);
        assert.ok(Math.abs(20 * Math.log10(rms) + 18) < 0.01);
        // First differences weigh the highs: for pink noise their power is far below white noise's 2x.
        let d = 0;
        for (let i = 1; i < c.length; i++) d += (c[i] - c[i - 1]) ** 2;
        assert.ok(d / (c.length - 1) / (rms * rms) < 0.5);
    }
    assert.notDeepEqual(b.data[0], b.data[1], 'each channel its own noise');
});

test('inside the plug-in the preview is a substitute that touches no audio', async () => {
    const sent = [];
    let madeContext = false;
    const g = loadAudio({ QVHost: { active: true, msg: (m) => sent.push(m) }, AudioContext: function () { madeContext = true; } });
    const got = [], ready = [];
    const p = g.Orlent.preview({ code: '', name: 'orlent-tarvelo', onMessage: (m) => got.push(m), onReady: (s) => ready.push(s) });
    assert.equal(ready.length, 0, 'onReady comes after the current script');
    await Promise.resolve();
    assert.deepEqual(ready, [p]);
    assert.equal(p.host, true);
    assert.deepEqual({ ...p.ctx }, { sampleRate: 48000, currentTime: 0, state: 'running' });
    const states = [];
    p.post({ type: 'state', state: { strength: 1 } });      // no onState yet: dropped
    p.onState = (s) => states.push(s);
    p.post({ type: 'state', state: { strength: 2 } });
    p.post({ type: 'profile', clear: true });
    p.feed({ type: 'meter', inPk: 0.5 });
    await p.start(); p.stop(); await p.ensure(); await p.loadFile({ name: 'x' });
    assert.deepEqual(states, [{ strength: 2 }]);
    assert.deepEqual(sent, [{ type: 'profile', clear: true }]);
    assert.deepEqual(got, [{ type: 'meter', inPk: 0.5 }]);
    assert.equal(madeContext, false);
});
