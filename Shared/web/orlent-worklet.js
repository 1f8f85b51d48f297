// The family's effect frame for the browser preview: the page twin of the
// plug-in's effect frame, run as an AudioWorkletProcessor. An engine derives
// from OrlentProcessor and supplies its hooks (start, reset, engineLatency,
// changed, run, report, message, afterOutput).
//
// The function is self-contained: the worklet module is assembled from its
// source text, so it may use nothing outside its body but the worklet scope
// (sampleRate, registerProcessor, AudioWorkletProcessor). Outside a worklet
// (Node tests) it falls back to a plain base class and a silent port.
function orlentWorkletBase() {
    'use strict';

    const DLEN = 131072;            // dry delay line length (2^17)
    const DMASK = DLEN - 1;
    const MAX_DELAY = DLEN - 4096;  // largest delay accepted from an engine
    const LIMIT = 64;               // input clamp
    const tiny = 1e-20;             // below this an input sample is 0
    const BOUND = 1e9;              // an output must lie strictly inside +-BOUND
    const REPORT_SPAN = 512;        // samples between level reports, at least

    /** NaN and |v| < 1e-20 give 0, everything else is clamped to +-64. */
    function clean(v) {
        v = +v;
        if (v !== v) return 0;
        if (v > -tiny && v < tiny) return 0;
        return v > LIMIT ? LIMIT : (v < -LIMIT ? -LIMIT : v);
    }

    /** A finite number, or the fallback. */
    function num(v, fallback) {
        return (typeof v === 'number' && isFinite(v)) ? v : fallback;
    }

    function clamp(v, lo, hi) { return v < lo ? lo : (v > hi ? hi : v); }

    /** One glide step of factor k towards t, landing on t within 1e-5. */
    function glide(cur, t, k) {
        const v = cur + (t - cur) * k;
        return Math.abs(t - v) < 1e-5 ? t : v;
    }

    const now = (typeof performance !== 'undefined' && performance && typeof performance.now === 'function')
        ? () => performance.now()
        : () => Date.now();

    // Complex radix-2 transform in place on re/im. Forward unscaled, the
    // inverse divides by N. Twiddles: w = cos(2 pi k / N) -+ i sin(2 pi k / N).
    const fft = {
        plan(N) {
            let bits = 0;
            while ((1 << bits) < N) bits++;
            const rev = new Int32Array(N);
            for (let i = 0; i < N; i++) {
                let r = 0;
                for (let b = 0; b < bits; b++) if (i & (1 << b)) r |= 1 << (bits - 1 - b);
                rev[i] = r;
            }
            const h = N >> 1;
            const cosT = new Float64Array(h), sinT = new Float64Array(h);
            for (let k = 0; k < h; k++) {
                cosT[k] = Math.cos(2 * Math.PI * k / N);
                sinT[k] = Math.sin(2 * Math.PI * k / N);
            }
            return { N, rev, cosT, sinT };
        },
        run(p, re, im, inverse) {
            const N = p.N, rev = p.rev, cosT = p.cosT, sinT = p.sinT;
            for (let i = 0; i < N; i++) {
                const r = rev[i];
                if (i < r) {
                    let t = re[i]; re[i] = re[r]; re[r] = t;
                    t = im[i]; im[i] = im[r]; im[r] = t;
                }
            }
            // Butterflies of one stage are independent: walking the twiddle in
            // the outer loop gives the same arithmetic with fewer table reads.
            const sg = inverse ? 1 : -1;
            for (let len = 2; len <= N; len <<= 1) {
                const m = len >> 1, stride = (N / len) | 0;
                for (let j = 0; j < m; j++) {
                    const k = j * stride;
                    const wr = cosT[k], wi = sg * sinT[k];
                    for (let a = j; a < N; a += len) {
                        const b = a + m;
                        const rb = re[b], ib = im[b], ra = re[a], ia = im[a];
                        const xr = rb * wr - ib * wi;
                        const xi = rb * wi + ib * wr;
                        re[b] = ra - xr; im[b] = ia - xi;
                        re[a] = ra + xr; im[a] = ia + xi;
                    }
                }
            }
            if (inverse) {
                for (let i = 0; i < N; i++) { re[i] /= N; im[i] /= N; }
            }
        },
        forward(p, re, im) { fft.run(p, re, im, false); },
        inverse(p, re, im) { fft.run(p, re, im, true); },
    };

    const Base = (typeof AudioWorkletProcessor === 'function') ? AudioWorkletProcessor : class {};

    class OrlentProcessor extends Base {
        /** settings: the engine's list by name, each { min, max, def },
            { options: [...], def } or { bool: true, def }. The frame adds
            mix, out and bypass. options.processorOptions.sampleRate overrides
            the worklet's rate (for use outside a worklet). */
        constructor(options, settings) {
            super(options);
            const po = (options && options.processorOptions) || {};
            this.sr = (typeof po.sampleRate === 'number' && po.sampleRate > 0) ? po.sampleRate
                : ((typeof sampleRate === 'number' && sampleRate > 0) ? sampleRate : 48000);
            if (!this.port) this.port = { postMessage() {}, onmessage: null };

            this.specs = Object.assign({}, settings || {}, {
                mix: { min: 0, max: 100, def: 100 },
                out: { min: -48, max: 48, def: 0 },
                bypass: { bool: true, def: false },
            });
            this.names = Object.keys(this.specs);
            this.v = {};
            for (const k of this.names) this.v[k] = this.specs[k].def;

            this.host = { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0 };
            this.dry = [new Float32Array(DLEN), new Float32Array(DLEN)];
            this.dpos = 0;
            this.lat = 0;
            this.wait = 0;
            this.gate = 1;
            this.started = false;
            this.mix = 1; this.gain = 1; this.byp = 0;
            this.ready = false;
            this.faults = 0;
            this.hasSide = false;
            this.inPk = 0; this.outPk = 0; this.span = 0;
            this.overruns = 0; this.load = 0; this.busyMs = 0; this.audioMs = 0;
            this.qn = 0;
            this.grow(128);
            this.meter = { type: 'meter' };
            this.port.onmessage = (e) => this.onMessage(e && e.data);
        }

        // Hooks for the engine.
        start() {}
        reset() {}
        engineLatency() { return 0; }
        changed(values) {}
        run(left, right, n) { throw new Error('engine has no run'); }
        report(out) { return out; }
        message(msg) {}
        afterOutput(left, right, n) {}

        /** Clears the frame as a fresh start does, then start() and reset(). */
        prepare() {
            this.mix = 1; this.gain = 1; this.byp = 0; this.gate = 1;
            this.lat = 0; this.wait = 0; this.dpos = 0; this.started = false;
            this.dry[0].fill(0); this.dry[1].fill(0);
            this.start();
            this.reset();
            this.busyMs = 0; this.audioMs = 0;
        }

        grow(n) {
            this.qn = n;
            this.inL = new Float64Array(n); this.inR = new Float64Array(n);
            this.wL = new Float64Array(n); this.wR = new Float64Array(n);
            this.dryL = new Float64Array(n); this.dryR = new Float64Array(n);
            this.sideL = new Float64Array(n); this.sideR = new Float64Array(n);
        }

        post(msg) { this.port.postMessage(msg); }

        onMessage(d) {
            if (!d || typeof d !== 'object') return;
            try {
                if (d.type === 'state') this.takeState(d.state);
                else if (d.type === 'host') this.takeHost(d);
                else this.message(d);
            } catch (e) {
                this.fault(e);
            }
        }

        takeState(s) {
            if (!s || typeof s !== 'object') return;
            const v = this.v;
            for (const k of this.names) {
                const sp = this.specs[k], x = s[k];
                if (sp.bool) v[k] = (x === true);
                else if (sp.options) { if (sp.options.indexOf(x) >= 0) v[k] = x; }
                else if (typeof x === 'number' && x === x) v[k] = clamp(x, sp.min, sp.max);
            }
            if (!this.ready) {
                this.mix = this.mixTarget(); this.gain = this.gainTarget(); this.byp = this.bypTarget();
                this.ready = true;
            }
            this.changed(v);
        }

        takeHost(d) {
            const h = this.host;
            if (d.bpm === null) h.hasBpm = false;
            else if (typeof d.bpm === 'number' && d.bpm > 1 && d.bpm < 2000) { h.bpm = d.bpm; h.hasBpm = true; }
            if (typeof d.playing === 'boolean') h.playing = d.playing;
            if (d.ppq === null) h.hasPosition = false;
            else if (typeof d.ppq === 'number' && isFinite(d.ppq)) { h.ppq = d.ppq; h.hasPosition = true; }
        }

        mixTarget() { return num(+this.v.mix, 100) / 100; }
        gainTarget() { return Math.pow(10, num(+this.v.out, 0) / 20); }
        bypTarget() { return this.v.bypass === true ? 1 : 0; }

        /** Counts a fault, restarts the engine clean and tells the page about
            the first three. */
        fault(e) {
            this.faults++;
            try { this.reset(); } catch (ignored) {}
            this.dry[0].fill(0); this.dry[1].fill(0);
            if (!isFinite(this.mix)) this.mix = 1;
            if (!isFinite(this.gain)) this.gain = 1;
            if (!isFinite(this.byp)) this.byp = 0;
            if (this.faults <= 3) {
                const text = (e && e.message !== undefined) ? String(e.message) : String(e);
                try { this.post({ type: 'fault', message: text }); } catch (ignored) {}
            }
        }

        process(inputs, outputs) {
            const out = outputs && outputs[0];
            if (!out || !out[0]) return true;
            const oL = out[0], oR = out[1] || null, n = oL.length;
            if (n === 0) return true;
            const t0 = now();
            if (n > this.qn) this.grow(n);

            // Take an input only when both of its channels are there and full.
            const inL = this.inL, inR = this.inR, sL = this.sideL, sR = this.sideR;
            const mi = inputs && inputs[0];
            const ma = mi && mi[0], mb = mi && (mi[1] || mi[0]);
            if (ma && mb && ma.length === n && mb.length === n) {
                for (let i = 0; i < n; i++) { inL[i] = clean(ma[i]); inR[i] = clean(mb[i]); }
            } else {
                for (let i = 0; i < n; i++) { inL[i] = 0; inR[i] = 0; }
            }
            const si = inputs && inputs[1];
            const sa = si && si[0], sb = si && (si[1] || si[0]);
            if (sa && sb && sa.length === n && sb.length === n) {
                for (let i = 0; i < n; i++) { sL[i] = clean(sa[i]); sR[i] = clean(sb[i]); }
                this.hasSide = true;
            } else {
                for (let i = 0; i < n; i++) { sL[i] = 0; sR[i] = 0; }
                this.hasSide = false;
            }

            try {
                this.quantum(oL, oR, n);
            } catch (e) {
                for (let i = 0; i < n; i++) oL[i] = inL[i];
                if (oR) for (let i = 0; i < n; i++) oR[i] = inR[i];
                this.fault(e);
            }
            for (let c = 2; c < out.length; c++) out[c].fill(0);

            const h = this.host;
            if (h.playing && h.hasPosition) h.ppq += n / this.sr * h.bpm / 60;

            // Load and overruns from the millisecond clock.
            const busy = now() - t0, audio = n / this.sr * 1000;
            if (busy >= Math.ceil(audio) + 1) this.overruns++;
            this.busyMs += busy; this.audioMs += audio;
            if (this.audioMs >= 1000) { this.load = this.busyMs / this.audioMs; this.busyMs = 0; this.audioMs = 0; }

            this.span += n;
            if (this.ready && this.span >= REPORT_SPAN) this.sendMeter();
            return true;
        }

        sendMeter() {
            const m = this.meter;
            m.type = 'meter';
            m.inPk = this.inPk; m.outPk = this.outPk;
            m.latency = this.lat; m.load = this.load;
            m.overruns = this.overruns; m.span = this.span;
            try { this.report(m); } catch (e) { this.fault(e); }
            this.inPk = 0; this.outPk = 0; this.span = 0;
            this.post(m);
        }

        quantum(L, R, n) {
            const inL = this.inL, inR = this.inR, wL = this.wL, wR = this.wR;
            let ip = 0;
            for (let i = 0; i < n; i++) {
                const a = Math.abs(inL[i]), b = Math.abs(inR[i]);
                if (a > ip) ip = a;
                if (b > ip) ip = b;
            }

            // Delay: fade out, switch, wait for the new delay line, fade in.
            let want = Math.round(+this.engineLatency());
            if (want !== want) want = 0;
            want = clamp(want, 0, MAX_DELAY);
            const step = n / (this.sr * 0.01), g0 = this.gate;
            if (this.wait > 0) this.wait -= n;
            let g1;
            if (want === this.lat && this.wait <= 0) {
                g1 = Math.min(g0 + step, 1);
            } else {
                g1 = Math.max(g0 - step, 0);
                if (want !== this.lat && (g0 === 0 || !this.started)) {
                    this.lat = want;
                    this.wait = this.started ? want : 0;
                    this.reset();
                    this.dry[0].fill(0); this.dry[1].fill(0);
                    g1 = this.started ? 0 : 1;
                }
            }
            this.gate = g1;
            this.started = true;

            // Dry alignment through the 32-bit delay lines.
            const dl = this.dry[0], dr = this.dry[1], dryL = this.dryL, dryR = this.dryR;
            const pos = this.dpos, lat = this.lat;
            for (let i = 0; i < n; i++) {
                const w = (pos + i) & DMASK;
                dl[w] = inL[i]; dr[w] = inR[i];
                const r = (pos + i - lat) & DMASK;
                dryL[i] = dl[r]; dryR[i] = dr[r];
                wL[i] = inL[i]; wR[i] = inR[i];
            }
            this.dpos = (pos + n) & DMASK;

            this.run(wL, wR, n);

            // Glides towards mix, gain and bypass (20 ms), snapping at 1e-5.
            const k = 1 - Math.exp(-n / (this.sr * 0.02));
            const m0 = this.mix, gn0 = this.gain, b0 = this.byp;
            const m1 = glide(m0, this.mixTarget(), k), gn1 = glide(gn0, this.gainTarget(), k);
            const b1 = glide(b0, this.bypTarget(), k);
            this.mix = m1; this.gain = gn1; this.byp = b1;

            let op = 0, bad = false;
            for (let i = 0; i < n; i++) {
                const s = (i + 1) / n;
                const byp = b0 + (b1 - b0) * s;
                const wet = (m0 + (m1 - m0) * s) * (1 - byp);
                const gain = gn0 + (gn1 - gn0) * s;
                const g = gain + byp * (1 - gain);
                const u = g0 + (g1 - g0) * s;
                const fade = u * u * (3 - 2 * u);
                let ol = (dryL[i] + wet * (wL[i] - dryL[i])) * g * fade;
                let or = (dryR[i] + wet * (wR[i] - dryR[i])) * g * fade;
                if (!(ol > -BOUND && ol < BOUND) || !(or > -BOUND && or < BOUND)) { ol = 0; or = 0; bad = true; }
                L[i] = ol;
                if (R) R[i] = or;
                const a = Math.abs(ol), b = Math.abs(or);
                if (a > op) op = a;
                if (b > op) op = b;
            }
            if (bad) this.fault(new Error('output was not a number'));
            if (ip > this.inPk) this.inPk = ip;
            if (op > this.outPk) this.outPk = op;
            this.afterOutput(L, R || L, n);
        }
    }

    return { OrlentProcessor, fft, tiny, clean, num, clamp, DLEN, DMASK, MAX_DELAY, LIMIT, BOUND, REPORT_SPAN };
}
