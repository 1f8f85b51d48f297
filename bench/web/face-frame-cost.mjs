#!/usr/bin/env node
// Prints what the face costs the page's main thread while it animates: the
// hosted face over a stand-in bridge receiving 30 states a second with band
// data, measured with Chromium's own task counters over a few seconds.
// Usage: node bench/web/face-frame-cost.mjs [seconds]
import { withBrowser, openPage, fakeJuceBridge } from '../../tests/browser/lib/browser.mjs';

const seconds = +(process.argv[2] || 5);
await withBrowser({ width: 900, height: 560 }, async ({ context, dir }) => {
    const page = await openPage(context, dir, { init: fakeJuceBridge });
    await page.evaluate(() => {
        const est = Array.from({ length: 96 }, (_, b) => -70 + 30 * Math.sin(b / 9));
        const mask = est.map(e => -6 + e / 20);
        const p = { strength: 120, reduction: 18, bypass: false };
        window.__push({ p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
        let n = 0;
        setInterval(() => window.__push({ p, x: { live: true, ref: 1, inPk: 0.5, outPk: 0.3, reduction: 9 + (n++ % 5),
                                                  estDb: est, maskDb: mask } }), 33);
    });
    await page.waitForTimeout(1000);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(m => [m.name, m.value]));
    const frames = () => page.evaluate(() => new Promise(r => { let n = 0; const t0 = performance.now();
        (function f() { n++; if (performance.now() - t0 < 1000) requestAnimationFrame(f); else r(n); })(); }));
    const a = await read();
    await page.waitForTimeout(seconds * 1000);
    const b = await read();
    const fps = await frames();
    const per = k => ((b[k] - a[k]) / seconds * 100).toFixed(1);
    console.log(`face, hosted, 30 states/s, ${seconds} s: main-thread tasks ${per('TaskDuration')} % of a core ` +
                `(script ${per('ScriptDuration')} %, layout ${per('LayoutDuration')} %, style ${per('RecalcStyleDuration')} %), ` +
                `${fps} frames/s`);
    if (page.errors.length) throw new Error(page.errors.join('; '));
});
