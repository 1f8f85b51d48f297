#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: the face in headless Chromium (browser
# preview at rest, playing the snare demo, and hosted over a stand-in plug-in
# bridge with the reference heard, missing, and bypassed) and, when the
# face-shot tool is built, the face inside the real editor under Xvfb.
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

# Inside the real editor (our web view over WebKitGTK) under Xvfb, with the
# real processor playing the snare demo; needs the face-shot tool built.
shot=${FACE_SHOT:-build/tools/face-shot/face-shot}
if [ -x "$shot" ] && command -v xvfb-run >/dev/null && command -v import >/dev/null; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 SHOT="$shot" TMPD="$tmp" OUT="$out"
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    "$SHOT" 3000 3000 > "$TMPD/bounds" & pid=$!
    for _ in $(seq 1 300); do [ -s "$TMPD/bounds" ] && break; sleep 0.1; done
    read -r x y w h < "$TMPD/bounds" || { wait $pid; exit 1; }
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/face-editor.png"
    wait $pid'
  echo "screenshots: editor shot in $out/face-editor.png"
else
  echo "screenshots: $shot not built (ninja -C build face-shot); editor shot skipped"
fi
ls -1 "$out"
