// Orlent.preview: the browser preview's sound - an audio context with the
// page's worklet processor, the sources the user picks, a monitor level and
// the player's controls - and Orlent.sounds, two built-in sounds. Inside the
// plug-in the host makes the sound, and Orlent.preview hands out a substitute
// that touches no audio at all.
(function (g) {
    'use strict';
    var O = (typeof Orlent !== 'undefined' && Orlent) ? Orlent : (g.Orlent = {});

    // 31-bit LCG, the product formed in double precision: draws in -1 .. 1.
    function lcg(seed) {
        return function () {
            seed = ((seed * 1103515245 + 12345) >>> 0) & 0x7fffffff;
            return seed / 1073741823 - 1;
        };
    }

    function toBuffer(ctx, chans) {
        var b = ctx.createBuffer(chans.length, chans[0].length, ctx.sampleRate);
        for (var c = 0; c < chans.length; c++) b.copyToChannel(chans[c], c);
        return b;
    }

    /** Two channels of 8 s of pink noise (Paul Kellet's filter), each at an
        RMS of -18 dB. */
    function pinkNoise(ctx) {
        var n = Math.round(8 * ctx.sampleRate), chans = [];
        for (var c = 0; c < 2; c++) {
            var x = new Float32Array(n);
            var b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0, i;
            for (i = 0; i < n; i++) {
                var w = Math.random() * 2 - 1;
                b0 = 0.99886 * b0 + 0.0555179 * w;
                b1 = 0.99332 * b1 + 0.0750759 * w;
                b2 = 0.969 * b2 + 0.153852 * w;
                b3 = 0.8665 * b3 + 0.3104856 * w;
                b4 = 0.55 * b4 + 0.5329522 * w;
                b5 = -0.7616 * b5 - 0.016898 * w;
                var y = b0 + b1 + b2 + b3 + b4 + b5 + b6 + 0.5362 * w;
                b6 = 0.115926 * w;
                x[i] = y;
                sum += y * y;
            }
            var gain = Math.pow(10, -18 / 20) / Math.max(Math.sqrt(sum / n), 1e-12);
            for (i = 0; i < n; i++) x[i] *= gain;
            chans.push(x);
        }
        return toBuffer(ctx, chans);
    }

    /** Two bars of drums and bass at 104 beats a minute, stereo, peak 0.7. */
    function drumLoop(ctx) {
        var rate = ctx.sampleRate, beat = 60 / 104;
        var len = Math.round(8 * beat * rate);
        var L = new Float64Array(len), R = new Float64Array(len);
        var draw = lcg(7);
        function add(at, dur, pan, fn) {
            var s0 = Math.round(at * beat * rate), n = Math.round(dur * rate);
            var gl = Math.min(1, 1 - pan), gr = Math.min(1, 1 + pan);
            for (var i = 0; i < n && s0 + i < len; i++) {
                var v = fn(i / rate);
                L[s0 + i] += v * gl;
                R[s0 + i] += v * gr;
            }
        }
        [0, 1.5, 2, 4, 5.5, 6, 6.75].forEach(function (b) {
            add(b, 0.6, 0, function (t) {
                var v = Math.sin(2 * Math.PI * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2) * 0.95;
                return t < 0.004 ? v + 0.3 * draw() : v;
            });
        });
        function snare(level) {
            return function (t) {
                return level * (0.5 * draw() * Math.exp(-t / 0.085) + 0.4 * Math.sin(2 * Math.PI * 190 * t) * Math.exp(-t / 0.05));
            };
        }
        [1, 3, 5, 7].forEach(function (b) { add(b, 0.4, 0.1, snare(1)); });
        add(7.5, 0.3, -0.1, snare(0.5));
        var prev = 0;
        for (var b = 0; b < 16; b++) {
            var odd = b % 2 === 1, amp = odd ? 0.2 : 0.11;
            add(b / 2, 0.15, odd ? 0.35 : -0.35, function (t) {
                var d = draw(), v = (d - prev) * amp * Math.exp(-t / 0.028);
                prev = d;
                return v;
            });
        }
        var notes = [55, 55, 65.41, 49], nd = 2 * beat - 0.02;
        notes.forEach(function (f, i) {
            add(2 * i, nd, 0, function (t) {
                return (Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(4 * Math.PI * f * t) + 0.12 * Math.sin(6 * Math.PI * f * t)) *
                    0.3 * Math.min(1, t / 0.006) * (0.45 + 0.55 * Math.exp(-t / 0.25)) * Math.min(1, (nd - t) / 0.02);
            });
        });
        var peak = 1e-9, i;
        for (i = 0; i < len; i++) peak = Math.max(peak, Math.abs(L[i]), Math.abs(R[i]));
        var gain = 0.7 / peak, l = new Float32Array(len), r = new Float32Array(len);
        for (i = 0; i < len; i++) { l[i] = L[i] * gain; r[i] = R[i] * gain; }
        return toBuffer(ctx, [l, r]);
    }

    /** Monitor gain for a slider value in dB: silent at -60 and below. */
    function monitorGain(v) {
        v = Number(v);
        return !(v > -60) ? 0 : Math.pow(10, v / 20);
    }

    /** The sample rate the page address asks for, or 0 for the browser's. */
    function askedRate(search) {
        var m = /[?&]rate=([^&#]*)/.exec(search || '');
        if (!m) return 0;
        var r = Number(decodeURIComponent(m[1]));
        return (isFinite(r) && r >= 8000 && r <= 192000) ? r : 0;
    }

    function errorText(e) {
        if (e && typeof e.message === 'string' && e.message) return e.message;
        if (e && e.name) return String(e.name);
        return String(e);
    }

    // Inside the plug-in: no audio; settings go to the face, messages to the engine.
    function substitute(opts) {
        var S = {
            host: true,
            ctx: { sampleRate: 48000, currentTime: 0, state: 'running' },
            node: null, mon: null, sideIn: null, src: null, sideSrc: null, playing: false,
            onState: null,
            post: function (m) {
                if (!m || typeof m !== 'object') return;
                if (m.type === 'state') { if (typeof S.onState === 'function') S.onState(m.state); }
                else QVHost.msg(m);
            },
            feed: function (x) { if (typeof opts.onMessage === 'function') opts.onMessage(x); },
            ensure: function () { return Promise.resolve(S); },
            start: function () { return Promise.resolve(); },
            stop: function () {},
            loadFile: function () { return Promise.resolve(); },
        };
        Promise.resolve().then(function () { if (typeof opts.onReady === 'function') opts.onReady(S); });
        return S;
    }

    function preview(opts) {
        opts = opts || {};
        if (typeof QVHost !== 'undefined' && QVHost && QVHost.active) return substitute(opts);
        var els = opts.els || {};
        var P = {
            ctx: null, node: null, mon: null, sideIn: null, src: null, sideSrc: null,
            stream: null, file: null, fileName: '', playing: false, cache: {},
        };
        var ready = null, gen = 0, choice = els.source && els.source.value !== 'file' ? els.source.value : 'loop';

        function status(t) { if (els.status) els.status.textContent = t; }

        P.ensure = function () {
            if (ready) return ready;
            ready = (async function () {
                var AC = g.AudioContext || g.webkitAudioContext;
                if (!AC) throw new Error('this browser has no Web Audio');
                var rate = askedRate(g.location && g.location.search);
                var ctx = rate ? new AC({ sampleRate: rate, latencyHint: 'interactive' }) : new AC({ latencyHint: 'interactive' });
                try {
                    await ctx.audioWorklet.addModule('data:application/javascript;charset=utf-8,' + encodeURIComponent(opts.code || ''));
                    var two = opts.inputs === 2;
                    var node = new AudioWorkletNode(ctx, opts.name, {
                        numberOfInputs: two ? 2 : 1, numberOfOutputs: 1, outputChannelCount: [2],
                        channelCount: 2, channelCountMode: 'explicit',
                    });
                    if (two) { P.sideIn = ctx.createGain(); P.sideIn.connect(node, 0, 1); }
                    P.mon = ctx.createGain();
                    P.mon.gain.value = monitorGain(els.monitor ? els.monitor.value : 0);
                    node.connect(P.mon).connect(ctx.destination);
                    node.port.onmessage = function (e) { if (typeof opts.onMessage === 'function') opts.onMessage(e.data); };
                    P.ctx = ctx; P.node = node;
                } catch (e) {
                    try { ctx.close(); } catch (ignored) { /* already gone */ }
                    P.sideIn = null; P.mon = null;
                    throw e;
                }
                if (typeof opts.onReady === 'function') opts.onReady(P);
                return P;
            })();
            ready.catch(function () { ready = null; });   // a later press tries again
            return ready;
        };

        P.post = function (m) { if (P.node) P.node.port.postMessage(m); };

        function quiet() {
            [P.src, P.sideSrc].forEach(function (s) {
                if (!s) return;
                try { s.disconnect(); } catch (e) { /* not connected */ }
                try { if (s.stop) s.stop(); } catch (e) { /* not started */ }
            });
            P.src = null; P.sideSrc = null;
            if (P.stream) { P.stream.getTracks().forEach(function (t) { t.stop(); }); P.stream = null; }
            var was = P.playing;
            P.playing = false;
            if (was || P.node) P.post({ type: 'host', playing: false });
            if (els.play) { els.play.textContent = 'Play'; els.play.classList.remove('on'); }
        }

        P.stop = function () { gen++; quiet(); };

        function sound(key) {
            var c = P.cache;
            if (opts.custom && Object.prototype.hasOwnProperty.call(opts.custom, key)) {
                if (!c[key]) c[key] = opts.custom[key](P.ctx);
                return c[key];
            }
            if (key === 'pink') return c.pink || (c.pink = { main: pinkNoise(P.ctx) });
            return c.loop || (c.loop = { main: drumLoop(P.ctx) });
        }

        function labelOf(key) {
            if (opts.custom && Object.prototype.hasOwnProperty.call(opts.custom, key)) {
                var sel = els.source, opt = sel && sel.options ? sel.options[sel.selectedIndex] : null;
                return opt ? opt.textContent : key;
            }
            if (key === 'file') return P.fileName;
            return key === 'pink' ? 'Pink noise' : 'Drum loop';
        }

        P.start = async function () {
            var my = ++gen;
            try {
                await P.ensure();
                if (my !== gen) return;
                var ctx = P.ctx;
                if (ctx.state !== 'running') await ctx.resume();
                if (my !== gen) return;
                quiet();
                var key = els.source ? els.source.value : 'loop', label, src;
                if (key === 'input') {
                    if (els.monitor) els.monitor.value = -60;
                    P.mon.gain.cancelScheduledValues(ctx.currentTime);
                    P.mon.gain.value = 0;               // a microphone must not howl through the speakers
                    var stream = await navigator.mediaDevices.getUserMedia({
                        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
                    });
                    if (my !== gen) { stream.getTracks().forEach(function (t) { t.stop(); }); return; }
                    P.stream = stream;
                    src = ctx.createMediaStreamSource(stream);
                    label = 'Live input \u00b7 monitor muted';
                } else if (key === 'file' && !P.file) {
                    if (els.file) els.file.click();
                    return;
                } else {
                    var s = key === 'file' ? { main: P.file } : sound(key);
                    var at = ctx.currentTime + 0.05;
                    src = ctx.createBufferSource();
                    src.buffer = s.main; src.loop = true;
                    if (s.side && P.sideIn) {
                        var side = ctx.createBufferSource();
                        side.buffer = s.side; side.loop = true;
                        side.connect(P.sideIn);
                        side.start(at);
                        P.sideSrc = side;
                    }
                    src.start(at);
                    label = labelOf(key);
                }
                src.connect(P.node, 0, 0);
                P.src = src;
                if (typeof opts.tap === 'function') opts.tap(P);
                P.playing = true;
                P.post({ type: 'host', playing: true, ppq: 0 });
                if (els.play) { els.play.textContent = 'Stop'; els.play.classList.add('on'); }
                status(label + ' \u00b7 ' + (ctx.sampleRate / 1000).toFixed(1) + ' kHz');
            } catch (e) {
                if (my === gen) quiet();
                status('Audio could not start: ' + errorText(e));
            }
        };

        P.loadFile = async function (file) {
            try {
                await P.ensure();
            } catch (e) {
                quiet();
                status('Audio could not start: ' + errorText(e));
                return;
            }
            status('Reading ' + file.name + '\u2026');
            var buf;
            try {
                var data = await file.arrayBuffer();
                buf = await P.ctx.decodeAudioData(data);
            } catch (e) {
                P.stop();
                if (els.source) els.source.value = P.file ? 'file' : choice;
                status('That file could not be read as audio');
                return;
            }
            P.file = buf; P.fileName = file.name;
            if (els.source) els.source.value = 'file';
            await P.start();
        };

        // The player's controls.
        if (els.play) els.play.addEventListener('click', function () {
            if (P.playing) { P.stop(); status('Audio idle'); }
            else P.start();
        });
        if (els.source) els.source.addEventListener('change', function () {
            var v = els.source.value;
            if (v === 'file') { if (els.file) els.file.click(); return; }
            choice = v;
            if (P.playing) P.start();
        });
        if (els.file) els.file.addEventListener('change', function () {
            var f = els.file.files && els.file.files[0];
            if (f) P.loadFile(f);
            els.file.value = '';
        });
        if (els.monitor) els.monitor.addEventListener('input', function () {
            if (!P.mon || !P.ctx) return;
            P.mon.gain.setTargetAtTime(monitorGain(els.monitor.value), P.ctx.currentTime, 0.02);
        });
        return P;
    }

    O.sounds = { pinkNoise: pinkNoise, drumLoop: drumLoop };
    O.preview = preview;
    O.monitorGain = monitorGain;
    O.askedRate = askedRate;
})(typeof window !== 'undefined' ? window : globalThis);
