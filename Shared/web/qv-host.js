// QVHost: the face's side of the plug-in shell. It sends the page's messages
// (event "qv") and takes the plug-in's states (event "qvState"), keeps the
// start-up and echo rules, scales the face as one picture to the part of the
// web view that shows, and relabels format names in the standalone app.
// Outside the plug-in (a browser preview) it is inactive and sends nothing.
var QVHost = (function () {
    'use strict';

    var J = typeof window !== 'undefined' ? window.__JUCE__ : undefined;
    var H = {
        active: !!(J && J.backend),
        clip: 1,
        touched: {},
        sr: 0,
        started: false,
        // False while the plug-in says its view is not shown ("qvVisible").
        visible: true,
    };

    // The page's monotonic millisecond clock; replaceable so tests can step time.
    H.now = function () { return performance.now(); };

    var ECHO_MS = 250;
    var UI_MAX = 8000;

    function send(m) {
        try { window.__JUCE__.backend.emitEvent('qv', m); } catch (e) { /* no host */ }
    }

    H.set = function (id, v) {
        if (!H.started) return;
        H.touched[id] = H.now();
        send({ t: 'set', id: id, v: v });
    };

    H.grab = function (id, on) {
        send({ t: 'grab', id: id, v: !!on });
    };

    H.saveUi = function (text) {
        if (!H.started) return;
        send({ t: 'ui', v: String(text).slice(0, UI_MAX) });
    };

    // Typed arrays do not survive the bridge's JSON as arrays: send plain ones.
    H.msg = function (o) {
        var v = {};
        if (o && typeof o === 'object')
            Object.keys(o).forEach(function (k) {
                var x = o[k];
                v[k] = ArrayBuffer.isView(x) && typeof x.length === 'number' ? Array.prototype.slice.call(x) : x;
            });
        send({ t: 'msg', v: v });
    };

    H.fresh = function (id) {
        var t = H.touched[id];
        return t === undefined || H.now() - t > ECHO_MS;
    };

    // Scale of a W x H face in an inner window of iw x ih of which the share
    // clip shows: the body takes the visible part, the face fills it as far
    // as its aspect ratio allows.
    function fitScale(iw, ih, clip, W, Hh) {
        var vw = iw * clip, vh = ih * clip;
        return { vw: vw, vh: vh, z: Math.min(vw / W, vh / Hh) };
    }

    // Set by attach: the face's root, design size, options and present scale.
    var att = null;

    function fit() {
        if (!att) return;
        var f = fitScale(window.innerWidth, window.innerHeight, H.clip, att.W, att.H);
        document.body.style.width = f.vw + 'px';
        document.body.style.height = f.vh + 'px';
        if (f.z > 0.05 && isFinite(f.z)) {
            att.scale = f.z;
            att.app.style.transformOrigin = '0 0';
            att.app.style.transform = 'scale(' + f.z + ')';
        }
    }

    function menuZoom() {
        var el = document.getElementById('winSize');
        if (!el || el.value === '' || el.value == null) return 1;
        if (el.value === 'fit') return 1;
        var n = Number(el.value);
        return isFinite(n) ? n : 1;
    }

    // "VST3", "VST3 · AU", "VST3 · Audio Unit" or "Audio Unit · VST3".
    var FORMAT = /Audio Unit\s*\u00b7\s*VST3|VST3(?:\s*\u00b7\s*(?:Audio Unit|AU))?/g;

    function relabelNode(n) {
        if (n.nodeType === 3) {
            if (n.data.indexOf('VST3') >= 0) n.data = n.data.replace(FORMAT, 'Standalone');
            return;
        }
        if (n.nodeType !== 1 && n.nodeType !== 11) return;
        var w = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
        for (var t = w.nextNode(); t; t = w.nextNode()) relabelNode(t);
    }

    function startRelabel() {
        if (typeof document === 'undefined' || !document.body) return;
        relabelNode(document.body);
        new MutationObserver(function (list) {
            list.forEach(function (m) {
                if (m.type === 'characterData') relabelNode(m.target);
                else m.addedNodes.forEach(relabelNode);
            });
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
    }

    function takeState(d) {
        if (!d || typeof d !== 'object' || Array.isArray(d)) return;
        if (typeof d.clip === 'number' && d.clip > 0.2 && d.clip <= 1 && Math.abs(d.clip - H.clip) > 0.004) {
            H.clip = d.clip;
            fit();
        }
        if (typeof d.sr === 'number' && d.sr !== 0 && isFinite(d.sr)) H.sr = d.sr;
        if (typeof d.latency === 'number' && d.latency >= 0 && isFinite(d.latency)) H.latency = d.latency;
        if (d.standalone === true && H.standalone === undefined) {
            H.standalone = true;
            startRelabel();
        }
        var o = att ? att.opts : {};
        if (typeof d.ui === 'string' && typeof o.onUi === 'function') {
            try { o.onUi(d.ui); } catch (e) { /* the stream goes on */ }
        }
        if (typeof o.onState === 'function') {
            try { o.onState(d); } catch (e) { /* the stream goes on */ }
        }
        H.started = true;
    }

    // The plug-in's word on whether its view shows: faces hear of a change
    // through the window event "qvvisible".
    function takeVisible(d) {
        if (!d || typeof d !== 'object' || typeof d.visible !== 'boolean' || d.visible === H.visible) return;
        H.visible = d.visible;
        try { window.dispatchEvent(new Event('qvvisible')); } catch (e) { /* no listeners */ }
        tellDrawing();
    }

    // The plug-in hears whether the face draws at all ("view"): states for a
    // face that draws nothing are not built, and the next one after it draws
    // again comes at once. Only a change is sent.
    var drawingSaid = true;
    function tellDrawing() {
        var draws = H.visible !== false && !(typeof document !== 'undefined' && document.hidden);
        if (draws === drawingSaid) return;
        drawingSaid = draws;
        send({ t: 'view', v: draws });
    }

    var HOST_CSS =
        'body.hosted { background: #050506; }\n' +
        'html:has(> body.hosted) { overflow: hidden; background: #050506; }\n' +
        'body.hosted.win { display: block; position: fixed; left: 0; top: 0; margin: 0;' +
        ' min-height: 0; overflow: hidden; }\n' +
        '[data-qvhost] { zoom: 1 !important; margin: 0 !important; align-self: start !important;' +
        ' justify-self: start !important; }\n' +
        '.std { display: none !important; }\n' +
        '.qvHostHide { visibility: hidden !important; }\n' +
        '#app { border-radius: 0 !important; }\n' +
        '#source, #play, .mon { display: none !important; }\n';

    H.attach = function (opts) {
        if (!H.active || att) return;
        opts = opts || {};
        var app = opts.app;
        att = { app: app, W: opts.width, H: opts.height, opts: opts, scale: 1, asked: 1 };

        var s = document.createElement('style');
        s.id = 'qvHostCss';
        s.textContent = HOST_CSS;
        document.head.appendChild(s);
        document.body.classList.add('hosted');

        (opts.hide || []).forEach(function (sel) {
            document.querySelectorAll(sel).forEach(function (e) { e.classList.add('qvHostHide'); });
        });

        // The scale is applied as a transform (under zoom WebKit keeps text at
        // 9 px or more, so labels outgrow their boxes in small windows), while
        // faces keep reading app's zoom for pointer and canvas arithmetic.
        app.style.removeProperty('zoom');
        app.setAttribute('data-qvhost', '');
        Object.defineProperty(app.style, 'zoom', {
            configurable: true,
            get: function () { return String(att.scale); },
            set: function () { /* the host kit owns the scale */ },
        });
        var gcs = window.getComputedStyle;
        window.getComputedStyle = function (el, pseudo) {
            var cs = gcs.call(window, el, pseudo);
            if (el !== app) return cs;
            return new Proxy(cs, {
                get: function (t, k) {
                    if (k === 'zoom') return String(att.scale);
                    if (k === 'getPropertyValue')
                        return function (n) { return n === 'zoom' ? String(att.scale) : t.getPropertyValue(n); };
                    var v = t[k];
                    return typeof v === 'function' ? v.bind(t) : v;
                },
            });
        };

        window.addEventListener('resize', fit);
        if (typeof ResizeObserver === 'function') new ResizeObserver(fit).observe(document.documentElement);
        att.asked = menuZoom();
        window.addEventListener('qvwindow', function () {
            fit();
            var z = menuZoom();
            if (z !== att.asked) {
                att.asked = z;
                send({ t: 'zoom', v: z });
            }
        });

        window.__JUCE__.backend.addEventListener('qvState', takeState);
        window.__JUCE__.backend.addEventListener('qvVisible', takeVisible);
        if (typeof document.addEventListener === 'function') document.addEventListener('visibilitychange', tellDrawing);

        fit();
        document.documentElement.classList.add('qvHosted', 'qvFitted');
        send({ t: 'ready' });
    };

    // Shared logic of the family's one-knob faces (two memory slots A and B).
    H.oneKnob = function (o) {
        var S = o.S, count = o.count;
        var sent = {};
        function clamp(x, a, b) { return Math.min(b, Math.max(a, x)); }
        function values() {
            var c = S.slots[S.slot];
            var v = { amount: c.amt, character: c.preset, bypass: S.bypass };
            var more = o.more ? o.more() : null;
            if (more) Object.keys(more).forEach(function (k) { v[k] = more[k]; });
            return v;
        }
        function push() {
            var v = values();
            Object.keys(v).forEach(function (k) {
                if (sent[k] !== v[k]) { sent[k] = v[k]; H.set(k, v[k]); }
            });
        }
        function save() {
            var u = { slot: S.slot, slots: S.slots };
            var x = o.extra ? o.extra() : null;
            if (x) Object.keys(x).forEach(function (k) { u[k] = x[k]; });
            H.saveUi(JSON.stringify(u));
        }
        function onUi(text) {
            var u;
            try { u = JSON.parse(text); } catch (e) { return; }
            if (!u || typeof u !== 'object') return;
            ['A', 'B'].forEach(function (k) {
                var e = u.slots && u.slots[k];
                if (!e || typeof e !== 'object' || !S.slots[k]) return;
                var a = +e.amt, p = Math.round(+e.preset);
                if (isFinite(a)) S.slots[k].amt = clamp(a, 0, 1);
                if (isFinite(p)) S.slots[k].preset = clamp(p, 0, count - 1);
            });
            if (u.slot === 'A' || u.slot === 'B') S.slot = u.slot;
            if (o.restore) o.restore(u);
        }
        function onState(d) {
            var p = d && d.p && typeof d.p === 'object' ? d.p : {};
            var c = S.slots[S.slot];
            var changed = typeof d.ui === 'string';
            if (typeof p.amount === 'number' && isFinite(p.amount) && H.fresh('amount') &&
                Math.abs(p.amount - c.amt) > 0.0001) { c.amt = clamp(p.amount, 0, 1); changed = true; }
            if (typeof p.character === 'number' && H.fresh('character') &&
                Math.round(p.character) !== c.preset) {
                c.preset = clamp(Math.round(p.character), 0, count - 1); changed = true;
            }
            if (typeof p.bypass === 'boolean' && H.fresh('bypass') && p.bypass !== S.bypass) {
                S.bypass = p.bypass; changed = true;
            }
            if (o.take && o.take(p, d)) changed = true;
            if (changed) {
                sent = values();
                if (o.paint) o.paint();
            }
        }
        return { push: push, save: save, onUi: onUi, onState: onState };
    };

    // Pure pieces, for tests: the fit rule and the state listener itself.
    H._fitScale = fitScale;
    H._state = takeState;
    H._visible = takeVisible;
    H._menuZoom = menuZoom;

    return H;
})();
