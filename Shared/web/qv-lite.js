// QVLite: the chassis of the family's Lite faces - a fixed 900 x 560 face with
// a header, a scene the product draws, a plate with one row of knobs and
// switches, and a footer. Inside the plug-in every move goes to the host
// through QVHost; in a browser preview nothing is sent.
var QVLite = (function () {
    'use strict';

    var HOST = typeof QVHost !== 'undefined' && !!QVHost.active;
    var A = 2.36;                       // half the knob's sweep, radians
    var SVG = 'http://www.w3.org/2000/svg';

    function clamp(x, a, b) { return Math.min(b, Math.max(a, x)); }
    function isKnob(s) { return !s.toggle && !s.choices; }

    // Normalised travel of a knob and back; log knobs need min > 0.
    function posOf(s, x) {
        return s.log ? Math.log(x / s.min) / Math.log(s.max / s.min) : (x - s.min) / (s.max - s.min);
    }
    function valueOf(s, t) {
        t = clamp(t, 0, 1);
        var x = s.log ? s.min * Math.pow(s.max / s.min, t) : s.min + (s.max - s.min) * t;
        if (s.step) x = Math.round(x / s.step) * s.step;
        return x;
    }
    function textOf(s, x) {
        if (s.fmt) return s.fmt(x);
        var t = String(Math.round(x * 10) / 10);
        return s.unit ? t + ' ' + s.unit : t;
    }

    function esc(t) {
        return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    }
    function now() { return performance.now(); }

    function svgEl(tag, attrs) {
        var e = document.createElementNS(SVG, tag);
        for (var k in attrs) e.setAttribute(k, attrs[k]);
        return e;
    }
    function pt(r, a) { return (r * Math.sin(a)).toFixed(2) + ' ' + (-r * Math.cos(a)).toFixed(2); }

    // Clockwise arc of radius r between two angles (either order).
    function arcPath(r, a0, a1) {
        if (a1 < a0) { var s = a0; a0 = a1; a1 = s; }
        if (a1 - a0 < 0.01) return '';
        return 'M ' + pt(r, a0) + ' A ' + r + ' ' + r + ' 0 ' + (a1 - a0 > Math.PI ? 1 : 0) + ' 1 ' + pt(r, a1);
    }

    function init(o) {
        var specs = {};
        var v = {};
        (o.params || []).forEach(function (s) { specs[s.id] = s; v[s.id] = s.def || 0; });
        v.bypass = 0;

        var controls = [];
        var lastState = 0;
        var app = document.getElementById('app');
        var power = document.getElementById('litePower');

        // Header and footer.
        var name = document.querySelector('.liteName');
        if (name) name.innerHTML = '<b>' + esc(o.name || '') + '</b><span>' + esc(o.tagline || 'Lite') + '</span>';
        var seal = document.querySelector('.liteSeal');
        if (seal) seal.textContent = 'Lite \u00b7 Free';
        var foot = document.querySelector('.liteFoot');
        if (foot)
            foot.innerHTML = '<span id="liteStatus">' +
                esc(o.preview || 'Preview: a sound to hear it with, in the browser') + '</span>' +
                '<span class="liteGet" title="' + esc(o.full || '') + '">Get the full version</span>';

        function paint() {
            controls.forEach(function (c) { c.paint(); });
            if (power) {
                var on = v.bypass < 0.5;
                power.setAttribute('aria-pressed', on ? 'true' : 'false');
                power.classList.toggle('on', on);
                power.textContent = on ? 'On' : 'Off';
            }
        }

        function set(id, x) {
            var s = specs[id];
            if (!s && id !== 'bypass') return;
            x = +x;
            if (!isFinite(x)) return;
            if (s && isKnob(s)) x = clamp(x, s.min, s.max);
            if (x === v[id]) return;
            v[id] = x;
            if (HOST) QVHost.set(id, s && s.toggle ? x >= 0.5 : x);
            paint();
            if (o.onChange) o.onChange(id, x);
        }

        function buildKnob(s) {
            var box = document.createElement('div');
            box.className = 'liteKnob';
            box.tabIndex = 0;
            box.setAttribute('role', 'slider');
            box.setAttribute('aria-label', s.label);
            box.setAttribute('aria-valuemin', String(s.min));
            box.setAttribute('aria-valuemax', String(s.max));
            box.dataset.id = s.id;
            var svg = svgEl('svg', { viewBox: '-40 -40 80 80', width: 74, height: 74, 'aria-hidden': 'true' });
            var defs = svgEl('defs', {});
            var g = svgEl('radialGradient', { id: 'lk_' + s.id, cx: '35%', cy: '28%', r: '85%' });
            g.appendChild(svgEl('stop', { offset: '0', style: 'stop-color: var(--lite-metal2)' }));
            g.appendChild(svgEl('stop', { offset: '0.45', style: 'stop-color: var(--lite-metal)' }));
            g.appendChild(svgEl('stop', { offset: '1', 'stop-color': '#3b2a12' }));
            defs.appendChild(g);
            svg.appendChild(defs);
            svg.appendChild(svgEl('circle', { r: 35, fill: 'rgba(0,0,0,0.55)', style: 'stroke: var(--lite-line)', 'stroke-width': 1 }));
            svg.appendChild(svgEl('path', {
                d: arcPath(30, -A, A), fill: 'none', style: 'stroke: var(--lite-line)',
                'stroke-width': 3.5, 'stroke-linecap': 'round',
            }));
            var lit = svgEl('path', {
                d: '', fill: 'none', style: 'stroke: var(--lite-accent)', 'stroke-width': 3.5, 'stroke-linecap': 'round',
                class: 'liteArc',
            });
            svg.appendChild(lit);
            svg.appendChild(svgEl('circle', { r: 23, fill: 'url(#lk_' + s.id + ')', stroke: '#140f07', 'stroke-width': 1 }));
            svg.appendChild(svgEl('circle', { r: 18, fill: 'none', stroke: 'rgba(20,15,7,0.28)', 'stroke-width': 1 }));
            var ptr = svgEl('line', { x1: 0, y1: -8, x2: 0, y2: -20, stroke: '#140f07', 'stroke-width': 3, 'stroke-linecap': 'round' });
            svg.appendChild(ptr);
            var label = document.createElement('span');
            label.className = 'liteKnobLbl';
            label.textContent = s.label;
            var val = document.createElement('span');
            val.className = 'liteKnobVal';
            box.appendChild(svg);
            box.appendChild(label);
            box.appendChild(val);

            function paintKnob() {
                var t = clamp(posOf(s, v[s.id]), 0, 1);
                var a = -A + t * 2 * A;
                lit.setAttribute('d', arcPath(30, s.bipolar ? 0 : -A, a));
                ptr.setAttribute('transform', 'rotate(' + (a * 180 / Math.PI).toFixed(3) + ')');
                var text = textOf(s, v[s.id]);
                val.textContent = text;
                box.setAttribute('aria-valuetext', text);
                box.setAttribute('aria-valuenow', String(v[s.id]));
            }

            function scale() {
                var z = parseFloat(app ? getComputedStyle(app).zoom : '');
                return z > 0 && isFinite(z) ? z : 1;
            }
            var drag = null;
            box.addEventListener('pointerdown', function (e) {
                box.setPointerCapture(e.pointerId);
                drag = { id: e.pointerId, y0: e.clientY, t0: clamp(posOf(s, v[s.id]), 0, 1) };
                if (HOST) QVHost.grab(s.id, true);
                box.focus();
                e.preventDefault();
            });
            box.addEventListener('pointermove', function (e) {
                if (!drag || drag.id !== e.pointerId) return;
                // Counted from the drag's start in face pixels: a full sweep is
                // 180 of them (700 with Shift) at any window size.
                set(s.id, valueOf(s, drag.t0 + (drag.y0 - e.clientY) / scale() / (e.shiftKey ? 700 : 180)));
            });
            function end(e) {
                if (!drag || drag.id !== e.pointerId) return;
                drag = null;
                if (box.hasPointerCapture(e.pointerId)) box.releasePointerCapture(e.pointerId);
                if (HOST) QVHost.grab(s.id, false);
            }
            box.addEventListener('pointerup', end);
            box.addEventListener('pointercancel', end);
            box.addEventListener('dblclick', function () { set(s.id, s.def || 0); });
            box.addEventListener('wheel', function (e) {
                e.preventDefault();
                set(s.id, valueOf(s, posOf(s, v[s.id]) + (e.deltaY < 0 ? 0.01 : -0.01)));
            }, { passive: false });
            box.addEventListener('keydown', function (e) {
                var d = e.shiftKey ? 0.005 : 0.02;
                if (e.key === 'ArrowUp' || e.key === 'ArrowRight') { /* up */ }
                else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') d = -d;
                else return;
                e.preventDefault();
                set(s.id, valueOf(s, posOf(s, v[s.id]) + d));
            });
            return { el: box, spec: s, paint: paintKnob };
        }

        function buildSwitch(s) {
            var box = document.createElement('div');
            box.className = 'liteSwitch';
            var b = document.createElement('button');
            b.type = 'button';
            b.className = 'liteBtn';
            b.textContent = s.on || 'On';
            var cap = document.createElement('span');
            cap.className = 'liteKnobLbl';
            cap.textContent = s.label;
            box.appendChild(b);
            box.appendChild(cap);
            b.addEventListener('click', function () { set(s.id, v[s.id] ? 0 : 1); });
            return {
                el: box, spec: s,
                paint: function () { b.setAttribute('aria-pressed', v[s.id] ? 'true' : 'false'); },
            };
        }

        function buildChoice(s) {
            var box = document.createElement('div');
            box.className = 'liteSwitch liteChoice';
            var sel = document.createElement('select');
            sel.className = 'liteBtn';
            sel.setAttribute('aria-label', s.label);
            s.choices.forEach(function (t, i) {
                var opt = document.createElement('option');
                opt.value = String(i);
                opt.textContent = t;
                sel.appendChild(opt);
            });
            var cap = document.createElement('span');
            cap.className = 'liteKnobLbl';
            cap.textContent = s.label;
            box.appendChild(sel);
            box.appendChild(cap);
            sel.addEventListener('change', function () { set(s.id, +sel.value); });
            return {
                el: box, spec: s,
                paint: function () { if (document.activeElement !== sel) sel.value = String(Math.round(v[s.id])); },
            };
        }

        var row = document.querySelector('.litePlate .liteControls') || document.querySelector('.litePlate');
        (o.params || []).forEach(function (s) {
            var c = s.toggle ? buildSwitch(s) : s.choices ? buildChoice(s) : buildKnob(s);
            controls.push(c);
            if (row) row.appendChild(c.el);
        });

        if (power) power.addEventListener('click', function () { set('bypass', v.bypass ? 0 : 1); });

        function onHostState(d) {
            lastState = now();
            var p = d && d.p && typeof d.p === 'object' ? d.p : null;
            if (p) {
                var changed = false;
                Object.keys(v).forEach(function (id) {
                    var x = p[id];
                    if (typeof x !== 'number' && typeof x !== 'boolean') return;
                    if (!QVHost.fresh(id)) return;
                    x = +x;
                    if (!isFinite(x) || x === v[id]) return;
                    v[id] = x;
                    changed = true;
                    if (o.onChange) o.onChange(id, x);
                });
                if (changed) paint();
            }
            if (o.onState) o.onState(d);
        }

        if (HOST && app) QVHost.attach({ app: app, width: 900, height: 560, onState: onHostState });
        if (typeof QVWindow !== 'undefined' && app) QVWindow.init(app, 900, 560, 'qv-' + o.id);
        paint();

        return {
            v: v,
            set: set,
            meter: function (m, t) {
                if (!m) return;
                var bar = m.querySelector('i');
                if (!bar) { bar = document.createElement('i'); m.appendChild(bar); }
                t = clamp(+t || 0, 0, 1);
                bar.style.transform = 'scaleY(' + t.toFixed(4) + ')';
            },
            HOST: HOST,
            waiting: function () { return HOST && now() - lastState > 1000; },
            specs: specs,
        };
    }

    return {
        init: init,
        HOST: HOST,
        // Knob maths, for tests: travel of a value, value of a travel, display text.
        _pos: posOf,
        _val: valueOf,
        _text: textOf,
    };
})();
