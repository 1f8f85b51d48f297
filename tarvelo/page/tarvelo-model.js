// Tarvelo Lite's face, its model: what the engine last said, smoothed for the
// eye. Pure rules, no document: the scene, the player and the face read them
// from the face's shared parts (QVLite._tarvelo), which tests reach too.
(function () {
    'use strict';

    var parts = typeof QVLite !== 'undefined' ? (QVLite._tarvelo = QVLite._tarvelo || {}) : {};

    var NB = 96, GROUPS = 12;

    function clamp(x, a, b) { return Math.min(b, Math.max(a, x)); }
    function fin(x) { return typeof x === 'number' && isFinite(x); }

    function makeModel() {
        var est = [], mask = [], reach = [], left = [];
        for (var i = 0; i < NB; i++) { est.push(-120); mask.push(0); }
        for (var k = 0; k < GROUPS; k++) { reach.push(0); left.push(1); }
        return { at: -Infinity, refAt: -Infinity, inPk: 0, outPk: 0, inLev: 0, lev: 0,
                 est: est, mask: mask, got: false,
                 reach: reach, left: left, bandsAt: -Infinity,
                 removed: 0, removedSum: 0, removedCount: 0,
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

    function ingest(M, x, now) {
        if (!x || typeof x !== 'object') return false;
        if (fin(x.inPk)) M.inPk = Math.max(M.inPk, x.inPk);
        if (fin(x.outPk)) M.outPk = Math.max(M.outPk, x.outPk);
        if (typeof x.ref === 'number' && x.ref !== 0) M.refAt = now;
        // The engine's own measure of the bleed taken away (its last
        // seconds); the reading takes the mean of those that came since it
        // last changed, so a stream that jumps reads as its middle.
        if (fin(x.removed)) {
            M.removed = clamp(x.removed, 0, MAX_REMOVED_DB);
            M.removedSum += M.removed;
            M.removedCount++;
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
            var tg = bleedTargets(Array.isArray(n) && n.length === NB ? n : e, e, m);
            var dt = Math.min(200, Math.max(0, now - M.bandsAt));
            M.bandsAt = now;
            for (var k = 0; k < GROUPS; k++) {
                M.reach[k] = ease(M.reach[k], tg[k].reach, dt, tg[k].reach > M.reach[k] ? RISE_MS : FADE_MS);
                if (tg[k].reach > 0.02) M.left[k] = ease(M.left[k], tg[k].left, dt, LEFT_MS);
            }
        }
        if (x.live !== false) M.at = now;
        // Whether the report brings anything to show: sound, peaks or bands.
        return x.live !== false || x.inPk > 0 || x.outPk > 0 || Array.isArray(e);
    }

    // What the reading shows: the engine's measure of the bleed taken away,
    // the mean of the reports since the last change, taken at most every
    // READ_MS; 0 at once when nothing is being cleared.
    var READ_MS = 250, MAX_REMOVED_DB = 60;
    function readingValue(R, M, on, now) {
        if (!on) { R.value = 0; R.at = -Infinity; M.removedSum = 0; M.removedCount = 0; return 0; }
        if (now - R.at >= READ_MS && M.removedCount > 0) {
            R.value = M.removedSum / M.removedCount;
            R.at = now;
            M.removedSum = 0;
            M.removedCount = 0;
        }
        return R.value;
    }

    parts.NB = NB;
    parts.GROUPS = GROUPS;
    parts.clamp = clamp;
    parts.makeModel = makeModel;
    parts.ingest = ingest;
    parts.bleedTargets = bleedTargets;
    parts.readingValue = readingValue;
    parts.MAX_REMOVED_DB = MAX_REMOVED_DB;
})();
