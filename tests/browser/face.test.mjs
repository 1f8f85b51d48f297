// The face in a browser preview, opened from disk: drawing, texts, knobs,
// window sizing. The hosted face (fake plug-in bridge) is face-host.test.mjs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { assemblePage, launch, openPage } from './lib/browser.mjs';

const KEY = 'qvwin2.qv-tarvelo-lite';
let dir, b;
test.before(async () => { dir = assemblePage(); b = await launch({ width: 932, height: 592 }); });
test.after(async () => { await b.close(); rmSync(dir, { recursive: true, force: true }); });

// Opens the face with a stored window mode (null: nothing stored).
async function open({ mode = null, width = 932, height = 592 } = {}) {
    const init = `(() => { try { ${mode === null ? `localStorage.removeItem('${KEY}')`
                                                   : `localStorage.setItem('${KEY}', ${JSON.stringify(mode)})`}; } catch (e) {} })();`;
    const page = await openPage(b.context, dir, { init, width, height });
    await page.evaluate(() => document.fonts.ready);
    return page;
}
const zoomOf = page => page.evaluate(() => parseFloat(getComputedStyle(document.getElementById('app')).zoom));
const knobValue = (page, id) => page.$eval(`.liteKnob[data-id="${id}"]`, e => +e.getAttribute('aria-valuenow'));

// Drags a knob vertically by `facePx` face pixels (negative: upward).
async function drag(page, id, facePx, { shift = false, zoom = 1 } = {}) {
    const box = await page.locator(`.liteKnob[data-id="${id}"] svg`).boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + facePx * zoom / 2, { steps: 3 });
    await page.mouse.move(x, y + facePx * zoom, { steps: 3 });
    await page.mouse.up();
    if (shift) await page.keyboard.up('Shift');
}

test('opened from disk, the face draws at 900 x 560 with its texts and fonts, without script errors', async () => {
    const page = await open();
    // Two animation frames: the scene has been drawn at least once, however busy the machine.
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const f = await page.evaluate(() => {
        const app = document.getElementById('app').getBoundingClientRect();
        const c = document.getElementById('scene');
        const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const at = (x, y) => Array.from(px.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4));
        return {
            app: [app.width, app.height], canvas: [c.width, c.height],
            top: at(430, 2), horizon: at(430, 160), ground: at(430, 290),
            fonts: ['34px Italiana', '400 10px Montserrat', '500 10px Montserrat', '600 10px Montserrat']
                .map(s => document.fonts.check(s) && [...document.fonts].some(ff => ff.status === 'loaded')),
            name: [...document.querySelector('.liteName').children].map(e => e.tagName + ':' + e.textContent),
            seal: document.querySelector('.liteSeal').textContent,
            status: document.getElementById('liteStatus').textContent,
            get: document.querySelector('.liteGet').title,
            values: [...document.querySelectorAll('.liteKnobVal')].map(e => e.textContent),
            labels: [...document.querySelectorAll('.liteKnob')].map(e => e.getAttribute('aria-label')),
            row: [...document.getElementById('controls').children].map(e => e.className),
            reading: [document.getElementById('cleared').textContent, document.getElementById('refWord').textContent],
            menu: [...document.getElementById('winSize').options].map(o => o.value + ':' + o.text),
            menuTip: document.getElementById('winSize').title,
            power: [document.getElementById('litePower').textContent, document.getElementById('litePower').getAttribute('aria-pressed')],
            title: document.title,
        };
    });
    assert.deepEqual(page.errors, []);
    assert.deepEqual(f.app, [900, 560]);
    assert.deepEqual(f.canvas, [860, 302]);
    // Sky dark at the top, lighter violet at the horizon, ground below.
    assert.ok(f.top[2] < 40 && f.horizon[2] > f.top[2] + 30 && f.horizon[0] > f.top[0], `${f.top} ${f.horizon}`);
    assert.ok(f.ground.every((v, i) => i === 3 || v < 120) && f.ground[3] === 255);
    assert.deepEqual(f.fonts, [true, true, true, true]);
    assert.deepEqual(f.name, ['B:Tarvelo', 'SPAN:Bleed removal from a reference \u00b7 Lite']);
    assert.equal(f.seal, 'Lite · Free');
    assert.equal(f.status, 'Preview: press Play to hear it');
    assert.equal(f.get, 'Orlent Tarvelo: takes the neighbours out of a microphone; learned path, gate mode, focus range');
    assert.deepEqual(f.values, ['120 %', '\u221218.0 dB']);
    assert.deepEqual(f.labels, ['Strength', 'Reduction']);
    assert.deepEqual(f.row, ['liteKnob', 'reading', 'liteKnob']);
    assert.deepEqual(f.reading, ['0.0 dB', 'Reference: waiting for sound']);
    assert.deepEqual(f.menu, ['0.75:75 %', '0.9:90 %', '1:100 %', '1.1:110 %', '1.25:125 %', '1.5:150 %', 'fit:Fit']);
    assert.equal(f.menuTip, 'Window size \u2014 designed at 900 \u00d7 560');
    assert.deepEqual(f.power, ['On', 'true']);
    assert.equal(f.title, 'Orlent Tarvelo Lite \u2014 Qivara');
    await page.close();
});

