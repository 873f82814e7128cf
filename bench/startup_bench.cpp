// Start-up to the first frame that shows the picture, and peak memory, of
// the viewer beside its floors and a peer, in one run on a private Xvfb:
//   - window: the viewer with no picture file, to its first (white) frame:
//     what the window and context cost;
//   - decode: picture_decode_floor, a program that only decodes the picture
//     row by row with libpng's own RGBA expansion, holding one row: the least
//     any viewer must do (for pictures stored without interlacing; the
//     interlaced one has none);
//   - feh, where it is installed: an X11 picture viewer, showing the same
//     file scaled down into a 640 x 480 window.
// Rounds alternate the programs, so that drift hits all alike; each figure
// is the median of its rounds. Figures are compared as ratios only.
//
//   startup_bench [--rounds N] [--viewer PATH] [--also PATH] [--sizes all|quick]
//
// --viewer measures another build of the viewer instead of this one; --also
// measures a second build (an older one, say) in the same rounds.
#include "bench/photo_png.h"
#include "tests/support/deadline.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/screenshot.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Measure {
    double seconds = -1;
    long peakKb = -1;
};

const Rgb white = {255, 255, 255};
const Rgb black = {0, 0, 0};

int distance(Rgb a, Rgb b)
{
    return std::max({std::abs(int(a.r) - int(b.r)), std::abs(int(a.g) - int(b.g)),
                     std::abs(int(a.b) - int(b.b))});
}

Rgb centreOf(Display *display, XWindow window)
{
    int x = 0, y = 0, width = 0, height = 0;
    windowGeometry(display, window, &x, &y, &width, &height);
    const Screenshot pixel = takeScreenshotOfPart(display, window, width / 2, height / 2, 1, 1);
    if (pixel.width != 1)
        return black;
    return pixelAt(pixel, 0, 0);
}

// The window's centre lies on the cube's front face. The benchmark's
// pictures are never near white, black or the background there, so the
// picture shows once the centre is none of those.
bool showsPicture(Rgb centre)
{
    return distance(centre, white) > 24 && distance(centre, black) > 24 &&
           distance(centre, backgroundColour) > 24;
}

bool showsWhiteCube(Rgb centre)
{
    return distance(centre, white) <= 2;
}

// Starts `binary` with `args` in `folder` and waits until `shown` holds for
// the centre of its window; its peak memory is read then, before it is
// closed.
template <typename Shown>
Measure toFirstFrame(Display *display, const char *xdisplay, const std::string &binary,
                     const std::vector<std::string> &args, const std::string &folder,
                     Shown shown)
{
    Measure measure;
    ViewerRun run;
    const auto start = std::chrono::steady_clock::now();
    if (!startProgram(&run, binary, args, folder, {{"DISPLAY", xdisplay}}))
        return measure;
    // Until the window shows, or the program has ended without one (feh
    // refuses some pictures).
    XWindow window = 0;
    waitUntil(60.0, std::chrono::milliseconds(1), [&] {
        window = findWindowOfProcess(display, run.pid, 0.0);
        return window != 0 || waitForExit(&run, 0.0);
    });
    if (window && waitUntil(120.0, std::chrono::microseconds(500),
                            [&] { return shown(centreOf(display, window)); })) {
        measure.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measure.peakKb = long(statusKilobytes(run.pid, "VmHWM"));
        requestClose(display, window);
    }
    if (!waitForExit(&run, 10.0))
        stopViewer(&run);
    return measure;
}

// The decode floor, timed from its start to its end.
Measure decodeAlone(const std::string &picture)
{
    Measure measure;
    const std::string command = "'" + std::string(VELMO_DECODE_FLOOR) + "' '" + picture + "'";
    const auto start = std::chrono::steady_clock::now();
    FILE *output = popen(command.c_str(), "r");
    if (!output)
        return measure;
    long peak = -1;
    const bool read = std::fscanf(output, "peak_kb %ld", &peak) == 1;
    if (pclose(output) == 0 && read) {
        measure.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measure.peakKb = peak;
    }
    return measure;
}

Measure median(std::vector<Measure> all)
{
    std::vector<double> seconds;
    std::vector<long> peaks;
    for (const Measure &m : all) {
        if (m.seconds < 0)
            return Measure();
        seconds.push_back(m.seconds);
        peaks.push_back(m.peakKb);
    }
    if (seconds.empty())
        return Measure();
    std::sort(seconds.begin(), seconds.end());
    std::sort(peaks.begin(), peaks.end());
    Measure result;
    result.seconds = seconds[seconds.size() / 2];
    result.peakKb = peaks[peaks.size() / 2];
    return result;
}

struct Size {
    const char *name;
    int width, height;
    bool interlaced;
};

std::string cell(const Measure &m)
{
    char text[64];
    if (m.seconds < 0)
        std::snprintf(text, sizeof text, "%16s", "-");
    else
        std::snprintf(text, sizeof text, "%7.3f s %4ld MB", m.seconds, m.peakKb / 1024);
    return text;
}

