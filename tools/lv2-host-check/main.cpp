// lv2-host-check [--ui] BUNDLE.lv2
// Hosts the LV2 edition directly (dlopen, lv2_descriptor, urid:map, options,
// boundedBlockLength, the state interface) and prints one line per check;
// the exit status is the number of failures (capped at 100). With --ui it
// also opens the plug-in's X11 UI in a window of its own (needs a display).
#include <juce_core/juce_core.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace
{
// Passed to instantiate() as the sample rate, and the text of that check names it as 48 kHz, so
// the two change together.
constexpr double rate = 48000.0;
// The block length the host promises through the options feature. It is an int32_t because the
// option is declared as an atom Int of that size. Some later runs exceed it on purpose.
constexpr int32_t announced = 512;
// An upper limit for every n given to run() in main, since the port buffers are allocated once at
// this length and never grow.
constexpr int largest = 8192;   // what the host's buffers hold
constexpr int latency = 1024;
// The plug-in's URI, and also the stem of two others: ":StateString" gives the key of the saved
// state and ":UI" the UI descriptor's URI.
const char* const uri = "urn:qivara:orlent-tarvelo-lite";

int failed = 0;
// Prints one result line and hands the outcome back, so a caller can stop when later steps depend
// on it. The detail appears on failure only. std::endl flushes each line, so the results so far
// survive if the plug-in crashes the process.
bool check (bool passed, const juce::String& what, const juce::String& detail = {})
{
    std::cout << (passed ? "ok    " : "FAIL  ") << what << (passed || detail.isEmpty() ? "" : "  (" + detail + ")") << std::endl;
    failed += passed ? 0 : 1;
    return passed;
}

// The host's side of urid:map.
std::map<std::string, LV2_URID> urids;
// Gives each distinct text a small number and returns the same one when asked again: the first
// text gets 1, the second 2, and a repeat of the first gets 1. Numbering starts at 1 because LV2
// reserves 0 for a failed mapping.
LV2_URID mapUri (LV2_URID_Map_Handle, const char* text)
{
    // The new number is computed before the insertion, hence the + 1. When the text is already
    // known, emplace leaves the old entry alone and that entry's number is returned.
    const auto [at, added] = urids.emplace (text, (LV2_URID) urids.size() + 1);
    return at->second;
}
// The handle is null because mapUri works on the file-wide table. The host's own urid() uses the
// same table, so its numbers agree with those the plug-in receives.
LV2_URID_Map mapFeature { nullptr, mapUri };
LV2_URID urid (const char* text) { return mapUri (nullptr, text); }

// The state interface's key-value store: one property, kept as a string.
struct Store
{
    std::string text;
    LV2_URID type = 0;
};

// Callback for the plug-in's save(): copies the bytes into the Store behind the handle, so nothing
// points into the plug-in's memory afterwards. Properties under other keys are dropped but still
// reported as stored.
LV2_State_Status storeValue (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
{
    if (key == urid ((std::string (uri) + ":StateString").c_str()))
        *static_cast<Store*> (handle) = { std::string (static_cast<const char*> (value), size), type };
    return LV2_STATE_SUCCESS;
}

// Callback for the plug-in's restore(). The returned pointer leads into the Store itself, which
// therefore has to outlive the restore() call; an unknown key gets null, meaning no such property.
const void* retrieveValue (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    auto& store = *static_cast<Store*> (handle);
    if (key != urid ((std::string (uri) + ":StateString").c_str()))
        return nullptr;
    *size = store.text.size();
    *type = store.type;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return store.text.data();
}

// The XML inside a stored state (JUCE's base64 of the "VC2!" block).
juce::String xmlOf (const Store& store)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (juce::String (store.text.c_str())) || block.getSize() < 9)
        return {};
    // Skips the two 4-byte integers in front and leaves out the zero byte at the end, 9 bytes in
    // all: a block of 30 bytes holds 21 bytes of XML. Shorter than 9 bytes would make the length
    // negative, which the test above excludes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

Store storeOf (const juce::MemoryBlock& block) { return { block.toBase64Encoding().toStdString(), urid (LV2_ATOM__String) }; }

// Builds a block in the layout xmlOf reads: magic number, length, XML, zero byte. The length is
// the caller's, not measured here, so that a test can state one that disagrees with the text.
juce::MemoryBlock blockOf (const juce::String& xml, juce::uint32 length)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt stores the low byte first, so this number comes out as the bytes "VC2!".
    out.writeInt (0x21324356);
    out.writeInt ((int) length);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return block;
}

