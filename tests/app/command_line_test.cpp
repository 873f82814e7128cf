// The command line as a user types it: the picture to show, --help,
// --version, and what a misuse says, each on the real viewer.
#include "tests/support/case_name.h"
#include "tests/support/desktop.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// What the viewer answers without a display: what it prints and its status.
struct Answer {
    bool ended = false;
    int status = -1;   // exit status, or -1 when it did not exit by itself
    std::string out, err;
};

// Standard output goes to `output` (then not read back), or to a file of
// the test's own.
Answer answerWithoutDisplay(const std::vector<std::string> &args, const std::string &output = "")
{
    Answer answer;
    ViewerRun run;
    const std::string folder = makeScratchFolder();
    run.stdoutPath = output.empty() ? folder + "/.stdout" : output;
    if (folder.empty() || !startViewer(&run, args, folder, nullptr))
        return answer;
    answer.ended = waitForExit(&run, 10.0);
    stopViewer(&run);
    if (answer.ended && WIFEXITED(run.status))
        answer.status = WEXITSTATUS(run.status);
    if (output.empty()) {
        const Bytes out = readBytes(run.stdoutPath);
        answer.out.assign(out.begin(), out.end());
    }
    answer.err = viewerStderr(run);
    return answer;
}

struct AnswerCase {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *out;   // exactly, or the first line of it when `outStartsWith`
    bool outStartsWith;
    const char *err;
};

// Run with no display: every answer must come before any window is tried,
// or the viewer would end with status 1 and "cannot reach the display".
const AnswerCase answerCases[] = {
    {"help", {"velmo", "--help"}, 0, "Usage: velmo [FILE]\n", true, ""},
    {"help_after_a_file", {"velmo", "photo.png", "--help"}, 0, "Usage: velmo [FILE]\n", true, ""},
    {"help_beside_two_files", {"velmo", "a.png", "b.png", "--help"}, 0, "Usage: velmo [FILE]\n",
     true, ""},
    {"version", {"velmo", "--version"}, 0, "velmo " VELMO_VERSION "\n", false, ""},
    {"version_before_help", {"velmo", "--version", "--help"}, 0, "velmo " VELMO_VERSION "\n",
     false, ""},
    {"unknown_short_option", {"velmo", "-x"}, 2, "", false,
     "velmo: unknown option '-x'\nTry 'velmo --help'.\n"},
    {"unknown_long_option", {"velmo", "--zoom=2", "photo.png"}, 2, "", false,
     "velmo: unknown option '--zoom=2'\nTry 'velmo --help'.\n"},
    {"unknown_option_before_help", {"velmo", "-v", "--help"}, 2, "", false,
     "velmo: unknown option '-v'\nTry 'velmo --help'.\n"},
    {"two_files", {"velmo", "a.png", "b.png"}, 2, "", false,
     "velmo: only one picture at a time\nTry 'velmo --help'.\n"},
    {"a_file_and_standard_input", {"velmo", "-", "b.png"}, 2, "", false,
     "velmo: only one picture at a time\nTry 'velmo --help'.\n"},
    {"two_files_after_the_end_of_options", {"velmo", "--", "-x", "--help"}, 2, "", false,
     "velmo: only one picture at a time\nTry 'velmo --help'.\n"},
};

struct CommandAnswerTest : ::testing::TestWithParam<AnswerCase> {};

TEST_P(CommandAnswerTest, AnswersBeforeAnyWindow)
{
    const AnswerCase &c = GetParam();
    const Answer answer = answerWithoutDisplay(c.args);
    ASSERT_TRUE(answer.ended) << "still running; standard error: " << answer.err;
    EXPECT_EQ(answer.status, c.status) << "standard error: " << answer.err;
    if (c.outStartsWith)
        EXPECT_EQ(answer.out.rfind(c.out, 0), 0u) << answer.out;
    else
        EXPECT_EQ(answer.out, c.out);
    EXPECT_EQ(answer.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CommandAnswerTest, ::testing::ValuesIn(answerCases),
                         CaseName());

// What --help and --version print cannot be written to a full disk
// (/dev/full): one line says so and the status is 1, as GNU's commands do,
// so that a script sees the text is not there.
TEST(CommandLineOutput, IntoAFullStandardOutputSaysSoWithStatusOne)
{
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const Answer answer = answerWithoutDisplay({"velmo", option}, "/dev/full");
        ASSERT_TRUE(answer.ended) << "still running; standard error: " << answer.err;
        EXPECT_EQ(answer.status, 1) << "standard error: " << answer.err;
        EXPECT_EQ(answer.err, "velmo: write error on standard output\n");
    }
}

// An unknown option is quoted up to 200 bytes of it, so that the line stays
// short, and cut before a UTF-8 character the limit would split, so that
// the line stays UTF-8.
struct QuotedOptionCase {
    const char *what;
    std::string option;
    std::string quoted;
};

