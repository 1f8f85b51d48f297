// The browser preview in headless Chromium with its fake audio output: the
// worklet starts, reports arrive and feed the face; bad input is told in the
// status line and breaks nothing else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { assemblePage, launch, openPage } from './lib/browser.mjs';

// Keeps every meter report the worklet posts and the node itself, for the test to read.
const spy = `(() => {
    const AWN = window.AudioWorkletNode;
    window.__meters = [];
    window.__faults = [];
    if (!AWN) return;
    window.AudioWorkletNode = class extends AWN {
        constructor(...a) {
            super(...a);
            window.__node = this;
            this.port.addEventListener('message', (e) => {
                if (e.data && e.data.type === 'meter') window.__meters.push(e.data);
                if (e.data && e.data.type === 'fault') window.__faults.push(e.data);
            });
        }
    };
})();`;

let dir, browser;
before(async () => { dir = assemblePage(); browser = await launch({ args: ['--disable-audio-output'] }); });
after(async () => { await browser?.close(); if (dir) rmSync(dir, { recursive: true, force: true }); });

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const status = (page) => text(page, 'liteStatus');
async function meters(page, from = 0) {
    return page.evaluate((f) => window.__meters.slice(f).map((m) => ({ ref: m.ref, latency: m.latency, reduction: m.reduction, span: m.span })), from);
}
/** Waits until the status line matches re, and returns it. */
async function waitStatus(page, re) {
    await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('liteStatus').textContent), re.source, { timeout: 10000 });
    return status(page);
}
async function open(query = '', init = '') {
    const page = await openPage(browser.context, dir, { query, init: spy + init });
    return page;
}

