// Tarvelo Lite's face: a clearing in an old grove at nightfall. The bleed the
// engine estimates through the reference falls as twelve shadows across the
// clearing (lows at the back, highs at the front) and the reduction clears
// them; the lantern's light is the wanted sound leaving the plug-in.
(function () {
    'use strict';

    var NB = 96, GROUPS = 12;
    var REF = { W: 860, H: 302 };   // the scene in the designed layout

    function clamp(x, a, b) { return Math.min(b, Math.max(a, x)); }
    function fin(x) { return typeof x === 'number' && isFinite(x); }

    // What the engine last said, smoothed for the eye.
    function makeModel() {
        var est = [], mask = [], reach = [], left = [];
        for (var i = 0; i < NB; i++) { est.push(-120); mask.push(0); }
        for (var k = 0; k < GROUPS; k++) { reach.push(0); left.push(1); }
        return { at: -Infinity, refAt: -Infinity, inPk: 0, outPk: 0, inLev: 0, lev: 0, red: 0,
                 est: est, mask: mask, got: false,
                 reach: reach, left: left, bandsAt: -Infinity,
                 hold: { peak: 0, at: -Infinity, seen: -Infinity },
                 offMs: NaN, offConf: 0, offAt: -Infinity };
    }

    function groupMean(a, k) {
        var s = 0;
        for (var b = 8 * k; b < 8 * k + 8; b++) s += fin(a[b]) ? a[b] : -120;
        return s / 8;
    }

    // Bleed as the eye should see it, per group, from one report: reach is
    // the estimated bleed's share of what the channel holds in that group
    // (level for level, 0 dB -> 1, 24 dB under -> 0), weighted by how much
    // the group holds against the channel's loudest group (48 dB range, so a
    // real engine's -110 to -40 dB band levels all read); left is what the
    // mask lets through, dB-linear so 18 dB reads as half cleared and 40 dB
    // or more as cleared. Silence (no band above -108 dB) shows nothing.
    var SHARE_DB = 24, RANGE_DB = 48, FLOOR_DB = -108, PRESENCE_DB = 36, CLEAR_DB = 40;

    function bleedTargets(inDb, estDb, maskDb) {
        var gi = [], top = -Infinity, out = [];
        for (var k = 0; k < GROUPS; k++) { gi.push(groupMean(inDb, k)); top = Math.max(top, gi[k]); }
        var lo = Math.max(top - RANGE_DB, FLOOR_DB);
        for (k = 0; k < GROUPS; k++) {
            var e = Math.min(groupMean(estDb, k), gi[k]);
            var share = clamp((e - gi[k] + SHARE_DB) / SHARE_DB, 0, 1);
            var presence = clamp((gi[k] - lo) / PRESENCE_DB, 0, 1);
            out.push({ reach: share * presence, left: clamp(1 + groupMean(maskDb, k) / CLEAR_DB, 0, 1) });
        }
        return out;
    }

    // Shadows rise fast and fade slowly (time constants in ms), so a hat's
    // hits every few hundred ms read as one standing shadow; what the mask
    // leaves follows evenly, and only while the group holds bleed (silence
    // says nothing about the mask). The same at any report rate.
    var RISE_MS = 50, FADE_MS = 350, LEFT_MS = 120;
    function ease(v, target, dt, tau) { return v + (target - v) * (1 - Math.exp(-dt / tau)); }

    // The reading's ballistics: the largest recent reduction is held for a
    // second (a peak within half a dB of it holds it again), then falls at
    // 15 dB a second, never below the present report.
    var HOLD_MS = 1000, FALL_DB_S = 15, REHOLD_DB = 0.5;
    function holdReduction(h, r, now) {
        var dt = Math.min(0.2, Math.max(0, (now - h.seen) / 1000));
        h.seen = now;
        if (r >= h.peak - REHOLD_DB) {
            h.peak = Math.max(h.peak, r);
            h.at = now;
        } else if (now - h.at > HOLD_MS) {
            h.peak = Math.max(r, h.peak - FALL_DB_S * dt);
        }
    }

    function ingest(M, x, now) {
        if (!x || typeof x !== 'object') return false;
        if (fin(x.inPk)) M.inPk = Math.max(M.inPk, x.inPk);
        if (fin(x.outPk)) M.outPk = Math.max(M.outPk, x.outPk);
        if (typeof x.ref === 'number' && x.ref !== 0) M.refAt = now;
        if (fin(x.reduction)) {
            M.red += 0.3 * (x.reduction - M.red);
            holdReduction(M.hold, Math.max(0, x.reduction), now);
        }
        if (fin(x.offsetMs) && fin(x.offsetConf)) {
            M.offMs = x.offsetMs;
            M.offConf = x.offsetConf;
            M.offAt = now;
        }
        var e = x.estDb, m = x.maskDb, n = x.inDb;
        if (Array.isArray(e) && Array.isArray(m) && e.length === NB && m.length === NB) {
            M.got = true;
            for (var b = 0; b < NB; b++) {
                if (fin(e[b])) M.est[b] += 0.35 * (e[b] - M.est[b]);
                if (fin(m[b])) M.mask[b] += 0.35 * (m[b] - M.mask[b]);
            }
            // Without input levels the estimate is taken as all the channel holds.
            var T = bleedTargets(Array.isArray(n) && n.length === NB ? n : e, e, m);
            var dt = Math.min(200, Math.max(0, now - M.bandsAt));
            M.bandsAt = now;
            for (var k = 0; k < GROUPS; k++) {
                M.reach[k] = ease(M.reach[k], T[k].reach, dt, T[k].reach > M.reach[k] ? RISE_MS : FADE_MS);
                if (T[k].reach > 0.02) M.left[k] = ease(M.left[k], T[k].left, dt, LEFT_MS);
            }
        }
        if (x.live !== false) M.at = now;
        // Whether the report brings anything to show: sound, peaks or bands.
        return x.live !== false || x.inPk > 0 || x.outPk > 0 || Array.isArray(e);
    }

    // The plaque's status line when the engine is confident the reference is
    // later than its bleed, or earlier than the engine can reach.
    var OFFSET_FRESH_MS = 1000;
    function timingText(M, now) {
        if (!(now - M.offAt < OFFSET_FRESH_MS) || !(M.offConf >= 0.5)) return null;
        var ms = Math.round(Math.abs(M.offMs));
        if (M.offMs > 2) return 'Reference arrives ' + ms + ' ms late: check the side-chain routing';
        if (M.offMs < -12) return 'Reference arrives ' + ms + ' ms early: check the side-chain routing';
        return null;
    }

    // How much of a resting shadow the knobs leave: the gain the reduction
    // would give at this strength, eased 45 % of the way.
    function restLeft(strength, reduction, bypassed) {
        if (bypassed) return 1;
        var idle = Math.pow(10, -(reduction * Math.min(1.2, strength / 100)) / 20);
        return 1 + (idle - 1) * 0.45;
    }

    // Length share (raw) and share left after reduction, for each group.
    function shadowShares(M, s) {
        var out = [];
        for (var k = 0; k < GROUPS; k++) {
            var raw, left;
            if (s.playing && M.got) {
                raw = clamp(M.reach[k], 0, 1);
                left = s.bypassed || !s.refOn ? 1 : clamp(M.left[k], 0, 1);
            } else {
                raw = 0.62 + 0.25 * Math.sin(1.7 * k + 0.5) * Math.sin(0.25 * s.t + k);
                left = restLeft(s.strength, s.reduction, s.bypassed);
            }
            out.push({ raw: raw, left: left });
        }
        return out;
    }

    // The two quadrilaterals of group k: where the shadow reached, and what
    // is left of it. Each is { l, a, pts: four [x, y] corners }.
    function shadowQuads(k, raw, left, W, H, horizon, t) {
        var u = k / 11;
        var y0 = horizon + 8 + (H - 6 - horizon - 8) * u;
        var y1 = y0 + 4 + 22 * u;
        var len = W * (0.28 + 0.6 * raw);
        var w0 = 2 + 3 * u, w1 = 8 + 22 * u;
        var sway = 4 * Math.sin(0.6 * t + k);
        function quad(l, a) {
            var f = l / len, x1 = -10 + l, yy = y0 + (y1 - y0) * f + sway * f;
            return { l: l, a: a, x1: x1,
                     pts: [[-10, y0 - w0], [x1, yy - w1 * f], [x1, yy + w1 * f], [-10, y0 + w0]] };
        }
        return [quad(len, 0.2 * raw), quad(len * (0.25 + 0.75 * left), 0.92 * raw * left)];
    }

    function mulberry32(a) {
        return function () {
            a = (a + 0x6D2B79F5) | 0;
            var t = Math.imul(a ^ (a >>> 15), 1 | a);
            t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
            return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
    }

    var RANKS = [
        { count: 22, wMin: 3, wMax: 7, colour: '#2a2540' },
        { count: 11, wMin: 7, wMax: 13, colour: '#18151f' },
        { count: 5, wMin: 16, wMax: 28, colour: '#0a090e' },
    ];
    var NEAR_AT = [0.03, 0.11, 0.2, 0.86, 0.96];

    // Three ranks of trunks and the canopy, the same grove every time.
    function buildGrove(W, H, horizon) {
        var rnd = mulberry32(1313);
        var ranks = RANKS.map(function (r, rank) {
            var trunks = [];
            for (var i = 0; i < r.count; i++) {
                var x = (i + 0.2 + 0.6 * rnd()) / r.count * W;
                var w = r.wMin + rnd() * (r.wMax - r.wMin);
                var foot = horizon + 6 + 14 * rank + 6 * rnd();
                var lean = (rnd() - 0.5) * 0.03;
                if (rank === 1 && Math.abs(x - W / 2) < 0.12 * W) x += (x < W / 2 ? -1 : 1) * 0.12 * W;
                if (rank === 2) x = NEAR_AT[i] * W;
                trunks.push({ x: x, w: w, foot: foot, lean: lean });
            }
            return { colour: r.colour, trunks: trunks };
        });
        var canopy = [];
        for (var j = 0; j < 26; j++) {
            canopy.push({ x: rnd() * W, y: -10 + 40 * rnd(), rx: 50 + 70 * rnd(), ry: 22 + 18 * rnd(),
                          colour: rnd() < 0.5 ? '#0c0a12' : '#121019' });
        }
        return { ranks: ranks, canopy: canopy };
    }

    function meterShare(x) {
        return clamp((20 * Math.log10(Math.max(x, 1e-6)) + 60) / 60, 0, 1);
    }

    function readingText(db) {
        return (db > 0.05 ? '\u2212' : '') + Math.abs(db).toFixed(1) + ' dB';
    }

    // The reading's text laid out in fixed cells (the display font has
    // proportional figures): each digit in a cell of one width, the number
    // right-aligned in a box of its own, so no figure moves sideways. The
    // sign's cell stays when there is no sign; the text reads the same.
    function readingCells(text) {
        var m = /^(\u2212?)([0-9.]*)(.*)$/.exec(text);
        var cells = m[2].split('').map(function (c) {
            return c === '.' ? '<span class="rdPt">.</span>' : '<span class="rdDg">' + c + '</span>';
        }).join('');
        return '<span class="rdNum"><span class="rdSign">' + m[1] + '</span>' + cells + '</span>' +
            '<span class="rdUnit">' + m[3] + '</span>';
    }

    // What the reading shows: the held reduction, taken at most every
    // READ_MS, or 0 at once when nothing is being cleared.
    var READ_MS = 250;
    function readingValue(R, M, on, now) {
        if (!on) { R.value = 0; R.at = -Infinity; return 0; }
        if (now - R.at >= READ_MS) { R.value = Math.max(0, M.hold.peak); R.at = now; }
        return R.value;
    }

    // Everything the full engine's page twin needs; the Lite fixes all but
    // the two knobs and bypass, as the plug-in's Lite mapping does.
    function previewSettings(v) {
        return { mode: 'reference', path: 'adaptive', quality: 'normal', threshold: -18, smoothing: 50,
                 low: 20, high: 20000, mix: 100, out: 0, attack: 2, release: 120, hold: 60,
                 learn: false, listen: false,
                 strength: v.strength, reduction: v.reduction, bypass: v.bypass >= 0.5 };
    }

    // Worklet module text from the three functions' own source.
    function workletCode(base, maths, worklet) {
        return 'const B = (' + base + ')();\nconst M = (' + maths + ')();\n(' + worklet + ')(B, M);\n';
    }

    var face = {
        makeModel: makeModel, ingest: ingest, restLeft: restLeft, shadowShares: shadowShares,
        shadowQuads: shadowQuads, buildGrove: buildGrove, mulberry32: mulberry32,
        meterShare: meterShare, readingText: readingText, readingCells: readingCells,
        readingValue: readingValue, bleedTargets: bleedTargets, timingText: timingText,
        previewSettings: previewSettings, workletCode: workletCode,
        frames: 0,   // frames the live face has run, for tests that wait for one
    };
    // The face's pure rules, reachable for tests without a global of its own.
    if (typeof QVLite !== 'undefined') QVLite._tarvelo = face;

    if (typeof document === 'undefined' || !document.getElementById('app') || typeof QVLite === 'undefined') return;

    // ---- the live face --------------------------------------------------

    var $ = function (id) { return document.getElementById(id); };
    var app = $('app');
    var M = makeModel();
    var clock = function () { return performance.now(); };
    var preview = null;

    function pushPreview() {
        if (!preview || typeof preview.post !== 'function') return;
        try { preview.post({ type: 'state', state: previewSettings(L.v) }); } catch (e) { /* not ready */ }
    }

    // The reading sits in the controls row between the two knobs.
    function addReading() {
        var r = document.createElement('div');
        r.className = 'reading';
        r.innerHTML = '<span class="readingCap">Shadows cleared</span>' +
            '<span id="cleared">0.0 dB</span>' +
            '<span class="readingRef"><span id="plateLamp" class="lamp"></span>' +
            '<span id="refWord">Reference: waiting for sound</span></span>';
        var row = $('controls');
        var second = row.children[1];
        row.insertBefore(r, second || null);
    }

    var L = QVLite.init({
        id: 'tarvelo-lite',
        name: 'Tarvelo',
        tagline: 'Bleed removal from a reference \u00b7 Lite',
        full: 'Orlent Tarvelo: takes the neighbours out of a microphone; learned path, gate mode, focus range',
        preview: 'Preview: press Play to hear it',
        params: [
            { id: 'strength', label: 'Strength', min: 0, max: 200, def: 120,
              fmt: function (x) { return Math.round(x) + ' %'; } },
            { id: 'reduction', label: 'Reduction', min: 0, max: 60, def: 18,
              fmt: function (x) { return x < 0.05 ? 'Off' : '\u2212' + x.toFixed(1) + ' dB'; } },
        ],
        onChange: function () { if (!QVLite.HOST) pushPreview(); soon(); },
        onState: function (d) { if (d.x && ingest(M, d.x, clock())) soon(); },
    });
    addReading();

    // ---- preview sound (browser only, when its scripts are there) --------

    function setupPreview() {
        if (L.HOST) return;
        var ok = typeof Orlent !== 'undefined' && typeof Orlent.preview === 'function' &&
            typeof orlentWorkletBase === 'function' && typeof orlentTarveloMath === 'function' &&
            typeof orlentTarveloWorklet === 'function' && typeof orlentTarveloDemo === 'function';
        if (!ok) {
            // Without the preview's sound the player has nothing to play.
            ['play', 'source', 'monitor'].forEach(function (id) { if ($(id)) $(id).disabled = true; });
            return;
        }
        function buffer(ctx, data) {
            var a = data instanceof Float32Array ? data : Float32Array.from(data);
            var b = ctx.createBuffer(1, a.length, ctx.sampleRate);
            b.copyToChannel(a, 0);
            return b;
        }
        preview = Orlent.preview({
            code: workletCode(orlentWorkletBase, orlentTarveloMath, orlentTarveloWorklet),
            name: 'orlent-tarvelo',
            inputs: 2,
            els: { source: $('source'), play: $('play'), monitor: $('monitor'), status: $('liteStatus'),
                   file: $('audioFile') },
            custom: {
                snare: function (ctx) {
                    var d = orlentTarveloDemo(ctx.sampleRate);
                    return { main: buffer(ctx, d.main), side: buffer(ctx, d.side) };
                },
            },
            onMessage: function (m) { if (m && m.type === 'meter' && ingest(M, m, clock())) soon(); },
            onReady: function (p) { p.post({ type: 'state', state: previewSettings(L.v) }); },
        });
    }
    try { setupPreview(); } catch (e) { preview = null; }

    // ---- scene ----------------------------------------------------------

    var canvas = $('scene');
    var sceneEl = canvas.parentNode;
    var still = { el: canvas, g: canvas.getContext('2d'), ox: 0, oy: 0 };
    var g = still.g;    // the context drawScene paints into
    var S = null;       // geometry: W, H, horizon, lx, ly, foot, r, grove

    // While sound plays only the ground (shadows, the pool of light) and the
    // lantern change. Each has a small canvas of its own over the still
    // scene, painted alone: WebKit repaints (and sends on) the whole area a
    // canvas's drawing touched, with all that lies beneath it.
    function liveCanvas() {
        var c = document.createElement('canvas');
        c.className = 'sceneLive';
        c.setAttribute('aria-hidden', 'true');
        sceneEl.insertBefore(c, canvas.nextSibling);
        return { el: c, g: c.getContext('2d'), ox: 0, oy: 0 };
    }
    var live = [liveCanvas(), liveCanvas()];   // the ground, the lantern

    function faceScale() {
        var z = parseFloat(getComputedStyle(app).zoom);
        return z > 0 && isFinite(z) ? z : 1;
    }

    // The sky, ground and trunks do not move: they are painted once per
    // sizing into two layers (behind and in front of the lantern) that each
    // frame copies, so a frame only paints what changes.
    function layer() {
        var c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = canvas.height;
        var x = c.getContext('2d');
        x.setTransform(S.r, 0, 0, S.r, 0, 0);
        return { canvas: c, g: x };
    }

    // The bark's layer is clipped to where it shows: everything but the
    // inside of the scene and of the plate, kept 4 px in from their edges so
    // that the bark still shows around their rounded corners (radius 12).
    var plateEl = document.querySelector('.litePlate');
    function clipBark() {
        var w = app.offsetWidth, h = app.offsetHeight, d = 4;
        var pts = [[0, 0], [w, 0], [w, h], [0, h], [0, 0]];
        [sceneEl, plateEl].forEach(function (el) {
            if (!el || el.offsetWidth <= 2 * d || el.offsetHeight <= 2 * d) return;
            var x0 = el.offsetLeft + d, y0 = el.offsetTop + d;
            var x1 = el.offsetLeft + el.offsetWidth - d, y1 = el.offsetTop + el.offsetHeight - d;
            pts.push([x0, y0], [x0, y1], [x1, y1], [x1, y0], [x0, y0], [0, 0]);
        });
        app.style.setProperty('--tv-bark-clip', 'polygon(evenodd, ' +
            pts.map(function (p) { return p[0] + 'px ' + p[1] + 'px'; }).join(', ') + ')');
    }

    function size() {
        clipBark();
        var W = sceneEl.offsetWidth || REF.W, H = sceneEl.offsetHeight || REF.H;
        var z = faceScale();
        var r = Math.min(3, (window.devicePixelRatio || 1) * z);
        var horizon = Math.round(0.58 * H);
        canvas.width = Math.max(1, Math.round(W * r));
        canvas.height = Math.max(1, Math.round(H * r));
        S = { W: W, H: H, r: r, z: z, horizon: horizon, lx: W / 2, ly: 0.37 * H, foot: H - 36,
              grove: buildGrove(W, H, horizon) };
        // Where the picture can change (scene px): the ground as far as the
        // longest shadow and the pool reach, and the lantern's halo.
        var lx = S.lx, ly = S.ly;
        placeLive(live[0], 0, horizon - 2, Math.max(lx + 252, 0.88 * W - 8), H);
        placeLive(live[1], lx - 87, ly - 98, lx + 100, horizon - 2);
        var back = layer(), front = layer();
        paintBack(back.g);
        drawTrunks(front.g, 2);
        paintCanopy(front.g);
        S.back = back.canvas;
        S.front = front.canvas;
    }

    // A live canvas over [x0, x1] x [y0, y1] of the scene, on the still
    // canvas's own pixel grid so that the two meet without a seam.
    function placeLive(L, x0, y0, x1, y1) {
        var fx = canvas.width / S.W, fy = canvas.height / S.H;
        L.ox = clamp(Math.floor(x0 * fx), 0, canvas.width - 1);
        L.oy = clamp(Math.floor(y0 * fy), 0, canvas.height - 1);
        L.el.width = Math.max(1, Math.min(canvas.width, Math.ceil(x1 * fx)) - L.ox);
        L.el.height = Math.max(1, Math.min(canvas.height, Math.ceil(y1 * fy)) - L.oy);
        L.bottom = (L.oy + L.el.height) / fy;
        var st = L.el.style;
        st.left = L.ox / fx + 'px';
        st.top = L.oy / fy + 'px';
        st.width = L.el.width / fx + 'px';
        st.height = L.el.height / fy + 'px';
    }

    function paintBack(c) {
        var W = S.W, H = S.H, hz = S.horizon;
        var sky = c.createLinearGradient(0, 0, 0, hz + 20);
        sky.addColorStop(0, '#0a0912');
        sky.addColorStop(0.55, '#221c38');
        sky.addColorStop(1, '#4a3d62');
        c.fillStyle = sky;
        c.fillRect(0, 0, W, hz + 20);

        var haze = c.createLinearGradient(0, hz - 70, 0, hz + 10);
        haze.addColorStop(0, 'rgba(122,96,170,0)');
        haze.addColorStop(1, 'rgba(122,96,170,0.3)');
        c.fillStyle = haze;
        c.fillRect(0, hz - 70, W, 80);

        var ground = c.createLinearGradient(0, hz, 0, H);
        ground.addColorStop(0, '#3a3049');
        ground.addColorStop(1, '#16121d');
        c.fillStyle = ground;
        c.fillRect(0, hz, W, H - hz);

        drawTrunks(c, 0);
        drawTrunks(c, 1);
    }

    function paintCanopy(c) {
        S.grove.canopy.forEach(function (e) {
            c.fillStyle = e.colour;
            c.beginPath();
            c.ellipse(e.x, e.y, e.rx, e.ry, 0, 0, 2 * Math.PI);
            c.fill();
        });
    }

    function drawTrunks(g, rank) {
        var R = S.grove.ranks[rank];
        g.fillStyle = R.colour;
        R.trunks.forEach(function (tr) {
            var dx = tr.lean * S.H, hw = tr.w / 2, spread = 0.12 * tr.w;
            g.beginPath();
            g.moveTo(tr.x - hw + dx, -4);
            g.lineTo(tr.x + hw + dx, -4);
            g.lineTo(tr.x + hw + spread, tr.foot);
            g.lineTo(tr.x - hw - spread, tr.foot);
            g.closePath();
            g.fill();
        });
    }

    function drawShadow(q) {
        if (q.a < 0.01) return;
        var gr = g.createLinearGradient(-10, 0, q.x1, 0);
        gr.addColorStop(0, 'rgba(4,3,8,' + q.a + ')');
        gr.addColorStop(0.7, 'rgba(4,3,8,' + 0.75 * q.a + ')');
        gr.addColorStop(1, 'rgba(4,3,8,0)');
        g.fillStyle = gr;
        g.beginPath();
        g.moveTo(q.pts[0][0], q.pts[0][1]);
        for (var i = 1; i < 4; i++) g.lineTo(q.pts[i][0], q.pts[i][1]);
        g.closePath();
        g.fill();
    }

    var WARM = '255,205,130';

    // Only the live canvases are painted from frame to frame; the still one
    // only when all of the scene must be (a new size, the bypass veil coming
    // or going). Each canvas paints the whole scene shifted to its place.
    function drawScene(t, lantern, bypassed, shares, full) {
        if (full) paintScene(still, t, lantern, bypassed, shares);
        live.forEach(function (L) { paintScene(L, t, lantern, bypassed, shares); });
    }

    var OX = 0, OY = 0;   // the target's offset in device pixels
    function scaled() { g.setTransform(S.r, 0, 0, S.r, -OX, -OY); }
    function unscaled() { g.setTransform(1, 0, 0, 1, -OX, -OY); }

    function paintScene(T, t, lantern, bypassed, shares) {
        var W = S.W, H = S.H, hz = S.horizon;
        g = T.g;
        OX = T.ox;
        OY = T.oy;
        g.save();
        // The back layer is opaque and covers the whole scene.
        unscaled();
        g.drawImage(S.back, 0, 0);
        scaled();

        var shine = (0.4 + 0.6 * lantern) * (1 - 0.4 * (bypassed ? 1 : 0));
        var lx = S.lx, ly = S.ly, foot = S.foot;
        var pool = g.createRadialGradient(lx, foot - 6, 0, lx, foot - 6, 250);
        pool.addColorStop(0, 'rgba(' + WARM + ',' + 0.34 * shine + ')');
        pool.addColorStop(0.5, 'rgba(' + WARM + ',' + 0.12 * shine + ')');
        pool.addColorStop(1, 'rgba(' + WARM + ',0)');
        g.fillStyle = pool;
        g.fillRect(0, hz, W, H - hz);     // on the ground only

        for (var k = 0; k < GROUPS && !(T.bottom <= hz); k++) {
            var q = shadowQuads(k, shares[k].raw, shares[k].left, W, H, hz, t);
            drawShadow(q[0]);
            drawShadow(q[1]);
        }

        // Staff and lantern.
        var s = 1.5 * Math.sin(0.8 * t);
        var sx = lx - 24;
        g.strokeStyle = '#08070b';
        g.lineWidth = 4;
        g.lineCap = 'round';
        g.beginPath();
        g.moveTo(sx, foot);
        g.lineTo(sx, ly - 26);
        g.quadraticCurveTo(sx, ly - 46, lx - 8, ly - 46);
        g.quadraticCurveTo(lx + 6, ly - 46, lx + 6, ly - 34);
        g.stroke();
        g.lineWidth = 1.2;
        g.beginPath();
        g.moveTo(lx + 6, ly - 34);
        g.lineTo(lx + 6 + s, ly - 20);
        g.stroke();
        var cx = lx + 6 + s, cy = ly - 6;
        var halo = g.createRadialGradient(cx, cy, 0, cx, cy, 90);
        halo.addColorStop(0, 'rgba(' + WARM + ',' + 0.45 * shine + ')');
        halo.addColorStop(1, 'rgba(' + WARM + ',0)');
        g.fillStyle = halo;
        g.fillRect(cx - 90, cy - 90, 180, 180);
        g.fillStyle = 'rgba(255,211,140,' + (0.55 + 0.45 * shine) + ')';
        g.beginPath();
        g.ellipse(cx, cy, 6.5, 9, 0, 0, 2 * Math.PI);
        g.fill();
        g.strokeStyle = '#0b0910';
        g.lineWidth = 1.6;
        g.beginPath();
        g.ellipse(cx, cy, 7.5, 10, 0, 0, 2 * Math.PI);
        g.moveTo(cx, cy - 10);
        g.lineTo(cx, cy + 10);
        g.moveTo(cx - 7.5, cy);
        g.lineTo(cx + 7.5, cy);
        g.stroke();
        g.fillStyle = '#0b0910';
        g.fillRect(cx - 5, cy - 14, 10, 4);
        g.fillRect(cx - 4, cy + 10, 8, 3);

        unscaled();
        g.drawImage(S.front, 0, 0);
        scaled();

        if (bypassed) {
            g.fillStyle = 'rgba(0,0,0,0.3)';
            g.fillRect(0, 0, W, H);
        }
        cutCorners(W, H, CORNER);
        g.restore();
    }

    // The scene's rounded corners, cut out of the canvas itself: a rounded
    // clip on the scene element costs WebKit a masked repaint of every frame.
    var CORNER = 12;
    function cutCorners(W, H, R) {
        var P = Math.PI;
        g.globalCompositeOperation = 'destination-out';
        g.fillStyle = '#000';
        g.beginPath();
        [[W, 0, W - R, R, -P / 2], [W, H, W - R, H - R, 0], [0, H, R, H - R, P / 2], [0, 0, R, R, P]]
            .forEach(function (c) {
                g.moveTo(c[0], c[1]);
                g.arc(c[2], c[3], R, c[4], c[4] + P / 2);
                g.closePath();
            });
        g.fill();
        g.globalCompositeOperation = 'source-over';
    }

    // ---- texts, lamps and meters ------------------------------------------

    var lamps = [$('refLamp'), $('plateLamp')];
    var note = $('refNote'), head = $('refHead'), word = $('refWord'), cleared = $('cleared');
    var status = $('refText'), statusIdle = status ? status.textContent : '';
    var meters = { inp: $('mIn'), cut: $('mCut'), out: $('mOut') };
    var shown = { head: null, word: null, reading: null, status: null, inp: -1, cut: -1, out: -1 };
    var reading = { value: 0, at: -Infinity };

    function writeText(el, key, text, html) {
        if (shown[key] === text || !el) return;
        shown[key] = text;
        if (html) el.innerHTML = html(text);
        else el.textContent = text;
    }

    // A meter's bar is restyled only when it moved by a visible amount.
    function showMeter(key, t) {
        if (Math.abs(shown[key] - t) < 0.002 && !(t === 0 && shown[key] !== 0)) return;
        shown[key] = t;
        L.meter(meters[key], t);
    }

    // ---- when to draw ---------------------------------------------------
    // Nothing runs while the view is hidden (the document says so, or the
    // plug-in's "qvVisible"). While sound plays a frame follows each state
    // that brings any, at most 20 a second for the meters and texts, and the
    // scene is painted at most 10 times a second of them: in WebKit without
    // compositing a repaint costs in proportion to the area it covers, so
    // only the live canvases are painted then. Falling
    // meters take 30 frames a second. At rest the grove holds still (its
    // evening shadows as they stood) and nothing is drawn until something
    // changes: a knob, the bypass, the size, sound again.

    var STATE_MS = 50, SCENE_MS = 100, FALL_MS = 33, QUIET_MS = 100;
    var due = 0, timer = 0, timerDue = 0, lastSig = '', drawn = 0, sceneAt = -Infinity, restT = 0;

    function visible() {
        return !document.hidden && !(typeof QVHost !== 'undefined' && QVHost.visible === false);
    }

    // A frame after delay ms (0: as soon as the page is free); the earliest ask wins.
    function wake(delay) {
        if (!visible() || due) return;
        if (delay > 0) {
            var due = clock() + delay;
            if (timer && timerDue <= due) return;
            if (timer) clearTimeout(timer);
            timerDue = due;
            timer = setTimeout(function () { timer = 0; wake(0); }, delay);
            return;
        }
        if (timer) { clearTimeout(timer); timer = 0; }
        // A task, not an animation frame: a frame that changes nothing then
        // asks WebKit for no rendering update (with compositing on, every
        // animation frame costs a composite).
        due = setTimeout(function () { frame(clock()); }, 0);
    }

    function sleep() {
        if (due) clearTimeout(due);
        if (timer) clearTimeout(timer);
        due = timer = 0;
        paintApart(null);
    }

    // While sound plays the scene is painted in a task of its own, half a
    // meter frame after the meters: WebKit paints what changed in one
    // rendering update together, and the ground's canvas with the meters
    // below it costs more than the two apart (measured).
    var APART_MS = 25, apart = 0;
    function paintApart(paint) {
        if (apart) clearTimeout(apart);
        apart = paint ? setTimeout(function () { apart = 0; if (visible()) paint(); }, APART_MS) : 0;
    }

    // A new state: a frame at once, unless one was drawn a moment ago.
    var lastFrame = -Infinity;
    function soon() { wake(Math.max(0, lastFrame + STATE_MS - clock())); }

    function onVisibility() {
        if (visible()) { lastSig = ''; wake(0); } else sleep();
    }

    function frame(ms) {
        due = 0;
        if (!visible()) return;
        var now = clock();
        lastFrame = now;
        var playing = now - M.at < 600 && (L.HOST || !!(preview && preview.playing));
        var bypassed = L.v.bypass >= 0.5;
        var t = restT;

        // The meters fall from the peaks that arrived since the last frame.
        var fall = Math.pow(0.93, Math.min(6, Math.max(1, (ms - drawn) / 16.7)));
        drawn = ms;
        M.lev = Math.max(M.outPk, M.lev * fall);
        M.inLev = Math.max(M.inPk, M.inLev * fall);
        M.inPk = 0;
        M.outPk = 0;
        var lantern = playing ? Math.min(1, Math.sqrt(M.lev) * 1.25) : 0;
        // The picture moves (sways, breathes) only while sound is heard; it
        // stops where it stands in silence and at rest.
        if (playing && (M.inLev > 1e-3 || M.lev > 1e-3)) t = restT = ms / 1000;

        var refOn = playing && now - M.refAt < 700;
        var missing = playing && !refOn;

        if (S && faceScale() !== S.z) size();
        if (S) {
            var shares = shadowShares(M, { playing: playing, refOn: refOn, bypassed: bypassed, t: t,
                                           strength: L.v.strength, reduction: L.v.reduction });
            // Only a picture that differs is painted.
            var sig = (bypassed ? 'b' : '') + Math.round(lantern * 500) + ':' + Math.round(t * 30) + ':' +
                shares.map(function (x) { return Math.round(x.raw * 500) + '/' + Math.round(x.left * 500); }).join(',');
            if (sig !== lastSig && (!playing || now - sceneAt >= SCENE_MS || lastSig === '')) {
                var whole = lastSig === '' || (lastSig[0] === 'b') !== bypassed;
                sceneAt = now;
                lastSig = sig;
                paintApart(null);
                if (whole || !playing) drawScene(t, lantern, bypassed, shares, whole);
                else paintApart(function () { drawScene(t, lantern, bypassed, shares, false); });
            }
        }

        lamps.forEach(function (l) {
            l.classList.toggle('on', refOn);
            l.classList.toggle('warn', missing);
        });
        note.classList.toggle('missing', missing);
        writeText(word, 'word', refOn ? 'Reference heard on the side-chain'
            : missing ? 'No reference: nothing is taken away' : 'Reference: waiting for sound');
        writeText(head, 'head', refOn ? 'Reference heard'
            : missing ? 'No reference on the side-chain' : 'Reference: the side-chain input');
        var timing = refOn ? timingText(M, now) : null;
        note.classList.toggle('timing', !!timing);
        writeText(status, 'status', timing || statusIdle);

        showMeter('inp', playing ? meterShare(M.inLev) : 0);
        showMeter('out', playing ? meterShare(M.lev) : 0);
        var on = playing && refOn && !bypassed;
        showMeter('cut', on ? Math.max(0, M.hold.peak) / 30 : 0);
        writeText(cleared, 'reading', readingText(readingValue(reading, M, on, now)), readingCells);

        // States bring the frames while sound plays (and one comes should
        // they stop); then the meters fall; then the grove rests.
        face.frames++;
        if (playing) wake(QUIET_MS);
        else if (M.lev > 1e-4 || M.inLev > 1e-4) wake(FALL_MS);
    }

    // A new size clears the canvas: the frame is drawn at once, so no paint
    // in between shows it empty (nor, at opening, the face without its scene).
    function resized() {
        size();
        lastSig = '';
        if (due) { clearTimeout(due); due = 0; }
        if (visible()) frame(clock());
    }
    window.addEventListener('resize', resized);
    window.addEventListener('qvwindow', resized);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('qvvisible', onVisibility);
    resized();
})();
