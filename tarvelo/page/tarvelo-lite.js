// Tarvelo Lite's face: a clearing in an old grove at nightfall, with its
// meters, reading and texts. Its parts come in the files before this one:
// the model (what the engine said), the scene (the picture and its painter)
// and the preview player (the browser's own sound). This file ties them to
// the page: the knobs, the states that arrive and when to draw.
(function () {
    'use strict';

    var parts = typeof QVLite !== 'undefined' && QVLite._tarvelo;
    if (!parts) return;
    var clamp = parts.clamp, ingest = parts.ingest;
    var shadowShares = parts.shadowShares, readingValue = parts.readingValue;

    // The plaque's status line when the engine is confident the reference is
    // later than its bleed, or earlier than the engine can reach. Late by the
    // plug-in's own latency (latencyMs, when the host said it) is what a
    // host does that delays a side-chain send by it: the line names that.
    var OFFSET_FRESH_MS = 1000, OWN_LATENCY_MS = 1.5;
    function timingText(M, now, latencyMs) {
        if (!(now - M.offAt < OFFSET_FRESH_MS) || !(M.offConf >= 0.5)) return null;
        var ms = Math.round(Math.abs(M.offMs));
        if (M.offMs > 2 && latencyMs > 0 && Math.abs(M.offMs - latencyMs) <= OWN_LATENCY_MS)
            return 'Reference arrives ' + ms + ' ms late: the host delays the side-chain by this plug-in\u2019s latency: ' +
                'see \u201cConnecting the reference\u201d in the README';
        if (M.offMs > 2) return 'Reference arrives ' + ms + ' ms late: check the side-chain routing';
        if (M.offMs < -12) return 'Reference arrives ' + ms + ' ms early: check the side-chain routing';
        return null;
    }

    // The Cleared meter's full scale, dB of bleed taken away.
    var CLEARED_FULL_DB = 30;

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

    parts.meterShare = meterShare;
    parts.readingText = readingText;
    parts.readingCells = readingCells;
    parts.timingText = timingText;
    parts.frames = 0;   // frames the live face has run, for tests that wait for one

    if (typeof document === 'undefined' || !document.getElementById('app')) return;

    // ---- the live face --------------------------------------------------

    var $ = function (id) { return document.getElementById(id); };
    var app = $('app');
    var M = parts.makeModel();
    var clock = function () { return performance.now(); };
    var preview = null;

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
        onChange: function () { if (!QVLite.HOST && preview) parts.pushPreview(preview, L.v); soon(); },
        onState: function (d) { if (d.x && ingest(M, d.x, clock())) soon(); },
    });
    addReading();

    // ---- preview sound (browser only, when its scripts are there) --------

    if (!L.HOST && parts.startPreview) {
        try {
            preview = parts.startPreview(function () { return L.v; },
                                         function (m) { if (ingest(M, m, clock())) soon(); });
        } catch (e) { preview = null; }
    }

    // ---- scene ----------------------------------------------------------

    var scene = parts.makeScene(app, $('scene'));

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

    // While sound plays the ground is painted in a task of its own, half a
    // meter frame after the meters (the lantern goes with them): WebKit paints
    // the box around all that changed in one rendering update, so the ground
    // with the meters below it, or with the lantern above it, costs more
    // than apart.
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

        if (scene.rescaled()) scene.size();
        if (scene.ready()) {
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
                if (whole || !playing) scene.draw(t, lantern, bypassed, shares, whole);
                else {
                    scene.draw(t, lantern, bypassed, shares, false, 'lantern');
                    paintApart(function () { scene.draw(t, lantern, bypassed, shares, false, 'ground'); });
                }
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
        var host = typeof QVHost !== 'undefined' ? QVHost : {};
        var latencyMs = host.latency >= 0 && host.sr > 0 ? 1000 * host.latency / host.sr : 0;
        var timing = refOn ? timingText(M, now, latencyMs) : null;
        note.classList.toggle('timing', !!timing);
        writeText(status, 'status', timing || statusIdle);

        showMeter('inp', playing ? meterShare(M.inLev) : 0);
        showMeter('out', playing ? meterShare(M.lev) : 0);
        var on = playing && refOn && !bypassed;
        // The reading and the Cleared meter show the same figure.
        var removed = readingValue(reading, M, on, now);
        showMeter('cut', clamp(removed / CLEARED_FULL_DB, 0, 1));
        writeText(cleared, 'reading', readingText(removed), readingCells);

        // States bring the frames while sound plays (and one comes should
        // they stop); then the meters fall; then the grove rests.
        parts.frames++;
        if (playing) wake(QUIET_MS);
        else if (M.lev > 1e-4 || M.inLev > 1e-4) wake(FALL_MS);
    }

    // A new size clears the canvas: the frame is drawn at once, so no paint
    // in between shows it empty (nor, at opening, the face without its scene).
    function resized() {
        scene.size();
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