std::string ratio(double a, double b)
{
    char text[32];
    if (a < 0 || b <= 0)
        std::snprintf(text, sizeof text, "%6s", "-");
    else
        std::snprintf(text, sizeof text, "%6.2f", a / b);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    std::string viewer = VELMO_BINARY, also;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--viewer") && i + 1 < argc)
            viewer = argv[++i];
        else if (!std::strcmp(argv[i], "--also") && i + 1 < argc)
            also = argv[++i];
        else if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc)
            quick = !std::strcmp(argv[++i], "quick");
        else {
            std::fprintf(stderr,
                         "usage: startup_bench [--rounds N] [--viewer PATH] [--also PATH] "
                         "[--sizes all|quick]\n");
            return 2;
        }
    }
    const std::string feh = access("/usr/bin/feh", X_OK) == 0 ? "/usr/bin/feh" : "";

    XvfbServer server;
    if (!startXvfb(&server)) {
        std::fprintf(stderr, "startup_bench: Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", server.display, 1);
    Display *display = openTestConnection();
    if (!display) {
        stopXvfb(&server);
        return 1;
    }

    // A folder of the benchmark's own, emptied first: it holds large
    // pictures, and a test run going on beside it keeps its own.
    removeFolder(VELMO_BENCH_SCRATCH);
    const std::string empty = makeScratchFolderUnder(VELMO_BENCH_SCRATCH);
    std::vector<Size> sizes = {{"2 MP (1920 x 1080)", 1920, 1080, false},
                               {"24 MP (6000 x 4000)", 6000, 4000, false}};
    if (!quick) {
        sizes.insert(sizes.begin() + 1, {"12 MP (4000 x 3000)", 4000, 3000, false});
        sizes.push_back({"24 MP interlaced", 6000, 4000, true});
        sizes.push_back({"96 MP (12000 x 8000)", 12000, 8000, false});
        sizes.push_back({"1,000,000 x 1", 1000000, 1, false});
    }

    std::printf("%s; medians of %d alternated rounds; time to the first frame showing the "
                "picture, peak resident memory\nviewer: %s\n\n",
                feh.empty() ? "feh is not installed" : "feh: feh -g 640x480 --scale-down",
                rounds, viewer.c_str());
    if (!also.empty())
        std::printf("also: %s (the rows after each picture's own)\n", also.c_str());
    std::printf("%-22s %16s %16s %16s %16s | %7s %7s %7s %9s\n", "picture", "viewer", "window",
                "decode", "feh", "v/feh", "v/dec", "v/win", "v-win MB");
    bool allMeasured = true;
    for (const Size &size : sizes) {
        const std::string folder = makeScratchFolderUnder(VELMO_BENCH_SCRATCH);
        const std::string picture = folder + "/velmo.png";
        if (folder.empty() ||
            !writePhotoPng(picture, size.width, size.height, false, size.interlaced)) {
            std::fprintf(stderr, "startup_bench: cannot write the %s picture\n", size.name);
            allMeasured = false;
            continue;
        }
        std::vector<Measure> viewerRuns, windowRuns, decodeRuns, fehRuns, alsoRuns;
        for (int i = 0; i < rounds; ++i) {
            viewerRuns.push_back(toFirstFrame(display, server.display, viewer, {"velmo"},
                                              folder, showsPicture));
            windowRuns.push_back(toFirstFrame(display, server.display, viewer, {"velmo"},
                                              empty, showsWhiteCube));
            if (!size.interlaced)
                decodeRuns.push_back(decodeAlone(picture));
            if (!also.empty())
                alsoRuns.push_back(toFirstFrame(display, server.display, also, {"velmo"}, folder,
                                                showsPicture));
            if (!feh.empty())
                fehRuns.push_back(toFirstFrame(display, server.display, feh,
                                               {"feh", "-g", "640x480", "--scale-down", picture},
                                               folder, showsPicture));
        }
        const Measure v = median(viewerRuns), w = median(windowRuns), d = median(decodeRuns),
                      f = median(fehRuns);
        if (v.seconds < 0 || w.seconds < 0 || (d.seconds < 0 && !size.interlaced))
            allMeasured = false;
        std::printf("%-22s %16s %16s %16s %16s | %7s %7s %7s %9s\n", size.name, cell(v).c_str(),
                    cell(w).c_str(), cell(d).c_str(), cell(f).c_str(),
                    ratio(v.seconds, f.seconds).c_str(), ratio(v.seconds, d.seconds).c_str(),
                    ratio(v.seconds, w.seconds).c_str(),
                    v.peakKb < 0 || w.peakKb < 0
                        ? "-"
                        : std::to_string((v.peakKb - w.peakKb) / 1024).c_str());
        if (!also.empty()) {
            const Measure a = median(alsoRuns);
            std::printf("%-22s %16s %16s %16s %16s | %7s %7s %7s %9s\n", "  also", cell(a).c_str(),
                        "", "", "", ratio(a.seconds, f.seconds).c_str(),
                        ratio(a.seconds, d.seconds).c_str(), ratio(a.seconds, w.seconds).c_str(),
                        a.peakKb < 0 || w.peakKb < 0
                            ? "-"
                            : std::to_string((a.peakKb - w.peakKb) / 1024).c_str());
        }
        std::fflush(stdout);
        removeFolder(folder);
    }
    std::printf("\nv/feh, v/dec, v/win: the viewer's time over feh's, the decode's, the window's;"
                "\nv-win MB: the viewer's peak memory beyond the viewer without a picture\n");
    closeTestConnection(display);
    stopXvfb(&server);
    return allMeasured ? 0 : 1;
}
