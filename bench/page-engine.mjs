#!/usr/bin/env node
// Real-time factor of the page engine in Node: 48 kHz stereo, Normal quality,
// Reference mode with the side-chain reference connected, the "snare" demo
// run through in render quanta of 128 samples. Also prints the same run in
// Gate mode, without a side-chain and at High quality, and, when it is built,
// the plug-in's C++ engine on the same material through tools/engine-render
// (process start and pipe included) as a reference figure.
// Run: node bench/page-engine.mjs [seconds]; with node --expose-gc it also prints
// how much the heap grew over each run (the engine allocates nothing per quantum).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { loadPage, root } from '../tests/web/preview-lib.mjs';

const P = loadPage();
const rate = 48000, q = 128;
const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;
const demo = P.orlentTarveloDemo(rate);

function measure(label, state, withSide) {
    const e = new P.Engine({ processorOptions: { sampleRate: rate } });
    let reports = 0;
    e.port = { postMessage() { reports++; } };
    e.onMessage({ type: 'state', state });
    const outL = new Float32Array(q), outR = new Float32Array(q);
    const len = demo.main.length, total = Math.round(seconds * rate / q);
    const run = (quanta) => {
        let o = 0;
        for (let i = 0; i < quanta; i++) {
            if (o + q > len) o = 0;
            const m = demo.main.subarray(o, o + q), s = demo.side.subarray(o, o + q);
            e.process([[m, m], withSide ? [s, s] : []], [[outL, outR]], {});
            o += q;
        }
    };
    run(Math.round(2 * rate / q));                 // warm-up: 2 s
    if (global.gc) global.gc();
    const heap0 = process.memoryUsage().heapUsed;
    const t0 = process.hrtime.bigint();
    run(total);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    const grown = (process.memoryUsage().heapUsed - heap0) / 1024;
    const audioMs = total * q / rate * 1000;
    console.log(`${label.padEnd(44)} ${(audioMs / ms).toFixed(1).padStart(7)}x real time  ` +
        `(${(ms / (audioMs / 1000)).toFixed(2)} ms per second of audio, ${reports} reports` +
        (global.gc ? `, heap ${grown >= 0 ? '+' : ''}${grown.toFixed(0)} KiB` : '') + ')');
    return audioMs / ms;
}

console.log(`page engine, ${rate} Hz stereo, ${seconds} s of audio per case, node ${process.version}`);
const base = { mode: 'reference', path: 'adaptive', quality: 'normal', strength: 120, reduction: 18 };
const rtf = measure('Normal, Reference mode, side-chain reference', base, true);
measure('Normal, Reference mode, no side-chain', base, false);
measure('Normal, Gate mode', { ...base, mode: 'gate' }, true);
measure('High, Reference mode, side-chain reference', { ...base, quality: 'high' }, true);
const tool = [process.env.QV_BUILD_DIR && join(process.env.QV_BUILD_DIR, 'tools/engine-render/engine-render'),
    join(root, 'build/main/tools/engine-render/engine-render'), join(root, 'build/tools/engine-render/engine-render')]
    .filter(Boolean).find((p) => existsSync(p));
if (tool) {
    const n = Math.round(seconds * rate), buf = new Float32Array(n * 4), len = demo.main.length;
    for (let i = 0; i < n; i++) {
        const m = demo.main[i % len], s = demo.side[i % len];
        buf[4 * i] = m; buf[4 * i + 1] = m; buf[4 * i + 2] = s; buf[4 * i + 3] = s;
    }
    const t0 = process.hrtime.bigint();
    execFileSync(tool, ['--side', '--rate', String(rate)], { input: Buffer.from(buf.buffer), maxBuffer: 1 << 30 });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    console.log(`${'reference: C++ engine, same case (engine-render)'.padEnd(44)} ${(seconds * 1000 / ms).toFixed(1).padStart(7)}x real time`);
} else {
    console.log('reference: engine-render not built, no C++ figure');
}
console.log(`target: at least 20x real time; ${rtf >= 20 ? 'met' : 'NOT met'} (${rtf.toFixed(1)}x)`);
