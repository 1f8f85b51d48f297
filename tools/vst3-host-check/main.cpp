// vst3-host-check BUNDLE.vst3
// Loads the bundle the way a DAW does and prints one line per check; the
// exit status is the number of failures (capped at 100).
#include <juce_events/juce_events.h>
#include "FactoryWalk.h"
#include "HostedChecks.h"
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vst3-host-check BUNDLE.vst3" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    qv::hostcheck::CheckReport report;

    if (! report.check (library.existsAsFile(), "bundle holds " + library.getFullPathName()))
        return 1;

    qv::hostcheck::walkFactory (library, report);
    qv::hostcheck::runHostedChecks (bundle, report);

    std::cout << (report.failures() == 0 ? "all checks passed" : juce::String (report.failures()) + " checks failed") << std::endl;
    return juce::jmin (report.failures(), 100);
}
