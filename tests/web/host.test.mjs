import test from 'node:test';
import assert from 'node:assert/strict';
import { load, fakeBridge } from './load.mjs';

// A host kit inside a fake plug-in, with a clock the test moves.
function hosted() {
    const bridge = fakeBridge();
    const clock = { t: 1000 };
    const ctx = load(['host'], { __JUCE__: bridge.__JUCE__ });
    ctx.QVHost.now = () => clock.t;
    return { H: ctx.QVHost, sent: bridge.sent, clock };
}

test('fit fills the visible part of the web view, anchored by its aspect ratio', () => {
    const { QVHost } = load(['host']);
    const a = QVHost._fitScale(1000, 700, 1, 900, 560);
    assert.deepEqual([a.vw, a.vh, a.z.toFixed(3)], [1000, 700, '1.111']);
    const b = QVHost._fitScale(1000, 700, 0.8, 900, 560);
    assert.deepEqual([b.vw, b.vh, b.z.toFixed(3)], [800, 560, '0.889']);
});

test('outside a plug-in the kit is inactive and sending is harmless', () => {
    const { QVHost } = load(['host']);
    assert.equal(QVHost.active, false);
    QVHost._state({});
    QVHost.set('strength', 1);
    QVHost.grab('strength', true);
    QVHost.msg({ type: 'x' });
});

test('set and ui wait for the first state; grab and msg do not', () => {
    const { H, sent } = hosted();
    assert.equal(H.active, true);
    H.set('strength', 150);
    H.saveUi('early');
    H.grab('strength', 1);
    H.msg({ type: 'profile', ratio: new Float32Array([0.5, 2]), keep: [1] });
    assert.deepEqual(sent.map(s => s.m), [
        { t: 'grab', id: 'strength', v: true },
        { t: 'msg', v: { type: 'profile', ratio: [0.5, 2], keep: [1] } },
    ]);
    assert.equal(H.touched.strength, undefined, 'a dropped set marks nothing');
    assert.equal(sent.every(s => s.id === 'qv'), true);

    H._state({ p: {} });
    assert.equal(H.started, true);
    H.set('strength', 150);
    H.saveUi(42);
    H.saveUi('x'.repeat(9000));
    assert.deepEqual(sent.slice(2).map(s => s.m.t), ['set', 'ui', 'ui']);
    assert.deepEqual(sent[2].m, { t: 'set', id: 'strength', v: 150 });
    assert.equal(sent[3].m.v, '42');
    assert.equal(sent[4].m.v.length, 8000);
});

test('echo rule: a parameter set here is not taken from states for 250 ms', () => {
    const { H, clock } = hosted();
    H._state({});
    assert.equal(H.fresh('reduction'), true, 'never set');
    H.set('reduction', 30);
    clock.t += 200;
    assert.equal(H.fresh('reduction'), false);
    clock.t += 50;
    assert.equal(H.fresh('reduction'), false, 'exactly 250 ms is not more than 250');
    clock.t += 50;
    assert.equal(H.fresh('reduction'), true);
    assert.equal(H.fresh('strength'), true, 'other ids are unaffected');
});

test('states: non-objects ignored, clip only inside (0.2, 1] and beyond 0.004, sr only when non-zero', () => {
    const { H } = hosted();
    for (const d of [null, undefined, 5, 'state', [], true]) H._state(d);
    assert.equal(H.started, false, 'a non-object does not start the page');
    const clips = [[0.2, 1], [1.5, 1], [-1, 1], ['0.5', 1], [0.8, 0.8], [0.803, 0.8], [0.805, 0.805], [1, 1]];
    for (const [c, want] of clips) {
        H._state({ clip: c });
        assert.equal(H.clip, want, `clip ${c}`);
    }
    H._state({ sr: 48000 });
    H._state({ sr: 0 });
    H._state({ sr: 'fast' });
    assert.equal(H.sr, 48000);
    assert.equal(H.standalone, undefined);
});

test('oneKnob pushes only changed values and reads saved text member by member', () => {
    const { H, sent, clock } = hosted();
    H._state({});
    let painted = 0;
    const S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
    const k = H.oneKnob({ S, count: 4, paint: () => painted++ });
    k.push();
    S.slots.A.amt = 0.7;
    k.push();
    assert.deepEqual(sent.map(s => [s.m.id, s.m.v]),
                     [['amount', 0.5], ['character', 1], ['bypass', false], ['amount', 0.7]]);
    k.onUi('{"slot":"B","slots":{"A":{"amt":3,"preset":9.6},"B":{"amt":"x","preset":2}}}');
    assert.deepEqual(S, { slot: 'B', slots: { A: { amt: 1, preset: 3 }, B: { amt: 0.2, preset: 2 } }, bypass: false });
    k.onUi('not json');
    assert.equal(S.slot, 'B');
    k.onState({ p: { amount: 0.9, character: 1, bypass: true } });
    assert.deepEqual([S.slots.B.amt, painted], [0.2, 0], 'echo of its own sets is held off');
    clock.t += 300;
    k.onState({ p: { amount: 0.9, character: 1, bypass: true } });
    assert.deepEqual([S.slots.B.amt, S.slots.B.preset, S.bypass, painted], [0.9, 1, true, 1]);
    sent.length = 0;
    k.push();
    assert.deepEqual(sent, [], 'values taken from a state are not sent back');
});

test('the plug-in hears only when the face stops or starts drawing', () => {
    const { H, sent } = hosted();
    for (const d of [{ visible: false }, { visible: false }, { visible: 'no' }, null, { visible: true }, { visible: true }])
        H._visible(d);
    assert.deepEqual(sent.map(s => s.m), [{ t: 'view', v: false }, { t: 'view', v: true }]);
    assert.equal(H.visible, true);
});
