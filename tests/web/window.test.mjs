import test from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

const { QVWindow } = load(['window']);
const scale = (mode, iw, ih) => QVWindow._scale(mode, iw, ih, 900, 560);

test('apply: 100 % only shrinks, fit stays within 0.5 .. 2, numbers ignore the window', () => {
    const cases = [
        ['1', 800, 500, 500 / 576],       // min(0.873, 0.868)
        ['1', 1600, 1000, 1],
        ['fit', 1600, 1000, 1000 / 576],
        ['fit', 3000, 2000, 2],
        ['fit', 300, 200, 0.5],
        ['fit', 0, 0, 0.5],
        ['1', 300, 200, 0.5],
        ['1.25', 300, 200, 1.25],
        ['1.25', 3000, 2000, 1.25],
        ['0.75', 1600, 1000, 0.75],
    ];
    for (const [mode, iw, ih, want] of cases)
        assert.ok(Math.abs(scale(mode, iw, ih) - want) < 1e-9, `${mode} in ${iw} x ${ih}`);
    assert.equal(scale('1', 800, 500).toFixed(3), '0.868');
});

test('a stored mode must be a menu entry, anything else opens at 100 %', () => {
    for (const [v] of QVWindow.SIZES) assert.equal(QVWindow._mode(v), v);
    for (const bad of ['2', null, undefined, '', '1.0', 'FIT', '0.5', 1.25]) assert.equal(QVWindow._mode(bad), '1', String(bad));
    assert.deepEqual(JSON.parse(JSON.stringify(QVWindow.SIZES.map(s => s[1]))), ['75 %', '90 %', '100 %', '110 %', '125 %', '150 %', 'Fit']);
});