const QuotedOptionCase quotedOptionCases[] = {
    {"two_hundred_bytes_kept_whole", "--" + std::string(198, 'a'), "--" + std::string(198, 'a')},
    {"ascii_cut_at_two_hundred", "--" + std::string(300, 'a'), "--" + std::string(198, 'a')},
    // "--a" and then two-byte characters: the 99th would take bytes 200
    // and 201.
    {"two_byte_characters_across_the_limit",
     [] {
         std::string option = "--a";
         for (int i = 0; i < 150; ++i)
             option += "\xc3\xa9";
         return option;
     }(),
     [] {
         std::string option = "--a";
         for (int i = 0; i < 98; ++i)
             option += "\xc3\xa9";
         return option;
     }()},
    {"three_byte_character_across_the_limit",
     "--" + std::string(197, 'a') + "\xe2\x98\x83" + std::string(20, 'b'),
     "--" + std::string(197, 'a')},
};

struct QuotedOptionTest : ::testing::TestWithParam<QuotedOptionCase> {};

TEST_P(QuotedOptionTest, IsCutBeforeTheCharacterTheLimitFallsIn)
{
    const QuotedOptionCase &c = GetParam();
    const Answer answer = answerWithoutDisplay({"velmo", c.option});
    ASSERT_TRUE(answer.ended);
    EXPECT_EQ(answer.status, 2);
    const std::string expected = "velmo: unknown option '" + c.quoted + "'\nTry 'velmo --help'.\n";
    EXPECT_TRUE(answer.err == expected) << "standard error of " << answer.err.size()
                                        << " bytes, expected " << expected.size() << ":\n"
                                        << answer.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, QuotedOptionTest, ::testing::ValuesIn(quotedOptionCases),
                         CaseName());

// --help describes every way the viewer can be started, the pictures it
// shows and what it says of one it cannot.
TEST(CommandLineHelp, NamesTheFileStandardInputAndBothOptions)
{
    const Answer answer = answerWithoutDisplay({"velmo", "--help"});
    for (const char *word : {"FILE", "velmo.png", "standard input", "--help", "--version",
                             "8-bit PNG pictures", "\"velmo: FILE: REASON\"", "\"Error\""})
        EXPECT_NE(answer.out.find(word), std::string::npos) << "no " << word << " in:\n"
                                                            << answer.out;
}

// The picture it is told to show, from wherever it is told; its window
// still titled with argv[0].
struct PictureSourceCase {
    const char *what;
    const char *folderName;   // the picture's folder, beside the viewer's
    bool fromStandardInput;
};

const PictureSourceCase pictureSourceCases[] = {
    {"file_in_another_folder", "pictures", false},
    {"file_under_a_non_ascii_name", "v\xc3\xa4lm\xc3\xb6 \xe2\x98\x83", false},
    {"standard_input", "pictures", true},
};

struct ViewerOnBareXvfb : ::testing::Test {
    Desktop desktop;
    Display *display = nullptr;
    ViewerRun run;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(startDesktop(&desktop, nullptr, &why)) << why;
        display = openTestConnectionTo(desktop.display);
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override
    {
        stopViewer(&run);
        closeTestConnection(display);
        stopDesktop(&desktop);
    }
};

struct PictureSourceTest : ViewerOnBareXvfb, ::testing::WithParamInterface<PictureSourceCase> {};

TEST_P(PictureSourceTest, ShowsThePictureItIsGiven)
{
    const PictureSourceCase &c = GetParam();
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    const std::string top = makeScratchFolder();
    const std::string pictures = top + "/" + c.folderName;
    const std::string viewerFolder = top + "/viewer";
    ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0) << pictures;
    ASSERT_EQ(mkdir(viewerFolder.c_str(), 0755), 0);
    const std::string path = pictures + "/photo.png";
    ASSERT_TRUE(writeBytes(path, readBytes(VELMO_SAMPLE_PICTURE)));
    // A velmo.png of another kind beside the viewer, which must not be shown.
    ASSERT_TRUE(writeBytes(viewerFolder + "/velmo.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p'}));

    std::vector<std::string> args = {"velmo", c.fromStandardInput ? "-" : path};
    if (c.fromStandardInput)
        run.stdinPath = path;
    ASSERT_TRUE(startViewer(&run, args, viewerFolder, desktop.display));
    const XWindow window = findWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window; " << describeViewer(&run);
    EXPECT_EQ(windowTitle(display, window), "velmo");
    EXPECT_TRUE(waitForProbes(display, window, texturedCubeProbes(picture, 640, 480), 20.0))
        << describeViewer(&run);
    ASSERT_TRUE(pressKey(display, window, XK_Escape)) << describeViewer(&run);
    ASSERT_TRUE(waitForExit(&run, 10.0)) << describeViewer(&run);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(viewerStderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, PictureSourceTest, ::testing::ValuesIn(pictureSourceCases),
                         CaseName());

// A picture named on the command line that is not there is as unusable as
// a missing velmo.png: why, naming it, "Error" and the white cube.
TEST_F(ViewerOnBareXvfb, MissingFileSaysErrorAndShowsTheWhiteCube)
{
    const std::string folder = makeScratchFolder();
    ASSERT_TRUE(startViewer(&run, {"velmo", "no-such-picture.png"}, folder, desktop.display));
    const XWindow window = findWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window; " << describeViewer(&run);
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 20.0));
    ASSERT_TRUE(pressKey(display, window, XK_Escape)) << describeViewer(&run);
    ASSERT_TRUE(waitForExit(&run, 10.0)) << describeViewer(&run);
    EXPECT_EQ(viewerStderr(run), "velmo: no-such-picture.png: No such file or directory\nError\n");
}

} // namespace
