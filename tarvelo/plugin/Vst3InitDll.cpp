// InitDll and ExitDll, the entry points Windows hosts call, in the Linux
// module too (some hosts and validators look for them there); they report
// success and do nothing else. On Windows JUCE's wrapper defines them itself,
// so the Windows build leaves this file out.
#include <pluginterfaces/base/fplatform.h>

extern "C"
{
SMTG_EXPORT_SYMBOL bool InitDll() { return true; }
SMTG_EXPORT_SYMBOL bool ExitDll() { return true; }
}
