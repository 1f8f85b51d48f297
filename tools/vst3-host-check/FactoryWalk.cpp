/*
 * Loads a VST3 module directly and checks what its factory tells a host: vendor, classes, ids,
 * versions and the compatibility JSON. walkFactory resolves the exported functions, enters the
 * module, takes the factory, queries its newer interfaces and compares the class entries with
 * fixed expectations. The class id read from the third entry then creates the compatibility
 * object, which writes into a BufferStream whose text goes through compatibilityJsonProblem. The
 * order is binding: entry function before GetPluginFactory, interface references released before
 * the factory, then the exit function, and the library closed last.
 */
#include "FactoryWalk.h"
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include "ModulePlatform.h"
#include <atomic>
#include <cstring>
#include <vector>

using namespace Steinberg;

namespace qv::hostcheck
{

/** The SDK's IPluginCompatibility. Not in an anonymous namespace: the
    compiler could then assume no object of it exists outside this file and
    turn calls into pure-virtual traps. */
class PluginCompatibility : public FUnknown
{
public:
    // The module's object is called through this declaration, so the method must stay the first
    // virtual after FUnknown's three, with this signature; another virtual placed before it would
    // shift the call to a wrong slot.
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
};

namespace
{
// The SDK's IPluginCompatibility (3.7.5 and later), declared here because the
// SDK inside JUCE 7 predates it.
const TUID compatibilityIid = INLINE_UID (0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);


// The class ids JUCE forms from the codes "Qiva" and "TrvL".
const TUID componentCid = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x51697661, 0x5472764C);
// Differs from the component's id in the second word alone, so a mix-up of the two classes shows
// up in that group of digits.
const TUID controllerCid = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x51697661, 0x5472764C);

/** A growing in-memory stream for the compatibility JSON. */
class BufferStream final : public IBStream
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override
    {
        // Both ids get the same pointer, since IBStream derives from FUnknown; any other id gets a
        // null pointer and kNoInterface.
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream_iid) || FUnknownPrivate::iidEqual (interfaceId, FUnknown_iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The count starts at 1 for the owner on the stack and is kept just to return plausible
    // numbers; reaching zero frees nothing, so the stream must outlive the call it is passed to.
    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    uint32 PLUGIN_API release() override { return (uint32) --refs; }   // lives on the stack

    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        // The stream is a sink: a reader is told that it got zero bytes, so it cannot mistake its
        // untouched buffer for data.
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        return kResultFalse;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;

        // With seek refused, the write position is the end of the data at all times, so appending
        // is enough and tell can report the size as the position.
        bytes.insert (bytes.end(), static_cast<char*> (buffer), static_cast<char*> (buffer) + numBytes);

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = (int64) bytes.size();
        return kResultOk;
    }

    std::vector<char> bytes;

private:
    std::atomic<int> refs { 1 };
};

// Copies one 16-bit unit at a time up to the terminating zero, which the text must have.
juce::String fromUtf16 (const char16* text)
{
    juce::String s;
    for (; *text != 0; ++text)
        s += (juce::juce_wchar) *text;
    return s;
}

// A group size of 0 keeps spaces out, so the 16 bytes become 32 digits in one run and a mismatch
// can be read in the report.
juce::String uidString (const TUID uid)
{
    return juce::String::toHexString (uid, 16, 0).toUpperCase();
}

/** Why the SDK's compatibility reader (moduleinfoparser) would refuse the
    text, or nothing: an array of objects, each with a "New" class id and an
    "Old" list of at least one class id, every id 32 hex digits. */
juce::String compatibilityJsonProblem (const juce::String& text)
{
    juce::var json;
    if (const auto parsed = juce::JSON::parse (text, json); parsed.failed())
        return "not JSON: " + parsed.getErrorMessage();
    if (! json.isArray())
        return "Expect Array here";

    // The length test comes on top of the digit test because containsOnly also accepts shorter and
    // empty text. An id written with hyphens has 36 characters and fails on both counts.
    const auto isClassId = [] (const juce::var& v) {
        return v.isString() && v.toString().length() == 32 && v.toString().containsOnly ("0123456789abcdefABCDEF");
    };

    for (const auto& entry : *json.getArray())
    {
        auto* object = entry.getDynamicObject();
        if (object == nullptr)
            return "Expect Object here";
        // Unknown keys are refused before the required ones are looked at, so an entry with a
        // misspelt "Old" is reported by that key and not as a missing list.
        for (const auto& property : object->getProperties())
            if (property.name.toString() != "New" && property.name.toString() != "Old")
                return "unexpected key " + property.name.toString();
        // A missing key reads as a void value, which is not a string, so absence and a wrong type
        // end in the same message.
        if (! isClassId (entry["New"]))
            return "Expect New CID here";
        const auto* old = entry["Old"].getArray();
        if (old == nullptr || old->isEmpty())
            return "Expect Old CID here";
        for (const auto& id : *old)
            if (! isClassId (id))
                return "Expect Old CID here";
    }
    // An empty result means the text is accepted. The outer array may be empty, as the loop then
    // has nothing to refuse; just the "Old" list inside an entry needs at least one id.
    return {};
}

