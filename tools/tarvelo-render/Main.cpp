#include <iostream>
#include <unistd.h>
#include "RenderTool.h"

int main (int argc, char* argv[])
{
    const juce::ArgumentList arguments (argc, argv);
    juce::StringArray args;
    for (const auto& a : arguments.arguments)
        args.add (a.text);

    tarvelo::render::Console console { std::cout, std::cerr, ::isatty (STDERR_FILENO) == 1 };
    return tarvelo::render::runRenderTool (args, tarvelo::render::makeTarveloKit(), console);
}
