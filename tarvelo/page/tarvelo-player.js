// Tarvelo Lite's face, its preview player: in a browser (not in the plug-in)
// the page makes its own sound, the page twin of the engine in an audio
// worklet, fed by the sound the user picks.
(function () {
    'use strict';

    var parts = typeof QVLite !== 'undefined' && QVLite._tarvelo;
    if (!parts) return;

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

    // The player over the page's controls, or null when the preview's
    // scripts are not there (its controls are then disabled). `values()`
    // gives the knobs' present values; `onReport(m)` takes each meter report.
    function startPreview(values, onReport) {
        var $ = function (id) { return document.getElementById(id); };
        var ok = typeof Orlent !== 'undefined' && typeof Orlent.preview === 'function' &&
            typeof orlentWorkletBase === 'function' && typeof orlentTarveloMath === 'function' &&
            typeof orlentTarveloWorklet === 'function' && typeof orlentTarveloDemo === 'function';
        if (!ok) {
            // Without the preview's sound the player has nothing to play.
            ['play', 'source', 'monitor'].forEach(function (id) { if ($(id)) $(id).disabled = true; });
            return null;
        }
        function buffer(ctx, data) {
            var a = data instanceof Float32Array ? data : Float32Array.from(data);
            var b = ctx.createBuffer(1, a.length, ctx.sampleRate);
            b.copyToChannel(a, 0);
            return b;
        }
        return Orlent.preview({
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
            onMessage: function (m) { if (m && m.type === 'meter') onReport(m); },
            onReady: function (p) { p.post({ type: 'state', state: previewSettings(values()) }); },
        });
    }

    // Sends the knobs' present values to a running player.
    function pushPreview(preview, v) {
        if (!preview || typeof preview.post !== 'function') return;
        try { preview.post({ type: 'state', state: previewSettings(v) }); } catch (e) { /* not ready */ }
    }

    parts.previewSettings = previewSettings;
    parts.workletCode = workletCode;
    parts.startPreview = startPreview;
    parts.pushPreview = pushPreview;
})();