struct Ports
{
    // audio_in_1..4, audio_out_1..2, in, out, latency, freeWheeling, enabled,
    // then the parameters: strength, reduction, bypass
    std::vector<std::vector<float>> audio = std::vector<std::vector<float>> (6, std::vector<float> (largest, 0.0f));
    std::vector<uint8_t> in = std::vector<uint8_t> (64, 0), out = std::vector<uint8_t> (65536, 0);
    float latency = -1.0f, freeWheeling = 0.0f, enabled = 1.0f;
    float strength = 120.0f, reduction = 18.0f, bypass = 0.0f;

    void connect (const LV2_Descriptor& d, LV2_Handle h)
    {
        for (uint32_t p = 0; p < 6; ++p)
            d.connect_port (h, p, audio[p].data());
        d.connect_port (h, 6, in.data());
        d.connect_port (h, 7, out.data());
        d.connect_port (h, 8, &latency);
        d.connect_port (h, 9, &freeWheeling);
        d.connect_port (h, 10, &enabled);
        d.connect_port (h, 11, &strength);
        d.connect_port (h, 12, &reduction);
        d.connect_port (h, 13, &bypass);
    }

    // The values offered to the host's controls in the last run (Ardour's
    // automation "finalize" message): "port=value ".
    juce::String offers() const
    {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (out.data());
        juce::String found;
        LV2_ATOM_SEQUENCE_FOREACH (seq, event)
        {
            if (event->body.type != urid (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != urid ("http://ardour.org/lv2/automate#finalize"))
                continue;
            const LV2_Atom* port = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, urid ("http://ardour.org/lv2/automate#parameter"), &port,
                                 urid ("http://ardour.org/lv2/automate#value"), &value, 0);
            if (port != nullptr && port->type == urid (LV2_ATOM__Int) && value != nullptr && value->type == urid (LV2_ATOM__Float))
                found << reinterpret_cast<const LV2_Atom_Int*> (port)->body << "=" << reinterpret_cast<const LV2_Atom_Float*> (value)->body << " ";
        }
        return found;
    }

    // The patch:Set messages in the output sequence of the last run.
    int patchSets() const
    {
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (out.data());
        int found = 0;
        LV2_ATOM_SEQUENCE_FOREACH (seq, event)
        {
            if (event->body.type == urid (LV2_ATOM__Object)
                && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == urid (LV2_PATCH__Set))
                ++found;
        }
        return found;
    }

    // Before each run: an empty input sequence, room in the output one.
    void reset()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (in.data());
        seq->atom.type = urid (LV2_ATOM__Sequence);
        // A sequence without events still has its body header, so the size is that of the body and
        // not zero.
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->body = { 0, 0 };
        auto* outSeq = reinterpret_cast<LV2_Atom_Sequence*> (out.data());
        outSeq->atom.type = urid (LV2_ATOM__Chunk);
        // Tells the plug-in how much it may write: 65536 bytes less the 8-byte atom header, 65528.
        // The plug-in replaces this with the size it used, so it has to be set again before every
        // run.
        outSeq->atom.size = (uint32_t) (out.size() - sizeof (LV2_Atom));
    }
};
// Our process's children whose program is the bundle's web-view helper.
std::vector<int> helpers (const juce::File& bundle)
{
    std::vector<int> found;
    const auto helper = bundle.getChildFile ("qv-webview-helper").getFullPathName();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        // Entries of /proc that are not processes have names that do not start with digits and
        // convert to 0.
        if (pid <= 0)
            continue;
        // A program's name may itself contain spaces or brackets, so the fields are counted from
        // the last ")". "412 (a b) S 300 ..." leaves "S 300 ...", whose second field, 300, is the
        // parent.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the parent is the second field after the name.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        const int parent = fields.size() > 1 ? fields[1].getIntValue() : 0;
        // Matches direct children alone, and by the full path of the executable, so a helper of
        // the same name from another installed bundle is not counted.
        if (parent == getpid() && entry.getFile().getChildFile ("exe").getLinkedTarget().getFullPathName() == helper)
            found.push_back (pid);
    }
    return found;
}

