#include <iostream>
#include <unistd.h>
#include "PendingFile.h"
#include "RenderTool.h"

int main (int argc, char* argv[])
{
    // The arguments exactly as the shell passed them: file names are bytes.
    std::vector<std::string> args (argv + 1, argv + argc);
    tarvelo::render::installSignalCleanup();
    tarvelo::render::Console console { std::cout, std::cerr, ::isatty (STDERR_FILENO) == 1 };
    return tarvelo::render::runRenderTool (args, tarvelo::render::makeTarveloKit(), console);
}
