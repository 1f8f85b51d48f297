// vst3-host-check BUNDLE.vst3
// Loads the bundle the way a DAW does and prints one line per check; the
// exit status is the number of failures (capped at 100).
// vst3-host-check --settings-state FILE
// Prints the plug-in state that the standalone application kept in its
// settings file ("filterState"), as XML text.
// vst3-host-check --render BUNDLE.vst3 IN.f32 OUT.f32
// Renders IN (main, then side-chain, float32) through the plug-in at its
// defaults (48 kHz, blocks of 512) into OUT, the first output channel.
#include <juce_events/juce_events.h>
#include "FactoryWalk.h"
#include "HostedChecks.h"
#include "ModulePlatform.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <iostream>

namespace
{
int printSettingsState (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (file, options);
    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (settings.getValue ("filterState")))
        return 1;

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return 1;

    std::cout << xml->toString (juce::XmlElement::TextFormat().singleLine()) << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && juce::String (argv[1]) == "--settings-state")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return printSettingsState (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();

    if (argc == 5 && juce::String (argv[1]) == "--render")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        qv::hostcheck::CheckReport report;
        return qv::hostcheck::renderFile (cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]), cwd.getChildFile (argv[4]), report) ? 0 : 1;
    }

    if (argc != 2)
    {
        std::cerr << "usage: vst3-host-check BUNDLE.vst3 | --render BUNDLE.vst3 IN.f32 OUT.f32 | --settings-state FILE" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle (cwd.getChildFile (argv[1]));
    const auto library = qv::hostcheck::ModulePlatform::library (bundle);

    qv::hostcheck::CheckReport report;

    if (! report.check (library.existsAsFile(), "bundle holds " + library.getFullPathName()))
        return 1;

    qv::hostcheck::walkFactory (library, report);
    qv::hostcheck::runHostedChecks (bundle, report);

    std::cout << (report.failures() == 0 ? "all checks passed" : juce::String (report.failures()) + " checks failed") << std::endl;
    return juce::jmin (report.failures(), 100);
}
