// The picture work beside the window: started, taken, and abandoned while
// its worker still runs. Built also with ThreadSanitizer (a race between the
// two sides fails) and with AddressSanitizer and LeakSanitizer (what the
// work made and did not hand over, or what an abandoned worker keeps,
// fails), and for Windows.
#include "picture/picture_work.h"
#include "picture/texture_resampling.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdint>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The wake function every test's work calls: it counts.
std::mutex wakeMutex;
std::condition_variable wakeCondition;
int wakes = 0;

void countWake(void)
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    ++wakes;
    wakeCondition.notify_all();
}

int wakesSoFar(void)
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    return wakes;
}

// Waits up to 30 s until the wake count reaches `count`.
bool waitForWakes(int count)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    return wakeCondition.wait_for(lock, std::chrono::seconds(30), [&] { return wakes >= count; });
}

std::string pictureFile(const Bytes &bytes)
{
    const std::string path = makeScratchFolder() + "/velmo.png";
    return writeBytes(path, bytes) ? path : "";
}

// A picture with a different colour at every pixel, so a mixed-up or
// partly written picture shows.
Bytes gradientPicture(int width, int height)
{
    std::vector<int> samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            samples.push_back(x * 255 / width);
            samples.push_back(y * 255 / height);
            samples.push_back((x + y) % 256);
        }
    return pngOfSamples(width, height, PNG_COLOR_TYPE_RGB, samples);
}

// The texture image the picture makes on the calling thread: decoded whole,
// then resampled.
::testing::AssertionResult isTheTextureOf(const TextureImage &image, const std::string &path)
{
    RgbaImage picture;
    initImage(&picture);
    std::vector<unsigned char> expected(textureBytes);
    const bool made = loadPngImage(path.c_str(), &picture, nullptr) &&
                      resampleImage(&picture, textureSide, textureSide, expected.data(), 1);
    freeImage(&picture);
    if (!made)
        return ::testing::AssertionFailure() << "the picture does not decode on this thread";
    if (!image.texels)
        return ::testing::AssertionFailure() << "no texels were taken";
    for (size_t i = 0; i < textureBytes; ++i)
        if (image.texels[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "texel byte " << i << " (texel " << i / 4 % textureSide << ", "
                   << i / 4 / textureSide << ") is " << int(image.texels[i]) << ", not "
                   << int(expected[i]);
    return ::testing::AssertionSuccess();
}

// Waits for the work's wake, then takes it.
PictureOutcome takeOnceWoken(PictureWork *work, int wakesBefore, TextureImage *image,
                             TextureMessages *messages)
{
    EXPECT_TRUE(waitForWakes(wakesBefore + 1)) << "the worker did not wake the main thread";
    return takePictureWork(work, image, messages);
}

// A small picture is resampled on the worker as its rows come; one of 4
// megapixels or more on a thread of its own, its rows handed over through a
// row pipe while the worker decodes on. Either way the texels are those of
// the whole picture resampled at once.
TEST(PictureWork, TakesThePictureTheWorkerDecoded)
{
    for (int side : {300, 2100}) {
        SCOPED_TRACE(std::to_string(side) + " x 2000 or 200");
        const std::string path = pictureFile(gradientPicture(side, side == 300 ? 200 : 2000));
        const int before = wakesSoFar();
        PictureWork *work = startPictureWork(path.c_str(), countWake);
        ASSERT_NE(work, nullptr);
        TextureImage image;
        TextureMessages messages;
        ASSERT_EQ(takeOnceWoken(work, before, &image, &messages), PICTURE_USABLE);
        EXPECT_TRUE(isTheTextureOf(image, path));
        EXPECT_STREQ(messages.text, "");
        freeTextureImage(&image);

        // Made once: a second take finds nothing.
        EXPECT_EQ(takePictureWork(work, &image, &messages), PICTURE_UNUSABLE);
        EXPECT_EQ(image.texels, nullptr);
        freeTextureImage(&image);
        endPictureWork(work);
    }
}

struct UnusableCase {
    const char *what;
    Bytes (*make)(void);
};

const UnusableCase unusableCases[] = {
    {"missing", nullptr},
    {"truncated",
     [] {
         Bytes png = gradientPicture(64, 64);
         png.resize(png.size() / 2);
         return png;
     }},
    {"sixteen_bit", [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 16, false)); }},
};

