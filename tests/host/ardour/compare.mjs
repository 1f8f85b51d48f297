#!/usr/bin/env node
// compare.mjs RENDERS_DIR LATENCY [controls]: reads the float WAV renders of render.lua and
// prints one "ok"/"FAIL" line per check; exits 1 on a failure.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let failures = 0;
const check = (passed, what, detail = '') => {
  console.log((passed ? 'ok    ' : 'FAIL  ') + what + (!passed && detail ? `  (${detail})` : ''));
  if (!passed) failures++;
};

// The sample data of a 32-bit float WAV, as its raw bytes and as channel 0.
function readWav(name) {
  const bytes = readFileSync(join(dir, name + '.wav'));
  let pos = 12, channels = 0, format = 0, data = null;
  while (pos + 8 <= bytes.length) {
    const id = bytes.toString('latin1', pos, pos + 4);
    const size = bytes.readUInt32LE(pos + 4);
    if (id === 'fmt ') { format = bytes.readUInt16LE(pos + 8); channels = bytes.readUInt16LE(pos + 10); }
    if (id === 'data') data = bytes.subarray(pos + 8, pos + 8 + size);
    pos += 8 + size + (size & 1);
  }
  if (!data || format !== 3) throw new Error(`${name}.wav: no 32-bit float data`);
  const frames = data.length / (4 * channels);
  const left = new Float64Array(frames);
  for (let i = 0; i < frames; i++) left[i] = data.readFloatLE(i * 4 * channels);
  return { data, left, frames };
}

const energy = (a, b, from) => { let e = 1e-30; for (let i = from; i < a.length; i++) { const d = a[i] - (b ? b[i] : 0); e += d * d; } return e; };

const latency = Number(process.argv[3] || 1024);
const raw = readWav('raw'), snare = readWav('snare'), noref = readWav('noref');
const cleaned1 = readWav('cleaned1'), cleaned2 = readWav('cleaned2'), aligned = readWav('aligned'), plain = readWav('plain');
const mixraw = readWav('mixraw'), mixrouted = readWav('mixrouted');

check(energy(raw.left, null, 0) > 1 && energy(snare.left, null, 0) > 1, 'the renders carry sound');
check(Buffer.compare(cleaned1.data, cleaned2.data) === 0, 'two exports of the side-chained session, one after listening to it, are bit-identical');
const again = [1, 2, 3].map(i => readWav('again-' + i));
check(again.every(r => Buffer.compare(r.data, cleaned1.data) === 0), 'three exports of it in a row, with no stop between, are bit-identical to the first');

// Ardour pre-rolls an export by the latency, so the render carries the mic
// from its very first sample: the plug-in's start-up is before it.
let worst = 0, head = 0;
for (let i = 0; i < raw.frames; i++) worst = Math.max(worst, Math.abs(noref.left[i] - raw.left[i]));
for (let i = 0; i < latency; i++) head = Math.max(head, Math.abs(raw.left[i]));
console.log(`      largest difference from the raw mic: ${worst.toExponential(3)} (largest level of the raw mic in the first ${latency} samples: ${head.toExponential(3)})`);
check(head > 1e-3, `the mic has sound in its first ${latency} samples, where an export can lose it`);
check(worst < 1e-6, 'latency compensated: without a reference the render is the raw mic, from its first sample');

// Bleed = mic minus snare; reduction = its energy before over after, past 2 s.
const reductionDb = (render, shift) => {
  let before = 1e-30, after = 1e-30;
  for (let i = 2 * 48000; i < raw.frames; i++) {
    const s = snare.left[i - shift];
    before += (raw.left[i - shift] - s) ** 2;
    after += (render.left[i] - s) ** 2;
  }
  return 10 * Math.log10(before / after);
};
// The README's routing against the yardstick of a reference in time (the
// plain send with the mic region moved by the latency, which misaligns the
// mix and is no way to work), and the plain send as Ardour gives it.
const routed = reductionDb(cleaned1, 0), lined = reductionDb(aligned, latency), sent = reductionDb(plain, 0);
console.log(`      bleed removed: README routing ${routed.toFixed(2)} dB, mic region moved ${latency} later ${lined.toFixed(2)} dB, plain send ${sent.toFixed(2)} dB`);
check(lined > 12, 'with the side-chain lined up the bleed comes down by more than 12 dB');
check(Math.abs(routed - lined) < 0.5, 'the README routing removes as much bleed as a reference in time, with no region moved');
check(sent > 0.5 && sent < lined - 6, 'a plain send reaches the plug-in a latency late: it removes some bleed, far less than in time');

// The LV2's own controls, restored from a reloaded session (bypassed.wav and
// controlled.wav, when ardour-check.sh says "controls"): Bypass on gives the mic as it came,
// Reduction 12 dB caps what comes out of the bleed well below the 24 dB above.
if (process.argv[4] === 'controls') {
  const bypassed = readWav('bypassed'), controlled = readWav('controlled');
  let off = 0;
  for (let i = 0; i < raw.frames; i++) off = Math.max(off, Math.abs(bypassed.left[i] - raw.left[i]));
  check(off < 1e-6, 'the restored Bypass control bypasses: the render is the raw mic', `largest difference ${off.toExponential(3)}`);
  const capped = reductionDb(controlled, 0);
  console.log(`      bleed removed with the restored controls (Strength 100 %, Reduction 12 dB): ${capped.toFixed(2)} dB`);
  check(capped > 6 && capped < 12.5 && capped < routed - 6, 'the restored Strength and Reduction controls set what the plug-in removes');
}

// The rest of the mix at the master (hi-hat and snare tracks) is where it was
// before the routing, sample for sample, from the first.
let drift = 0;
for (let i = 0; i < mixraw.frames; i++) drift = Math.max(drift, Math.abs(mixrouted.left[i] - mixraw.left[i]));
check(energy(mixraw.left, null, 0) > 1 && drift < 1e-6, 'with the README routing the hi-hat and snare tracks stay aligned at the master', `largest difference ${drift.toExponential(3)}`);

process.exit(failures ? 1 : 0);
