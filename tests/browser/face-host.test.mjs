// The face inside a fake plug-in: a stand-in window.__JUCE__ bridge records
// what the page sends and delivers states to it, as the editor does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, readFileSync } from 'node:fs';
import { assemblePage, launch, openPage, fakeJuceBridge, sentOf } from './lib/browser.mjs';

const KEY = 'qvwin2.qv-tarvelo-lite';
let dir, b;
test.before(async () => { dir = assemblePage(); b = await launch({ width: 900, height: 560 }); });
test.after(async () => { await b.close(); rmSync(dir, { recursive: true, force: true }); });

async function open({ mode = null, width = 900, height = 560 } = {}) {
    const store = mode === null ? `localStorage.removeItem('${KEY}')` : `localStorage.setItem('${KEY}', ${JSON.stringify(mode)})`;
    const page = await openPage(b.context, dir, { init: fakeJuceBridge + `\ntry { ${store}; } catch (e) {}`, width, height });
    await page.evaluate(() => document.fonts.ready);
    return page;
}
const push = (page, d) => page.evaluate(d => window.__push(d), d);
const first = { p: { strength: 120, reduction: 18, bypass: false }, x: {}, peak: 0, rms: 0, clip: 1, bpm: 120,
                playing: false, ppq: 0, hasPos: false, ui: '', sr: 48000, standalone: false };
const knob = (page, id) => page.$eval(`.liteKnob[data-id="${id}"]`, e => +e.getAttribute('aria-valuenow'));
const key = async (page, id, k) => { await page.focus(`.liteKnob[data-id="${id}"]`); await page.keyboard.press(k); };

