// The page twin of the spectral bleed remover, for the browser preview: the
// engine's constants and tables (orlentTarveloMath), the worklet processor
// "orlent-tarvelo" built on the family's frame (orlentTarveloWorklet), and the
// "snare" demo (orlentTarveloDemo). The two worklet functions are
// self-contained: the worklet module is assembled from their source text.

/** Constants, band grid and table builders of the engine. Pure maths. */
function orlentTarveloMath() {
    'use strict';
    const NB = 96, F0 = 20, F1 = 20000, CHUNKS = 64, CHUNK_S = 0.25, TAIL_MS = 12;
    const MAX_LEARNED = 4, MAX_ADAPTIVE = 1, ADAPT_START = 0.05;
    const QUALITIES = ['fast', 'normal', 'high'];
    const LENGTHS = [512, 1024, 2048];

    // Halves upwards: where the plug-in rounds halves to even, the page does not.
    function round(x) { return Math.floor(x + 0.5); }

    /** Window length for a quality index; doubled strictly above 60 kHz. */
    function windowLength(q, rate) {
        q = q < 0 ? 0 : (q > 2 ? 2 : q);
        return LENGTHS[q] * (rate > 60000 ? 2 : 1);
    }

    /** The engine's settings by name, as the frame wants them: its base
        settings but the frame's mix, out and bypass, with the plug-in's
        ranges and defaults (the tests hold them to the engine's own table),
        and the learn and listen switches. */
    function settings() {
        return {
            mode: { options: ['reference', 'gate'], def: 'reference' },
            quality: { options: QUALITIES.slice(), def: 'normal' },
            path: { options: ['adaptive', 'learned'], def: 'adaptive' },
            learn: { bool: true, def: false },
            listen: { bool: true, def: false },
            strength: { min: 0, max: 200, def: 120 },
            reduction: { min: 0, max: 60, def: 18 },
            smoothing: { min: 0, max: 100, def: 50 },
            attack: { min: 0.5, max: 200, def: 2 },
            release: { min: 5, max: 2000, def: 120 },
            hold: { min: 0, max: 1000, def: 60 },
            threshold: { min: -60, max: 0, def: -18 },
            low: { min: 20, max: 20000, def: 20 },
            high: { min: 20, max: 20000, def: 20000 },
            // The room tail's strength: taken as the engine takes it; the twin
            // has no room tail (its length stays at 0), where it changes nothing.
            diffuse: { min: 100, max: 800, def: 100 },
        };
    }

    /** Bands onto bins and bins onto bands for window length N. Band b has
        centre 20 * 1000^(b/95) and runs from fc / sqrt(r) to fc * sqrt(r). */
    function bandTables(N, rate, t) {
        const half = N >> 1, binw = rate / N, sr = Math.sqrt(Math.pow(1000, 1 / 95));
        for (let b = 0; b < NB; b++) {
            const fc = F0 * Math.pow(1000, b / 95);
            const lo = fc / sr, hi = fc * sr;
            let a = Math.ceil(lo / binw), z = Math.floor(hi / binw);
            t.bw[b] = (hi - lo) / binw;
            if (z < a) {
                const kf = Math.min(half - 1, Math.max(1, fc / binw));
                a = Math.min(half - 1, Math.floor(kf));
                z = a + 1;
                t.nar[b] = 1;
                t.kfr[b] = kf - a;
            } else {
                t.nar[b] = 0;
                t.kfr[b] = 0;
            }
            t.k0[b] = a < 1 ? 1 : (a > half ? half : a);
            t.k1[b] = z < 1 ? 1 : (z > half ? half : z);
        }
        const l1000 = Math.log(1000);
        for (let k = 0; k <= half; k++) {
            let f = k * binw;
            f = f < F0 ? F0 : (f > F1 ? F1 : f);
            const x = Math.log(f / F0) / l1000 * 95;
            const i = Math.min(94, Math.floor(x));
            t.bi[k] = i;
            t.bf[k] = Math.min(1, x - i);
        }
    }

    return {
        NB, F0, F1, CHUNKS, CHUNK_S, TAIL_MS, MAX_LEARNED, MAX_ADAPTIVE, ADAPT_START,
        QUALITIES, LENGTHS, round, windowLength, settings, bandTables,
    };
}

/** Builds the page engine on the frame B with the maths M, registers it as
    "orlent-tarvelo" when run in a worklet, and returns the class. */
