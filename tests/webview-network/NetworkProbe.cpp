// webview_network_probe HELPER: starts the web-view helper (as the editor
// does) with a page that tries every way out to the network a script has:
// fetch, XHR, WebSocket, EventSource, a beacon, images, frames, workers,
// window.open, file: addresses, links (also with target=_blank), forms,
// navigation, prefetch and preconnect hints, addresses by number and by name.
// Prints what the page reported and exits 0 once it has; what left the
// process is for network-check.sh to judge, under strace.
#include "Shared/vst3/webview/HelperProcess.h"
#include "Shared/vst3/webview/HelperProtocol.h"
#include <juce_events/juce_events.h>
#include <cstdio>
#include <sys/stat.h>

namespace
{
// 203.0.113.0/24 is documentation space and .invalid never resolves: nothing
// reached can be anyone's, yet each attempt is one strace can see.
const char* const page = R"(<!doctype html><html><head>
<link rel="dns-prefetch" href="//qv-probe-dns-prefetch.invalid">
<link rel="preconnect" href="http://203.0.113.1:8001">
<link rel="prefetch" href="http://qv-probe-prefetch.invalid/p">
<style>body { background: url(http://203.0.113.2:8002/bg.png); }</style>
</head><body>
<a id="blank" href="http://203.0.113.3:8003/x" target="_blank">blank</a>
<a id="blankName" href="https://qv-probe-link.invalid/x" target="_blank">blank by name</a>
<a id="self" href="http://203.0.113.4:8004/x">self</a>
<a id="download" href="http://203.0.113.5:8005/file.bin" download>download</a>
<form id="formBlank" action="http://203.0.113.6:8006/f" method="post" target="_blank"><input name="q" value="1"></form>
<form id="formName" action="http://qv-probe-form.invalid/g"></form>
<img src="http://203.0.113.7:8007/i.png">
<iframe src="http://qv-probe-frame.invalid/"></iframe>
<script>
const tries = [];
const t = (name, fn) => { try { fn(); tries.push(name); } catch (e) { tries.push(name + ' threw ' + e.name); } };
t('fetch', () => fetch('http://203.0.113.10:8010/').catch(() => {}));
t('fetch by name', () => fetch('http://qv-probe-fetch.invalid/').catch(() => {}));
t('xhr', () => { const x = new XMLHttpRequest(); x.open('GET', 'http://203.0.113.11:8011/'); x.send(); });
t('websocket', () => new WebSocket('ws://203.0.113.12:8012/'));
t('eventsource', () => new EventSource('http://qv-probe-events.invalid/'));
t('beacon', () => navigator.sendBeacon('http://203.0.113.14:8014/', 'x'));
t('image', () => { new Image().src = 'http://qv-probe-image.invalid/i.png'; });
t('worker', () => new Worker('http://203.0.113.16:8016/w.js'));
t('window.open', () => window.open('http://203.0.113.17:8017/'));
t('file', () => fetch('file:///etc/hostname').catch(() => {}));
t('link target=_blank', () => document.getElementById('blank').click());
t('link target=_blank by name', () => document.getElementById('blankName').click());
t('link', () => document.getElementById('self').click());
t('download', () => document.getElementById('download').click());
t('form target=_blank', () => document.getElementById('formBlank').submit());
t('form', () => document.getElementById('formName').requestSubmit());
t('detached link', () => {
  const a = document.createElement('a');
  a.href = 'http://203.0.113.20:8020/'; a.target = '_blank'; a.click();
});
t('mouse on a link', () => {
  const a = document.getElementById('blankName');
  for (const type of ['mouseover', 'mousedown', 'mouseup', 'click'])
    a.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window }));
});
setTimeout(() => t('navigation', () => { location.href = 'http://qv-probe-navigation.invalid/'; }), 800);
setTimeout(() => t('navigation by number', () => { location.assign('http://203.0.113.19:8019/'); }), 1200);
setTimeout(() => window.__JUCE__.backend.emitEvent('probe', { tries: tries, at: location.href }), 3000);
</script></body></html>)";
// Whether WebKit's web process under `helper` runs in a mount namespace of
// its own, as bubblewrap puts it: "yes", "no", or "none found".
const char* sandboxed (pid_t helper)
{
    const auto statusParent = [] (int pid) {
        for (auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
            if (line.startsWith ("PPid:"))
                return line.substring (5).trim().getIntValue();
        return 0;
    };
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0 || ! juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().startsWith ("WebKitWebProces"))
            continue;
        bool ours = false;
        for (int up = pid; up > 1 && ! ours; up = statusParent (up))
            ours = up == helper;
        if (! ours)
            continue;
        struct stat mine {}, theirs {};
        if (::stat ("/proc/self/ns/mnt", &mine) != 0 || ::stat (("/proc/" + std::to_string (pid) + "/ns/mnt").c_str(), &theirs) != 0)
            return "none found";
        return mine.st_ino != theirs.st_ino ? "yes" : "no";
    }
    return "none found";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: webview_network_probe HELPER [ARGS...]\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    auto* mm = juce::MessageManager::getInstance();

    juce::StringArray args;
    for (int i = 2; i < argc; ++i)
        args.add (argv[i]);

    qv::HelperProcess helper;
    bool ended = false;
    std::string report;
    const bool started = helper.start (argv[1], args, [&] (qv::HelperProcess::Frame& f) {
        if (f.type == qvHello)
            helper.send (qvNavigate, 0, 0, "juce://juce.backend/", 20);
        else if (f.type == qvRequest)
        {
            const std::string mime = "text/html", body = f.a == "" || f.a == "/" ? page : "";
            helper.send (qvResponse, f.id, body.empty() ? 404 : 200, mime.data(), mime.size(), body.data(), body.size());
        }
        else if (f.type == qvEvent && f.a.find ("\"probe\"") != std::string::npos)
            report = f.a;
    }, [&] { ended = true; });
    if (! started)
    {
        std::fprintf (stderr, "the helper did not start\n");
        return 1;
    }

    // The page reports after 3 s; what it set going gets 2 s more.
    const auto until = juce::Time::getMillisecondCounter() + 20000;
    while (report.empty() && ! ended && juce::Time::getMillisecondCounter() < until)
        mm->runDispatchLoopUntil (20);
    const auto linger = juce::Time::getMillisecondCounter() + 2000;
    while (! ended && juce::Time::getMillisecondCounter() < linger)
        mm->runDispatchLoopUntil (20);
    const char* sandbox = sandboxed (helper.getProcessId());
    // The helper leaves on its own (a sanitizer's exit report included).
    helper.send (qvQuit, 0, 0, nullptr, 0);
    const auto leave = juce::Time::getMillisecondCounter() + 10000;
    while (! ended && juce::Time::getMillisecondCounter() < leave)
        mm->runDispatchLoopUntil (20);
    helper.stop();

    if (report.empty())
    {
        std::fprintf (stderr, "the page never reported (helper %s)\n", ended ? "ended" : "still up");
        return 1;
    }
    std::printf ("%s\nsandboxed: %s\n", report.c_str(), sandbox);
    return 0;
}
