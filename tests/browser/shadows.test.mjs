// Shadows a person sees: the face hosted over a stand-in bridge, fed the real
// engine's reports of the snare demo (tests/web/fixtures/demo-reports.json,
// made by tools/engine-render/demo-reports.mjs) at Reduction Off, 6, 18 and
// 60 dB at their own pace, and the mean luma (0-255) of the scene's ground as
// it shows on the screen; and the ground at rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { withBrowser, newPage, pageUrl, fakeJuceBridge } from './lib/browser.mjs';

const demo = JSON.parse(readFileSync(new URL('../web/fixtures/demo-reports.json', import.meta.url)));

// Mean luma (Rec. 601) of the ground: the scene below its horizon (58 % of
// its height), from a screenshot of the scene decoded in the page.
async function groundLuma(page) {
    const box = await page.locator('#scene').boundingBox();
    const png = await page.screenshot({ clip: box });
    return page.evaluate(async (b64) => {
        const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
        const c = new OffscreenCanvas(img.width, img.height), g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const y0 = Math.round(0.58 * img.height) + 2, d = g.getImageData(0, y0, img.width, img.height - y0).data;
        let s = 0;
        for (let i = 0; i < d.length; i += 4) s += 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
        return s / (d.length / 4);
    }, png.toString('base64'));
}

async function playing(context, dir, reduction, run) {
    // The page runs on Playwright's clock, paused once loaded: the reports,
    // the face's frames and its easing follow one timeline, so what is drawn
    // does not depend on how late a loaded machine runs the page's timers.
    const page = await newPage(context, { init: fakeJuceBridge });
    await page.clock.install();
    await page.goto(pageUrl(dir), { waitUntil: 'load' });
    await page.evaluate(() => document.fonts.ready);
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    await page.evaluate(({ run, reduction, every }) => {
        const p = { strength: 120, reduction, bypass: false };
        window.__push({ p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
        let n = 0;
        if (run) setInterval(() => window.__push({ p, x: run[n++ % run.length] }), every);
    }, { run, reduction, every: demo.interval * 1000 });
    // The shadows take their shape, then samples over three seconds, the
    // reports' whole run.
    await page.clock.runFor(1500);
    const seen = [];
    for (let i = 0; i < 12; i++) {
        seen.push(await groundLuma(page));
        await page.clock.runFor(250);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
    return seen.reduce((a, b) => a + b, 0) / seen.length;
}

test('the ground steps by at least 20 levels from Off to 18 dB and from 18 to 60 dB while the demo plays, and rest differs from play', async () => {
    await withBrowser({ width: 900, height: 560 }, async ({ context, dir }) => {
        const luma = {};
        for (const r of ['0', '6', '18', '60']) luma[r] = await playing(context, dir, +r, demo.runs[r]);
        luma.rest18 = await playing(context, dir, 18, null);
        const msg = JSON.stringify(Object.fromEntries(Object.entries(luma).map(([k, v]) => [k, +v.toFixed(1)])));
        console.log('# ground luma ' + msg);
        assert.ok(luma['18'] - luma['0'] >= 20, msg);
        assert.ok(luma['60'] - luma['18'] >= 20, msg);
        assert.ok(luma['6'] > luma['0'] && luma['6'] < luma['18'], msg);
        assert.ok(Math.abs(luma.rest18 - luma['18']) >= 5, 'resting is not the playing picture: ' + msg);
    });
});