function orlentTarveloWorklet(B, M) {
    'use strict';
    const { OrlentProcessor, fft } = B;
    const NB = M.NB, CHUNKS = M.CHUNKS, round = M.round;

    /** Everything one window length needs; sized once. */
    function makeState(N, rate) {
        const half = N >> 1, h1 = half + 1, hop = N >> 2, hopSec = hop / rate;
        const F = (n) => new Float64Array(n);
        const s = {
            N, half, mask: N - 1, hop, hopSec, plan: fft.plan(N),
            win: F(N), inL: F(N), inR: F(N), sdL: F(N), sdR: F(N), oL: F(N), oR: F(N),
            re: F(N), im: F(N), sre: F(N), sim: F(N),
            PX: F(h1), PR: F(h1), PRd: F(h1), PB: F(h1), T: F(h1), G: F(h1), GA: F(h1),
            pk: F(h1), fw: F(h1), Hbin: F(h1), bf: F(h1), Bp: F(h1),
            cx: F(half + 2), cb: F(half + 2),
            J: new Uint8Array(h1), hold: new Int32Array(h1), w: new Int32Array(h1), bi: new Int32Array(h1),
            k0: new Int32Array(NB), k1: new Int32Array(NB), nar: new Int32Array(NB), bw: F(NB), kfr: F(NB),
            norm: Math.PI * Math.PI / (2 * N * N),
            cap: 0,
            tail: Math.exp(-hopSec / (M.TAIL_MS / 1000)),
            pkDecay: Math.pow(10, -hopSec / 10),
            chunkFrames: Math.max(4, round(M.CHUNK_S / hopSec)),
            binw: rate / N,
            tLow: -1, tHigh: -1, tSm: -1, hVer: -1, kA: 0, kB: half,
            pos: 0, op: 0, fill: 0, prClear: true,
        };
        s.cap = 1 / s.norm;
        for (let i = 0; i < N; i++) s.win[i] = Math.sin(Math.PI * (i + 0.5) / N);
        s.T.fill(1); s.G.fill(1); s.GA.fill(1);
        M.bandTables(N, rate, s);
        return s;
    }

    function resetState(s) {
        s.inL.fill(0); s.inR.fill(0); s.sdL.fill(0); s.sdR.fill(0); s.oL.fill(0); s.oR.fill(0);
        s.PX.fill(0); s.PR.fill(0); s.PRd.fill(0); s.PB.fill(0); s.pk.fill(0); s.Bp.fill(0);
        s.hold.fill(0); s.J.fill(0);
        s.T.fill(1); s.G.fill(1); s.GA.fill(1);
        s.pos = 0; s.op = 0; s.fill = 0;
    }

    function toDb(x, floorIn, floorDb, scale) {
        return x > floorIn ? scale * Math.log10(x) : floorDb;
    }

    // The bleed taken away, dB, from its two sums (0 .. 60, 0 without bleed),
    // over the last REMOVED_SLOTS slots of REMOVED_SLOT_S, as RemovalMeter.
    const REMOVED_SLOT_S = 0.25, REMOVED_SLOTS = 12;
    function removedDb(bleed, left) {
        if (!(bleed > 1e-12) || !(left >= 0)) return 0;
        if (!(left > bleed * 1e-6)) return 60;
        return Math.min(60, Math.max(0, 10 * Math.log10(bleed / left)));
    }

    class OrlentTarvelo extends OrlentProcessor {
        constructor(options) {
            super(options, M.settings());
            const F = (n) => new Float64Array(n);
            this.states = [null, null, null];
            this.profile = F(NB); this.hasProfile = false;
            this.adapt = F(NB).fill(M.ADAPT_START);
            this.useLearned = false; this.hVer = 0;
            this.cX = F(NB); this.cR = F(NB); this.cT = 0; this.cframes = 0;
            this.ringX = F(CHUNKS * NB); this.ringR = F(CHUNKS * NB); this.ringT = F(CHUNKS);
            this.rpos = 0; this.rcount = 0;
            this.learning = false; this.learnCount = 0; this.learnSecs = 0;
            this.sideHold = 0; this.refOn = false; this.lis = 0; this.snapped = false;
            this.qbuf = F(CHUNKS);
            this.result = F(NB);
            // Display accumulators since the last report.
            this.dIn = F(NB); this.dEst = F(NB); this.dOut = F(NB); this.dMask = F(NB).fill(1);
            this.accIn = 0; this.accOut = 0; this.windows = 0;
            this.inDb = new Array(NB).fill(-120); this.estDb = new Array(NB).fill(-120);
            this.outDb = new Array(NB).fill(-120); this.maskDb = new Array(NB).fill(0);
            this.pathDb = new Array(NB).fill(-60);
            this.reduction = 0; this.pathShown = -1;
            // What was taken away of the bleed: the engine's RemovalMeter.
            this.rmBleed = F(REMOVED_SLOTS); this.rmLeft = F(REMOVED_SLOTS);
            this.clearRemoved();
            this.prepare();
        }

        clearRemoved() {
            this.rmBleed.fill(0); this.rmLeft.fill(0);
            this.rmSlot = 0; this.rmTime = 0; this.rmTotalBleed = 0; this.rmTotalLeft = 0;
            this.removed = 0; this.removedTotal = 0;
        }

        // One window into the measure of the bleed taken away: band by band
        // the bleed (the smaller of the estimate at the strength, or in Gate
        // mode the threshold, and the channel) and that bleed times the band's power
        // gain; the recent
        // figure over the last slots, renewed once a slot.
        addRemoved(seconds, bleed, left) {
            if (bleed >= 0 && left >= 0 && bleed < 1e300 && left < 1e300) {
                this.rmBleed[this.rmSlot] += bleed; this.rmLeft[this.rmSlot] += left;
                this.rmTotalBleed += bleed; this.rmTotalLeft += left;
                this.removedTotal = removedDb(this.rmTotalBleed, this.rmTotalLeft);
            }
            this.rmTime += seconds;
            if (this.rmTime < REMOVED_SLOT_S) return;
            this.rmTime -= REMOVED_SLOT_S;
            let b = 0, l = 0;
            for (let i = 0; i < REMOVED_SLOTS; i++) { b += this.rmBleed[i]; l += this.rmLeft[i]; }
            this.removed = removedDb(b, l);
            this.rmSlot = (this.rmSlot + 1) % REMOVED_SLOTS;
            this.rmBleed[this.rmSlot] = 0; this.rmLeft[this.rmSlot] = 0;
        }

        qualityIndex() {
            const q = M.QUALITIES.indexOf(this.v.quality);
            return q < 0 ? 1 : q;
        }

        isGate() { return this.v.mode === 'gate'; }

        start() {
            for (let q = 0; q < 3; q++) this.states[q] = makeState(M.windowLength(q, this.sr), this.sr);
            this.profile.fill(0); this.hasProfile = false;
            this.adapt.fill(M.ADAPT_START);
            this.clearRing();
            this.learning = false; this.useLearned = false; this.learnCount = 0; this.hVer = 0; this.learnSecs = 0;
            this.dIn.fill(0); this.dEst.fill(0); this.dOut.fill(0); this.dMask.fill(1);
            this.accIn = 0; this.accOut = 0; this.windows = 0;
            this.clearRemoved();
            this.refOn = false; this.sideHold = 0; this.snapped = false; this.lis = 0;
        }

        reset() {
            for (const s of this.states) if (s) resetState(s);
            this.accIn = 0; this.accOut = 0;
        }

        engineLatency() { return M.windowLength(this.qualityIndex(), this.sr); }

        clearRing() {
            this.ringX.fill(0); this.ringR.fill(0); this.ringT.fill(0);
            this.cX.fill(0); this.cR.fill(0); this.cT = 0;
            this.rpos = 0; this.rcount = 0; this.cframes = 0;
        }

        // Learning starts and ends with the learn setting.
        changed(v) {
            if (v.learn === true && !this.learning) {
                this.learning = true; this.learnCount = 0; this.learnSecs = 0;
                this.clearRing();
            } else if (v.learn !== true && this.learning) {
                this.finishLearning();
            }
            this.choosePath();
        }

        /** The learned path is in use when the path setting asks for it and one exists. */
        choosePath() {
            const inUse = this.v.path === 'learned' && this.hasProfile;
            if (inUse !== this.useLearned) { this.useLearned = inUse; this.hVer++; }
        }

        finishLearning() {
            this.learning = false;
            if (this.cframes >= 4) this.pushChunk();
            const pieces = this.rcount, res = this.result;
            let bands = 0;
            if (pieces > 0) bands = this.quantile(0.5, res, M.MAX_LEARNED);
            if (pieces > 0 && bands >= 4) {
                for (let b = 0; b < NB; b++) {
                    let x = res[b];
                    if (x > M.MAX_LEARNED) x = M.MAX_LEARNED;
                    if (x < 1e-9) x = 0;
                    res[b] = x;
                }
                this.profile.set(res);
                this.hasProfile = true;
                this.useLearned = this.v.path === 'learned';
                this.hVer++;
                const ratio = new Array(NB);
                for (let b = 0; b < NB; b++) ratio[b] = Math.fround(res[b]);
                this.post({ type: 'profile', ok: true, ratio, pieces, bands });
            } else {
                this.post({ type: 'profile', ok: false, pieces });
            }
        }

        message(d) {
            if (!d || d.type !== 'profile') return;
            if (d.clear === true) {
                this.profile.fill(0); this.hasProfile = false; this.hVer++;
                return;
            }
            const r = d.ratio;
            if (!Array.isArray(r) || r.length !== NB) return;
            for (let b = 0; b < NB; b++) if (typeof r[b] !== 'number' || !(r[b] >= 0)) return;
            for (let b = 0; b < NB; b++) {
                let x = r[b];
                if (x > M.MAX_LEARNED) x = M.MAX_LEARNED;
                if (x < 1e-9) x = 0;
                this.profile[b] = Math.fround(x);
            }
            this.hasProfile = true;
            this.hVer++;
        }

        pushChunk() {
            const row = this.rpos * NB;
            this.ringX.set(this.cX, row); this.ringR.set(this.cR, row);
            this.cX.fill(0); this.cR.fill(0);
            this.ringT[this.rpos] = this.cT; this.cT = 0;
            this.rpos = (this.rpos + 1) % CHUNKS;
            this.rcount = Math.min(CHUNKS, this.rcount + 1);
            this.cframes = 0;
        }

        /** Per band, the q-quantile of the chunk ratios X/R over the chunks
            whose reference total is within 13 dB of the loudest, capped at top.
            Returns the number of bands that had a usable ratio. */
        quantile(q, out, top) {
            const n = this.rcount, rT = this.ringT, rX = this.ringX, rR = this.ringR, list = this.qbuf;
            let mx = 0;
            for (let c = 0; c < n; c++) if (rT[c] > mx) mx = rT[c];
            const heard = mx > 1e-9, need = 0.05 * mx;
            let bands = 0;
            for (let b = 0; b < NB; b++) {
                let m = 0;
                if (heard) {
                    for (let c = 0; c < n; c++) {
                        if (rT[c] < need) continue;
                        const rr = rR[c * NB + b];
                        if (!(rr > 1e-11)) continue;
                        const v = rX[c * NB + b] / rr;
                        if (!(v >= 0) || v === Infinity) continue;
                        let i = m;
                        while (i > 0 && list[i - 1] > v) { list[i] = list[i - 1]; i--; }
                        list[i] = v;
                        m++;
                    }
                }
                const val = m > 0 ? list[Math.floor(q * (m - 1))] : 0;
                if (m > 0) bands++;
                out[b] = Math.min(top, val);
            }
            return bands;
        }

        run(L, R, n) {
            const v = this.v;
            if (!this.snapped) { this.lis = v.listen === true ? 1 : 0; this.snapped = true; }
            this.choosePath();

            let s = null;
            for (let q = 0; q < 3; q++) if (this.states[q] && this.states[q].N === this.lat) { s = this.states[q]; break; }
            const dryL = this.dryL, dryR = this.dryR;
            if (!s) {
                for (let i = 0; i < n; i++) { L[i] = dryL[i]; R[i] = dryR[i]; }
                return;
            }
            const mask = s.mask, hop = s.hop, sL = this.sideL, sR = this.sideR;
            const inL = s.inL, inR = s.inR, sdL = s.sdL, sdR = s.sdR, oL = s.oL, oR = s.oR;
            for (let i = 0; i < n; i++) {
                const p = s.pos;
                inL[p] = L[i]; inR[p] = R[i];
                const a = sL[i], b = sR[i];
                sdL[p] = a === a ? a : 0; sdR[p] = b === b ? b : 0;
                s.pos = (p + 1) & mask;
                const o = s.op;
                L[i] = oL[o]; R[i] = oR[o];
                oL[o] = 0; oR[o] = 0;
                s.op = (o + 1) & mask;
                if (++s.fill === hop) { s.fill = 0; this.window(s); }
            }

            // Listen: blend towards dry minus processed, what is taken away.
            const t = v.listen === true ? 1 : 0, l0 = this.lis;
            let l1 = l0 + (t - l0) * (1 - Math.exp(-n / (this.sr * 0.02)));
            if (Math.abs(t - l1) < 1e-4) l1 = t;
            this.lis = l1;
            if (l0 > 0 || l1 > 0) {
                for (let i = 0; i < n; i++) {
                    const a = l0 + (l1 - l0) * (i + 1) / n;
                    L[i] = L[i] + a * (dryL[i] - 2 * L[i]);
                    R[i] = R[i] + a * (dryR[i] - 2 * R[i]);
                }
            }
        }

        // Focus weights (fade-in 12 % inside each edge) and smoothing widths.
        buildFocus(s, low, high, sm) {
            const half = s.half, fw = s.fw, w = s.w, binw = s.binw;
            const lo = Math.min(low, high), hi = Math.max(low, high);
            const lowOff = lo <= 20.5, highOff = hi >= 19900;
            const frac = sm / 100 * 0.12;
            const widest = Math.max(1, (half / 8) | 0);
            let kA = half + 1, kB = -1;
            for (let k = 0; k <= half; k++) {
                const f = k * binw;
                let x = 1;
                if (!lowOff) {
                    if (f < lo) x = 0;
                    else if (f < lo * 1.12) x = 0.5 - 0.5 * Math.cos(Math.PI * (f - lo) / (lo * 0.12));
                }
                if (!highOff) {
                    if (f > hi) x = 0;
                    else if (f > hi / 1.12) x = x * (0.5 - 0.5 * Math.cos(Math.PI * (hi - f) / (hi - hi / 1.12)));
                }
                fw[k] = x;
                if (x > 0) { if (kA > half) kA = k; kB = k; }
                if (sm <= 0) w[k] = 0;
                else {
                    let r = round(k * frac);
                    w[k] = r < 1 ? 1 : (r > widest ? widest : r);
                }
            }
            s.kA = kA; s.kB = kB;
            s.tLow = low; s.tHigh = high; s.tSm = sm;
        }

        window(s) {
            const v = this.v, N = s.N, half = s.half, mask = s.mask, win = s.win;
            const re = s.re, im = s.im, PX = s.PX, PR = s.PR, pos = s.pos;
            const gate = this.isGate();

            // Channel: left as real part, right as imaginary part.
            for (let i = 0; i < N; i++) {
                const j = (pos + i) & mask;
                re[i] = win[i] * s.inL[j];
                im[i] = win[i] * s.inR[j];
            }
            fft.forward(s.plan, re, im);
            PX[0] = re[0] * re[0] + im[0] * im[0];
            PX[half] = re[half] * re[half] + im[half] * im[half];
            for (let k = 1; k < half; k++) {
                PX[k] = 0.5 * (re[k] * re[k] + im[k] * im[k] + re[N - k] * re[N - k] + im[N - k] * im[N - k]);
            }

            // Side-chain, transformed only when it is needed.
            let heard = false, sounding = false;
            if (this.hasSide) {
                const sre = s.sre, sim = s.sim;
                let tot = 0;
                for (let i = 0; i < N; i++) {
                    const j = (pos + i) & mask;
                    const a = win[i] * s.sdL[j], b = win[i] * s.sdR[j];
                    sre[i] = a; sim[i] = b;
                    tot += a * a + b * b;
                }
                sounding = tot > 1e-14;
                if (sounding && (!gate || this.learning)) {
                    fft.forward(s.plan, sre, sim);
                    PR[0] = sre[0] * sre[0] + sim[0] * sim[0];
                    PR[half] = sre[half] * sre[half] + sim[half] * sim[half];
                    for (let k = 1; k < half; k++) {
                        PR[k] = 0.5 * (sre[k] * sre[k] + sim[k] * sim[k] + sre[N - k] * sre[N - k] + sim[N - k] * sim[N - k]);
                    }
                    heard = true;
                    s.prClear = false;
                }
            }
            if (!heard && !s.prClear) { PR.fill(0); s.prClear = true; }

            if (!this.hasSide) this.sideHold = 0;
            else if (sounding) this.sideHold = round(1.5 / s.hopSec);
            else if (this.sideHold > 0) this.sideHold--;
            this.refOn = this.sideHold > 0;

            const low = v.low, high = v.high, sm = v.smoothing;
            if (low !== s.tLow || high !== s.tHigh || sm !== s.tSm) this.buildFocus(s, low, high, sm);
            if (s.hVer !== this.hVer) {
                const H = this.useLearned ? this.profile : this.adapt, bi = s.bi, bf = s.bf, Hb = s.Hbin;
                for (let k = 0; k <= half; k++) {
                    const i = bi[k];
                    Hb[k] = H[i] + (H[i + 1] - H[i]) * bf[k];
                }
                s.hVer = this.hVer;
            }

            this.target(s, gate);

            // Apply the same real gain to k and N - k, so left and right stay apart.
            const GA = s.GA;
            let inPow = 0, outPow = 0;
            for (let k = 0; k <= half; k++) {
                const ga = GA[k];
                re[k] *= ga; im[k] *= ga;
                if (k > 0 && k < half) { re[N - k] *= ga; im[N - k] *= ga; }
                inPow += PX[k];
                outPow += PX[k] * ga * ga;
            }
            fft.inverse(s.plan, re, im);
            if (!(outPow >= 0 && outPow < 1e300)) { resetState(s); return; }

            const oL = s.oL, oR = s.oR, op = s.op;
            for (let i = 0; i < N; i++) {
                const j = (op + i) & mask;
                oL[j] += re[i] * win[i] * 0.5;
                oR[j] += im[i] * win[i] * 0.5;
            }
            this.accIn += inPow * s.norm;
            this.accOut += outPow * s.norm;
            this.bandStats(s, heard && this.refOn, gate);
            this.windows++;
        }

        // Target gains T, smoothing in time into G, across frequency into GA.
        target(s, gate) {
            const v = this.v, half = s.half, PX = s.PX, PB = s.PB, T = s.T, G = s.G, GA = s.GA, J = s.J;
            const cx = s.cx, cb = s.cb, w = s.w;
            const floor = Math.pow(10, -v.reduction / 20);
            cx[0] = 0; cb[0] = 0;
            if (!gate) {
                const PR = s.PR, PRd = s.PRd, Hb = s.Hbin, tail = s.tail, Bp = s.Bp, st = v.strength / 100;
                for (let k = 0; k <= half; k++) {
                    let d = PRd[k] * tail;
                    if (PR[k] > d) d = PR[k];
                    else if (d < 1e-30) d = 0;
                    PRd[k] = d;
                    PB[k] = Hb[k] * d;
                    cx[k + 1] = cx[k] + PX[k];
                    cb[k + 1] = cb[k] + PB[k];
                    T[k] = 1;
                }
                for (let k = s.kA; k <= s.kB; k++) {
                    const a = Math.max(0, k - w[k]), b = Math.min(half, k + w[k]);
                    const bs = cb[b + 1] - cb[a], xs = cx[b + 1] - cx[a];
                    if (bs > 0 && xs > 0) T[k] = Math.max(floor, 1 - st * bs / xs);
                    J[k] = bs > 2 * Bp[k] ? 1 : 0;
                    Bp[k] = bs > 1e-30 ? bs : 0;
                }
            } else {
                const thr = Math.pow(10, v.threshold / 10);
                const holdN = round(v.hold / 1000 / s.hopSec);
                const pk = s.pk, hold = s.hold, cap = s.cap, dec = s.pkDecay;
                for (let k = 0; k <= half; k++) cx[k + 1] = cx[k] + PX[k];
                for (let k = 0; k <= half; k++) {
                    const a = Math.max(0, k - w[k]), b = Math.min(half, k + w[k]);
                    let xs = (cx[b + 1] - cx[a]) / (b - a + 1);
                    if (xs > cap) xs = cap;
                    if (xs < 0) xs = 0;
                    let q = pk[k] * dec;
                    if (xs > q) q = xs;
                    else if (q < 1e-30) q = 0;
                    pk[k] = q;
                    const th = q * thr;
                    PB[k] = th;
                    if (xs >= th) { T[k] = 1; hold[k] = holdN; }
                    else if (hold[k] > 0) { hold[k] -= 1; T[k] = 1; }
                    else T[k] = Math.max(floor, xs / (th + 1e-30));
                    J[k] = 0;
                }
            }

            const aUp = 1 - Math.exp(-s.hopSec / (v.attack / 1000));
            const aDn = 1 - Math.exp(-s.hopSec / (v.release / 1000));
            cb[0] = 0;
            for (let k = 0; k <= half; k++) {
                const t = T[k];
                let g = G[k];
                if (t > g) g = g + (t - g) * aUp;
                else if (J[k]) g = t;
                else g = g + (t - g) * aDn;
                if (g > 0.999999) g = 1;
                G[k] = g;
                cb[k + 1] = cb[k] + g;
            }
            const fw = s.fw;
            for (let k = 0; k <= half; k++) {
                let ga = 1;
                if (fw[k] > 0) {
                    const ww = (w[k] + 1) >> 1;
                    const a = Math.max(0, k - ww), b = Math.min(half, k + ww);
                    let gs = (cb[b + 1] - cb[a]) / (b - a + 1);
                    if (gs < floor) gs = floor;
                    if (gs > 1) gs = 1;
                    ga = 1 + fw[k] * (gs - 1);
                }
                GA[k] = ga;
            }
        }

        // Band sums for the path measurement and the display, chunk bookkeeping.
        bandStats(s, measured, gate) {
            const PX = s.PX, PR = s.PR, PB = s.PB, GA = s.GA, norm = s.norm;
            const k0 = s.k0, k1 = s.k1, nar = s.nar, kfr = s.kfr, bw = s.bw;
            const sd = gate ? 1 : this.v.strength / 100;
            const cX = this.cX, cR = this.cR, dIn = this.dIn, dEst = this.dEst, dOut = this.dOut, dMask = this.dMask;
            let refTotal = 0, bleed = 0, left = 0;
            const counts = gate || this.refOn;
            for (let b = 0; b < NB; b++) {
                let sx, sr, sb, so, sm, c;
                if (nar[b]) {
                    const k = k0[b], q = kfr[b];
                    sx = PX[k] * (1 - q) + PX[k + 1] * q;
                    sr = PR[k] * (1 - q) + PR[k + 1] * q;
                    sb = PB[k] * (1 - q) + PB[k + 1] * q;
                    so = GA[k] * GA[k] * PX[k] * (1 - q) + GA[k + 1] * GA[k + 1] * PX[k + 1] * q;
                    sm = GA[k] * (1 - q) + GA[k + 1] * q;
                    c = 1;
                } else {
                    sx = 0; sr = 0; sb = 0; so = 0; sm = 0;
                    for (let k = k0[b]; k <= k1[b]; k++) {
                        sx += PX[k]; sr += PR[k]; sb += PB[k];
                        so += PX[k] * GA[k] * GA[k]; sm += GA[k];
                    }
                    c = 1 / (k1[b] - k0[b] + 1);
                }
                refTotal += sr * c * norm * bw[b];
                if (measured) { cX[b] += sx * c * norm; cR[b] += sr * c * norm; }
                const sc = c * norm * bw[b];
                if (sx * sc > dIn[b]) dIn[b] = sx * sc;
                if (sb * sc * sd > dEst[b]) dEst[b] = sb * sc * sd;
                if (so * sc > dOut[b]) dOut[b] = so * sc;
                if (sm * c < dMask[b]) dMask[b] = sm * c;
                if (counts && sx > 0) {
                    const e = Math.min(sb * sd, sx);
                    bleed += e * sc;
                    left += e * (so / sx) * sc;
                }
            }
            this.addRemoved(s.hopSec, bleed, left);
            if (!measured) return;
            this.cT += refTotal;
            if (this.learning) { this.learnCount++; this.learnSecs = this.learnCount * s.hopSec; }
            this.cframes++;
            if (this.cframes === s.chunkFrames) {
                this.pushChunk();
                if (!this.learning) {
                    this.quantile(0.25, this.adapt, M.MAX_ADAPTIVE);
                    if (!this.useLearned) this.hVer++;
                }
            }
        }

        report(out) {
            if (this.windows > 0) {
                for (let b = 0; b < NB; b++) {
                    this.inDb[b] = toDb(this.dIn[b], 1e-12, -120, 10);
                    this.estDb[b] = toDb(this.dEst[b], 1e-12, -120, 10);
                    this.outDb[b] = toDb(this.dOut[b], 1e-12, -120, 10);
                    this.maskDb[b] = toDb(this.dMask[b], 0.001, -60, 20);
                }
                const ai = this.accIn, ao = this.accOut;
                if (ai > 1e-12 && ao > 0) this.reduction = Math.min(60, Math.max(0, 10 * Math.log10(ai / ao)));
                else this.reduction = ai > 1e-12 ? 60 : 0;
                this.dIn.fill(0); this.dEst.fill(0); this.dOut.fill(0); this.dMask.fill(1);
                this.accIn = 0; this.accOut = 0; this.windows = 0;
            }
            if (this.pathShown !== this.hVer) {
                const H = this.useLearned ? this.profile : this.adapt;
                for (let b = 0; b < NB; b++) this.pathDb[b] = toDb(H[b], 1e-6, -60, 10);
                this.pathShown = this.hVer;
            }
            out.reduction = this.reduction;
            out.removed = this.removed;
            out.ref = this.refOn ? 1 : 0;
            out.learning = this.learning ? 1 : 0;
            out.learned = this.hasProfile ? 1 : 0;
            out.usingLearned = this.useLearned ? 1 : 0;
            out.gate = this.isGate() ? 1 : 0;
            out.learnSecs = this.learnSecs;
            out.inDb = this.inDb; out.estDb = this.estDb; out.outDb = this.outDb;
            out.maskDb = this.maskDb; out.pathDb = this.pathDb;
            return out;
        }
    }

    if (typeof registerProcessor === 'function') registerProcessor('orlent-tarvelo', OrlentTarvelo);
    return OrlentTarvelo;
}

