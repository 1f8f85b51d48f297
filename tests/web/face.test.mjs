import test from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { readFileSync } from 'node:fs';
import { load } from './load.mjs';

const F = load(['host', 'lite', 'model', 'scene', 'player', 'face']).QVLite._tarvelo;
const plain = x => JSON.parse(JSON.stringify(x));
const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;
const bands = v => Array.from({ length: 96 }, (_, i) => (typeof v === 'function' ? v(i) : v));

test('ingest: peaks rise, bands glide, the removed figure is kept, live and ref set the clocks', () => {
    const M = F.makeModel();
    F.ingest(M, { inPk: 0.5, outPk: 0.25, removed: 10, ref: 0, live: false }, 100);
    F.ingest(M, { inPk: 0.2, outPk: Infinity, removed: 'loud' }, 200);
    assert.deepEqual([M.inPk, M.outPk], [0.5, 0.25]);
    assert.deepEqual([M.removed, M.removedCount], [10, 1]);
    assert.deepEqual([M.at, M.refAt], [200, -Infinity], 'live false keeps the sound clock, ref 0 keeps the ref clock');
    F.ingest(M, { ref: 1 }, 300);
    F.ingest(M, { ref: true }, 400);
    assert.equal(M.refAt, 300, 'only a non-zero number counts as a reference');

    const est = bands(i => (i === 5 ? NaN : -20)), mask = bands(-10);
    F.ingest(M, { estDb: est, maskDb: mask }, 500);
    assert.equal(M.got, true);
    assert.ok(near(M.est[0], -120 + 0.35 * 100) && near(M.mask[0], -3.5));
    assert.equal(M.est[5], -120, 'a non-finite entry is skipped');
});

test('ingest ignores band arrays that are not 96 long and reports that are not objects', () => {
    const M = F.makeModel();
    for (const x of [null, 7, 'x']) F.ingest(M, x, 10);
    assert.equal(M.at, -Infinity);
    for (const n of [95, 97]) {
        const a = Array(n).fill(0);
        F.ingest(M, { estDb: a, maskDb: a }, 20);
        F.ingest(M, { estDb: bands(0), maskDb: a }, 20);
    }
    F.ingest(M, { estDb: bands(0), maskDb: 'x' }, 20);
    assert.equal(M.got, false);
    assert.ok(M.est.every(v => v === -120) && M.mask.every(v => v === 0));
});

test('the reading: the mean of the removed figures since it last changed, at most 4 times a second, 0 when off', () => {
    assert.equal(F.readingText(0.04), '0.0 dB');
    assert.equal(F.readingText(0.06), '\u22120.1 dB');
    const M = F.makeModel(), R = { value: 0, at: -Infinity };
    F.ingest(M, { removed: 4 }, 0);
    F.ingest(M, { removed: 6 }, 10);
    assert.equal(F.readingValue(R, M, true, 20), 5);
    F.ingest(M, { removed: 9 }, 100);
    assert.equal(F.readingValue(R, M, true, 200), 5, 'held for a quarter second');
    assert.equal(F.readingValue(R, M, true, 270), 9);
    assert.equal(F.readingValue(R, M, true, 600), 9, 'no report since: it stays');
    assert.equal(F.readingValue(R, M, false, 610), 0, 'nothing cleared: 0 at once');
    F.ingest(M, { removed: 7 }, 620);
    assert.equal(F.readingValue(R, M, true, 630), 7, 'on again: the next figure at once');
});

test('bad reports: the reading stays finite, within 0 to 60 dB and readable', () => {
    const cases = [
        ['missing and not numbers', [{}, { removed: NaN }, { removed: null }, { removed: '12' }, { removed: undefined }], 0],
        ['absurd: held to 0 .. 60', [{ removed: 1e300 }, { removed: -Infinity }, { removed: -5 }], 30],
        ['jumping 0 and 60 every report', Array.from({ length: 30 }, (_, i) => ({ removed: i % 2 ? 60 : 0 })), 30],
    ];
    for (const [name, run, want] of cases) {
        const M = F.makeModel(), R = { value: 0, at: -Infinity }, seen = [];
        run.forEach((x, i) => {
            F.ingest(M, x, i * 33);
            if (i % 8 === 7) seen.push(F.readingValue(R, M, true, i * 33));
        });
        seen.push(F.readingValue(R, M, true, 1e6));
        assert.ok(seen.every(v => Number.isFinite(v) && v >= 0 && v <= 60), `${name}: ${seen}`);
        assert.ok(Math.abs(seen[seen.length - 1] - want) <= 1, `${name}: ${seen}`);
    }
});

