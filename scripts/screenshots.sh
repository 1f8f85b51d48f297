#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: the face in headless Chromium (browser
# preview at rest, playing the snare demo, and hosted over a stand-in plug-in
# bridge fed the real engine's reports of the snare demo: reference heard at
# Reduction 18 dB, missing, and bypassed) and, when the face-shot tool is
# built, the face inside the real editor under Xvfb. The reports are
# tests/web/fixtures/demo-reports.json (tools/engine-render/demo-reports.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshots
mkdir -p "$out"

node --input-type=module - "$out" <<'JS'
import { resolve } from 'node:path';
import { readFileSync } from 'node:fs';
import { withBrowser, openPage, fakeJuceBridge } from './tests/browser/lib/browser.mjs';
const out = resolve(process.argv[2]);

// The real engine's reports playing the snare demo at Reduction 18 dB,
// replayed at their own pace; without a reference the engine reports no
// estimate and ref 0, as it does with nothing on the side-chain.
const demo = JSON.parse(readFileSync('tests/web/fixtures/demo-reports.json', 'utf8'));
const heard = demo.runs['18'];
const unheard = heard.map(x => ({ ...x, ref: 0, reduction: 0,
                                  ...(x.estDb ? { estDb: x.estDb.map(() => -120), maskDb: x.maskDb.map(() => 0) } : {}) }));

async function hosted(context, dir, file, { run, bypass = false }) {
    const page = await openPage(context, dir, { init: fakeJuceBridge });
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(({ run, bypass, every }) => {
        const p = { strength: 120, reduction: 18, bypass };
        window.__push({ p, x: {}, clip: 1, ui: '', sr: 48000, standalone: false });
        let n = 0;
        setInterval(() => window.__push({ p, x: run[n++ % run.length] }), every);
    }, { run, bypass, every: demo.interval * 1000 });
    await page.waitForTimeout(2000);
    await page.screenshot({ path: `${out}/${file}` });
    if (page.errors.length) throw new Error(file + ': ' + page.errors.join('; '));
    await page.close();
}

await withBrowser({ width: 900, height: 560 }, async ({ context, dir }) => {
    await hosted(context, dir, 'face-hosted-reference.png', { run: heard });
    await hosted(context, dir, 'face-hosted-no-reference.png', { run: unheard });
    await hosted(context, dir, 'face-hosted-bypassed.png', { run: heard, bypass: true });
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
shot=${FACE_SHOT:-build/main/tools/face-shot/face-shot}
if [ -x "$shot" ] && command -v Xvfb >/dev/null && command -v import >/dev/null; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_DATA_HOME=$tmp/data
  export WEBKIT_DISABLE_COMPOSITING_MODE=1 SHOT="$shot" TMPD="$tmp" OUT="$out"
  bash scripts/with-display.sh -s "-screen 0 1280x800x24" bash -c '
    "$SHOT" 3000 3000 > "$TMPD/bounds" & pid=$!
    for _ in $(seq 1 300); do [ -s "$TMPD/bounds" ] && break; sleep 0.1; done
    read -r x y w h < "$TMPD/bounds" || { wait $pid; exit 1; }
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/face-editor.png"
    wait $pid'
  echo "screenshots: editor shot in $out/face-editor.png"
else
  echo "screenshots: $shot not built (ninja -C build/main face-shot); editor shot skipped"
fi
ls -1 "$out"