test('handshake: one "ready", nothing set before the first state, grabs at once', async () => {
    const page = await open();
    await key(page, 'reduction', 'ArrowUp');
    const box = await page.locator('.liteKnob[data-id="strength"] svg').boundingBox();
    await page.mouse.move(box.x + 37, box.y + 37);
    await page.mouse.down();
    await page.mouse.move(box.x + 37, box.y + 10, { steps: 3 });
    await page.mouse.up();
    await page.click('#litePower');
    assert.deepEqual((await sentOf(page)).map(m => m.t), ['ready', 'grab', 'grab']);
    assert.deepEqual(await sentOf(page, 'grab'), [{ t: 'grab', id: 'strength', v: true }, { t: 'grab', id: 'strength', v: false }]);
    assert.ok(Math.abs(await knob(page, 'reduction') - 19.2) < 1e-9, 'the face still moves');
    assert.equal(await page.evaluate(() => QVHost.started), false);

    await push(page, first);
    assert.equal(await page.evaluate(() => QVHost.started), true);
    assert.equal(await knob(page, 'reduction'), 18, 'the first state brings the project values');
    await key(page, 'reduction', 'ArrowUp');
    assert.deepEqual(await sentOf(page, 'set'), [{ t: 'set', id: 'reduction', v: 19.2 }]);
    await page.click('#litePower');
    assert.deepEqual((await sentOf(page, 'set')).at(-1), { t: 'set', id: 'bypass', v: 1 });
    assert.equal((await sentOf(page, 'ready')).length, 1);
    assert.deepEqual(await sentOf(page, 'ui'), []);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('echo suppression: the face keeps its own change for 250 ms, then follows the states', async () => {
    const page = await open();
    await push(page, first);
    // The user's moves and the stale states in one task, so no time passes between them.
    await page.evaluate(() => {
        document.querySelector('.liteKnob[data-id="reduction"]')
            .dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
        document.getElementById('litePower').click();
        window.__push({ p: { strength: 90, reduction: 18, bypass: false } });
    });
    assert.ok(Math.abs(await knob(page, 'reduction') - 19.2) < 1e-9);
    assert.equal(await page.textContent('#litePower'), 'Off');
    assert.equal(await knob(page, 'strength'), 90, 'other parameters follow at once');
    await page.waitForTimeout(320);
    await push(page, { p: { strength: 90, reduction: 18, bypass: true } });
    assert.equal(await knob(page, 'reduction'), 18);
    assert.equal(await page.textContent('#litePower'), 'Off');
    await push(page, { p: { bypass: false } });
    assert.equal(await page.textContent('#litePower'), 'On');
    assert.equal((await sentOf(page, 'set')).length, 2, 'values taken from states are not sent back');
    // A wheel step down at the minimum changes nothing and sends nothing.
    await push(page, { p: { reduction: 0 } });
    await page.hover('.liteKnob[data-id="reduction"] svg');
    await page.mouse.wheel(0, 100);
    assert.equal((await sentOf(page, 'set')).length, 2);
    await page.close();
});

test('size menu: "zoom" only when the menu changes, a stored size is asked for once at opening', async () => {
    let page = await open();
    await push(page, first);
    await page.selectOption('#winSize', '1.25');
    await page.selectOption('#winSize', 'fit');
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForTimeout(150);
    assert.deepEqual(await sentOf(page, 'zoom'), [{ t: 'zoom', v: 1.25 }, { t: 'zoom', v: 1 }]);
    const z = await page.evaluate(() => {
        const app = document.getElementById('app');
        app.style.zoom = '2';
        return [app.style.zoom, getComputedStyle(app).zoom, app.style.transform, getComputedStyle(app).getPropertyValue('zoom')];
    });
    assert.equal(z[0], String(1000 / 900), 'writing zoom does nothing; reading gives the host scale');
    assert.equal(z[1], z[0]);
    assert.equal(z[3], z[0]);
    assert.equal(z[2], 'scale(' + +(1000 / 900).toFixed(5) + ')');
    await page.close();

    page = await open({ mode: '1.5' });
    assert.deepEqual((await sentOf(page)).map(m => m.t + (m.v ?? '')), ['ready', 'zoom1.5']);
    await page.close();
});

test('hosted and scaled by the host kit, a drag of 36 face pixels still moves Reduction from 18 to 30 dB', async () => {
    const page = await open({ width: 1000, height: 700 });
    await push(page, first);
    const z = 1000 / 900;
    const box = await page.locator('.liteKnob[data-id="reduction"] svg').boundingBox();
    assert.ok(Math.abs(box.width - 74 * z) < 0.01, 'the face is drawn at the host scale');
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 18 * z, { steps: 3 });
    await page.mouse.move(x, y - 36 * z, { steps: 3 });
    await page.mouse.up();
    const sets = await sentOf(page, 'set');
    assert.ok(Math.abs(sets.at(-1).v - 30) < 1e-4, JSON.stringify(sets.at(-1)));
    assert.ok(sets.every(m => m.id === 'reduction'));
    assert.deepEqual((await sentOf(page, 'grab')).map(m => m.v), [true, false]);
    await page.close();
});

test('clip fit: the face fills the visible share of the web view', async () => {
    const page = await open({ width: 1000, height: 700 });
    const fit = () => page.evaluate(() => {
        const r = document.getElementById('app').getBoundingClientRect();
        return [document.body.style.width, document.body.style.height, +(r.width / 900).toFixed(3), r.left, r.top];
    });
    assert.deepEqual(await fit(), ['1000px', '700px', 1.111, 0, 0]);
    await push(page, { ...first, clip: 0.8 });
    assert.deepEqual(await fit(), ['800px', '560px', 0.889, 0, 0]);
    for (const clip of [0.2, 1.2, 0.803, '1']) await push(page, { clip });
    assert.deepEqual(await fit(), ['800px', '560px', 0.889, 0, 0], 'out of range, too small a change or not a number');
    // The scene's canvas follows the new scale, so the picture stays sharp.
    await page.waitForFunction(() => document.getElementById('scene').width === Math.round(860 * 0.8 * 1000 / 900), null, { timeout: 2000 });
    await push(page, { clip: 1 });
    assert.deepEqual(await fit(), ['1000px', '700px', 1.111, 0, 0]);
    await page.waitForFunction(() => document.getElementById('scene').width === Math.round(860 * 1000 / 900), null, { timeout: 2000 });
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('inside the plug-in the preview player is hidden and the status keeps its place unseen', async () => {
    const page = await open();
    for (const sel of ['#previewBox', '#play', '#source', '.mon'])
        assert.equal(await page.isVisible(sel), false, sel);
    const st = await page.$eval('#liteStatus', e => [getComputedStyle(e).visibility, e.getBoundingClientRect().width > 50]);
    assert.deepEqual(st, ['hidden', true]);
    assert.equal(await page.isVisible('#refNote'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('hosted')), true);
    await page.close();
});

test('in the standalone app format names read "Standalone", also in texts added later', async () => {
    const page = await open();
    await page.evaluate(() => {
        const d = document.createElement('div');
        d.id = 'fmt';
        d.textContent = 'VST3 \u00b7 AU \u00b7 44.1 kHz';
        document.body.appendChild(d);
    });
    await push(page, first);
    assert.equal(await page.textContent('#fmt'), 'VST3 \u00b7 AU \u00b7 44.1 kHz', 'a plug-in host keeps its names');
    await push(page, { ...first, standalone: true });
    const texts = await page.evaluate(async () => {
        const d = document.createElement('div');
        d.id = 'late';
        d.textContent = 'VST3 \u00b7 48 kHz';
        document.body.appendChild(d);
        const other = document.createElement('p');
        other.textContent = 'Audio Unit \u00b7 VST3 build, VST3';
        document.body.appendChild(other);
        await new Promise(r => setTimeout(r, 20));
        document.getElementById('late').firstChild.data = 'VST3\u00b7Audio Unit at 96 kHz';
        await new Promise(r => setTimeout(r, 20));
        return [document.getElementById('fmt').textContent, d.textContent, other.textContent];
    });
    assert.deepEqual(texts, ['Standalone \u00b7 44.1 kHz', 'Standalone at 96 kHz', 'Standalone build, Standalone']);
    await page.close();
});

test('live sound without a reference lights the warnings; with it the reading shows what the engine removed', async () => {
    const page = await open();
    await push(page, first);
    const stream = x => page.evaluate(x => {
        clearInterval(window.__timer);
        window.__timer = x && setInterval(() => window.__push({ p: {}, x }), 33);
    }, x);
    // With a state, it is delivered first and the reading taken in the frame
    // that follows it, so the meters show that state's peaks however late the
    // stream's timer runs on a busy machine.
    const look = x => page.evaluate(async x => {
        if (x) {
            const face = QVLite._tarvelo, n = face.frames;
            window.__push({ p: {}, x });
            while (face.frames === n) await new Promise(r => requestAnimationFrame(r));
        }
        return {
        lamps: ['refLamp', 'plateLamp'].map(id => document.getElementById(id).className),
        missing: document.getElementById('refNote').classList.contains('missing'),
        word: document.getElementById('refWord').textContent,
        head: document.getElementById('refHead').textContent,
        cleared: document.getElementById('cleared').textContent,
        meters: ['mIn', 'mOut', 'mCut'].map(id => +/scaleY\((.*)\)/.exec(document.querySelector('#' + id + ' i').style.transform)[1]),
        };
    }, x);
    const bands = v => Array(96).fill(v);
    const share = x => (20 * Math.log10(x) + 60) / 60;   // a 60 dB meter
    const noRef = { live: true, ref: 0, inPk: 0.5, outPk: 0.5, reduction: 12, removed: 12, estDb: bands(-40), maskDb: bands(-12) };
    await stream(noRef);
    await page.waitForFunction(() => document.getElementById('refLamp').classList.contains('warn'), null, { timeout: 3000 });
    let l = await look(noRef);
    assert.deepEqual(l.lamps, ['lamp warn', 'lamp warn']);
    assert.equal(l.missing, true);
    assert.equal(l.word, 'No reference: nothing is taken away');
    assert.equal(l.head, 'No reference on the side-chain');
    assert.equal(l.cleared, '0.0 dB');
    assert.equal(l.meters[2], 0);
    // The face's frames are tasks: one more may have let the meter fall a
    // frame or two from the state's peak before it is read. A meter moves
    // only by steps of 0.002 (smaller changes are not drawn), so it rests
    // up to that far from the value it follows.
    const step = 0.002;
    const showsPeak = (m, pk) => m <= share(pk) + step && m >= share(pk * 0.93 ** 4) - step;
    assert.ok(showsPeak(l.meters[0], 0.5), `In meter ${l.meters[0]}`);   // -6 dB of a 60 dB scale

    const withRef = { live: true, ref: 1, inPk: 0.5, outPk: 0.25, reduction: 12, removed: 12, estDb: bands(-40), maskDb: bands(-12) };
    await stream(withRef);
    await page.waitForFunction(() => document.getElementById('cleared').textContent === '\u221212.0 dB', null, { timeout: 4000 });
    // The reading may already be there while Out still falls from the louder
    // peaks before, in as many frames as a busy machine gives it: wait for
    // the value it settles to, the last state's peak, however long it takes.
    await page.waitForFunction(([lo, hi]) => {
        const m = +/scaleY\((.*)\)/.exec(document.querySelector('#mOut i').style.transform)[1];
        return m >= lo && m <= hi;
    }, [share(0.25 * 0.93 ** 4) - step, share(0.25) + step], { timeout: 10000 });
    l = await look(withRef);
    assert.deepEqual(l.lamps, ['lamp on', 'lamp on']);
    assert.equal(l.word, 'Reference heard on the side-chain');
    assert.equal(l.head, 'Reference heard');
    assert.equal(l.cleared, '\u221212.0 dB');
    assert.ok(Math.abs(l.meters[2] - 0.4) < 0.002, `Cleared meter ${l.meters[2]}: 12 dB of a 30 dB scale`);
    // Out shows the last state's peak, not the louder one the meter fell from.
    assert.ok(showsPeak(l.meters[1], 0.25), `Out meter ${l.meters[1]}`);

    await stream(null);
    await page.waitForFunction(() => document.getElementById('refLamp').className === 'lamp', null, { timeout: 3000 });
    l = await look();
    assert.deepEqual(l.lamps, ['lamp', 'lamp']);
    assert.equal(l.word, 'Reference: waiting for sound');
    assert.equal(l.cleared, '0.0 dB');
    assert.deepEqual(l.meters, [0, 0, 0], 'meters drop at once after 600 ms of silence');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('bad states are ignored and an error in the face never stops the stream', async () => {
    const page = await open();
    for (const d of [null, 5, 'state', [1, 2], true]) await push(page, d);
    assert.equal(await page.evaluate(() => QVHost.started), false);
    await push(page, first);
    await push(page, { p: { reduction: '40', strength: null, bypass: 'yes', other: 3 }, x: 7 });
    assert.deepEqual([await knob(page, 'reduction'), await knob(page, 'strength')], [18, 120]);
    assert.equal(await page.textContent('#litePower'), 'On');
    await page.evaluate(() => {
        const d = { p: { strength: 150 } };
        Object.defineProperty(d, 'x', { get() { throw new Error('broken report'); } });
        window.__push(d);
    });
    await push(page, { p: { reduction: 33 } });
    assert.deepEqual([await knob(page, 'strength'), await knob(page, 'reduction')], [150, 33]);
    assert.equal(await page.evaluate(() => QVHost.started), true);
    await push(page, { p: { reduction: true } });
    assert.equal(await knob(page, 'reduction'), 1, 'a boolean counts as 0 or 1');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('real engine reports: the hat\'s shadows across the front darken at Off, lighten at 60 dB and differ from the resting grove', async () => {
    const demo = JSON.parse(readFileSync(new URL('../web/fixtures/demo-reports.json', import.meta.url)));
    // Mean brightness of the front left of the clearing (where the highs'
    // shadows begin), sampled over the recorded reports replayed at their pace.
    const brightness = run => open().then(async page => {
        const m = await page.evaluate(async ({ run, every }) => {
            const p = { strength: 120, reduction: 18, bypass: false };
            window.__push({ p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
            // The scene as shown: the still canvas with the live ones over it.
            const c = document.getElementById('scene'), shown = document.createElement('canvas');
            shown.width = c.width;
            shown.height = c.height;
            const g = shown.getContext('2d');
            const mean = () => {
                g.drawImage(c, 0, 0);
                const f = c.width / c.offsetWidth;
                for (const l of document.querySelectorAll('canvas.sceneLive')) g.drawImage(l, l.offsetLeft * f, l.offsetTop * f);
                const px = g.getImageData(4, 272, 156, 26).data;
                let s = 0;
                for (let i = 0; i < px.length; i += 4) s += 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2];
                return s / (px.length / 4);
            };
            const seen = [];
            for (let i = 0; i < (run ? run.length : 12); i++) {
                if (run) window.__push({ p, x: run[i] });
                await new Promise(r => setTimeout(r, every));
                if (i >= 5) seen.push(mean());
            }
            return seen.reduce((a, b) => a + b, 0) / seen.length;
        }, { run, every: demo.interval * 1000 });
        assert.deepEqual(page.errors, []);
        await page.close();
        return m;
    });
    // Measured: Off 8.4, 60 dB 16.6, at rest (Reduction 18 dB) 13.2.
    const off = await brightness(demo.runs['0']), full = await brightness(demo.runs['60']);
    const rest = await brightness(null);
    const msg = JSON.stringify({ off, full, rest });
    assert.ok(full > off + 4, msg);
    assert.ok(rest > off + 2 && Math.abs(rest - full) > 1.5, msg);
});

test('opening: hosted before the first paint, on the plug-in\'s background, the face shown once fitted', async () => {
    // What the document is when the parser reaches the body, before anything of it can paint.
    const watch = `new MutationObserver((l, o) => { if (document.body) { o.disconnect();
        window.__atBody = [document.documentElement.className, getComputedStyle(document.documentElement).backgroundColor]; } })
        .observe(document, { childList: true, subtree: true });`;
    const page = await openPage(b.context, dir, { init: fakeJuceBridge + watch });
    const at = await page.evaluate(() => [window.__atBody, document.documentElement.className,
                                          getComputedStyle(document.getElementById('app')).visibility]);
    assert.deepEqual(at[0], ['qvHosted', 'rgb(5, 5, 6)']);
    assert.deepEqual(at[1].split(' ').sort(), ['qvFitted', 'qvHosted']);
    assert.equal(at[2], 'visible');
    await page.close();
    const browser = await openPage(b.context, dir, { init: watch });
    assert.deepEqual(await browser.evaluate(() => [window.__atBody[0], document.getElementById('previewBox').offsetWidth > 0]), ['', true]);
    await browser.close();
});

test('hidden by the plug-in ("qvVisible") the face runs no frame while states flow, and draws again at once when shown', async () => {
    const page = await open();
    await push(page, first);
    const got = await page.evaluate(async () => {
        const face = QVLite._tarvelo, x = { live: true, ref: 1, inPk: 0.5, outPk: 0.3, reduction: 9 };
        const t = setInterval(() => window.__push({ p: {}, x }), 33);
        const wait = ms => new Promise(r => setTimeout(r, ms));
        await wait(200);
        const playing = face.frames;
        window.__emit('qvVisible', { visible: false });
        await wait(50);
        const hidden = face.frames;
        await wait(400);
        const after = face.frames;
        window.__emit('qvVisible', { visible: true });
        await wait(60);
        const shown = face.frames;
        clearInterval(t);
        return { playing, hidden, after, shown, visible: QVHost.visible };
    });
    assert.ok(got.playing > 3, JSON.stringify(got));
    assert.equal(got.after, got.hidden, 'no frame while hidden: ' + JSON.stringify(got));
    assert.ok(got.shown > got.after && got.visible === true, JSON.stringify(got));
    await page.close();
});
