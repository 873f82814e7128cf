// Start-up to the first frame, and peak memory, of the viewer itself beside
// two floors, in one run on a private Xvfb:
//   - the viewer with no picture file: what the window and context cost;
//   - picture_work_floor: libpng decoding and gluScaleImage alone, timed
//     inside that program once its context exists.
// Target: viewer time <= 1.10 x (sum of the floors' times), viewer peak
// memory <= 1.10 x (the larger floor's peak).
#include "bench/photo_png.h"
#include "tests/support/deadline.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/screenshot.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int runs = 5;

struct Measure {
    double seconds = -1;
    long peakKb = -1;
};

// Whether the window shows the viewer's background near its top-left
// corner, which the first frame paints.
bool isBackground(Display *display, XWindow window)
{
    const Screenshot pixel = takeScreenshotOfPart(display, window, 2, 2, 1, 1);
    return pixel.width == 1 && colourNear(pixelAt(pixel, 0, 0), backgroundColour, 0);
}

// Starts the viewer in `folder` and waits until its first frame is on the
// screen; the viewer's peak memory is read then, before it is closed.
Measure viewerToFirstFrame(Display *display, const char *xdisplay, const std::string &folder)
{
    Measure measure;
    ViewerRun run;
    const auto start = std::chrono::steady_clock::now();
    if (!startViewer(&run, {"velmo"}, folder, xdisplay))
        return measure;
    const XWindow window = findWindowOfProcess(display, run.pid, 30.0);
    if (window && waitUntil(60.0, std::chrono::microseconds(500),
                            [&] { return isBackground(display, window); })) {
        measure.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        measure.peakKb = long(statusKilobytes(run.pid, "VmHWM"));
        requestClose(display, window);
    }
    if (!waitForExit(&run, 10.0))
        stopViewer(&run);
    return measure;
}

Measure pictureWork(const char *xdisplay, const std::string &picture)
{
    Measure measure;
    const std::string command = "DISPLAY=" + std::string(xdisplay) + " '" + VELMO_PICTURE_FLOOR +
                                "' '" + picture + "' 2>/dev/null";
    FILE *output = popen(command.c_str(), "r");
    if (!output)
        return measure;
    if (std::fscanf(output, "seconds %lf peak_kb %ld", &measure.seconds, &measure.peakKb) != 2)
        measure = Measure();
    pclose(output);
    return measure;
}

Measure median(std::vector<Measure> all)
{
    Measure result;
    std::vector<double> seconds;
    std::vector<long> peaks;
    for (const Measure &m : all) {
        if (m.seconds < 0)
            return Measure();
        seconds.push_back(m.seconds);
        peaks.push_back(m.peakKb);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(peaks.begin(), peaks.end());
    result.seconds = seconds[seconds.size() / 2];
    result.peakKb = peaks[peaks.size() / 2];
    return result;
}

} // namespace

int main(void)
{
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

    // A folder of the benchmark's own, emptied first: each run writes a
    // large picture, and a test run going on beside it keeps its own.
    removeFolder(VELMO_BENCH_SCRATCH);
    const std::string empty = makeScratchFolderUnder(VELMO_BENCH_SCRATCH);
    struct Case {
        const char *name;
        std::string folder;
    } cases[2] = {{"sample picture (384 x 256)", makeScratchFolderUnder(VELMO_BENCH_SCRATCH)},
                  {"photo-like picture (6000 x 4000 RGB)",
                   makeScratchFolderUnder(VELMO_BENCH_SCRATCH)}};
    if (empty.empty() ||
        !writeBytes(cases[0].folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE)) ||
        !writePhotoPng(cases[1].folder + "/velmo.png", 6000, 4000, false)) {
        std::fprintf(stderr, "startup_bench: cannot lay out the pictures\n");
        closeTestConnection(display);
        stopXvfb(&server);
        return 1;
    }

    std::printf("median of %d runs each; times to the first frame on the screen\n\n", runs);
    std::printf("%-38s %10s %10s %10s %7s | %9s %9s %9s %6s\n", "picture", "viewer s", "window s",
                "picture s", "ratio", "viewer MB", "window MB", "picture MB", "ratio");
    bool allMeasured = true;
    for (const Case &c : cases) {
        std::vector<Measure> viewer, window, work;
        for (int i = 0; i < runs; ++i) {   // interleaved, so drift hits all three alike
            viewer.push_back(viewerToFirstFrame(display, server.display, c.folder));
            window.push_back(viewerToFirstFrame(display, server.display, empty));
            work.push_back(pictureWork(server.display, c.folder + "/velmo.png"));
        }
        const Measure v = median(viewer), w = median(window), p = median(work);
        if (v.seconds < 0 || w.seconds < 0 || p.seconds < 0) {
            std::printf("%-38s could not be measured\n", c.name);
            allMeasured = false;
            continue;
        }
        std::printf("%-38s %10.3f %10.3f %10.3f %7.3f | %9.1f %9.1f %9.1f %6.3f\n", c.name,
                    v.seconds, w.seconds, p.seconds, v.seconds / (w.seconds + p.seconds),
                    v.peakKb / 1024.0, w.peakKb / 1024.0, p.peakKb / 1024.0,
                    double(v.peakKb) / double(std::max(w.peakKb, p.peakKb)));
    }
    std::printf("\nratio: viewer / (window + picture) for time, viewer / max(window, picture) "
                "for peak memory\n");
    closeTestConnection(display);
    stopXvfb(&server);
    return allMeasured ? 0 : 1;
}
