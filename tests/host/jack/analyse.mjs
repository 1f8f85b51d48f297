#!/usr/bin/env node
// analyse.mjs RECORDING.wav RENDER.wav CHANNEL.wav REFERENCE_FROM_SECONDS
// RECORDING: what jack-record took in one JACK graph: channel 1 the input
// fed to the standalone's "Input L", channel 2 its "Output L", channel 3
// (if there) the reference fed to its "Reference L". RENDER:
// tarvelo-render's output for the same files (aligned with its input).
// CHANNEL: the file played (channel 1 the input, channel 3 the reference).
// Prints the latency found (the lag at which the output is the input while
// no reference plays) and the bleed removed once the reference plays, by the
// standalone and by the renderer, as "key value" lines.
import { readFileSync } from 'node:fs';

function readWav(path) {
  const bytes = readFileSync(path);
  let pos = 12, channels = 0, format = 0, bits = 0, data = null;
  while (pos + 8 <= bytes.length) {
    const id = bytes.toString('latin1', pos, pos + 4);
    const size = bytes.readUInt32LE(pos + 4);
    if (id === 'fmt ') {
      format = bytes.readUInt16LE(pos + 8); channels = bytes.readUInt16LE(pos + 10); bits = bytes.readUInt16LE(pos + 22);
      if (format === 0xfffe) format = bytes.readUInt16LE(pos + 32);
    }
    if (id === 'data') data = bytes.subarray(pos + 8, pos + 8 + Math.min(size, bytes.length - pos - 8));
    pos += 8 + size + (size & 1);
  }
  if (!data || format !== 3 || bits !== 32) throw new Error(`${path}: no 32-bit float data`);
  const frames = Math.floor(data.length / (4 * channels));
  const out = Array.from({ length: channels }, () => new Float64Array(frames));
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < channels; c++) out[c][i] = data.readFloatLE((i * channels + c) * 4);
  return out;
}

const [recording, render, channelPath, refFrom] = process.argv.slice(2);
const [input, output, fedReference] = readWav(recording);
const rendered = readWav(render)[0];
const [channel, , fileReference] = readWav(channelPath);
const rate = 48000, refStart = Number(refFrom) * rate;

// Where the file starts in the recording: the first clearly audible sample.
let start = 0;
while (start < input.length && Math.abs(input[start]) < 1e-4) start++;
let fileStart = 0;
while (fileStart < channel.length && Math.abs(channel[fileStart]) < 1e-4) fileStart++;
start -= fileStart;

// Where the reference begins in the recording: jack-record loses a whole
// cycle of every channel when it runs late (an xrun), so a recording is
// shorter than the file by a cycle per drop.
const firstAudible = (x) => { let i = 0; while (i < x.length && Math.abs(x[i]) < 1e-4) i++; return i; };
const refAt = fedReference && fileReference
  ? firstAudible(fedReference) - (firstAudible(fileReference) - refStart) : start + refStart;
console.log(`reference-early ${start + refStart - refAt}`);

// The lag at which the output is the input, over the part without reference.
let best = -1, bestError = Infinity;
const from = start + Math.floor(0.2 * rate), to = refAt - 4096;
for (let lag = 0; lag <= 8192; lag++) {
  let e = 0, s = 0;
  for (let i = from; i < to; i++) { const d = output[i + lag] - input[i]; e += d * d; s += input[i] * input[i]; }
  const rel = e / (s + 1e-30);
  if (rel < bestError) { bestError = rel; best = lag; }
}
console.log(`latency ${best}`);
// A realtime run on a loaded machine may drop a cycle now and then (an
// xrun): the share of 100 ms windows in which the output is the input,
// sample for sample, at that lag.
// A window's error counts against the mean input energy of a window, so
// that a quiet one (the hi-hat pauses) is not judged by its rounding.
let total = 1e-30, count = 0;
for (let w = from; w + 4800 <= to; w += 4800, count++)
  for (let i = w; i < w + 4800; i++) total += input[i] * input[i];
const floor = total / Math.max(1, count);
let exact = 0, windows = 0, map = '';
for (let w = from; w + 4800 <= to; w += 4800, windows++) {
  let e = 0, s = 0;
  for (let i = w; i < w + 4800; i++) { const d = output[i + best] - input[i]; e += d * d; s += input[i] * input[i]; }
  const ok = e / Math.max(s, floor) < 1e-10;
  if (ok) exact++;
  map += ok ? '.' : 'x';
}
console.log(`exact-windows ${exact}/${windows}`);
console.log(`exact-map ${map}`);
console.log(`exact-share ${(exact / Math.max(1, windows)).toFixed(2)}`);
// The same, JACK cycle by cycle (the recording starts on one): an xrun
// spoils the cycles around it and no others.
const cycle = 1024;
let exactCycles = 0, cycles = 0;
for (let c = Math.ceil(from / cycle) * cycle; c + cycle <= to; c += cycle, cycles++) {
  let e = 0, s = 0;
  for (let i = c; i < c + cycle; i++) { const d = output[i + best] - input[i]; e += d * d; s += input[i] * input[i]; }
  if (e / Math.max(s, floor * cycle / 4800) < 1e-10) exactCycles++;
}
console.log(`exact-cycles ${exactCycles}/${cycles}`);

// Bleed removed from two seconds after the reference begins to the end.
const removed = (inp, out, offset, lag) => {
  let a = 1e-30, b = 1e-30;
  const end = Math.min(channel.length, inp.length - offset, out.length - offset - lag);
  for (let i = refStart + 2 * rate; i < end; i++) { a += inp[offset + i] ** 2; b += out[offset + i + lag] ** 2; }
  return 10 * Math.log10(a / b);
};
console.log(`removed-standalone ${removed(input, output, refAt - refStart, best).toFixed(2)}`);
console.log(`removed-renderer ${removed(channel, rendered, 0, 0).toFixed(2)}`);