// Counts all descendants, not the window itself. An editor window holding one web-view window
// gives 1 + 1 = 2, the minimum checkUi asks for. A failed query counts as 0.
int windowsBelow (Display* display, Window window)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    int total = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            total += 1 + windowsBelow (display, children[i]);
        if (children != nullptr)
            XFree (children);
    }
    return total;
}

// The X11 UI inside a parent window of ours, as a host embeds it: it must
// come up with a size, start the web view's helper from the bundle, keep it
// running, and take it down again when the UI is closed.
// What the UI wrote to the host's ports: (port, value).
std::vector<std::pair<uint32_t, float>> uiWrites;

void checkUi (void* module, const LV2_Descriptor& d, LV2_Handle plugin, const juce::File& bundle,
              const LV2_Feature* mapF, const LV2_Feature* optionsF, Ports& ports,
              const std::function<void()>& runBlock, const std::function<void()>& restore150And24,
              const std::function<void()>& restoreBypassed)
{
    Display* display = XOpenDisplay (nullptr);
    if (! check (display != nullptr, "a display for the UI"))
        return;
    // As in a host's toolkit, an X error is not fatal. On a bare X server
    // JUCE asks for window-manager properties no window manager has named
    // (BadAtom); they are counted, not shown one by one.
    static int xErrors = 0;
    XSetErrorHandler ([] (Display*, XErrorEvent*) { ++xErrors; return 0; });
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XFlush (display);

    using UiProc = const LV2UI_Descriptor* (*) (uint32_t);
    const auto getUi = reinterpret_cast<UiProc> (dlsym (module, "lv2ui_descriptor"));
    const auto* ui = getUi != nullptr ? getUi (0) : nullptr;
    if (! check (ui != nullptr && juce::String (ui->URI) == juce::String (uri) + ":UI", "the UI descriptor"))
        return;

    static int askedWidth = 0, askedHeight = 0;
    LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle, int w, int h) { askedWidth = w; askedHeight = h; return 0; } };
    const LV2_Feature instanceF { LV2_INSTANCE_ACCESS_URI, plugin }, parentF { LV2_UI__parent, (void*) parent },
        resizeF { LV2_UI__resize, &resize };
    const LV2_Feature* features[] = { mapF, optionsF, &instanceF, &parentF, &resizeF, nullptr };
    LV2UI_Widget widget = nullptr;
    const auto write = [] (LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
    {
        if (protocol == 0 && size == sizeof (float))
            uiWrites.emplace_back (port, *static_cast<const float*> (data));
    };

    auto* handle = ui->instantiate (ui, uri, bundle.getFullPathName().toRawUTF8(), write, nullptr, &widget, features);
    if (! check (handle != nullptr && widget != nullptr, "the UI opens inside the host's window"))
        return;
    const auto* idle = ui->extension_data != nullptr ? static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface)) : nullptr;

    // Some seconds of a host's idle calls: the helper starts and stays.
    std::vector<int> running;
    const auto started = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - started < 6000)
    {
        if (idle != nullptr)
            idle->idle (handle);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
        running = helpers (bundle);
        juce::Thread::sleep (20);
    }
    std::cout << "      the UI asked for " << askedWidth << " x " << askedHeight << "; X errors (not fatal): " << xErrors << std::endl;
    check (askedWidth >= 400 && askedHeight >= 300, "the UI asks for its size");
    check (windowsBelow (display, parent) >= 2, "the editor and the embedded web view are windows inside the host's",
           juce::String (windowsBelow (display, parent)) + " windows");
    check (running.size() == 1, "the bundle's web-view helper runs, once", juce::String ((int) running.size()) + " running");

    // A value the plug-in takes while its window is open (here from a state)
    // is written to the host's port; once the port holds it, nothing more.
    const auto idleAWhile = [&] {
        for (int i = 0; i < 10; ++i)
        {
            if (idle != nullptr)
                idle->idle (handle);
            juce::Thread::sleep (10);
        }
    };
    // The ports were left at 90 and 30, the plug-in at a state's 150 and 24
    // (as in a session saved before the ports existed): the open window
    // wrote the plug-in's values to the host.
    const auto writes = [] {
        juce::String text;
        for (auto [port, value] : uiWrites)
            text << (int) port << "=" << value << " ";
        return text;
    };
    check (writes() == "11=150 12=24 ", "the open UI writes the plug-in's values to the host's stale Strength and Reduction ports",
           "wrote " + writes());
    // The plug-in takes the host's values: nothing to write.
    uiWrites.clear();
    runBlock();
    ports.strength = 91.0f;
    ports.reduction = 31.0f;
    runBlock();
    idleAWhile();
    check (uiWrites.empty(), "the UI writes nothing while the host's ports and the plug-in agree",
           juce::String ((int) uiWrites.size()) + " writes");
    uiWrites.clear();
    restore150And24();
    runBlock();
    idleAWhile();
    check (writes() == "11=150 12=24 ", "the UI writes the values the plug-in took from a state to the host's ports",
           "wrote " + writes());
    ports.strength = 150.0f;
    ports.reduction = 24.0f;
    uiWrites.clear();
    runBlock();
    idleAWhile();
    check (uiWrites.empty(), "nothing more once the host's ports hold them", juce::String ((int) uiWrites.size()) + " writes");
    // A Bypass the plug-in took (the face's button; here a state's, with
    // its 80 and 30) goes to the host's Bypass port as well.
    restoreBypassed();
    runBlock();
    idleAWhile();
    check (writes() == "11=80 12=30 13=1 ", "the UI writes a Bypass the plug-in took to the host's port", "wrote " + writes());
    ports.strength = 80.0f;
    ports.reduction = 30.0f;
    ports.bypass = 1.0f;
    runBlock();
    ports.bypass = 0.0f;
    runBlock();

    ui->cleanup (handle);
    const auto closed = juce::Time::getMillisecondCounter();
    while (! helpers (bundle).empty() && juce::Time::getMillisecondCounter() - closed < 5000)
        juce::Thread::sleep (20);
    check (helpers (bundle).empty(), "closing the UI ends the helper");
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    juce::ignoreUnused (d);
}
} // namespace

