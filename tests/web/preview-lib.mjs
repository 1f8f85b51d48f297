// Loads the page's worklet scripts into Node the way the worklet module is
// assembled (frame, maths, engine), and drives a processor quantum by quantum.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export function source(rel) { return readFileSync(resolve(root, rel), 'utf8'); }

export function loadPage() {
    const text = source('Shared/web/orlent-worklet.js') + '\n' + source('tarvelo/page/tarvelo-dsp.js') +
        '\nreturn { orlentWorkletBase, orlentTarveloMath, orlentTarveloWorklet, orlentTarveloDemo };';
    const g = new Function(text)();
    const B = g.orlentWorkletBase();
    const M = g.orlentTarveloMath();
    const Engine = g.orlentTarveloWorklet(B, M);
    return { ...g, B, M, Engine };
}

/** A port that keeps a copy of everything posted, as structured cloning does. */
export function collectingPort() {
    return { posted: [], onmessage: null, postMessage(m) { this.posted.push(structuredClone(m)); } };
}

/** A processor of class Cls at the given rate with a collecting port. */
export function make(Cls, rate = 48000, ...rest) {
    const p = new Cls({ processorOptions: { sampleRate: rate } }, ...rest);
    p.port = collectingPort();
    return p;
}

/** Runs main (and side) through p in quanta of q samples; channels as arrays
    of Float32Array. Returns the two output channels. */
export function render(p, main, side = null, q = 128, onQuantum = null) {
    const n = main[0].length;
    const outL = new Float32Array(n), outR = new Float32Array(n);
    for (let o = 0; o < n; o += q) {
        const m = Math.min(q, n - o);
        if (onQuantum) onQuantum(o);
        const ins = [main.map(c => c.subarray(o, o + m))];
        if (side) ins.push(side.map(c => c.subarray(o, o + m)));
        else ins.push([]);
        p.process(ins, [[outL.subarray(o, o + m), outR.subarray(o, o + m)]], {});
    }
    return [outL, outR];
}

/** Energy ratio of a - b to b, in dB, over [from, to). */
export function diffDb(a, b, from = 0, to = a.length) {
    let e = 0, s = 0;
    for (let i = from; i < to; i++) { const d = a[i] - b[i]; e += d * d; s += b[i] * b[i]; }
    return 10 * Math.log10(e / Math.max(s, 1e-300) + 1e-300);
}
