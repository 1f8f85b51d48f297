/*
 * Decides whether a settings file can go on to JUCE's reader and moves it aside if not. The tests
 * run in a fixed order, each relying on those before it: size, readable bytes, encoding, the
 * bounds of checkXml, then the root element and a full parse. An empty reason stands for "no
 * damage found", so every failing test must return some text.
 */
#include "SettingsGuard.h"

namespace qv
{

namespace
{
juce::String damageOf (const juce::File& file)
{
    // Asked before loading, so an oversized file is not read into memory.
    const auto size = file.getSize();
    if (size > (juce::int64) settingsFileLimits.bytes)
        return describe (XmlVerdict::tooLarge);

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "it cannot be read";
    if (bytes.getSize() > settingsFileLimits.bytes)   // grew while we looked
        return describe (XmlVerdict::tooLarge);

    const auto* data = static_cast<const char*> (bytes.getData());
    if (! juce::CharPointer_UTF8::isValidString (data, (int) bytes.getSize()))
        return "not UTF-8 text";

    if (const auto verdict = checkXml (data, bytes.getSize(), settingsFileLimits); verdict != XmlVerdict::ok)
        return describe (verdict);

    // Within the bounds JUCE's reader is safe; ask it for the outer element.
    const auto text = juce::String::fromUTF8 (data, (int) bytes.getSize());
    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement (true);
    if (root == nullptr || ! root->hasTagName ("PROPERTIES"))
        return "not a settings file";
    // The root test above reads only the outer element; a fault further in shows only in this full
    // parse.
    if (juce::parseXML (text) == nullptr)
        return describe (XmlVerdict::malformed);
    return {};
}
} // namespace

juce::String SettingsCheck::message() const
{
    if (! damaged)
        return {};
    const auto head = "The settings file could not be read (" + reason + "). ";
    if (keptAs == juce::File())
        return head + "It could not be moved aside either, so the application runs with its default settings "
                      "and saves none this time.";
    return head + "It was kept as \"" + keptAs.getFullPathName() + "\", and the application started with its "
                  "default settings.";
}

SettingsCheck setAsideDamagedSettings (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    auto reason = damageOf (file);
    if (reason.isEmpty())
        return {};

    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    // The stamp has whole seconds, so a name already taken gets a number instead of replacing the
    // earlier file.
    const auto target = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp).getNonexistentSibling (false);
    // A failed move leaves keptAs empty, which turns fileUsable() false.
    return { true, file.moveFileTo (target) ? target : juce::File(), reason };
}

} // namespace qv