// On success the caller owns one more reference and must release it. The iid has to be the one
// belonging to Interface, because the cast from void* cannot notice a mismatch.
template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    return object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}
} // namespace

void walkFactory (const juce::File& library, CheckReport& report)
{
    const juce::String entryName (ModulePlatform::entryName()), exitName (ModulePlatform::exitName());
    report.section ("factory walk (load, " + entryName + ", GetPluginFactory)");

    juce::DynamicLibrary module;

    if (! report.check (module.open (library.getFullPathName()), "load " + library.getFileName()))
        return;

    using FactoryProc = IPluginFactory* (PLUGIN_API*)();

    // A missing export gives a null pointer here, which is tested below before the first call.
    auto getFactory = reinterpret_cast<FactoryProc> (module.getFunction ("GetPluginFactory"));
    report.check (module.getFunction ("InitDll") != nullptr && module.getFunction ("ExitDll") != nullptr, "exports InitDll and ExitDll");
    report.check (module.getFunction ("juceGetPluginFactory") == nullptr, "JUCE's own entry point stays private");

    if (! report.check (module.getFunction (entryName) != nullptr && module.getFunction (exitName) != nullptr
                            && getFactory != nullptr,
                        "exports " + entryName + ", " + exitName + ", GetPluginFactory"))
        return;

    // A failure is reported but does not end the walk, so the factory checks still run and the
    // matching exit call is still made. The returns above happen before this call and therefore
    // need no exit.
    report.check (ModulePlatform::enter (module), entryName + " succeeds");

    if (auto* factory = getFactory())
    {
        PFactoryInfo info;
        report.check (factory->getFactoryInfo (&info) == kResultOk, "getFactoryInfo");
        report.equal (juce::String (info.vendor), juce::String ("Qivara"), "factory vendor");
        report.equal (juce::String (info.url), juce::String(), "factory web address empty");
        report.equal (juce::String (info.email), juce::String(), "factory e-mail empty");
        report.equal ((int) info.flags, 16, "factory flags (Unicode)");

        // Each successful query adds a reference, so three are held with the factory's own. They
        // are given back at the end, where the last release has to return 0.
        auto* factory2 = query<IPluginFactory2> (factory, IPluginFactory2_iid);
        auto* factory3 = query<IPluginFactory3> (factory, IPluginFactory3_iid);
        report.check (factory2 != nullptr && factory3 != nullptr, "factory offers IPluginFactory2 and IPluginFactory3");

        const int count = factory->countClasses();
        report.equal (count, 3, "three classes");

        struct Expected
        {
            const char* category;
            const char* subCategories;
        };
        const Expected expected[] = { { "Audio Module Class", "Fx|Restoration" },
                                      { "Component Controller Class", "Fx|Restoration" },
                                      { "Plugin Compatibility Class", "" } };

        // Filled from the third class entry, so the compatibility object is created by the id the
        // module itself announces.
        TUID compatibilityCid {};

        // The bound protects the three-entry table when the module reports more classes, and the
        // loop is skipped when a newer interface is missing, as its body calls both.
        for (int i = 0; i < juce::jmin (count, 3) && factory2 != nullptr && factory3 != nullptr; ++i)
        {
            const auto at = " [" + juce::String (i) + "]";
            PClassInfo2 c2;
            PClassInfoW cw;
            report.check (factory2->getClassInfo2 (i, &c2) == kResultOk, "getClassInfo2" + at);
            report.check (factory3->getClassInfoUnicode (i, &cw) == kResultOk, "getClassInfoUnicode" + at);

            report.equal (juce::String (c2.category), juce::String (expected[i].category), "category" + at);
            report.equal (juce::String (c2.subCategories), juce::String (expected[i].subCategories), "sub-categories" + at);
            report.equal (juce::String (c2.name), juce::String ("Orlent Tarvelo Lite"), "name" + at);
            report.equal (juce::String (c2.vendor), juce::String ("Qivara"), "vendor" + at);
            report.equal (juce::String (c2.version), juce::String ("0.2.0"), "version" + at);
            report.equal (juce::String (c2.sdkVersion), juce::String ("VST 3.7.12"), "SDK string" + at);
            report.equal ((int) c2.cardinality, (int) PClassInfo::kManyInstances, "any number of instances" + at);

            report.equal (fromUtf16 (cw.name), juce::String ("Orlent Tarvelo Lite"), "Unicode name" + at);
            report.equal (fromUtf16 (cw.vendor), juce::String ("Qivara"), "Unicode vendor" + at);
            report.equal (fromUtf16 (cw.version), juce::String ("0.2.0"), "Unicode version" + at);
            report.equal (fromUtf16 (cw.sdkVersion), juce::String ("VST 3.7.12"), "Unicode SDK string" + at);
            report.equal (juce::String (cw.category), juce::String (expected[i].category), "Unicode category" + at);
            // A host may read either info, so both have to lead to the same class; the comparison
            // covers all 16 bytes.
            report.check (std::memcmp (c2.cid, cw.cid, sizeof (TUID)) == 0, "same class id in both infos" + at);

            PClassInfo c1;
            report.check (factory->getClassInfo (i, &c1) == kResultOk && std::memcmp (c1.cid, c2.cid, sizeof (TUID)) == 0
                              && juce::String (c1.category) == expected[i].category,
                          "getClassInfo agrees" + at);

            if (i == 0)
                report.equal (uidString (c2.cid), uidString (componentCid), "audio module class id");
            if (i == 1)
                report.equal (uidString (c2.cid), uidString (controllerCid), "edit controller class id");
            if (i == 2)
                std::memcpy (compatibilityCid, c2.cid, sizeof (TUID));
        }

        PClassInfo2 beyond;
        // Indices count from 0, so 3 is the first one past the end. Without factory2 the check
        // passes, because the missing interface has been reported above.
        report.check (factory2 == nullptr || factory2->getClassInfo2 (3, &beyond) != kResultOk, "no fourth class");

        // The compatibility object, asked for the SDK's interface id.
        void* object = nullptr;
        // Both ids travel as raw 16-byte arrays behind a character pointer type, not as printed
        // text. The object comes back with a reference that is released after the JSON has been
        // read.
        const auto created = factory->createInstance (reinterpret_cast<FIDString> (compatibilityCid),
                                                      reinterpret_cast<FIDString> (compatibilityIid), &object);

        if (report.check (created == kResultOk && object != nullptr, "compatibility object answers IPluginCompatibility"))
        {
            auto* compatibility = static_cast<PluginCompatibility*> (object);
            BufferStream stream;
            report.check (compatibility->getCompatibilityJSON (&stream) == kResultOk, "getCompatibilityJSON");
            // The collected bytes have no terminating zero, so the length has to be passed along.
            const auto text = juce::String::fromUTF8 (stream.bytes.data(), (int) stream.bytes.size());
            report.figure ("compatibility JSON", text);

            const auto problem = compatibilityJsonProblem (text);
            report.check (problem.isEmpty(), "compatibility JSON reads by the SDK's rules", problem);
            // Whitespace is removed first, so "[ ]" followed by a line break still counts as the
            // empty list.
            report.equal (text.removeCharacters (" \t\r\n"), juce::String ("[]"), "the module replaces no older classes: an empty list");

            compatibility->release();
        }

        // Starts as null so that the check can also see a pointer that was set despite a failure
        // code.
        void* wrong = nullptr;
        report.check (factory->createInstance (reinterpret_cast<FIDString> (compatibilityCid),
                                               reinterpret_cast<FIDString> (IPluginFactory_iid), &wrong) != kResultOk
                          && wrong == nullptr,
                      "compatibility object refuses other interfaces");

        if (factory3 != nullptr) factory3->release();
        if (factory2 != nullptr) factory2->release();
        report.equal ((int) factory->release(), 0, "factory released to zero references");
    }
    else
    {
        report.check (false, "GetPluginFactory returns a factory");
    }

    // Also reached when no factory came back, since the entry function has run by then. The
    // module's code must still be loaded for this call, so close comes after it.
    report.check (ModulePlatform::exit (module), exitName + " succeeds");
    module.close();
}

} // namespace qv::hostcheck