struct UnusablePictureWork : ::testing::TestWithParam<UnusableCase> {};

// The worker's failure reaches the main thread as such, with everything
// the work held released once it is ended.
TEST_P(UnusablePictureWork, IsTakenAsUnusable)
{
    const std::string path = GetParam().make ? pictureFile(GetParam().make())
                                             : makeScratchFolder() + "/missing.png";
    const int before = wakesSoFar();
    PictureWork *work = startPictureWork(path.c_str(), countWake);
    ASSERT_NE(work, nullptr);
    TextureImage image;
    TextureMessages messages;
    EXPECT_EQ(takeOnceWoken(work, before, &image, &messages), PICTURE_UNUSABLE);
    freeTextureImage(&image);
    endPictureWork(work);
}

INSTANTIATE_TEST_SUITE_P(PictureWork, UnusablePictureWork, ::testing::ValuesIn(unusableCases),
                         CaseName());

// Ended once finished but never taken: released at once.
TEST(PictureWork, EndedUntakenReleasesWhatItMade)
{
    const std::string path = pictureFile(gradientPicture(100, 100));
    const int before = wakesSoFar();
    PictureWork *work = startPictureWork(path.c_str(), countWake);
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(waitForWakes(before + 1));
    endPictureWork(work);
}

// Several at once, each taken as soon as its worker wakes: every one is the
// picture it was started on.
TEST(PictureWork, SeveralAtOnceEachGiveTheirOwnPicture)
{
    const int count = 8;
    std::vector<std::string> paths;
    std::vector<PictureWork *> works;
    for (int i = 0; i < count; ++i)
        paths.push_back(pictureFile(gradientPicture(40 + 13 * i, 30 + 7 * i)));
    const int before = wakesSoFar();
    for (int i = 0; i < count; ++i) {
        works.push_back(startPictureWork(paths[size_t(i)].c_str(), countWake));
        ASSERT_NE(works.back(), nullptr);
    }
    ASSERT_TRUE(waitForWakes(before + count));
    for (int i = 0; i < count; ++i) {
        TextureImage image;
        TextureMessages messages;
        EXPECT_EQ(takePictureWork(works[size_t(i)], &image, &messages), PICTURE_USABLE);
        EXPECT_TRUE(isTheTextureOf(image, paths[size_t(i)])) << "picture " << i;
        freeTextureImage(&image);
        endPictureWork(works[size_t(i)]);
    }
}

// ---- Prepared before the window opens ----

// Whether a picture may be made while the window opens, by what its header
// and the system say: pictures in rows that never split the resampler's
// columns, whose decode needs little, where the tasks (with the row pipe's
// thread for a large one) and the memory the window needs are left beside
// them.
struct WhileWindowOpensCase {
    const char *what;
    int32_t width, height;
    uint64_t neededBytes;
    RoomBesideWindow room;
    bool made;
};

const uint64_t megabyte = uint64_t(1) << 20;
// Room for everything: no limit on tasks, 23 GB, 15 processors.
const RoomBesideWindow roomForAll = {UINT64_MAX, uint64_t(23) << 30, 15};
// Just the tasks 15 processors' window needs beside the picture's two.
const uint64_t tasksJustEnough = windowTasksHoldBack(15) + 2;

