import test from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

const { QVLite } = load(['host', 'lite']);
const red = { id: 'reduction', min: 0, max: 60 };

test('knob travel and value: linear, logarithmic, limited, stepped', () => {
    assert.ok(Math.abs(QVLite._pos(red, 18) - 0.3) < 1e-12);
    // A drag of 36 face pixels is 36 / 180 of the travel.
    assert.equal(QVLite._val(red, QVLite._pos(red, 18) + 36 / 180), 30);
    assert.ok(Math.abs(QVLite._val(red, 0.3 + 36 / 700) - 21.0857) < 1e-4);
    assert.equal(QVLite._val(red, -0.2), 0);
    assert.equal(QVLite._val(red, 1.3), 60);
    const hz = { min: 20, max: 20000, log: true };
    assert.equal(QVLite._val(hz, 0.5).toFixed(1), '632.5');
    assert.ok(Math.abs(QVLite._pos(hz, 632.4555) - 0.5) < 1e-6);
    assert.equal(QVLite._val({ min: 0, max: 10, step: 0.5 }, 0.33), 3.5);
});

test('display text: fmt, else one decimal and the unit', () => {
    assert.equal(QVLite._text({ unit: 'ms' }, 12.345), '12.3 ms');
    assert.equal(QVLite._text({}, 7), '7');
    assert.equal(QVLite._text({ fmt: x => 'v' + x }, 2), 'v2');
    assert.equal(QVLite.HOST, false);
});
