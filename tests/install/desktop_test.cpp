// velmo on a Linux desktop, as the install puts it there: the desktop entry
// and the AppStream metainfo as their validators check them, the icons the
// build draws from the test card, Debian's hardening of the viewer, and a
// picture opened with `gio open` and `xdg-open` in private XDG folders, where
// the staged install's desktop entry is the default for PNG pictures and its
// velmo is on PATH. The install fixtures (CMakeLists.txt beside this file)
// stage the install and make the package first.
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_environment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The staged install (DESTDIR) under the prefix `make install` uses.
const std::string staged = VELMO_STAGE_ROOT "/usr/local";
const std::string desktopEntry = staged + "/share/applications/velmo.desktop";
const std::string metainfo = staged + "/share/metainfo/" VELMO_APP_ID ".metainfo.xml";
const int iconSizes[] = {16, 32, 48, 64, 128, 256};

std::string text(const std::string &path)
{
    const Bytes bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string report(const CommandResult &result)
{
    return "status " + std::to_string(result.status) + "\nstandard output:\n" + result.out +
           "standard error:\n" + result.err;
}

TEST(DesktopEntry, ValidatesAndOffersVelmoForPngPictures)
{
    CommandResult validate = runCommand({"desktop-file-validate", desktopEntry});
    ASSERT_TRUE(validate.ran) << report(validate);
    EXPECT_EQ(validate.status, 0) << report(validate);
    EXPECT_EQ(validate.out + validate.err, "") << report(validate);

    const std::string entry = text(desktopEntry);
    for (const char *line :
         {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=velmo %f\n",
          "\nMimeType=image/png;\n", "\nNoDisplay=true\n", "\nIcon=velmo\n", "\nTerminal=false\n",
          "\nCategories=Graphics;Viewer;\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << "no line " << line << " in:\n" << entry;
}

// The date of docs/changelog's latest entry, as YYYY-MM-DD.
std::string changelogDate(void)
{
    std::istringstream lines(text(VELMO_SOURCE_DIR "/docs/changelog"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(" -- ", 0) == 0) {
            CommandResult date = runCommand(
                {"date", "-u", "-d", line.substr(line.find(">  ") + 3), "+%Y-%m-%d"}, {"LC_ALL=C"});
            return date.status == 0 ? date.out.substr(0, date.out.find('\n')) : "";
        }
    return "";
}

TEST(Metainfo, ValidatesPedanticallyAndDescribesTheRelease)
{
    const std::string home = makeScratchFolder();
    ASSERT_FALSE(home.empty());
    CommandResult validate =
        runCommand({"appstreamcli", "validate", "--pedantic", "--no-net", "--no-color", metainfo},
                   {"HOME=" + home, "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(validate.ran) << report(validate);
    EXPECT_EQ(validate.status, 0) << report(validate);
    EXPECT_EQ(validate.out, "\u2714 Validation was successful.\n") << report(validate);
    EXPECT_EQ(validate.err, "") << report(validate);

    const std::string date = changelogDate();
    ASSERT_EQ(date.size(), 10u) << "no date in docs/changelog's latest entry";
    const std::string xml = text(metainfo);
    for (const std::string &element :
         {std::string("<component type=\"desktop-application\">"),
          std::string("<id>" VELMO_APP_ID "</id>"),
          std::string("<metadata_license>MIT</metadata_license>"),
          std::string("<project_license>MIT</project_license>"), std::string("<name>velmo</name>"),
          std::string("<summary>"), std::string("<description>"),
          std::string("<launchable type=\"desktop-id\">velmo.desktop</launchable>"),
          std::string("<binary>velmo</binary>"), std::string("<mediatype>image/png</mediatype>"),
          "<release version=\"" VELMO_VERSION "\" date=\"" + date + "\"/>"})
        EXPECT_NE(xml.find(element), std::string::npos) << "no " << element << " in:\n" << xml;
}

// A PNG file read as 8-bit RGBA; false if libpng cannot.
bool readRgba(const Bytes &png, int *width, int *height, std::vector<unsigned char> *rgba)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    *width = int(image.width);
    *height = int(image.height);
    rgba->resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr) != 0;
}

struct IconCase {
    const char *what;
    int size;
};

const IconCase iconCases[] = {{"16", 16}, {"32", 32}, {"48", 48}, {"64", 64}, {"128", 128},
                              {"256", 256}};

struct IconTest : ::testing::TestWithParam<IconCase> {};

// The test card shrunk whole to the width of the square, its shape kept:
// its quadrants' colours where the card has nothing else, its fully
// transparent square, and the bands above and below it transparent.
TEST_P(IconTest, IsTheTestCardShrunkIntoTheSquare)
{
    const int size = GetParam().size;
    const std::string side = std::to_string(size);
    const std::string path = staged + "/share/icons/hicolor/" + side + "x" + side + "/apps/velmo.png";
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(readRgba(readBytes(path), &width, &height, &rgba)) << path;
    ASSERT_EQ(width, size) << path;
    ASSERT_EQ(height, size) << path;

    const int cardWidth = 384, cardHeight = 256;
    const int shown = (size * cardHeight + cardWidth / 2) / cardWidth;
    const int top = (size - shown) / 2;
    struct Spot {
        const char *what;
        int x, y;               // on the card
        int r, g, b, a;
    };
    const Spot spots[] = {
        {"red quadrant", 100, 60, 220, 40, 40, 255},
        {"green quadrant", 336, 60, 40, 170, 70, 255},
        {"blue quadrant", 150, 140, 40, 80, 220, 255},
        {"yellow quadrant", 250, 140, 240, 200, 40, 255},
    };
    for (const Spot &spot : spots) {
        const int x = spot.x * size / cardWidth, y = top + spot.y * shown / cardHeight;
        const unsigned char *p = &rgba[(size_t(y) * size + size_t(x)) * 4];
        EXPECT_TRUE(std::abs(p[0] - spot.r) <= 2 && std::abs(p[1] - spot.g) <= 2 &&
                    std::abs(p[2] - spot.b) <= 2 && p[3] == spot.a)
            << spot.what << " at (" << x << ", " << y << "): " << int(p[0]) << " " << int(p[1])
            << " " << int(p[2]) << " " << int(p[3]);
    }
    // The fully transparent square, and the bands.
    const int squareX = 307 * size / cardWidth, squareY = top + 189 * shown / cardHeight;
    EXPECT_EQ(int(rgba[(size_t(squareY) * size + size_t(squareX)) * 4 + 3]), 0)
        << "the transparent square at (" << squareX << ", " << squareY << ")";
    for (int y : {0, top - 1, top + shown, size - 1})
        for (int x = 0; x < size; ++x)
            ASSERT_EQ(int(rgba[(size_t(y) * size + size_t(x)) * 4 + 3]), 0)
                << "not transparent at (" << x << ", " << y << ")";
}

INSTANTIATE_TEST_SUITE_P(Hicolor, IconTest, ::testing::ValuesIn(iconCases), CaseName());

uint32_t little(const Bytes &bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[at + size_t(i)];
    return value;
}

// velmo.ico, which velmo.exe carries, holds the same six pictures.
TEST(Icons, TheWindowsIconHoldsTheHicolorPictures)
{
    const Bytes ico = readBytes(VELMO_ICON_DIR "/velmo.ico");
    ASSERT_GE(ico.size(), 6u + 16 * 6) << VELMO_ICON_DIR "/velmo.ico";
    EXPECT_EQ(little(ico, 0, 2), 0u);
    EXPECT_EQ(little(ico, 2, 2), 1u) << "not an icon";
    ASSERT_EQ(little(ico, 4, 2), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const size_t entry = 6 + 16 * i;
        const int size = iconSizes[i];
        EXPECT_EQ(int(ico[entry]), size % 256) << size;
        EXPECT_EQ(int(ico[entry + 1]), size % 256) << size;
        EXPECT_EQ(little(ico, entry + 6, 2), 32u) << size;
        const uint32_t length = little(ico, entry + 8, 4), offset = little(ico, entry + 12, 4);
        ASSERT_LE(size_t(offset) + length, ico.size()) << size;
        const std::string side = std::to_string(size);
        EXPECT_TRUE(Bytes(ico.begin() + offset, ico.begin() + offset + length) ==
                    readBytes(VELMO_ICON_DIR "/hicolor/" + side + "x" + side + "/apps/velmo.png"))
            << "the " << size << " pixel picture is not the hicolor one";
    }
}

// The viewer as built and as the package ships it, stripped: hardening-check
// finds each protection. Control-flow protection is left to the check of the
// viewer's own objects below: Debian 12's C library start files (Scrt1.o,
// crti.o, crtn.o) carry no IBT or SHSTK property, so no program linked with
// them is marked, whatever it is compiled with.
struct HardeningCase {
    const char *what;
    std::string (*binary)(void);
};

std::string builtViewer(void)
{
    return VELMO_BINARY;
}

std::string packagedViewer(void)
{
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(VELMO_PACKAGE_DIR, error))
        if (entry.path().extension() == ".deb") {
            const std::string folder = makeScratchFolder();
            CommandResult unpacked =
                runCommand({"dpkg-deb", "-x", entry.path().string(), folder + "/tree"});
            return unpacked.status == 0 ? folder + "/tree/usr/bin/velmo" : "";
        }
    return "";
}

const HardeningCase hardeningCases[] = {{"built", builtViewer}, {"packaged", packagedViewer}};

struct HardeningTest : ::testing::TestWithParam<HardeningCase> {};

TEST_P(HardeningTest, HardeningCheckFindsEveryProtection)
{
    const std::string binary = GetParam().binary();
    ASSERT_TRUE(fs::is_regular_file(binary)) << "no viewer at \"" << binary << "\"";
    CommandResult check = runCommand({"hardening-check", "--nocfprotection", binary}, {"LC_ALL=C"});
    ASSERT_TRUE(check.ran) << report(check);
    EXPECT_EQ(check.status, 0) << report(check);
    for (const char *line :
         {" Position Independent Executable: yes\n", " Stack protected: yes\n",
          " Fortify Source functions: yes", " Read-only relocations: yes\n",
          " Immediate binding: yes\n"})
        EXPECT_NE(check.out.find(line), std::string::npos) << "no \"" << line << "\":\n"
                                                           << check.out;
}

INSTANTIATE_TEST_SUITE_P(Viewer, HardeningTest, ::testing::ValuesIn(hardeningCases), CaseName());

#if defined(__x86_64__) || defined(__i386__)
// The viewer's own code is compiled with -fcf-protection: its objects are
// marked for indirect-branch tracking and the shadow stack.
TEST(Hardening, TheViewersObjectsHaveControlFlowProtection)
{
    CommandResult notes = runCommand({"readelf", "-n", VELMO_MAIN_OBJECT}, {"LC_ALL=C"});
    ASSERT_EQ(notes.status, 0) << report(notes);
    EXPECT_NE(notes.out.find("x86 feature: IBT, SHSTK"), std::string::npos) << notes.out;
}
#endif

// The pid a window carries (_NET_WM_PID); -1 if none.
pid_t windowPid(Display *display, XWindow window)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = pid_t(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

struct OpenCase {
    const char *what;
    std::vector<std::string> opener;   // the command, before the picture
    bool absolute;                     // the picture's path is absolute
    bool waits;                        // the opener ends when velmo does
    bool startsByPath;                 // velmo's argv[0], its title, is the path PATH gave
};

const OpenCase openCases[] = {
    {"gio_open", {"gio", "open"}, false, false, false},
    {"xdg_open_relative_path", {"xdg-open"}, false, true, true},
    {"xdg_open_absolute_path", {"xdg-open"}, true, true, true},
};

// The opener runs with HOME and the XDG folders of its own, where velmo's
// desktop entry is the default for image/png; the staged install's share/
// comes before the system's (whose MIME database tells PNG files), and its
// bin/ first on PATH. This process is the subreaper of what the opener
// starts, so that velmo, orphaned when `gio open` ends, is reaped here.
struct OpenWithTest : ::testing::TestWithParam<OpenCase> {
    Display *display = nullptr;
    ViewerRun opener;
    pid_t viewer = -1;
    bool viewerReaped = false;
    int viewerStatus = 0;

    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        display = openTestConnection();
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        if (viewer > 0 && !viewerReaped) {
            kill(viewer, SIGKILL);
            waitForChild(viewer, 10.0, &viewerStatus);
        }
        stopViewer(&opener);
        closeTestConnection(display);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

TEST_P(OpenWithTest, StartsTheInstalledVelmoOnThePicture)
{
    const OpenCase &c = GetParam();
    ASSERT_TRUE(fs::is_regular_file(desktopEntry)) << desktopEntry << " is missing";
    const std::string scratch = makeScratchFolder();
    ASSERT_FALSE(scratch.empty());
    for (const char *folder : {"/home", "/data", "/config", "/config-dirs", "/cache", "/pictures"})
        ASSERT_TRUE(fs::create_directory(scratch + folder)) << scratch + folder;
    ASSERT_TRUE(writeBytes(scratch + "/config/mimeapps.list",
                           [] {
                               const std::string list =
                                   "[Default Applications]\nimage/png=velmo.desktop\n";
                               return Bytes(list.begin(), list.end());
                           }()));
    const std::string picture = scratch + "/pictures/pic.png";
    ASSERT_TRUE(writeBytes(picture, readBytes(VELMO_SAMPLE_PICTURE)));
    ReferencePicture reference;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &reference));

    const char *path = std::getenv("PATH");
    std::vector<EnvironmentSetting> settings = {
        {"DISPLAY", testDisplay()},
        {"HOME", scratch + "/home"},
        {"XDG_DATA_HOME", scratch + "/data"},
        {"XDG_CONFIG_HOME", scratch + "/config"},
        {"XDG_CONFIG_DIRS", scratch + "/config-dirs"},
        {"XDG_CACHE_HOME", scratch + "/cache"},
        {"XDG_DATA_DIRS", staged + "/share:/usr/share"},
        {"PATH", staged + "/bin:" + (path ? path : "/usr/bin:/bin")},
        {"GIO_USE_VFS", "local"},
        {"LC_ALL", "C.UTF-8"},
    };
    for (const char *unset : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                              "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP",
                              "BROWSER"})
        settings.push_back({unset, "", true});
    // No session bus: nothing the openers do may start one.
    settings.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch + "/no-bus"});

    std::vector<std::string> argv = c.opener;
    argv.push_back(c.absolute ? picture : "pic.png");
    CommandResult where = runCommand({"sh", "-c", "command -v " + argv[0]});
    ASSERT_EQ(where.status, 0) << argv[0] << " is not installed";
    ASSERT_TRUE(startProgram(&opener, where.out.substr(0, where.out.find('\n')), argv,
                             scratch + "/pictures", settings));

    const XWindow window =
        findWindowTitled(display, c.startsByPath ? staged + "/bin/velmo" : "velmo", 30.0);
    ASSERT_NE(window, 0ul) << "no velmo window appeared; the opener: " << describeViewer(&opener);
    viewer = windowPid(display, window);
    ASSERT_GT(viewer, 0) << "the window carries no pid";
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(viewer) + "/exe", error),
              fs::canonical(staged + "/bin/velmo"))
        << "the window is not the staged install's velmo";
    EXPECT_TRUE(waitForProbes(display, window, texturedCubeProbes(reference, 640, 480), 20.0));

    ASSERT_TRUE(pressKey(display, window, XK_Escape));
    if (c.waits) {
        ASSERT_TRUE(waitForExit(&opener, 20.0)) << "the opener did not end with velmo";
        viewerReaped = true;   // the opener's child, reaped by it
        ASSERT_TRUE(WIFEXITED(opener.status)) << describeViewer(&opener);
        EXPECT_EQ(WEXITSTATUS(opener.status), 0) << describeViewer(&opener);
    } else {
        ASSERT_TRUE(waitForExit(&opener, 20.0)) << "the opener did not end";
        EXPECT_TRUE(WIFEXITED(opener.status) && WEXITSTATUS(opener.status) == 0)
            << describeViewer(&opener);
        ASSERT_TRUE(waitForChild(viewer, 20.0, &viewerStatus))
            << "velmo did not end on Escape: " << describeProcess(viewer);
        viewerReaped = true;
        ASSERT_TRUE(WIFEXITED(viewerStatus)) << "velmo ended by signal " << WTERMSIG(viewerStatus);
        EXPECT_EQ(WEXITSTATUS(viewerStatus), 0);
    }
    EXPECT_EQ(viewerStderr(opener), "") << "the opener's and velmo's standard error";
}

INSTANTIATE_TEST_SUITE_P(Desktop, OpenWithTest, ::testing::ValuesIn(openCases), CaseName());

} // namespace