const WhileWindowOpensCase whileWindowOpensCases[] = {
    {"photograph_of_two_megapixels", 1920, 1080, 3 * megabyte, roomForAll, true},
    {"small_picture", 64, 48, megabyte, roomForAll, true},
    {"one_row_of_twice_the_texture", 1024, 1, megabyte, roomForAll, true},
    {"one_row_longer_than_that", 1025, 1, megabyte, roomForAll, false},
    {"rows_of_a_million_pixels", 1000000, 1, 9 * megabyte, roomForAll, false},
    {"short_rows_as_many_as_the_texture", 7000, 512, 2 * megabyte, roomForAll, true},
    {"just_under_the_row_pipe", 2047, 2048, 3 * megabyte, roomForAll, true},
    // With the row pipe's thread: one task more.
    {"the_row_pipe_s_size", 2048, 2048, 3 * megabyte, roomForAll, true},
    {"photograph_of_96_megapixels", 12000, 8000, 8 * megabyte, roomForAll, true},
    {"the_row_pipe_s_size_tasks_for_two_threads", 2048, 2048, 3 * megabyte,
     {tasksJustEnough, uint64_t(23) << 30, 15}, false},
    {"the_row_pipe_s_size_tasks_for_three_threads", 2048, 2048, 3 * megabyte,
     {tasksJustEnough + 1, uint64_t(23) << 30, 15}, true},
    // No pipe on one processor: the picture's two threads.
    {"the_row_pipe_s_size_on_one_processor", 2048, 2048, 3 * megabyte,
     {windowTasksHoldBack(1) + 2, uint64_t(23) << 30, 1}, true},
    {"a_decode_of_32_mb", 1000, 1000, 32 * megabyte, roomForAll, true},
    {"a_decode_of_more", 1000, 1000, 32 * megabyte + 1, roomForAll, false},
    {"tasks_just_enough", 64, 48, megabyte, {tasksJustEnough, uint64_t(23) << 30, 15}, true},
    {"one_task_short", 64, 48, megabyte, {tasksJustEnough - 1, uint64_t(23) << 30, 15}, false},
    {"a_pids_group_of_16", 64, 48, megabyte, {15, uint64_t(23) << 30, 15}, false},
    {"tasks_enough_for_15_not_for_100_processors", 64, 48, megabyte,
     {tasksJustEnough, uint64_t(23) << 30, 100}, false},
    {"memory_just_enough", 64, 48, megabyte, {UINT64_MAX, windowMemoryHoldBack + megabyte, 15},
     true},
    {"memory_a_byte_short", 64, 48, megabyte,
     {UINT64_MAX, windowMemoryHoldBack + megabyte - 1, 15}, false},
    {"address_space_of_1_9_gb", 64, 48, megabyte, {UINT64_MAX, 1900 * megabyte, 15}, false},
};

struct MadeWhileWindowOpens : ::testing::TestWithParam<WhileWindowOpensCase> {};

TEST_P(MadeWhileWindowOpens, OnlyWhereTheWindowKeepsWhatItNeeds)
{
    const WhileWindowOpensCase &c = GetParam();
    EXPECT_EQ(madeWhileWindowOpens(c.width, c.height, c.neededBytes, c.room), c.made);
}

INSTANTIATE_TEST_SUITE_P(PictureWork, MadeWhileWindowOpens,
                         ::testing::ValuesIn(whileWindowOpensCases), CaseName());

// What the tests' askRoom says the system leaves.
RoomBesideWindow roomToGive = roomForAll;

bool giveTestRoom(RoomBesideWindow *room)
{
    *room = roomToGive;
    return true;
}

// Prepares the work on `path` with `room` left beside the window.
PictureWork *prepareWithRoom(const std::string &path, const RoomBesideWindow &room)
{
    roomToGive = room;
    return preparePictureWork(path.c_str(), countWake, giveTestRoom);
}

#ifndef _WIN32
// The threads the test process runs.
int threadsNow(void)
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}
#endif

// A picture with room beside the window is made as soon as it is
// prepared: it wakes, and is taken, with the work never started.
TEST(PictureWork, PreparedPictureWithRoomIsMadeBeforeItsStart)
{
    // The last with its rows through the row pipe.
    const int sizes[][2] = {{64, 600}, {700, 600}, {2048, 2048}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]));
        const std::string path = pictureFile(gradientPicture(size[0], size[1]));
        const int before = wakesSoFar();
        PictureWork *work = prepareWithRoom(path, roomForAll);
        ASSERT_NE(work, nullptr);
        TextureImage image;
        TextureMessages messages;
        ASSERT_EQ(takeOnceWoken(work, before, &image, &messages), PICTURE_USABLE);
        EXPECT_TRUE(isTheTextureOf(image, path));
        freeTextureImage(&image);
        // Started after it was made: nothing more happens.
        startPreparedPictureWork(work);
        EXPECT_EQ(wakesSoFar(), before + 1);
        endPictureWork(work);
    }
}

struct WaitingCase {
    const char *what;
    Bytes (*make)(void);
    RoomBesideWindow room;
    PictureOutcome outcome;   // once started
};

