// placeholder: the plug-in state block is written here
#include "ShellProcessor.h"