int main (int argc, char** argv)
{
    const bool withUi = argc == 3 && juce::String (argv[1]) == "--ui";
    if (argc != 2 && ! withUi)
    {
        std::cerr << "usage: lv2-host-check [--ui] BUNDLE.lv2" << std::endl;
        return 2;
    }

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]));
    const auto library = bundle.getChildFile ("lib" + bundle.getFileNameWithoutExtension() + ".so");
    void* module = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (! check (module != nullptr, "dlopen " + library.getFileName(), dlerror()))
        return 1;

    using DescriptorProc = const LV2_Descriptor* (*) (uint32_t);
    const auto getDescriptor = reinterpret_cast<DescriptorProc> (dlsym (module, "lv2_descriptor"));
    const auto* d = getDescriptor != nullptr ? getDescriptor (0) : nullptr;
    if (! check (d != nullptr && juce::String (d->URI) == uri, juce::String ("one plug-in, ") + uri))
        return 1;
    check (getDescriptor (1) == nullptr, "no second plug-in");

    int32_t maxBlock = announced;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapF { LV2_URID__map, &mapFeature }, optionsF { LV2_OPTIONS__options, (void*) options },
        boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapF, &optionsF, &boundedF, nullptr };

    auto* h = d->instantiate (d, rate, bundle.getFullPathName().toRawUTF8(), features);
    if (! check (h != nullptr, "instantiated at 48 kHz with blocks of 512"))
        return 1;

    Ports ports;
    ports.connect (*d, h);
    juce::Random random (3);
    const auto run = [&] (int n, float sideLevel) {
        for (int i = 0; i < n; ++i)
        {
            const float x = 0.5f * (random.nextFloat() - 0.5f);
            ports.audio[0][(size_t) i] = ports.audio[1][(size_t) i] = x;
            ports.audio[2][(size_t) i] = ports.audio[3][(size_t) i] = sideLevel * x;
        }
        ports.reset();
        d->run (h, (uint32_t) n);
        bool finite = true;
        for (int ch = 4; ch < 6; ++ch)
            for (int i = 0; i < n; ++i)
                finite = finite && std::isfinite (ports.audio[(size_t) ch][(size_t) i]);
        return finite;
    };

    // A host that runs before activate(), then one that sends more than it announced.
    check (run (256, 0.0f), "audio before activation: finite output");
    check ((int) ports.latency == latency, "the latency port reads 1024 from the first block",
           juce::String (ports.latency));
    d->activate (h);
    for (int n : { announced, 4096, largest, 1, 3 })
        check (run (n, 0.5f), "a block of " + juce::String (n) + " samples after announcing 512: finite output");

    const auto* state = d->extension_data != nullptr
                            ? static_cast<const LV2_State_Interface*> (d->extension_data (LV2_STATE__interface))
                            : nullptr;
    if (! check (state != nullptr, "the state interface"))
        return 1;

    const auto save = [&] {
        Store s;
        state->save (h, storeValue, &s, 0, nullptr);
        return s;
    };
    const auto load = [&] (Store s) { return state->restore (h, retrieveValue, &s, 0, nullptr); };

    // The host's enable switch is the plug-in's Bypass.
    ports.enabled = 0.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"1"), "enabled 0 from the host: Bypass on in the state");
    ports.enabled = 1.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"0"), "enabled 1: Bypass off again");

    // The parameters' control ports: a value the host changes is the
    // plug-in's, with no patch message for it in the output (the parameters
    // are no patch properties); the Bypass port bypasses.
    ports.strength = 80.0f;
    ports.reduction = 30.0f;
    run (announced, 0.5f);
    check (ports.patchSets() == 0, "no patch:Set in the output for a value the host set", juce::String (ports.patchSets()));
    check (xmlOf (save()).contains ("id=\"strength\" value=\"80") && xmlOf (save()).contains ("id=\"reduction\" value=\"30"),
           "Strength 80 and Reduction 30 from the host's ports: in the state", xmlOf (save()));
    ports.bypass = 1.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"1"), "the Bypass port on: Bypass on in the state");
    ports.bypass = 0.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"0"), "the Bypass port off: Bypass off again");

    // Bypass changed inside the plug-in (the face's button; here a state)
    // holds over the Bypass port as it stands, until the host moves the port.
    const juce::String bypassed ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"\" eng=\"\">"
                                 "<PARAM id=\"strength\" value=\"80\"/><PARAM id=\"reduction\" value=\"30\"/><PARAM id=\"bypass\" value=\"1\"/></QVPLUGIN>");
    load (storeOf (blockOf (bypassed, (juce::uint32) bypassed.getNumBytesAsUTF8())));
    run (announced, 0.5f);
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"1"), "Bypass set inside the plug-in holds over the port's off", xmlOf (save()));
    ports.bypass = 1.0f;
    run (announced, 0.5f);
    ports.bypass = 0.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"bypass\" value=\"0"), "... until the host moves its port: off again", xmlOf (save()));

    // A state applies; damaged ones change nothing.
    const juce::String good ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ui=\"lv2 host check\" eng=\"\">"
                             "<PARAM id=\"strength\" value=\"150\"/><PARAM id=\"reduction\" value=\"24\"/></QVPLUGIN>");
    load (storeOf (blockOf (good, (juce::uint32) good.getNumBytesAsUTF8())));
    const auto applied = save();
    check (xmlOf (applied).contains ("ui=\"lv2 host check\"") && xmlOf (applied).contains ("id=\"strength\" value=\"150"),
           "a state restored through the interface applies");
    // The ports still hold 80 and 30: a restored state wins over them (a
    // session saved before the ports existed), until the host changes one.
    run (announced, 0.5f);
    check (save().text == applied.text, "the restored state holds over the ports as they stood", xmlOf (save()));
    check (ports.offers() == "11=150 12=24 ", "the values the state gave are offered to the host's controls", ports.offers());
    check (ports.offers() == "11=150 12=24 " && (run (announced, 0.5f), ports.offers() == "11=150 12=24 "),
           "... again in the next run, while the ports do not hold them", ports.offers());
    ports.strength = 150.0f;
    ports.reduction = 24.0f;
    run (announced, 0.5f);
    run (announced, 0.5f);
    check (ports.offers().isEmpty(), "... and no more once they do", ports.offers());
    ports.strength = 80.0f;
    ports.reduction = 30.0f;
    load (applied);
    run (announced, 0.5f);
    // Nor does a port the host sets along with a restore override the state.
    ports.strength = 70.0f;
    load (applied);
    run (announced, 0.5f);
    check (save().text == applied.text, "a port set along with a restore leaves the restored state", xmlOf (save()));
    ports.strength = 90.0f;
    run (announced, 0.5f);
    check (xmlOf (save()).contains ("id=\"strength\" value=\"90") && xmlOf (save()).contains ("id=\"reduction\" value=\"24"),
           "then the host's next change applies, that one alone", xmlOf (save()));
    load (applied);

    const auto whole = blockOf (good, (juce::uint32) good.getNumBytesAsUTF8());
    juce::MemoryBlock wrongMagic (whole);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    Store wrongType = storeOf (whole);
    wrongType.type = urid (LV2_ATOM__Int);
    const std::pair<const char*, Store> damaged[] = {
        { "empty text", Store { "", urid (LV2_ATOM__String) } },
        { "not JUCE's base64", Store { "%%%% not base64 %%%%", urid (LV2_ATOM__String) } },
        { "a block of 4 bytes", storeOf (juce::MemoryBlock (whole.getData(), 4)) },
        { "a wrong magic number", storeOf (wrongMagic) },
        { "XML cut in the middle", storeOf (blockOf (good.substring (0, 60), (juce::uint32) good.getNumBytesAsUTF8())) },
        { "another product's state", storeOf (blockOf ("<OTHERPLUGIN ui=\"x\"/>", 21)) },
        { "a value of another type", wrongType },
    };
    for (const auto& [what, s] : damaged)
    {
        load (s);
        check (save().text == applied.text, juce::String (what) + " changes nothing");
    }
    check (run (announced, 0.5f), "audio after the damaged states: finite output");

    if (withUi)
        checkUi (module, *d, h, bundle, &mapF, &optionsF, ports, [&] { run (announced, 0.5f); }, [&] { load (applied); },
                 [&] { load (storeOf (blockOf (bypassed, (juce::uint32) bypassed.getNumBytesAsUTF8()))); });

    d->deactivate (h);
    d->cleanup (h);
    dlclose (module);

    std::cout << (failed == 0 ? "all checks passed" : juce::String (failed) + " checks failed") << std::endl;
    return juce::jmin (failed, 100);
}