const WaitingCase waitingCases[] = {
    {"four_megapixels_without_a_task_for_the_row_pipe", [] { return gradientPicture(2048, 2048); },
     {tasksJustEnough, uint64_t(23) << 30, 15}, PICTURE_USABLE},
    {"rows_longer_than_twice_the_texture", [] { return gradientPicture(1100, 20); }, roomForAll,
     PICTURE_USABLE},
    {"tasks_short", [] { return gradientPicture(64, 48); },
     {tasksJustEnough - 1, uint64_t(23) << 30, 15}, PICTURE_USABLE},
    {"memory_short", [] { return gradientPicture(64, 48); }, {UINT64_MAX, windowMemoryHoldBack, 15},
     PICTURE_USABLE},
    {"not_a_png_header",
     [] {
         Bytes png = gradientPicture(64, 48);
         png[12] = 'X';
         return png;
     },
     roomForAll, PICTURE_UNUSABLE},
};

struct PreparedPictureWaits : ::testing::TestWithParam<WaitingCase> {};

// Any other picture waits until the work is started (once the window is
// open): no thread is started for it, nothing wakes, nothing is taken; then
// it is made as ever.
TEST_P(PreparedPictureWaits, UntilItsStart)
{
    const WaitingCase &c = GetParam();
    const std::string path = pictureFile(c.make());
    const int before = wakesSoFar();
#ifndef _WIN32
    const int threadsBefore = threadsNow();
#endif
    PictureWork *work = prepareWithRoom(path, c.room);
    ASSERT_NE(work, nullptr);
#ifndef _WIN32
    // A worker started for it would still run, or have woken the test.
    EXPECT_EQ(threadsNow(), threadsBefore) << "a thread was started before the window";
#endif
    TextureImage image;
    TextureMessages messages;
    EXPECT_EQ(takePictureWork(work, &image, &messages), PICTURE_PENDING);
    EXPECT_EQ(wakesSoFar(), before) << "made before its start";

    startPreparedPictureWork(work);
    ASSERT_EQ(takeOnceWoken(work, before, &image, &messages), c.outcome);
    if (c.outcome == PICTURE_USABLE) {
        EXPECT_TRUE(isTheTextureOf(image, path));
    }
    freeTextureImage(&image);
    endPictureWork(work);
}

INSTANTIATE_TEST_SUITE_P(PictureWork, PreparedPictureWaits, ::testing::ValuesIn(waitingCases),
                         CaseName());

// A file that cannot be opened is known as soon as the work is prepared,
// with its reason, before any start; the start still wakes, once.
TEST(PictureWork, PreparedMissingFileIsUnusableAtOnce)
{
    const std::string path = makeScratchFolder() + "/missing.png";
    const int before = wakesSoFar();
    PictureWork *work = prepareWithRoom(path, roomForAll);
    ASSERT_NE(work, nullptr);
    TextureImage image;
    TextureMessages messages;
    EXPECT_EQ(takePictureWork(work, &image, &messages), PICTURE_UNUSABLE);
    EXPECT_STREQ(messages.reason, std::strerror(ENOENT));
    freeTextureImage(&image);
    startPreparedPictureWork(work);
    EXPECT_TRUE(waitForWakes(before + 1));
    endPictureWork(work);
}

#ifndef _WIN32
// (Windows has no FIFOs in its file system.)
// A picture whose writer holds back the rest: the test writes the first
// part into a FIFO it holds open for reading and writing, so that what the
// worker has not read yet stays countable.
struct HeldPicture {
    int fd = -1;
    Bytes rest;
};

bool holdPictureBack(const std::string &path, const Bytes &picture, HeldPicture *held)
{
    if (mkfifo(path.c_str(), 0600) != 0)
        return false;
    held->fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    const size_t first = picture.size() / 2;
    held->rest.assign(picture.begin() + long(first), picture.end());
    return held->fd >= 0 && write(held->fd, picture.data(), first) == ssize_t(first);
}

// Waits up to 30 s until the reader has taken all that was written.
bool waitUntilDrained(const HeldPicture &held)
{
    for (int i = 0; i < 3000; ++i) {
        int unread = -1;
        if (ioctl(held.fd, FIONREAD, &unread) == 0 && unread == 0)
            return true;
        usleep(10000);
    }
    return false;
}

