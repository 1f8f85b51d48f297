// The shell without an editor, for builds where the page's web view cannot
// run (Windows until a WebView2 backend sits behind webview/'s
// WebBrowserComponent): hosts show their own controls for the parameters.
#include "Shared/vst3/ShellProcessor.h"

namespace qv
{

juce::AudioProcessorEditor* ShellProcessor::createEditor() { return nullptr; }
bool ShellProcessor::hasEditor() const { return false; }

} // namespace qv