test('resting shadows with the default knobs: idle 0.083, left 0.59, 0.69 of the length', () => {
    const left = F.restLeft(120, 18, false);
    const idle = Math.pow(10, -18 * 1.2 / 20);
    assert.equal(idle.toFixed(3), '0.083');
    assert.equal(left.toFixed(2), '0.59');
    assert.equal(F.restLeft(250, 18, false), left, 'strength counts at most 1.2');
    assert.equal(F.restLeft(120, 18, true), 1);

    const shares = F.shadowShares(F.makeModel(), { playing: false, t: 3, strength: 120, reduction: 18, bypassed: false });
    assert.equal(shares.length, 12);
    for (const [k, s] of shares.entries()) {
        assert.ok(near(s.left, left));
        const [reach, rest] = F.shadowQuads(k, s.raw, s.left, 860, 302, 175, 3);
        assert.equal((rest.l / reach.l).toFixed(2), '0.69');
        assert.ok(near(rest.a / (0.92 * s.raw), left));
        assert.ok(near(reach.a, 0.2 * s.raw));
    }
});

test('shadow geometry: lows at the back, highs at the front, tips follow the length', () => {
    const [a] = F.shadowQuads(0, 1, 1, 860, 302, 175, 0);
    const [b, bRest] = F.shadowQuads(11, 0, 0, 860, 302, 175, 0);
    assert.deepEqual(plain(a.pts[0]), [-10, 180]);                 // y0 = horizon + 8, w0 = 3
    assert.equal(a.l, 860 * 0.88);
    assert.equal(b.pts[0][1] + 8, 296);                     // y0 = H - 6 at the front, w0 = 8
    assert.equal(b.l, 860 * 0.28);
    assert.ok(near(bRest.l, b.l * 0.25));
    assert.ok(near(bRest.pts[2][1] - bRest.pts[1][1], 2 * 48 * 0.25), 'the tip narrows with what is left');
});

test('shadows while playing: bleed against the channel, cleared by the mask, full length without the reference or bypassed', () => {
    // [group in, est, mask (dB), loudest other group, reach, left]
    const cases = [
        [-40, -40, 0, -40, 1, 1],          // the channel is all bleed
        [-40, -30, -20, -40, 1, 0.5],      // an estimate above the channel counts as all of it
        [-40, -52, -40, -40, 0.5, 0],      // 12 dB under the channel; 40 dB of mask is cleared
        [-40, -64, -60, -40, 0, 0],        // 24 dB under: no shadow
        [-76, -76, -10, -40, 1 / 3, 0.75], // 36 dB under the loudest group: a third of the presence
        [-120, -114, 0, -120, 0, 1],       // silence with a held reference shows nothing
    ];
    for (const [inDb, est, mask, loud, reach, left] of cases) {
        const inb = bands(i => (i < 8 ? inDb : loud)), T = F.bleedTargets(inb, bands(i => (i < 8 ? est : -120)), bands(mask));
        assert.ok(near(T[0].reach, reach, 1e-9) && near(T[0].left, left, 1e-9), `${[inDb, est, mask, loud]}: ${JSON.stringify(T[0])}`);
    }
    const M = F.makeModel();
    const x = { estDb: bands(i => (i < 8 ? -35 : -120)), inDb: bands(i => (i < 8 ? -35 : -50)), maskDb: bands(-20) };
    for (let i = 0; i < 20; i++) F.ingest(M, x, i * 33);
    const on = F.shadowShares(M, { playing: true, refOn: true, bypassed: false, t: 0 });
    assert.ok(near(on[0].raw, 1, 1e-3) && near(on[1].raw, 0, 1e-9), JSON.stringify(on.slice(0, 2)));
    assert.ok(near(on[0].left, 0.5, 1e-3));
    for (const s of [{ refOn: false, bypassed: false }, { refOn: true, bypassed: true }])
        assert.ok(F.shadowShares(M, { playing: true, t: 0, ...s }).every(x => x.left === 1));
});