bool releasePicture(HeldPicture *held, bool withTheRest)
{
    const bool written =
        !withTheRest || write(held->fd, held->rest.data(), held->rest.size()) ==
                            ssize_t(held->rest.size());
    close(held->fd);
    held->fd = -1;
    return written;
}

Bytes heldBackPicture(void)
{
    // Less than a pipe holds, so the rest is written at once on release.
    const Bytes picture = gradientPicture(48, 40);
    EXPECT_LT(picture.size(), size_t(1) << 15);
    return picture;
}

// While the worker waits for the rest, nothing is taken; once the rest
// comes it is the whole picture.
TEST(PictureWork, IsPendingWhileTheWriterHoldsBackThenTaken)
{
    const std::string path = makeScratchFolder() + "/velmo.png";
    HeldPicture held;
    ASSERT_TRUE(holdPictureBack(path, heldBackPicture(), &held));
    const int before = wakesSoFar();
    PictureWork *work = startPictureWork(path.c_str(), countWake);
    ASSERT_NE(work, nullptr);
    ASSERT_TRUE(waitUntilDrained(held)) << "the worker did not read the first part";
    TextureImage image;
    TextureMessages messages;
    EXPECT_EQ(takePictureWork(work, &image, &messages), PICTURE_PENDING);
    EXPECT_EQ(wakesSoFar(), before) << "woken before the picture was made";

    ASSERT_TRUE(releasePicture(&held, true));
    ASSERT_EQ(takeOnceWoken(work, before, &image, &messages), PICTURE_USABLE);
    // The FIFO delivers nothing twice: compare with the same bytes from a file.
    EXPECT_TRUE(isTheTextureOf(image, pictureFile(heldBackPicture())));
    freeTextureImage(&image);
    endPictureWork(work);
}

// A FIFO is not opened when the work is prepared, even with room for
// everything: its open may wait for a writer, and what is read of it is
// gone. The worker opens it once started, and reads the whole picture.
TEST(PictureWork, PreparedFifoIsOpenedOnlyOnceStarted)
{
    const std::string path = makeScratchFolder() + "/velmo.png";
    HeldPicture held;
    ASSERT_TRUE(holdPictureBack(path, heldBackPicture(), &held));
    const int before = wakesSoFar();
    PictureWork *work = prepareWithRoom(path, roomForAll);
    ASSERT_NE(work, nullptr);
    int unread = -1;
    ASSERT_EQ(ioctl(held.fd, FIONREAD, &unread), 0);
    EXPECT_EQ(size_t(unread), heldBackPicture().size() / 2) << "read before its start";
    startPreparedPictureWork(work);
    ASSERT_TRUE(waitUntilDrained(held)) << "the worker did not read the first part";
    ASSERT_TRUE(releasePicture(&held, true));
    TextureImage image;
    TextureMessages messages;
    ASSERT_EQ(takeOnceWoken(work, before, &image, &messages), PICTURE_USABLE);
    EXPECT_TRUE(isTheTextureOf(image, pictureFile(heldBackPicture())));
    freeTextureImage(&image);
    endPictureWork(work);
}

// Ended while the worker is blocked reading: the caller goes on at once, and
// the worker, once its read returns, releases everything and still wakes.
TEST(PictureWork, AbandonedWhileBlockedIsReleasedByItsWorker)
{
    for (bool withTheRest : {true, false}) {
        SCOPED_TRACE(withTheRest ? "the rest comes" : "the writer goes away");
        const std::string path = makeScratchFolder() + "/velmo.png";
        HeldPicture held;
        ASSERT_TRUE(holdPictureBack(path, heldBackPicture(), &held));
        const int before = wakesSoFar();
        PictureWork *work = startPictureWork(path.c_str(), countWake);
        ASSERT_NE(work, nullptr);
        ASSERT_TRUE(waitUntilDrained(held)) << "the worker did not read the first part";
        endPictureWork(work);
        ASSERT_TRUE(releasePicture(&held, withTheRest));
        EXPECT_TRUE(waitForWakes(before + 1)) << "the abandoned worker did not finish";
    }
}
#endif

} // namespace
