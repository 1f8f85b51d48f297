// Orlent: the family's shared controls - a vector rotary knob, a segmented
// switch, number formats and a lenient number parser. The browser preview
// adds Orlent.preview and Orlent.sounds to this object.
var Orlent = (function () {
    'use strict';

    function clamp(v, a, b) { return Math.min(b, Math.max(a, v)); }

    function el(tag, cls, text) {
        var e = document.createElement(tag);
        if (cls) e.className = cls;
        if (text !== undefined && text !== null) e.textContent = text;
        return e;
    }

    function fmtHz(f) {
        if (f >= 1000) return (f / 1000).toFixed(f < 10000 ? 2 : 1) + ' kHz';
        return (f < 100 ? f.toFixed(1) : String(Math.round(f))) + ' Hz';
    }

    function fmtDb(v, d) {
        return (v >= 0 ? '+' : '') + v.toFixed(typeof d === 'number' ? d : 1) + ' dB';
    }

    // "2.4k" -> 2400, "250 hz" -> 250, "-3.5 dB" -> -3.5; a typographic minus
    // counts as a sign, so a formatted "−18.0 dB" reads back.
    var NUM = /^([+\-\u2212]?)(\d+(?:\.\d+)?|\.\d+)\s*(k?)/;
    function parseNum(s) {
        var m = NUM.exec(String(s).trim().toLowerCase());
        if (!m) return NaN;
        var v = parseFloat(m[2]);
        if (m[1] === '-' || m[1] === '\u2212') v = -v;
        return m[3] ? v * 1000 : v;
    }

    // Knob geometry in a 122 x 122 drawing: centre 61, 61; the scale spans
    // 276 degrees from -138, clockwise from straight up.
    var C = 61, R = 50, SWEEP = 276, START = -138;

    function pos(min, max, log, v) {
        return log ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min);
    }
    function val(min, max, log, p) {
        return log ? min * Math.pow(max / min, p) : min + (max - min) * p;
    }
    function point(p, r) {
        var a = (START + SWEEP * p) * Math.PI / 180;
        return [C + r * Math.sin(a), C - r * Math.cos(a)];
    }
    function arc(p0, p1) {
        if (p1 < p0) { var s = p0; p0 = p1; p1 = s; }
        if (p1 - p0 < 0.0001) return '';
        var a = point(p0, R), b = point(p1, R);
        return 'M ' + a[0].toFixed(2) + ' ' + a[1].toFixed(2) + ' A ' + R + ' ' + R + ' 0 ' +
            ((p1 - p0) * SWEEP > 180 ? 1 : 0) + ' 1 ' + b[0].toFixed(2) + ' ' + b[1].toFixed(2);
    }

    var SVG = 'http://www.w3.org/2000/svg';
    function svgEl(tag, attrs) {
        var e = document.createElementNS(SVG, tag);
        Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
        return e;
    }

    function knob(o) {
        var min = +o.min, max = +o.max, log = o.skew === 'log';
        var format = o.format || function (x) { return String(Math.round(x * 100) / 100); };
        var v = clamp(+o.value, min, max);
        if (!isFinite(v)) v = min;
        var def = o.def !== undefined ? o.def : v;
        var originP = o.origin !== undefined ? clamp(pos(min, max, log, o.origin), 0, 1) : 0;

        var box = el('div', 'knobBox');
        var wrap = el('div', 'knobWrap');
        var svg = svgEl('svg', { viewBox: '0 0 122 122', width: '100%', height: '100%', 'aria-hidden': 'true' });
        for (var i = 0; i <= 20; i++) {
            var a = point(i / 20, i % 2 ? 56 : 54), b = point(i / 20, 60);
            svg.appendChild(svgEl('line', {
                x1: a[0].toFixed(2), y1: a[1].toFixed(2), x2: b[0].toFixed(2), y2: b[1].toFixed(2),
                stroke: '#8e9499', 'stroke-width': 1, opacity: 0.75,
            }));
        }
        svg.appendChild(svgEl('path', {
            d: arc(0, 1), stroke: '#d6b66d30', 'stroke-width': 1.5, 'stroke-linecap': 'round', fill: 'none',
        }));
        var lit = svgEl('path', { d: '', stroke: '#d6b66d', 'stroke-width': 2.5, 'stroke-linecap': 'round', fill: 'none' });
        svg.appendChild(lit);
        var turn = el('div', 'knob');
        turn.tabIndex = 0;
        turn.setAttribute('role', 'slider');
        if (o.label) turn.setAttribute('aria-label', o.label);
        var marker = el('div', 'marker');
        turn.appendChild(marker);
        wrap.appendChild(svg);
        wrap.appendChild(turn);
        var value = el('div', 'value');
        box.appendChild(wrap);
        box.appendChild(value);
        box.appendChild(el('div', 'label', o.label));

        var editing = false;
        function draw() {
            var p = pos(min, max, log, v);
            lit.setAttribute('d', arc(originP, p));
            marker.style.transform = 'translateX(-50%) rotate(' + (START + SWEEP * p) + 'deg)';
            var t = format(v);
            if (!editing) value.textContent = t;
            turn.setAttribute('aria-valuetext', t);
        }

        function set(x, fire) {
            if (typeof x !== 'number' || x !== x) return;
            x = clamp(x, min, max);
            if (x === v && !fire) { draw(); return; }
            v = x;
            draw();
            if (fire && o.onInput) o.onInput(v);
        }
        function nudge(dp) {
            set(val(min, max, log, clamp(pos(min, max, log, v) + dp, 0, 1)), true);
        }

        var lastY = null;
        turn.addEventListener('pointerdown', function (e) {
            turn.setPointerCapture(e.pointerId);
            lastY = e.clientY;
            turn.focus();
            e.preventDefault();
        });
        turn.addEventListener('pointermove', function (e) {
            if (lastY === null || !turn.hasPointerCapture(e.pointerId)) return;
            var dy = lastY - e.clientY;
            lastY = e.clientY;
            nudge(dy / 190 * (e.shiftKey ? 0.15 : 1));
        });
        function release(e) {
            lastY = null;
            if (turn.hasPointerCapture(e.pointerId)) turn.releasePointerCapture(e.pointerId);
        }
        turn.addEventListener('pointerup', release);
        turn.addEventListener('pointercancel', release);
        turn.addEventListener('wheel', function (e) {
            e.preventDefault();
            var s = e.shiftKey ? 0.002 : 0.012;
            nudge(e.deltaY < 0 ? s : -s);
        }, { passive: false });
        turn.addEventListener('keydown', function (e) {
            var s = e.shiftKey ? 0.001 : 0.01;
            if (e.key === 'ArrowUp' || e.key === 'ArrowRight') nudge(s);
            else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') nudge(-s);
            else return;
            e.preventDefault();
        });
        turn.addEventListener('dblclick', function () { set(def, true); });

        value.addEventListener('click', function () {
            if (editing) return;
            editing = true;
            var input = el('input', 'valueEntry');
            input.type = 'text';
            input.value = format(v);
            value.textContent = '';
            value.appendChild(input);
            input.focus();
            input.select();
            var over = false;
            function end(commit) {
                if (over) return;
                over = true;
                editing = false;
                var x = commit ? parseNum(input.value) : NaN;
                if (input.parentNode) input.parentNode.removeChild(input);
                if (isFinite(x)) set(x, true);
                else draw();
            }
            input.addEventListener('keydown', function (e) {
                e.stopPropagation();
                if (e.key === 'Enter') end(true);
                else if (e.key === 'Escape') end(false);
            });
            input.addEventListener('keyup', function (e) { e.stopPropagation(); });
            input.addEventListener('keypress', function (e) { e.stopPropagation(); });
            input.addEventListener('blur', function () { end(true); });
        });

        draw();
        return {
            el: box,
            set: set,
            get: function () { return v; },
            setEnabled: function (on) { box.classList.toggle('disabled', !on); },
        };
    }

    function seg(o) {
        var box = el('div', 'segBox');
        if (o.label) box.appendChild(el('div', 'cap', o.label));
        var row = el('div', 'seg');
        box.appendChild(row);
        var value = o.value;
        var buttons = (o.options || []).map(function (opt) {
            var b = el('button', null, opt[1]);
            b.type = 'button';
            b.addEventListener('click', function () {
                if (opt[0] === value) return;
                select(opt[0]);
                if (o.onChange) o.onChange(value);
            });
            row.appendChild(b);
            return b;
        });
        function select(x) {
            value = x;
            (o.options || []).forEach(function (opt, i) { buttons[i].classList.toggle('on', opt[0] === x); });
        }
        select(value);
        return {
            el: box,
            set: select,
            get: function () { return value; },
            setEnabled: function (on) { box.classList.toggle('disabled', !on); },
        };
    }

    return {
        clamp: clamp, el: el, fmtHz: fmtHz, fmtDb: fmtDb, parseNum: parseNum, knob: knob, seg: seg,
        // Knob maths, for tests: position of a value, value of a position, arc path.
        _pos: pos, _val: val, _arc: arc,
    };
})();
