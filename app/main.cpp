// velmo: shows a PNG picture on the faces of a cube.
#include "app/command_line.h"
#include "app/render_state.h"
#include "scene/camera_cube.h"
#include "platform/program_files.h"
#include "platform/window_layer.h"

#include <cstdio>

namespace {

// Prints what --help or --version asks for; status 1 when it could not be
// written (standard output full or closed), as GNU's commands do.
int printAndEnd(const char *text)
{
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("velmo: write error on standard output\n", stderr);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Each line on standard error appears when it is written, also where the
    // runtime would buffer it (msvcrt does when it is a file or a pipe).
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    useUtf8Arguments(&argc, &argv);

    // The command line is read before any window opens.
    CommandLine command;
    parseCommandLine(argc, argv, &command);
    switch (command.action) {
    case SHOW_HELP:
        return printAndEnd(commandUsage);
    case SHOW_VERSION:
        return printAndEnd("velmo " VELMO_VERSION "\n");
    case MISUSE:
        std::fprintf(stderr, "velmo: %s\nTry 'velmo --help'.\n", command.problem);
        return 2;
    case RUN_VIEWER:
        break;
    }

    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow(argc > 0 && argv[0] ? argv[0] : "velmo"))
        return 1;   // the window layer has said why
    setRenderState(command.picture);
    winReshapeFunc(reshape);
    winMainLoop(display);
    return 0;
}