/** The "snare" demo: a snare mic with the hi-hat leaking in 2 ms late through
    a 6 kHz low-pass at 0.2, and the hi-hat's own mic (with a little snare) as
    the reference. Two bars at 100 beats a minute, looping. */
function orlentTarveloDemo(rate) {
    'use strict';
    const len = Math.round(8 * 0.6 * rate);
    let seed = 4711;
    // 31-bit LCG; the product is formed in double precision, as the plug-in does.
    const draw = () => {
        seed = ((seed * 1103515245 + 12345) >>> 0) & 0x7fffffff;
        return seed / 1073741823 - 1;
    };
    const hat = new Float64Array(len), snare = new Float64Array(len);

    let prev = 0;
    for (let k = 0; k < 16; k++) {
        const open = (k === 7 || k === 15);
        const at = Math.round(k * 0.3 * rate);
        const dur = Math.round((open ? 0.3 : 0.18) * rate);
        const tau = open ? 0.15 : 0.03, amp = (k % 2 === 0) ? 0.8 : 0.45;
        for (let i = 0; i < dur && at + i < len; i++) {
            const d = draw(), t = i / rate;
            hat[at + i] += (d - prev) * amp * Math.exp(-t / tau);
            prev = d;
        }
    }

    let nz = 0;
    for (const beat of [1, 3, 5, 7]) {
        const at = Math.round(beat * 0.6 * rate), dur = Math.round(0.45 * rate);
        for (let i = 0; i < dur && at + i < len; i++) {
            const t = i / rate;
            nz += 0.5 * (draw() - nz);
            snare[at + i] += 0.8 * Math.sin(2 * Math.PI * (190 * t + 0.8 * (1 - Math.exp(-t / 0.012)))) * Math.exp(-t / 0.07)
                + 0.7 * nz * Math.exp(-t / 0.09);
        }
    }

    const lag = Math.round(0.002 * rate), c = 1 - Math.exp(-2 * Math.PI * 6000 / rate);
    const main = new Float64Array(len), side = new Float64Array(len);
    let y = 0;
    for (let i = 0; i < len; i++) {
        y += c * (hat[((i - lag) % len + len) % len] - y);
        main[i] = snare[i] + 0.2 * y;
        side[i] = hat[i] + 0.08 * snare[i];
    }
    const toPeak = (x) => {
        let p = 0;
        for (let i = 0; i < len; i++) p = Math.max(p, Math.abs(x[i]));
        const g = 0.7 / Math.max(p, 1e-9), o = new Float32Array(len);
        for (let i = 0; i < len; i++) o[i] = x[i] * g;
        return o;
    };
    return { main: toPeak(main), side: toPeak(side) };
}
