// Tarvelo Lite's face, its scene: a clearing in an old grove at nightfall.
// The bleed the engine estimates through the reference falls as twelve
// shadows across the clearing (lows at the back, highs at the front) and the
// reduction clears them; the lantern's light is the wanted sound leaving the
// plug-in. The rules of what is shown are pure; the painter draws them on
// the scene's canvas.
(function () {
    'use strict';

    // The model's file comes first and lays out the shared parts.
    var parts = typeof QVLite !== 'undefined' && QVLite._tarvelo;
    if (!parts) return;
    var GROUPS = parts.GROUPS, clamp = parts.clamp;
    var REF = { W: 860, H: 302 };   // the scene in the designed layout

    // How much of a resting shadow the knobs leave: the gain the reduction
    // would give at this strength, eased 45 % of the way.
    function restLeft(strength, reduction, bypassed) {
        if (bypassed) return 1;
        var idle = Math.pow(10, -(reduction * Math.min(1.2, strength / 100)) / 20);
        return 1 + (idle - 1) * 0.45;
    }

    // Length share (raw) and share left after reduction, for each group;
    // and, as out.shade, how far the bleed that is left darkens the whole
    // ground while sound plays: the longest shadow's reach times the square
    // of what is left of the groups' shadows, weighted by their reach (so
    // half cleared reads as a quarter of the dark, and cleared as none); 0
    // at rest, where the evening's shadows stand on a lit clearing.
    var SHADE = 0.85;
    function shadowShares(M, s) {
        var out = [], most = 0, leftSum = 0, reachSum = 0;
        for (var k = 0; k < GROUPS; k++) {
            var raw, left;
            if (s.playing && M.got) {
                raw = clamp(M.reach[k], 0, 1);
                left = s.bypassed || !s.refOn ? 1 : clamp(M.left[k], 0, 1);
                most = Math.max(most, raw);
                leftSum += raw * left;
                reachSum += raw;
            } else {
                raw = 0.62 + 0.25 * Math.sin(1.7 * k + 0.5) * Math.sin(0.25 * s.t + k);
                left = restLeft(s.strength, s.reduction, s.bypassed);
            }
            out.push({ raw: raw, left: left });
        }
        var kept = reachSum > 0 ? leftSum / reachSum : 0;
        out.shade = SHADE * most * kept * kept;
        return out;
    }

    // The two quadrilaterals of group k: where the shadow reached, and what
    // is left of it. Each is { l, a, pts: four [x, y] corners }.
    function shadowQuads(k, raw, left, W, H, horizon, t) {
        var u = k / 11;
        var y0 = horizon + 8 + (H - 6 - horizon - 8) * u;
        var y1 = y0 + 4 + 22 * u;
        var len = W * (0.28 + 0.6 * raw);
        var w0 = 3 + 5 * u, w1 = 14 + 34 * u;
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

    // The painter of the scene's canvas (inside the scene's element, with
    // the face's root app for its zoom and bark). size() lays it out for the
    // present size; draw() paints a frame; rescaled() says the face's zoom
    // changed since.
    function makeScene(app, canvas) {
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
            // Where the picture can change (scene px): the ground (its shade
            // covers all of it), and the lantern's halo.
            var lx = S.lx, ly = S.ly;
            placeLive(live[0], 0, horizon - 2, W, H);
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
            ground.addColorStop(0, '#86769f');
            ground.addColorStop(1, '#5e5076');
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
            gr.addColorStop(0, 'rgba(6,4,10,' + q.a + ')');
            gr.addColorStop(0.8, 'rgba(6,4,10,' + 0.85 * q.a + ')');
            gr.addColorStop(1, 'rgba(6,4,10,0)');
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
        // part: "ground" or "lantern" paints that live canvas alone (painted in
        // one rendering update, WebKit repaints the whole box around both).
        function drawScene(t, lantern, bypassed, shares, full, part) {
            if (full) paintScene(still, t, lantern, bypassed, shares);
            live.forEach(function (L, k) {
                if (!part || part === (k ? 'lantern' : 'ground')) paintScene(L, t, lantern, bypassed, shares);
            });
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
            if (shares.shade > 0.005) {
                g.fillStyle = 'rgba(6,4,10,' + shares.shade + ')';
                g.fillRect(0, hz, W, H - hz);
            }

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

        function rescaled() { return !!S && faceScale() !== S.z; }
        function ready() { return !!S; }

        return { size: size, draw: drawScene, rescaled: rescaled, ready: ready };
    }

    parts.restLeft = restLeft;
    parts.shadowShares = shadowShares;
    parts.shadowQuads = shadowQuads;
    parts.buildGrove = buildGrove;
    parts.mulberry32 = mulberry32;
    parts.makeScene = makeScene;
})();
