#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: the face in headless Chromium (browser
# preview at rest, playing the snare demo, and hosted over a stand-in plug-in
# bridge with the reference heard, missing, and bypassed) and, when the
# editor's Xvfb harness is built, the face inside the real editor.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots
mkdir -p "$out"

node --input-type=module - "$out" <<'JS'
import { resolve } from 'node:path';
import { withBrowser, openPage, fakeJuceBridge } from './tests/browser/lib/browser.mjs';
const out = resolve(process.argv[2]);

// Band data as the engine reports it: hat bleed rising towards the highs,
// most of it masked away.
const est = Array.from({ length: 96 }, (_, b) => -78 + 46 * Math.min(1, Math.max(0, (b - 30) / 50)) + 4 * Math.sin(b / 3));
const mask = est.map(e => (e > -60 ? -14 - (e + 60) * 0.1 : -2));
const report = (ref, reduction) => ({ live: true, ref, inPk: 0.55, outPk: 0.32, reduction, estDb: est, maskDb: mask });

async function hosted(context, dir, file, { x, bypass = false }) {
    const page = await openPage(context, dir, { init: fakeJuceBridge });
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(({ x, bypass }) => {
        const p = { strength: 120, reduction: 18, bypass };
        window.__push({ p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
        setInterval(() => window.__push({ p, x }), 33);
    }, { x, bypass });
    await page.waitForTimeout(1500);
    await page.screenshot({ path: `${out}/${file}` });
    if (page.errors.length) throw new Error(file + ': ' + page.errors.join('; '));
    await page.close();
}

await withBrowser({ width: 900, height: 560 }, async ({ context, dir }) => {
    await hosted(context, dir, 'face-hosted-reference.png', { x: report(1, 11.5) });
    await hosted(context, dir, 'face-hosted-no-reference.png', { x: report(0, 0) });
    await hosted(context, dir, 'face-hosted-bypassed.png', { x: report(1, 0), bypass: true });
});

// The preview at rest, sharp (twice the pixels), then playing.
await withBrowser({ width: 932, height: 592, deviceScaleFactor: 2 }, async ({ context, dir }) => {
    const page = await openPage(context, dir);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${out}/face-browser.png` });
    await page.close();
});
await withBrowser({ width: 932, height: 592 }, async ({ context, dir }) => {
    const page = await openPage(context, dir);
    await page.evaluate(() => document.fonts.ready);
    await page.click('#play');
    await page.waitForTimeout(5000);
    await page.screenshot({ path: `${out}/face-browser-playing.png` });
    if (page.errors.length) throw new Error('browser: ' + page.errors.join('; '));
    await page.close();
});
console.log('screenshots: browser shots in ' + out);
JS

# Inside the real editor under Xvfb, once its harness exists.
harness=scripts/editor-screenshot.sh
if [ -x "$harness" ]; then
  "$harness" "$out/face-editor.png"
else
  echo "screenshots: no editor harness ($harness); editor shot skipped"
fi
ls -1 "$out"
