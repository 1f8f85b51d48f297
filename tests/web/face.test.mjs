import test from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { load } from './load.mjs';

const F = load(['host', 'lite', 'face']).QVLite._tarvelo;
const plain = x => JSON.parse(JSON.stringify(x));
const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;
const bands = v => Array.from({ length: 96 }, (_, i) => (typeof v === 'function' ? v(i) : v));

test('ingest: peaks rise, reduction and bands glide, live and ref set the clocks', () => {
    const M = F.makeModel();
    F.ingest(M, { inPk: 0.5, outPk: 0.25, reduction: 10, ref: 0, live: false }, 100);
    F.ingest(M, { inPk: 0.2, outPk: Infinity, reduction: 'loud' }, 200);
    assert.deepEqual([M.inPk, M.outPk], [0.5, 0.25]);
    assert.ok(near(M.red, 3));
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

test('a steady 12 dB reduction reaches the reading in steps of 30 %', () => {
    const M = F.makeModel();
    let n = 0;
    while (F.readingText(M.red) !== '\u221212.0 dB' && n < 100) { F.ingest(M, { reduction: 12 }, n); n++; }
    assert.equal(n, 16, 'shows 12.0 once 12 * 0.7^n < 0.05, from the 16th state on');
    assert.equal(F.readingText(0.04), '0.0 dB');
    assert.equal(F.readingText(0.06), '\u22120.1 dB');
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
    assert.deepEqual(plain(a.pts[0]), [-10, 181]);                 // y0 = horizon + 8, w0 = 2
    assert.equal(a.l, 860 * 0.88);
    assert.equal(b.pts[0][1] + 5, 296);                     // y0 = H - 6 at the front
    assert.equal(b.l, 860 * 0.28);
    assert.ok(near(bRest.l, b.l * 0.25));
    assert.ok(near(bRest.pts[2][1] - bRest.pts[1][1], 2 * 30 * 0.25), 'the tip narrows with what is left');
});

test('shadows while playing: from the bands, full length without the reference or bypassed', () => {
    const M = F.makeModel();
    F.ingest(M, { estDb: bands(i => (i < 8 ? -35 : -85)), maskDb: bands(-20) }, 0);
    for (let i = 0; i < 40; i++) F.ingest(M, { estDb: bands(i => (i < 8 ? -35 : -85)), maskDb: bands(-20) }, 0);
    const on = F.shadowShares(M, { playing: true, refOn: true, bypassed: false, t: 0 });
    assert.ok(near(on[0].raw, 1, 1e-6) && near(on[1].raw, 0, 1e-6));
    assert.ok(near(on[0].left, 0.1, 1e-6));
    for (const s of [{ refOn: false, bypassed: false }, { refOn: true, bypassed: true }])
        assert.ok(F.shadowShares(M, { playing: true, t: 0, ...s }).every(x => x.left === 1));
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
