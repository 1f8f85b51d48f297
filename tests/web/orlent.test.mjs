import test from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

const { Orlent } = load(['orlent']);

test('parseNum reads leading numbers leniently', () => {
    const cases = [
        ['2.4k', 2400], ['250 hz', 250], ['-3.5 dB', -3.5], ['\u22123.5 dB', -3.5], ['12 kHz', 12000],
        ['.5', 0.5], ['1,5', 1], ['  +7 ms ', 7], ['3 K', 3000], ['1.', 1],
    ];
    for (const [s, want] of cases) assert.equal(Orlent.parseNum(s), want, s);
    for (const s of ['k', '', 'abc', '- 3', '.k', 'hz 20']) assert.ok(Number.isNaN(Orlent.parseNum(s)), s);
});

test('fmtHz switches to kHz at 1000 with the stated decimals', () => {
    const cases = [[20, '20.0 Hz'], [99.94, '99.9 Hz'], [250, '250 Hz'], [999.6, '1000 Hz'],
                   [1000, '1.00 kHz'], [2400, '2.40 kHz'], [9999, '10.00 kHz'], [12000, '12.0 kHz']];
    for (const [f, want] of cases) assert.equal(Orlent.fmtHz(f), want, String(f));
});

test('fmtDb signs zero and positive values, keeps the minus of negatives', () => {
    assert.equal(Orlent.fmtDb(0), '+0.0 dB');
    assert.equal(Orlent.fmtDb(-3.5), '-3.5 dB');
    assert.equal(Orlent.fmtDb(6, 0), '+6 dB');
    assert.equal(Orlent.fmtDb(1.234, 2), '+1.23 dB');
});

test('knob position and value maps, linear and logarithmic', () => {
    assert.ok(Math.abs(Orlent._val(20, 20000, true, 0.5) - 632.456) < 0.001);
    assert.equal(Orlent._val(20, 20000, true, 0.5).toFixed(1), '632.5');
    assert.ok(Math.abs(Orlent._pos(20, 20000, true, 632.4555) - 0.5) < 1e-6);
    assert.equal(Orlent._pos(-24, 24, false, 0), 0.5);
    for (const p of [0, 0.25, 0.9, 1]) {
        assert.ok(Math.abs(Orlent._pos(20, 20000, true, Orlent._val(20, 20000, true, p)) - p) < 1e-12);
        assert.ok(Math.abs(Orlent._pos(-48, 48, false, Orlent._val(-48, 48, false, p)) - p) < 1e-12);
    }
});

test('arc path: empty when too short, ordered, large flag past 180 degrees', () => {
    assert.equal(Orlent._arc(0.3, 0.30005), '');
    // 0..0.5 spans 138 degrees: small arc from the lower left to straight up.
    assert.equal(Orlent._arc(0.5, 0), 'M 27.54 98.16 A 50 50 0 0 1 61.00 11.00');
    assert.match(Orlent._arc(0, 1), / 0 1 1 94\.46 98\.16$/);
    assert.match(Orlent._arc(0, 0.652), / 0 0 1 /);   // 179.95 degrees
    assert.match(Orlent._arc(0, 0.653), / 0 1 1 /);   // 180.2 degrees
});