// The real engine's reports playing the snare demo (tools/engine-render/demo-reports.mjs),
// replayed at their own pace with the face's frames at 30 a second in between.
const demo = JSON.parse(readFileSync(new URL('./fixtures/demo-reports.json', import.meta.url)));
function replay(run, onFrame) {
    const M = F.makeModel(), R = { value: 0, at: -Infinity }, step = demo.interval * 1000;
    const end = run.length * step;
    let next = 0;
    for (let now = 0; now < end; now += 1000 / 30) {
        while (next < run.length && next * step <= now) F.ingest(M, run[next], next++ * step);
        onFrame(M, R, now);
    }
}
// How much shadow a frame shows: each quadrilateral's length times its opacity.
const shade = (shares, from = 0) => shares.reduce((sum, s, k) => sum + (k < from ? 0 :
    F.shadowQuads(k, s.raw, s.left, 860, 302, 175, 0).reduce((a, q) => a + q.l * q.a, 0)), 0);

test('real engine reports: the hat\'s bleed shows while it plays and shrinks as Reduction goes from Off to 60 dB', () => {
    const seen = {};
    for (const r of ['0', '18', '60']) {
        let sum = 0, front = 0, n = 0, lows = 0, highs = 0;
        replay(demo.runs[r], (M, R, now) => {
            if (now < 500) return;   // the shadows rise from nothing first
            const sh = F.shadowShares(M, { playing: true, refOn: true, bypassed: false, t: now / 1000 });
            sum += shade(sh); front += shade(sh, 6); n++;
            lows = Math.max(lows, sh[0].raw, sh[1].raw);
            highs += sh[11].raw;
        });
        seen[r] = { shade: sum / n, front: front / n, lows, highs: highs / n };
    }
    const rest = (k, from) => shade(F.shadowShares(F.makeModel(), { playing: false, t: 3, strength: 120, reduction: k, bypassed: false }), from);
    const msg = JSON.stringify({ seen, rest0: rest(0), rest18: rest(18) });
    assert.ok(seen['0'].highs > 0.6, 'the hat lies across the front: ' + msg);
    assert.ok(seen['0'].lows < 0.05, 'the snare mic\'s lows hold no hat: ' + msg);
    assert.ok(seen['0'].front > 0.9 * rest(0, 6), 'the front as dark as the resting shadows: ' + msg);
    assert.ok(seen['18'].shade < 0.75 * seen['0'].shade && seen['60'].shade < 0.7 * seen['18'].shade, msg);
    assert.ok(seen['60'].shade < 0.4 * seen['0'].shade, msg);
    assert.ok(Math.abs(seen['18'].shade - rest(18)) > 0.25 * rest(18), 'playing is not the resting picture: ' + msg);
});

test('real engine reports: the reading shows the engine\'s measure, at most 4 changes a second, 0.0 at Off', () => {
    for (const r of ['0', '6', '18', '60']) {
        const run = demo.runs[r], texts = [], values = [];
        replay(run, (M, R, now) => { const v = F.readingValue(R, M, true, now); values.push(v); texts.push(F.readingText(v)); });
        const changes = texts.filter((t, i) => i > 0 && t !== texts[i - 1]).length;
        const seconds = texts.length / 30;
        assert.ok(changes / seconds <= 4, `${r} dB: ${changes} changes in ${seconds.toFixed(1)} s`);
        const lo = Math.min(...run.map(x => x.removed)), hi = Math.max(...run.map(x => x.removed));
        assert.ok(values.slice(10).every(v => v >= lo - 1e-9 && v <= hi + 1e-9), `${r} dB: within ${lo}..${hi}`);
        if (r === '0') assert.ok(texts.every(t => t === '0.0 dB'), 'Off reads 0.0: ' + texts);
        else assert.ok(lo > 1, `${r} dB: something is taken away: ${lo}`);
    }
});

test('the reading in fixed cells reads as its text', () => {
    for (const t of ['\u221212.0 dB', '0.0 dB', '\u22127.5 dB']) {
        const html = F.readingCells(t);
        assert.equal(html.replace(/<[^>]*>/g, ''), t);
        assert.equal((html.match(/class="rdDg"/g) || []).length, t.replace(/[^0-9]/g, '').length);
        assert.ok(html.startsWith('<span class="rdNum"><span class="rdSign">'));
    }
});

