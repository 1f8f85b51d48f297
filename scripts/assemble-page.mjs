#!/usr/bin/env node
// Lays the page's eighteen files out flat in one folder, as the plug-in serves
// them: the family's scripts, this product's page and the four fonts from the
// @fontsource packages. The folder opens straight from disk in a browser and
// is what the build embeds.
import { copyFileSync, mkdirSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2];
if (!out) {
  console.error('usage: assemble-page.mjs OUTDIR');
  process.exit(2);
}

export const pageFiles = [
  ['index.html', 'tarvelo/page/index.html'],
  ['qv-lite.css', 'Shared/web/qv-lite.css'],
  ['tarvelo-lite.css', 'tarvelo/page/tarvelo-lite.css'],
  ['qv-window.js', 'Shared/web/qv-window.js'],
  ['qv-host.js', 'Shared/web/qv-host.js'],
  ['orlent.js', 'Shared/web/orlent.js'],
  ['orlent-audio.js', 'Shared/web/orlent-audio.js'],
  ['orlent-worklet.js', 'Shared/web/orlent-worklet.js'],
  ['tarvelo-dsp.js', 'tarvelo/page/tarvelo-dsp.js'],
  ['qv-lite.js', 'Shared/web/qv-lite.js'],
  ['tarvelo-model.js', 'tarvelo/page/tarvelo-model.js'],
  ['tarvelo-scene.js', 'tarvelo/page/tarvelo-scene.js'],
  ['tarvelo-player.js', 'tarvelo/page/tarvelo-player.js'],
  ['tarvelo-lite.js', 'tarvelo/page/tarvelo-lite.js'],
  ['Italiana-n400.woff2', 'node_modules/@fontsource/italiana/files/italiana-latin-400-normal.woff2'],
  ['Montserrat-n400.woff2', 'node_modules/@fontsource/montserrat/files/montserrat-latin-400-normal.woff2'],
  ['Montserrat-n500.woff2', 'node_modules/@fontsource/montserrat/files/montserrat-latin-500-normal.woff2'],
  ['Montserrat-n600.woff2', 'node_modules/@fontsource/montserrat/files/montserrat-latin-600-normal.woff2'],
];

mkdirSync(out, { recursive: true });
let missing = [];
for (const [name, src] of pageFiles) {
  const from = join(root, src);
  if (!existsSync(from)) { missing.push(src); continue; }
  const to = join(out, name);
  // Copy only when the bytes differ, so the build's dependency times stay put.
  const bytes = readFileSync(from);
  if (existsSync(to) && Buffer.compare(bytes, readFileSync(to)) === 0) continue;
  copyFileSync(from, to);
}
if (missing.length) {
  console.error('assemble-page: missing ' + missing.join(', ') +
    (missing.some(m => m.startsWith('node_modules')) ? ' (run scripts/install-deps.sh)' : ''));
  process.exit(1);
}
writeFileSync(join(out, '.stamp'), '');