test('Play with the snare demo starts the worklet; the reading rises and the reference lamp lights', async () => {
    const page = await open();
    assert.equal(await page.$eval('#source', (e) => e.value), 'snare');
    await page.click('#play');
    await page.waitForFunction(() => window.__meters.length > 20, null, { timeout: 10000 });
    const rate = await page.evaluate(() => window.__node.context.sampleRate);
    assert.equal(await waitStatus(page, /kHz$/), `Snare + hi-hat reference \u00b7 ${(rate / 1000).toFixed(1)} kHz`);
    assert.equal(await text(page, 'play'), 'Stop');
    // The reading rises above 3 dB with both reference lamps lit, at one moment.
    const seen = await (await page.waitForFunction(() => {
        const $ = (id) => document.getElementById(id);
        const db = Number($('cleared').textContent.replace('\u2212', '-').replace(' dB', ''));
        const lit = $('refLamp').classList.contains('on') && $('plateLamp').classList.contains('on');
        return db < -3 && lit ? { db, word: $('refWord').textContent } : null;
    }, null, { timeout: 10000 })).jsonValue();
    assert.ok(seen.db < -3);
    assert.equal(seen.word, 'Reference heard on the side-chain');
    // Once heard, the reference stays heard: the reports read silence on the
    // side-chain until the demo starts, then presence without a break over a
    // second of sound (a count of reports would race the audio clock on a
    // loaded machine, where the reading can rise a few reports after the start).
    await page.waitForFunction((n) => {
        const all = window.__meters, i = all.findIndex((x) => x.ref === 1);
        return i >= 0 && all.slice(i).reduce((a, x) => a + x.span, 0) >= n;
    }, rate, { timeout: 10000 });
    const m = await meters(page);
    assert.ok(m.every((x) => x.latency === 1024 && x.span >= 512));
    assert.match(m.map((x) => x.ref).join(''), /^0*1+$/);

    await page.click('#play');
    assert.equal(await status(page), 'Audio idle');
    assert.equal(await text(page, 'play'), 'Play');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('the drum loop gives no reference: warning lamps and nothing taken away', async () => {
    const page = await open();
    await page.selectOption('#source', 'loop');
    await page.click('#play');
    await page.waitForFunction(() => window.__meters.length > 40, null, { timeout: 10000 });
    assert.match(await waitStatus(page, /kHz$/), /^Drum loop \u00b7 \d+\.\d kHz$/);
    const m = await meters(page);
    assert.ok(m.every((x) => x.ref === 0 && x.reduction === 0));
    const seen = await (await page.waitForFunction(() => {
        const $ = (id) => document.getElementById(id);
        return $('refLamp').classList.contains('warn') ? { word: $('refWord').textContent, cleared: $('cleared').textContent } : null;
    }, null, { timeout: 5000 })).jsonValue();
    assert.deepEqual(seen, { word: 'No reference: nothing is taken away', cleared: '0.0 dB' });

    // Switching source while playing restarts with the new one; its side-chain reaches the worklet.
    const before = await page.evaluate(() => window.__meters.length);
    await page.selectOption('#source', 'snare');
    await page.waitForFunction((n) => window.__meters.slice(n).some((x) => x.ref === 1), before, { timeout: 10000 });
    assert.match(await waitStatus(page, /^Snare/), /^Snare \+ hi-hat reference \u00b7/);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('a file that cannot be decoded is told, the sound stops, and the previous choice stays', async () => {
    const page = await open();
    await page.click('#play');
    await page.waitForFunction(() => window.__meters.length > 5, null, { timeout: 10000 });
    await page.setInputFiles('#audioFile', { name: 'notes.txt', mimeType: 'audio/wav', buffer: Buffer.from('this is not audio at all') });
    await page.waitForFunction(() => document.getElementById('liteStatus').textContent === 'That file could not be read as audio',
        null, { timeout: 10000 });
    assert.equal(await text(page, 'play'), 'Play');
    assert.equal(await page.$eval('#source', (e) => e.value), 'snare');
    // Nothing else broke: Play still plays.
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', null, { timeout: 10000 });
    assert.deepEqual(page.errors, []);
    await page.close();
});

// A short 16-bit mono WAV of a 440 Hz tone, made here.
function toneWav(rate = 44100, seconds = 0.5) {
    const n = Math.round(rate * seconds), b = Buffer.alloc(44 + 2 * n);
    b.write('RIFF', 0); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8);
    b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(rate, 24);
    b.writeUInt32LE(rate * 2, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(2 * n, 40);
    for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + 2 * i);
    return b;
}

test('choosing "Audio file…" opens the chooser and plays nothing until a file is chosen, then plays it', async () => {
    const page = await open();
    const [chooser] = await Promise.all([page.waitForEvent('filechooser', { timeout: 10000 }), page.selectOption('#source', 'file')]);
    assert.equal(await text(page, 'play'), 'Play');
    assert.equal(await page.evaluate(() => window.__meters.length), 0);
    await chooser.setFiles({ name: 'tone.wav', mimeType: 'audio/wav', buffer: toneWav() });
    await page.waitForFunction(() => window.__meters.length > 5, null, { timeout: 10000 });
    assert.match(await waitStatus(page, /kHz$/), /^tone\.wav \u00b7 \d+\.\d kHz$/);
    assert.equal(await page.$eval('#source', (e) => e.value), 'file');
    assert.equal(await page.$eval('#audioFile', (e) => e.value), '', 'the file input is emptied');
    const m = await meters(page);
    assert.ok(m.every((x) => x.ref === 0));
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('the live input mutes the monitor', async () => {
    const page = await open();
    await page.evaluate(() => {
        const o = document.createElement('option');
        o.value = 'input'; o.textContent = 'Live input';
        document.getElementById('source').appendChild(o);
    });
    await page.selectOption('#source', 'input');
    await page.click('#play');
    await page.waitForFunction(() => window.__meters.length > 5, null, { timeout: 10000 });
    assert.match(await waitStatus(page, /kHz$/), /^Live input \u00b7 monitor muted \u00b7 \d+\.\d kHz$/);
    assert.equal(await page.$eval('#monitor', (e) => Number(e.value)), -40, 'as far down as the slider goes');
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('?rate=96000 runs at 96 kHz with windows of 1024, 2048 and 4096', async () => {
    const page = await open('rate=96000');
    await page.click('#play');
    await page.waitForFunction(() => window.__meters.length > 5, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => window.__node.context.sampleRate), 96000);
    assert.equal(await waitStatus(page, /kHz$/), 'Snare + hi-hat reference \u00b7 96.0 kHz');
    const seenLatency = {};
    for (const quality of ['fast', 'normal', 'high']) {
        await page.evaluate((q) => window.__node.port.postMessage({ type: 'state', state: { quality: q } }), quality);
        await page.waitForFunction((q) => {
            const want = { fast: 1024, normal: 2048, high: 4096 }[q];
            return window.__meters.slice(-3).every((m) => m.latency === want);
        }, quality, { timeout: 10000 });
        seenLatency[quality] = (await meters(page)).at(-1).latency;
    }
    assert.deepEqual(seenLatency, { fast: 1024, normal: 2048, high: 4096 });
    assert.deepEqual(page.errors, []);
    await page.close();
});

test('bad input: a rate outside 8000..192000, a refused microphone, a context that cannot start', async () => {
    // The rate is left to the browser.
    for (const q of ['rate=500', 'rate=400000', 'rate=fast']) {
        const page = await open(q);
        await page.click('#play');
        await page.waitForFunction(() => window.__meters.length > 3, null, { timeout: 10000 });
        const rate = await page.evaluate(() => window.__node.context.sampleRate);
        assert.ok(rate !== 500 && rate !== 400000, q);
        assert.equal(await waitStatus(page, /kHz$/), `Snare + hi-hat reference \u00b7 ${(rate / 1000).toFixed(1)} kHz`);
        await page.close();
    }

    // The microphone is refused: the status says so and the live input's monitor stays muted.
    const refuse = `navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));`;
    const mic = await open('', refuse);
    await mic.evaluate(() => {
        const o = document.createElement('option');
        o.value = 'input'; o.textContent = 'Live input';
        document.getElementById('source').appendChild(o);
    });
    await mic.click('#play');
    await mic.waitForFunction(() => window.__meters.length > 3, null, { timeout: 10000 });
    await mic.selectOption('#source', 'input');
    await mic.waitForFunction(() => /^Audio could not start/.test(document.getElementById('liteStatus').textContent), null, { timeout: 10000 });
    assert.equal(await status(mic), 'Audio could not start: Permission denied');
    assert.equal(await text(mic, 'play'), 'Play');
    assert.equal(await mic.$eval('#monitor', (e) => e.value), '-40');
    assert.deepEqual(mic.errors, []);
    await mic.close();

    // The first audio context cannot start; a second press gets a working one.
    const once = `(() => { const AC = window.AudioContext; let n = 0;
        window.AudioContext = function (o) { if (n++ === 0) throw new Error('no audio device'); return new AC(o); }; })();`;
    const ctx = await open('', once);
    await ctx.click('#play');
    await ctx.waitForFunction(() => /^Audio could not start/.test(document.getElementById('liteStatus').textContent), null, { timeout: 10000 });
    assert.equal(await status(ctx), 'Audio could not start: no audio device');
    assert.equal(await text(ctx, 'play'), 'Play');
    await ctx.click('#play');
    assert.match(await waitStatus(ctx, /kHz$/), /^Snare \+ hi-hat reference \u00b7/);
    assert.deepEqual(ctx.errors, []);
    await ctx.close();
});