test('timing status: a confident offset outside what the engine covers, in whole ms', () => {
    // [offsetMs, offsetConf, text]
    const cases = [
        [21.3, 0.9, 'Reference arrives 21 ms late: check the side-chain routing'],
        [-20.4, 0.5, 'Reference arrives 20 ms early: check the side-chain routing'],
        [2, 0.9, null], [2.6, 0.9, 'Reference arrives 3 ms late: check the side-chain routing'],
        [-12, 0.9, null], [-5, 1, null], [30, 0.49, null], [30, NaN, null],
    ];
    for (const [offsetMs, offsetConf, text] of cases) {
        const M = F.makeModel();
        F.ingest(M, { offsetMs, offsetConf }, 100);
        assert.equal(F.timingText(M, 200), text, `${offsetMs} ms at ${offsetConf}`);
    }
    // Late by the plug-in's own latency (21.33 ms: 1024 samples at 48 kHz):
    // the host delays the side-chain by it, and the line says so.
    const own = ms => `Reference arrives ${ms} ms late: the host delays the side-chain by this plug-in\u2019s latency: ` +
        'see \u201cConnecting the reference\u201d in the README';
    for (const [offsetMs, latencyMs, text] of [[21.3, 1024 / 48, own(21)], [22.5, 1024 / 48, own(23)], [42.7, 2048 / 48, own(43)],
        [25, 1024 / 48, 'Reference arrives 25 ms late: check the side-chain routing'], [21.3, 0, cases[0][2]]]) {
        const M = F.makeModel();
        F.ingest(M, { offsetMs, offsetConf: 0.9 }, 100);
        assert.equal(F.timingText(M, 200, latencyMs), text, `${offsetMs} ms with a latency of ${latencyMs} ms`);
    }
    const M = F.makeModel();
    F.ingest(M, { live: true, ref: 1 }, 100);
    assert.equal(F.timingText(M, 200), null, 'reports without the keys: as before');
    F.ingest(M, { offsetMs: 40, offsetConf: 1 }, 100);
    assert.equal(F.timingText(M, 1200), null, 'a measure no report repeated for a second has gone');
});

test('the grove is the same every time and keeps the clearing open', () => {
    const g = F.buildGrove(860, 302, 175);
    assert.equal(JSON.stringify(g), JSON.stringify(F.buildGrove(860, 302, 175)));
    assert.deepEqual(plain(g.ranks.map(r => r.trunks.length)), [22, 11, 5]);
    assert.deepEqual(g.canopy.length, 26);
    assert.ok(g.ranks[1].trunks.every(t => Math.abs(t.x - 430) >= 0.12 * 860 - 1e-9));
    assert.deepEqual(plain(g.ranks[2].trunks.map(t => +(t.x / 860).toFixed(6))), [0.03, 0.11, 0.2, 0.86, 0.96]);
    for (const [rank, r] of g.ranks.entries())
        for (const t of r.trunks) {
            assert.ok(t.foot >= 175 + 6 + 14 * rank && t.foot < 175 + 12 + 14 * rank);
            assert.ok(Math.abs(t.lean) <= 0.015);
        }
    // Mulberry32's first draws for seed 1313 fix the far rank's first trunk.
    const r = F.mulberry32(1313);
    assert.ok(near(g.ranks[0].trunks[0].x, (0.2 + 0.6 * r()) / 22 * 860));
});

test('meter scale spans 60 dB', () => {
    assert.equal(F.meterShare(1), 1);
    assert.equal(F.meterShare(4), 1);
    assert.ok(near(F.meterShare(0.001), 0));
    assert.equal(F.meterShare(0), 0);
    assert.ok(near(F.meterShare(Math.pow(10, -30 / 20)), 0.5));
});

test('preview settings and the worklet module assembled from three self-contained functions', () => {
    const s = F.previewSettings({ strength: 80, reduction: 24, bypass: 1 });
    assert.deepEqual(plain(s), {
        mode: 'reference', path: 'adaptive', quality: 'normal', threshold: -18, smoothing: 50, low: 20,
        high: 20000, mix: 100, out: 0, attack: 2, release: 120, hold: 60, learn: false, listen: false,
        strength: 80, reduction: 24, bypass: true,
    });
    const base = function () { return { frame: 'B' }; };
    const maths = function () { return { n: 96 }; };
    const worklet = function (B, M) { registerProcessor('orlent-tarvelo', B.frame + M.n); };
    const got = [];
    vm.runInNewContext(F.workletCode(base, maths, worklet), { registerProcessor: (n, p) => got.push([n, p]) });
    assert.deepEqual(plain(got), [['orlent-tarvelo', 'B96']]);
});
