// velmo: shows a PNG picture on the faces of a cube.
//
// The picture is decoded on a worker thread (picture/picture_work.h), started
// once the window is open, or, for a picture with room beside the
// window, while it opens; meanwhile the main thread opens the window and
// runs its event loop (the threads: picture/thread_plan.h). Until the
// picture is ready the window shows the background alone; the loop takes it
// when the worker wakes it.
#include "app/command_line.h"
#include "app/render_state.h"
#include "picture/picture_work.h"
#include "picture/texture_image.h"
#include "scene/camera_cube.h"
#include "platform/process_end.h"
#include "platform/program_files.h"
#include "platform/system_memory.h"
#include "platform/window_layer.h"

#include <cstdio>

namespace {

PictureWork *pictureWork = nullptr;
// The picture's name as given, for the line that says why it is refused.
const char *picturePath = nullptr;
// The picture is the texture's image, or has been reported unusable: the
// cube may be drawn. Before that it is not, since the white cube means
// "Error".
bool pictureSettled = false;
bool displayPrepared = false;

// The event loop's wake function: takes the picture once it is made.
bool showPictureOnceMade(void)
{
    if (pictureSettled || !takePictureTexture(pictureWork, picturePath))
        return false;
    endPictureWork(pictureWork);
    pictureWork = nullptr;
    pictureSettled = true;
    return true;
}

void displayOncePictureSettled(void)
{
    if (pictureSettled) {
        display();
        return;
    }
    displayBackground();
    // The driver's first-draw work for the picture's cube, done while the
    // picture is made; the frame still holds the background alone.
    if (!displayPrepared) {
        prepareDisplay(textureSide);
        displayPrepared = true;
    }
}

// What the system leaves before the window opens, for the picture work to
// weigh against what the window needs.
bool askRoomBesideWindow(RoomBesideWindow *room)
{
    room->tasks = tasksAvailable();
    room->bytes = memoryAvailableBytes();
    const int online = processorsOnline(), available = processorsAvailable();
    room->processors = online > available ? online : available;
    return true;
}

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
    // Before the window layer or the driver starts any thread.
    shareHeapsBetweenThreads();
    useUtf8Arguments(&argc, &argv);

    // The command line is read before any window opens or any work starts.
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
    if (!winConnect())
        endProcess(1);   // the window layer has said why
    // The file is opened now where that cannot wait, and a picture that
    // needs little, with room beside the window, is made while the window
    // opens; a file that cannot be opened is known now, so the first frame
    // is the white cube. What cannot be used is said once the window is
    // open.
    picturePath = command.picture;
    pictureWork = preparePictureWork(command.picture, winWakeMainLoop, askRoomBesideWindow);
    if (!winOpenWindow(argc > 0 && argv[0] ? argv[0] : "velmo"))
        endProcess(1);   // the window layer has said why
    // Only now, with the window, its context and the driver's threads in
    // place, does any other picture take memory and threads, so that it
    // never takes what the window needs and its budget sees what the window
    // took.
    startPreparedPictureWork(pictureWork);
    if (pictureWork) {
        setFixedRenderState();
        // A picture made while the window opened, or known to be unusable,
        // is on the first frame; where no thread could be had for it, its
        // work is done here, and the picture is on the first frame too.
        showPictureOnceMade();
    } else {
        // Not even the request could be had: the picture is loaded here.
        setRenderStateAndLoadTexture(command.picture);
        pictureSettled = true;
    }
    winReshapeFunc(reshape);
    winWakeFunc(showPictureOnceMade);
    winMainLoop(displayOncePictureSettled);
    endProcess(0);
}
