// The one measure of the bleed taken away, end to end with the real engine on
// the built-in snare demo: what the face's reading shows while the demo plays
// (the engine's reports replayed through the face's model at the editor's 30
// a second) against tarvelo-render's headline, and over hat-only passages
// against the bleed actually removed there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { load } from './load.mjs';
import { loadPage, root } from './preview-lib.mjs';

const build = process.env.QV_BUILD_DIR || join(root, 'build/main');
const engineRender = join(build, 'tools/engine-render/engine-render');
const tarveloRender = join(build, 'tools/tarvelo-render/tarvelo-render');
const skip = !(existsSync(engineRender) && existsSync(tarveloRender)) && !process.env.QV_BUILD_DIR
    ? 'the tools are not built' : false;

const F = load(['host', 'lite', 'model', 'scene', 'player', 'face']).QVLite._tarvelo;
const LOOP = 4.8, RATE = 48000;
// The engine's defaults from its own table (engine-render --table), the
// reduction set.
function settingsFor(reduction) {
    const table = JSON.parse(execFileSync(engineRender, ['--table'], { encoding: 'utf8' }));
    return table.settings.map((s) => (s.id === 'reduction' ? reduction : s.def));
}

function reports(tmp, reduction, seconds, input = null) {
    const file = join(tmp, `r${reduction}-${input ? 'in' : 'demo'}.jsonl`);
    const args = input ? ['--side'] : ['--play-demo', String(seconds)];
    args.push('--settings', settingsFor(reduction).join(','), '--reports', file);
    const out = execFileSync(engineRender, args, { input: input ? Buffer.from(input.buffer) : undefined, maxBuffer: 1 << 30 });
    const lines = readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    return { lines, out: new Float32Array(out.buffer, out.byteOffset, out.length / 4) };
}

// What the reading shows, frame by frame at 30 a second, as the face takes
// each report that arrived (the reading's own rule, from the page).
function readings(lines, from) {
    const M = F.makeModel(), R = { value: 0, at: -Infinity }, shown = [];
    for (const { t, x } of lines) {
        F.ingest(M, x, t * 1000);
        const v = F.readingValue(R, M, true, t * 1000);
        if (t >= from) shown.push(v);
    }
    return shown;
}

test('the reading while the demo plays is the renderer\'s headline, at Reduction 6, 18 and 60 dB', { skip }, () => {
    const tmp = mkdtempSync(join(tmpdir(), 'qv-removal-'));
    try {
        const seen = {};
        for (const r of [6, 18, 60]) {
            const dir = join(tmp, `demo${r}`);
            execFileSync(tarveloRender, ['--demo', dir, '--reduction', String(r), '--report', join(tmp, `h${r}.json`)],
                         { stdio: ['ignore', 'ignore', 'inherit'] });
            const headline = JSON.parse(readFileSync(join(tmp, `h${r}.json`), 'utf8')).files[0].engineReduction;
            // The renderer's file is the loop twice; the face plays it on
            // and its reading covers its last seconds: the second loop on.
            const shown = readings(reports(tmp, r, 4 * LOOP).lines, LOOP + 3);
            const mean = shown.reduce((a, b) => a + b, 0) / shown.length;
            seen[r] = { headline, mean: +mean.toFixed(2), low: Math.min(...shown), high: Math.max(...shown) };
            console.log(`# Reduction ${r} dB: headline ${headline.toFixed(2)} dB, reading ${mean.toFixed(2)} dB ` +
                        `(${seen[r].low.toFixed(2)} .. ${seen[r].high.toFixed(2)})`);
            assert.ok(Math.abs(mean - headline) <= 0.5, JSON.stringify(seen));
        }
        assert.ok(seen[6].headline > 1 && seen[18].headline > seen[6].headline, JSON.stringify(seen));
    } finally {
        rmSync(tmp, { recursive: true, force: true });
    }
});

// The demo with only the hat's bleed in the channel: its own generator with
// the snare left out of the channel (the reference keeps its share).
function hatOnlyDemo(rate) {
    const src = readFileSync(join(root, 'tarvelo/page/tarvelo-dsp.js'), 'utf8');
    const fn = src.slice(src.indexOf('function orlentTarveloDemo'));
    const line = 'main[i] = snare[i] + 0.2 * y;';
    assert.ok(fn.includes(line), 'the demo still mixes its channel as this test expects');
    return new Function(fn.replace(line, 'main[i] = 0.2 * y;') + '\nreturn orlentTarveloDemo;')()(rate);
}

test('over hat-only passages the reading is the bleed actually removed there', { skip }, () => {
    const d = hatOnlyDemo(RATE), len = d.main.length, n = 3 * len;
    const buf = new Float32Array(n * 4);
    for (let i = 0; i < n; i++) {
        const k = i % len;
        buf[4 * i] = buf[4 * i + 1] = d.main[k];
        buf[4 * i + 2] = buf[4 * i + 3] = d.side[k];
    }
    const tmp = mkdtempSync(join(tmpdir(), 'qv-removal-'));
    try {
        for (const r of [6, 18, 60]) {
            const { lines, out } = reports(tmp, r, 0, buf);
            const last = lines[lines.length - 1];
            // The reading's span: the last three seconds, up to a quarter
            // second before the end; the output comes one window (1024) late.
            const latency = 1024, to = Math.round((last.t - 0.125) * RATE) - latency, from = to - 3 * RATE;
            let pin = 0, pout = 0;
            for (let i = from; i < to; i++) {
                pin += buf[4 * i] ** 2;
                const y = out[2 * (i + latency)];
                pout += y * y;
            }
            const removed = 10 * Math.log10(pin / pout);
            console.log(`# hat only, Reduction ${r} dB: reading ${last.x.removed.toFixed(2)} dB, removed ${removed.toFixed(2)} dB`);
            assert.ok(Math.abs(last.x.removed - removed) <= 1.5, `${r} dB: reading ${last.x.removed}, removed ${removed}`);
        }
    } finally {
        rmSync(tmp, { recursive: true, force: true });
    }
});
