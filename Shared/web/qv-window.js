// QVWindow: every page of the family is a fixed-size window. The face is
// designed at one size, opens at 100 % and is scaled as a whole (75 % .. 150 %
// or "Fit"); nothing reflows and the page never scrolls. Inside the plug-in the
// host kit owns the face's zoom: the "qvwindow" event tells it to refit.
var QVWindow = (function () {
    'use strict';

    var SIZES = [
        ['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'],
        ['1.25', '125 %'], ['1.5', '150 %'], ['fit', 'Fit'],
    ];

    var CSS =
        'html, body.win { height: 100%; }\n' +
        'body.win { margin: 0; padding: 0; overflow: hidden; display: grid; place-items: center; }\n' +
        '.app.win, #app.win { width: var(--w); height: var(--h); max-width: none; flex: none;' +
        ' overflow: hidden; margin: 0; }\n' +
        '.qvWinSize { font-family: inherit; font-size: 11px; }\n';

    // A stored mode that is not a menu entry opens at 100 %.
    function validMode(m) {
        for (var i = 0; i < SIZES.length; i++)
            if (SIZES[i][0] === m) return m;
        return '1';
    }

    // Face scale for a mode in a browser window of iw x ih, design w x h.
    // fit keeps a 16 px margin and stays within 0.5 .. 2; "1" only shrinks.
    function scaleFor(mode, iw, ih, w, h) {
        var fit = Math.min(iw / (w + 16), ih / (h + 16));
        fit = Math.min(2, Math.max(0.5, fit || 0));
        if (mode === 'fit') return fit;
        if (mode === '1') return Math.min(1, fit);
        return +mode;
    }

    function storageKey(key) { return 'qvwin2.' + key; }

    function readMode(key) {
        try { return validMode(window.localStorage.getItem(storageKey(key))); }
        catch (e) { return '1'; }
    }

    function addCss() {
        if (document.getElementById('qvWinCss')) return;
        var s = document.createElement('style');
        s.id = 'qvWinCss';
        s.textContent = CSS;
        document.head.appendChild(s);
    }

    function init(app, w, h, key, menu) {
        addCss();
        document.body.classList.add('win');
        app.classList.add('win');
        app.style.setProperty('--w', w + 'px');
        app.style.setProperty('--h', h + 'px');

        var mode = readMode(key);
        var busy = false;
        var timer = 0;

        function apply() {
            app.style.zoom = String(scaleFor(mode, window.innerWidth, window.innerHeight, w, h));
            busy = true;
            try {
                window.dispatchEvent(new Event('qvwindow'));
                window.dispatchEvent(new Event('resize'));
            } finally {
                busy = false;
            }
        }

        if (menu === undefined) menu = document.getElementById('winSize');
        if (menu) {
            menu.textContent = '';
            menu.classList.add('qvWinSize');
            SIZES.forEach(function (s) {
                var o = document.createElement('option');
                o.value = s[0];
                o.textContent = s[1];
                menu.appendChild(o);
            });
            menu.value = mode;
            menu.title = 'Window size \u2014 designed at ' + w + ' \u00d7 ' + h;
            menu.addEventListener('change', function () {
                mode = validMode(menu.value);
                try { window.localStorage.setItem(storageKey(key), mode); } catch (e) { /* storage off */ }
                apply();
            });
        }

        window.addEventListener('resize', function () {
            if (busy || (mode !== 'fit' && mode !== '1')) return;
            clearTimeout(timer);
            timer = setTimeout(apply, 80);
        });

        apply();
    }

    function auto(key, w, h, palette) {
        function go() {
            var app = document.getElementById('app');
            if (!app || app.classList.contains('win')) return;
            if (palette && window.QVFinish && typeof window.QVFinish.init === 'function')
                window.QVFinish.init(key, palette, document.getElementById('finish'));
            init(app, w, h, key);
        }
        if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', go);
        else go();
    }

    var me = typeof document !== 'undefined' ? document.currentScript : null;
    if (me && me.hasAttribute('data-auto'))
        auto(me.getAttribute('data-auto'),
             +(me.getAttribute('data-w') || 1180), +(me.getAttribute('data-h') || 760),
             me.getAttribute('data-palette'));

    return {
        init: init,
        auto: auto,
        SIZES: SIZES,
        // Pure rules, for tests: the scale of a mode and the mode a stored text gives.
        _scale: scaleFor,
        _mode: validMode,
    };
})();
