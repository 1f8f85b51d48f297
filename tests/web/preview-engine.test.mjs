// The page engine, judged by what comes out: delay, reduction, learning, listen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, make, render } from './preview-lib.mjs';

const { Engine, orlentTarveloDemo } = loadPage();
const sine = (n, rate, f = 1000, a = 1) => Float32Array.from({ length: n }, (_, i) => a * Math.sin(2 * Math.PI * f * i / rate));
const meters = (e) => e.port.posted.filter(m => m.type === 'meter');

test('without a side-chain the output is the input delayed by the window length', () => {
    for (const [rate, lengths] of [[48000, [512, 1024, 2048]], [96000, [1024, 2048, 4096]]]) {
        ['fast', 'normal', 'high'].forEach((quality, q) => {
            const N = lengths[q], e = make(Engine, rate);
            e.onMessage({ type: 'state', state: { quality } });
            const x = sine(N * 6, rate);
            const [a, b] = render(e, [x, x]);
            let err = 0;
            for (let i = 0; i < a.length; i++) {
                const want = i < N ? 0 : x[i - N];
                err = Math.max(err, Math.abs(a[i] - want), Math.abs(b[i] - want));
            }
            assert.ok(err < 1e-6, `${rate} Hz ${quality}: error ${err}`);
            assert.equal(meters(e).at(-1).latency, N);
        });
    }
});

test('the snare demo with its reference is cleaned; without it nothing is taken away', () => {
    const d = orlentTarveloDemo(48000);
    const withRef = make(Engine);
    withRef.onMessage({ type: 'state', state: {} });
    render(withRef, [d.main, d.main], [d.side, d.side]);
    const late = meters(withRef).slice(-100);
    assert.ok(late.every(m => m.ref === 1));
    const red = late.reduce((s, m) => s + m.reduction, 0) / late.length;
    assert.ok(red > 3, `mean reduction ${red} dB`);
    const m = late.at(-1);
    for (const k of ['inDb', 'estDb', 'outDb', 'maskDb', 'pathDb']) assert.equal(m[k].length, 96, k);
    assert.ok(Math.min(...m.maskDb) < -3, 'some band is turned down');

    const noRef = make(Engine);
    noRef.onMessage({ type: 'state', state: {} });
    const [a] = render(noRef, [d.main, d.main]);
    assert.ok(meters(noRef).every(x => x.ref === 0 && x.reduction < 1e-9));
    let err = 0;
    for (let i = 1024; i < a.length; i++) err = Math.max(err, Math.abs(a[i] - d.main[i - 1024]));
    assert.ok(err < 1e-6);
});

test('learning posts the path it learned and takes it into use; a silent reference fails', () => {
    const d = orlentTarveloDemo(48000);
    const e = make(Engine);
    e.onMessage({ type: 'state', state: { path: 'learned' } });
    e.onMessage({ type: 'state', state: { path: 'learned', learn: true } });
    render(e, [d.main, d.main], [d.side, d.side]);
    assert.equal(meters(e).at(-1).learning, 1);
    const secs = meters(e).at(-1).learnSecs;
    assert.ok(secs > 2 && secs <= 4.8, `learned on ${secs} s of sounding reference`);
    e.onMessage({ type: 'state', state: { path: 'learned', learn: false } });
    const post = e.port.posted.filter(m => m.type === 'profile');
    assert.equal(post.length, 1);
    assert.equal(post[0].ok, true);
    assert.equal(post[0].ratio.length, 96);
    const windows = Math.round(secs / (256 / 48000));       // chunks of 47 windows, the rest if 4 or more
    assert.equal(post[0].pieces, Math.floor(windows / 47) + (windows % 47 >= 4 ? 1 : 0));
    assert.ok(post[0].bands >= 4 && post[0].ratio.every(x => x >= 0 && x <= 4));
    render(e, [d.main.subarray(0, 4096), d.main.subarray(0, 4096)], [d.side.subarray(0, 4096), d.side.subarray(0, 4096)]);
    const m = meters(e).at(-1);
    assert.deepEqual([m.learned, m.usingLearned, m.learning], [1, 1, 0]);
    const hot = post[0].ratio.map((r, b) => [r, b]).filter(([r]) => r > 1e-6).map(([, b]) => b);
    for (const b of hot) assert.ok(Math.abs(m.pathDb[b] - 10 * Math.log10(post[0].ratio[b])) < 1e-3);

    const silent = make(Engine);
    silent.onMessage({ type: 'state', state: { learn: true } });
    render(silent, [d.main, d.main], [new Float32Array(d.main.length), new Float32Array(d.main.length)]);
    silent.onMessage({ type: 'state', state: { learn: false } });
    assert.deepEqual(silent.port.posted.filter(x => x.type === 'profile'), [{ type: 'profile', ok: false, pieces: 0 }]);
});

test('"profile" messages: malformed ones change nothing, values are limited, clear drops the path', () => {
    const good = Array(96).fill(0.5);
    const cases = [
        [{ type: 'profile', ratio: good.slice(0, 95) }, null],
        [{ type: 'profile', ratio: [...good.slice(0, 95), -1] }, null],
        [{ type: 'profile', ratio: [...good.slice(0, 95), NaN] }, null],
        [{ type: 'profile', ratio: 'x' }, null],
        [{ type: 'profile', ratio: [5, 1e-10, ...good.slice(2)] }, [4, 0, 0.5]],
    ];
    for (const [msg, want] of cases) {
        const e = make(Engine);
        e.onMessage(msg);
        if (!want) { assert.equal(e.hasProfile, false, JSON.stringify(msg).slice(0, 60)); continue; }
        assert.equal(e.hasProfile, true);
        assert.deepEqual(Array.from(e.profile.subarray(0, 3)), want);
        e.onMessage({ type: 'profile', clear: true, ratio: good });
        assert.equal(e.hasProfile, false);
        assert.ok(e.profile.every(x => x === 0));
    }
});

test('listen on from the start outputs dry minus processed, with no fade', () => {
    const e = make(Engine);
    e.onMessage({ type: 'state', state: { listen: true } });
    const x = sine(8192, 48000, 440, 0.5);
    const [a] = render(e, [x, x]);
    // No reference: nothing is taken away, so what is heard is silence.
    assert.ok(a.every(v => Math.abs(v) < 1e-6));
    e.onMessage({ type: 'state', state: { listen: false } });
    const [b] = render(e, [x, x]);
    assert.ok(Math.abs(b[8191] - x[8191 - 1024]) < 1e-3, 'listen off glides back to the processed signal');
});

test('gate mode turns down what falls below the remembered loud moments', () => {
    const rate = 48000, n = rate * 2;
    const x = sine(n, rate, 1000, 0.5);
    for (let i = rate / 2; i < n; i++) x[i] *= 0.01;        // a residue 40 dB down: 22 dB under the threshold
    const e = make(Engine, rate);
    e.onMessage({ type: 'state', state: { mode: 'gate', reduction: 18 } });
    const [a] = render(e, [x, x]);
    const rms = (s, from, to) => Math.sqrt(s.subarray(from, to).reduce((t, v) => t + v * v, 0) / (to - from));
    // A second after the tone: hold and release (120 ms) are long over.
    const at = rate * 1.5;
    const cut = 20 * Math.log10(rms(a, at, at + 4800) / rms(x, at - 1024, at + 3776));
    assert.ok(cut < -17.8 && cut > -18.2, `residue cut by ${cut} dB (floor 18 dB)`);
    assert.equal(meters(e).at(-1).gate, 1);
});