test('a drag of 36 face pixels moves Reduction from 18 to 30 dB at any window size', async () => {
    // [stored mode, window width, height, expected face scale]
    const cases = [[null, 932, 592, 1], [null, 700, 450, 700 / 916], ['1.5', 1500, 950, 1.5], ['fit', 1300, 700, 700 / 576]];
    for (const [mode, width, height, z] of cases) {
        const page = await open({ mode, width, height });
        const zoom = await zoomOf(page);
        assert.ok(Math.abs(zoom - z) < 1e-3, `scale ${zoom} for ${mode} in ${width} x ${height}`);
        await drag(page, 'reduction', -36, { zoom });
        const v = await knobValue(page, 'reduction');
        assert.ok(Math.abs(v - 30) < 1e-4, `${v} at scale ${zoom}`);   // computed zoom has 6 digits
        assert.equal(await page.$eval('.liteKnob[data-id="reduction"] .liteKnobVal', e => e.textContent), '\u221230.0 dB');
        assert.deepEqual(page.errors, []);
        await page.close();
    }
});

test('Shift drags finely; double click, wheel and keys; Reduction at 0 reads Off', async () => {
    const page = await open();
    await drag(page, 'reduction', -36, { shift: true });
    assert.ok(Math.abs(await knobValue(page, 'reduction') - (18 + 60 * 36 / 700)) < 1e-6);
    await page.dblclick('.liteKnob[data-id="reduction"] svg');
    assert.equal(await knobValue(page, 'reduction'), 18);
    await drag(page, 'reduction', 200);
    assert.equal(await knobValue(page, 'reduction'), 0, 'a drag past the end stops at min');
    assert.equal(await page.$eval('.liteKnob[data-id="reduction"] .liteKnobVal', e => e.textContent), 'Off');
    await page.hover('.liteKnob[data-id="reduction"] svg');
    await page.mouse.wheel(0, 100);
    assert.equal(await knobValue(page, 'reduction'), 0);
    await page.mouse.wheel(0, -100);
    assert.ok(Math.abs(await knobValue(page, 'reduction') - 0.6) < 1e-9);
    await page.focus('.liteKnob[data-id="strength"]');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.ok(Math.abs(await knobValue(page, 'strength') - (120 + 200 * 0.015)) < 1e-9);
    assert.equal(await page.evaluate(() => scrollY), 0, 'the wheel does not scroll the page');
    await page.click('#litePower');
    assert.deepEqual(await page.$eval('#litePower', e => [e.textContent, e.getAttribute('aria-pressed')]), ['Off', 'false']);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('window sizes: a stored non-entry opens at 100 %, a number ignores resizing, the menu stores its choice', async () => {
    let page = await open({ mode: '2', width: 1500, height: 950 });
    assert.equal(await zoomOf(page), 1);
    assert.equal(await page.$eval('#winSize', e => e.value), '1');
    await page.close();

    page = await open({ mode: '1.25', width: 700, height: 450 });
    assert.equal(await zoomOf(page), 1.25);
    await page.setViewportSize({ width: 1500, height: 950 });
    await page.waitForTimeout(150);
    assert.equal(await zoomOf(page), 1.25);
    await page.selectOption('#winSize', 'fit');
    assert.ok(Math.abs(await zoomOf(page) - 1500 / 916) < 1e-3);
    await page.setViewportSize({ width: 932, height: 592 });
    await page.waitForFunction(z => Math.abs(parseFloat(getComputedStyle(document.getElementById('app')).zoom) - z) < 1e-5,
                               932 / 916, { timeout: 3000 });   // fit follows the window 80 ms after the last resize
    assert.equal(await page.evaluate(k => localStorage.getItem(k), KEY), 'fit');
    assert.deepEqual(page.errors, []);
    await page.close();

    // Storage switched off: 100 % at opening, and the menu still works for the visit.
    const off = `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('off', 'SecurityError'); } });`;
    page = await openPage(b.context, dir, { init: off, width: 1500, height: 950 });
    assert.equal(await zoomOf(page), 1);
    await page.selectOption('#winSize', '1.25');
    assert.equal(await zoomOf(page), 1.25);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('the shared knob: arcs from its origin, typed entries are limited, the wheel stops at the end', async () => {
    const page = await open();
    const r = await page.evaluate(() => {
        const got = [];
        const k = Orlent.knob({ label: 'Gain', min: -24, max: 24, value: 0, origin: 0, format: v => v.toFixed(1),
                                onInput: v => got.push(v) });
        document.body.appendChild(k.el);
        const lit = () => k.el.querySelectorAll('path')[1].getAttribute('d');
        const out = { atOrigin: lit() };
        k.set(12); out.up = lit();
        k.set(-12); out.down = lit();
        k.set('9'); k.set(NaN); out.ignored = k.get();
        return { out, got };
    });
    assert.equal(r.out.atOrigin, '');
    assert.match(r.out.up, /^M 61\.00 11\.00 A 50 50 0 0 1 /, 'from the top clockwise to the value');
    assert.match(r.out.down, / 0 0 1 61\.00 11\.00$/, 'from the value clockwise to the top');
    assert.equal(r.out.ignored, -12);
    assert.deepEqual(r.got, [], 'set without fire calls nobody');

    const value = page.locator('.knobBox .value');
    await value.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('99 dB');
    await page.keyboard.press('Enter');
    assert.equal(await value.textContent(), '24.0');
    await value.click();
    await page.keyboard.type('loud');
    await page.keyboard.press('Escape');
    await value.click();
    await page.keyboard.type('loud');
    await page.keyboard.press('Enter');
    assert.equal(await value.textContent(), '24.0');
    await page.evaluate(() => { const k = document.querySelector('.knobBox .knob'); k.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true })); });
    assert.equal(await page.getAttribute('.knobBox .knob', 'aria-valuetext'), '23.5');
    assert.deepEqual(page.errors, []);
    await page.close();
});
