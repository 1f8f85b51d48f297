#!/usr/bin/env node
// Records what the real engine reports to the face while it plays the
// built-in snare demo (hat on the side-chain) at Reduction Off, 6, 18 and 60 dB,
// and writes a small fixture for the page's tests and screenshots: after two
// loops of warm-up, three seconds of reports, every third of the editor's
// 30 a second, band levels rounded to whole dB.
// Usage: node tools/engine-render/demo-reports.mjs [engine-render] [out.json]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const tool = process.argv[2] || join(root, 'build/main/tools/engine-render/engine-render');
const out = process.argv[3] || join(root, 'tests/web/fixtures/demo-reports.json');
const LOOP = 4.8, FROM = 2 * LOOP, SECONDS = 3, KEEP_EVERY = 3;
// The engine's defaults, which are the Lite's fixed settings, from its own table.
const table = JSON.parse(execFileSync(tool, ['--table'], { encoding: 'utf8' }));
const base = table.settings.map((s) => s.def);
const reductionAt = table.settings.findIndex((s) => s.id === 'reduction');

const round = (x, d = 0) => +x.toFixed(d);
function slim(x) {
    const o = { live: x.live, ref: x.ref, inPk: round(x.inPk, 3), outPk: round(x.outPk, 3), removed: round(x.removed, 2) };
    if (Array.isArray(x.estDb)) {
        o.reduction = round(x.reduction, 1);
        for (const k of ['inDb', 'estDb', 'maskDb']) o[k] = x[k].map(v => round(v));
    }
    return o;
}

const tmp = mkdtempSync(join(tmpdir(), 'qv-reports-'));
const runs = {};
try {
    for (const reduction of [0, 6, 18, 60]) {
        const file = join(tmp, `r${reduction}.jsonl`);
        const settings = base.slice();
        settings[reductionAt] = reduction;
        execFileSync(tool, ['--play-demo', String(FROM + SECONDS), '--settings', settings.join(','), '--reports', file],
                     { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
        const lines = readFileSync(file, 'utf8').trim().split('\n').map(l => JSON.parse(l))
            .filter(r => r.t >= FROM);
        runs[reduction] = lines.filter((r, i) => i % KEEP_EVERY === 0).map(r => slim(r.x));
    }
} finally {
    rmSync(tmp, { recursive: true, force: true });
}
const fixture = {
    about: 'tarvelo::Engine reports (x) playing the snare demo, hat on the side-chain, Strength 120 %, ' +
           `from ${FROM} s for ${SECONDS} s, one every ${KEEP_EVERY} of 30 a second; made by tools/engine-render/demo-reports.mjs`,
    interval: KEEP_EVERY / 30,
    runs,
};
writeFileSync(out, JSON.stringify(fixture) + '\n');
console.log(`demo-reports: ${Object.values(runs).map(r => r.length).join(' + ')} reports in ${out}`);
