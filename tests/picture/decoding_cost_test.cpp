// What hostile and oversized pictures cost under the budget the texture step
// decodes under: each is decoded in the test process, for the result and the
// record (the sanitizer build runs this too), and in a child process of its
// own through the texture step as the viewer runs it, whose peak resident
// memory must stay small. Memory limits of the process are honoured before
// decoding: what the load holds is a few rows for a picture stored without
// interlacing, the even rows at the file's bytes a pixel for an interlaced
// one.
#include "picture/png_decoding.h"
#include "picture/texture_image.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/control_groups.h"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const long peakLimitKilobytes = 64 * 1024;

struct ChildDecode {
    bool ran = false;         // the probe ran and ended normally
    bool decoded = false;
    std::string said;         // its line: "decoded W H" or "refused W H"
    long peakKilobytes = 0;   // its peak resident memory
    double seconds = 0;       // from fork to its end
    int status = -1;          // its wait status
};

// How a child ended, for messages.
std::string endOf(const ChildDecode &child)
{
    if (WIFEXITED(child.status))
        return "exited with status " + std::to_string(WEXITSTATUS(child.status));
    if (WIFSIGNALED(child.status))
        return std::string("was ended by signal ") + std::to_string(WTERMSIG(child.status)) +
               " (" + strsignal(WTERMSIG(child.status)) + ")";
    return "did not run";
}

// What the child does between fork and exec: nothing, or lower one of its
// limits, or move it into a control group, where it is the first process the
// kernel ends when the group runs out of memory.
struct ChildSetup {
    int resource = -1;          // an RLIMIT_*, or -1
    rlim_t limit = 0;
    std::string cgroupProcs;    // a cgroup.procs file to join, or empty
};

// Runs decode_probe on `path` in a child process and collects what it said
// and what it took; `mode`: decode_probe's option ("--record", "--rows"), or
// empty for the texture step as the viewer runs it.
ChildDecode decodeInChild(const std::string &path, const ChildSetup &setup = ChildSetup(),
                          const std::string &mode = "")
{
    ChildDecode result;
    int output[2];
    if (pipe(output) != 0)
        return result;
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], 1);
        close(output[0]);
        close(output[1]);
        if (!setup.cgroupProcs.empty()) {
            std::ofstream procs(setup.cgroupProcs);
            procs << getpid() << std::endl;
            std::ofstream adjustment("/proc/self/oom_score_adj");
            adjustment << 1000 << std::endl;
            if (!procs || !adjustment)
                _exit(3);
        }
        if (setup.resource >= 0) {
            struct rlimit limit = {setup.limit, setup.limit};
            if (setrlimit(setup.resource, &limit) != 0)
                _exit(3);
        }
        if (!mode.empty())
            execl(VELMO_DECODE_PROBE, VELMO_DECODE_PROBE, mode.c_str(), path.c_str(),
                  static_cast<char *>(nullptr));
        else
            execl(VELMO_DECODE_PROBE, VELMO_DECODE_PROBE, path.c_str(),
                  static_cast<char *>(nullptr));
        _exit(4);
    }
    close(output[1]);
    if (pid < 0) {
        close(output[0]);
        return result;
    }
    char buffer[256];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            result.said.append(buffer, size_t(got));
    close(output[0]);
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result.said.empty() && result.said.back() == '\n')
        result.said.pop_back();
    result.status = status;
    result.ran = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    result.decoded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

std::string resultLine(bool decoded, int32_t width, int32_t height)
{
    return std::string(decoded ? "decoded " : "refused ") + std::to_string(width) + " " +
           std::to_string(height);
}

const size_t inflatedBytes = size_t(256) << 20;

// A zlib stream that inflates to 256 MB, made once for the whole table.
const Bytes &bombStream(void)
{
    static const Bytes stream = compressRepeated('a', inflatedBytes);
    return stream;
}

Bytes smallPicture(void)
{
    return writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
}

Bytes keyword(const char *text)
{
    return Bytes(text, text + std::strlen(text) + 1);
}

Bytes withBomb(const char *type, Bytes before)
{
    before.insert(before.end(), bombStream().begin(), bombStream().end());
    return withChunkAfterHeader(smallPicture(), {type, before});
}

// Every ancillary chunk of these kinds libpng would read into a buffer of
// the length it claims, or inflate to the end.
struct CostlyFile {
    const char *what;
    Bytes (*make)(void);
    bool decoded;            // decoded, to the pixels of smallPicture()
    int32_t width, height;   // the record afterwards; 0 0: no header read
    bool pixelBufferMayExist;
};

const uint32_t twoGigabytes = 0x7ff00000u;

const CostlyFile costlyFiles[] = {
    {"text_claims_2gb", [] { return pngWithClaimedChunk("tEXt", twoGigabytes); }, false, 0, 0, false},
    {"compressed_text_claims_2gb", [] { return pngWithClaimedChunk("zTXt", twoGigabytes); }, false, 0, 0, false},
    {"international_text_claims_2gb", [] { return pngWithClaimedChunk("iTXt", twoGigabytes); }, false, 0, 0, false},
    {"profile_claims_2gb", [] { return pngWithClaimedChunk("iCCP", twoGigabytes); }, false, 0, 0, false},
    {"suggested_palette_claims_2gb", [] { return pngWithClaimedChunk("sPLT", twoGigabytes); }, false, 0, 0, false},
    {"exif_claims_2gb", [] { return pngWithClaimedChunk("eXIf", twoGigabytes); }, false, 0, 0, false},
    {"unknown_chunk_claims_2gb", [] { return pngWithClaimedChunk("vlMo", twoGigabytes); }, false, 0, 0, false},
    {"compressed_text_inflating_to_256mb",
     [] { Bytes head = keyword("Comment"); head.push_back(0); return withBomb("zTXt", head); },
     true, 13, 11, true},
    {"international_text_inflating_to_256mb",
     [] {
         Bytes head = keyword("Comment");
         head.insert(head.end(), {1, 0, 0, 0});   // compressed, method 0, no language or translation
         return withBomb("iTXt", head);
     },
     true, 13, 11, true},
    {"profile_inflating_to_256mb",
     [] { Bytes head = keyword("profile"); head.push_back(0); return withBomb("iCCP", head); },
     true, 13, 11, true},
    // 268 rows of a million pixels: just under 2^28 pixels, with a row of data.
    {"just_under_largest_picture", [] { return greyPngWithFirstRows(1000000, 268, 1); }, false, 1000000, 268, true},
    {"at_largest_picture", [] { return greyPngWithFirstRows(16384, 16384, 1); }, false, 16384, 16384, false},
    // Far past it: refused on the header alone, so one row of data shows
    // what an honest 7 MB file of 40000 x 40000 would.
    {"far_past_largest_picture", [] { return greyPngWithFirstRows(40000, 40000, 1); }, false, 40000, 40000, false},
};

struct CostlyFileTest : ::testing::TestWithParam<CostlyFile> {};

TEST_P(CostlyFileTest, CostsLittleAndEndsAsExpected)
{
    const CostlyFile &costly = GetParam();
    const Bytes bytes = costly.make();
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), size_t(8) << 20) << "the file itself should be small";
    const std::string path = scratchPath(std::string(costly.what) + ".png");
    ASSERT_TRUE(writeBytes(path, bytes));

    const DecodeBudget budget = textureDecodeBudget();
    RgbaImage image;
    initImage(&image);
    EXPECT_EQ(loadPngImage(path.c_str(), &image, &budget), costly.decoded);
    EXPECT_EQ(image.width, costly.width);
    EXPECT_EQ(image.height, costly.height);
    if (!costly.pixelBufferMayExist) {
        EXPECT_EQ(image.pixels, nullptr) << "refused only after allocating";
    }
    if (costly.decoded) {
        const std::string plainPath = scratchPath(std::string(costly.what) + "-plain.png");
        ASSERT_TRUE(writeBytes(plainPath, smallPicture()));
        RgbaImage plain;
        initImage(&plain);
        ASSERT_TRUE(loadPngImage(plainPath.c_str(), &plain, &budget));
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(0, std::memcmp(image.pixels, plain.pixels, size_t(13) * 11 * 4))
            << "the chunk changed the pixels";
        freeImage(&plain);
        unlink(plainPath.c_str());
    }
    freeImage(&image);

    const ChildDecode child = decodeInChild(path);
    std::printf("%zu bytes: %s, peak resident memory %ld kB, %.3f s\n", bytes.size(),
                child.said.c_str(), child.peakKilobytes, child.seconds);
    ASSERT_TRUE(child.ran) << child.said;
    EXPECT_EQ(child.said, resultLine(costly.decoded, costly.width, costly.height));
    EXPECT_LT(child.peakKilobytes, peakLimitKilobytes)
        << "peak resident memory of the decoding process, in kB";
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Png, CostlyFileTest, ::testing::ValuesIn(costlyFiles), CaseName());

// Honest pictures (limitedPictures, png_fixtures.h) under a limit of the
// process's own.
struct ProcessLimit {
    const char *what;
    int resource;
};

const ProcessLimit processLimits[] = {
    {"address_space", RLIMIT_AS},
    {"data_segment", RLIMIT_DATA},
};

struct ProcessLimitTest : ::testing::TestWithParam<ProcessLimit> {};

const rlim_t lowLimit = rlim_t(256) << 20;

std::string pictureName(const LimitedPicture &picture)
{
    return std::to_string(picture.side) + (picture.interlaced ? "-interlaced" : "");
}

TEST_P(ProcessLimitTest, RefusesWhatDoesNotFitUnderTheLimitAndDecodesWhatDoes)
{
    ChildSetup setup;
    setup.resource = GetParam().resource;
    setup.limit = lowLimit;
    for (const LimitedPicture &picture : limitedPictures) {
        SCOPED_TRACE(pictureName(picture));
        const std::string path =
            scratchPath(std::string(GetParam().what) + "-" + pictureName(picture) + ".png");
        ASSERT_TRUE(writeLimitedPicture(path, picture));
        const std::string side = std::to_string(picture.side);
        if (!picture.decoded) {
            const ChildDecode unlimited = decodeInChild(path);
            EXPECT_EQ(unlimited.said, "decoded " + side + " " + side)
                << "the machine should take it";
        }
        const ChildDecode limited = decodeInChild(path, setup);
        EXPECT_TRUE(limited.ran) << "the decoder " << endOf(limited);
        EXPECT_EQ(limited.said, resultLine(picture.decoded, picture.side, picture.side));
        if (!picture.decoded) {
            EXPECT_LT(limited.peakKilobytes, peakLimitKilobytes)
                << "peak resident memory of the refusing process, in kB";
        }
        unlink(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Png, ProcessLimitTest, ::testing::ValuesIn(processLimits), CaseName());

// What a load holds at its peak, as the process's peak resident memory
// shows it. The texture step, as the viewer runs it, holds a few rows of a
// picture stored without interlacing, so its peak is the same at 2000 x 2000
// as at 8000 x 8000 (16 MB against 256 MB of RGBA); of an interlaced picture
// it holds the even rows at the file's bytes a pixel (8000 x 8000 RGBA:
// 128 MB, half the 256 MB of the picture at 4 bytes a pixel), and
// loadPngImage's record holds any picture at 4 bytes a pixel, an interlaced
// one beside those even rows. The decoder alone, its rows dropped, holds a
// row.
struct PeakCase {
    const char *what;
    const char *mode;       // decode_probe's option, or "" for the texture step
    int colourType;
    bool interlaced;
    double heldPerPixel;    // bytes a pixel the 8000 x 8000 picture's peak must hold
};

const PeakCase peakCases[] = {
    {"texture_step_plain", "", PNG_COLOR_TYPE_GRAY, false, 0},
    {"texture_step_interlaced", "", PNG_COLOR_TYPE_RGB_ALPHA, true, 2},
    {"texture_step_interlaced_grey", "", PNG_COLOR_TYPE_GRAY, true, 0.5},
    {"record_plain", "--record", PNG_COLOR_TYPE_GRAY, false, 4},
    {"record_interlaced", "--record", PNG_COLOR_TYPE_RGB_ALPHA, true, 4 + 2},
    {"rows_alone_plain", "--rows", PNG_COLOR_TYPE_GRAY, false, 0},
};

struct PeakMemoryTest : ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakMemoryTest, HoldsRowsOrWhatTheLayoutNeeds)
{
    const PeakCase &c = GetParam();
    const std::string large = scratchPath(std::string(c.what) + "-8000.png");
    const std::string small = scratchPath(std::string(c.what) + "-2000.png");
    ASSERT_TRUE(writeBlankPng(large, 8000, 8000, c.colourType, c.interlaced));
    ASSERT_TRUE(writeBlankPng(small, 2000, 2000, c.colourType, c.interlaced));
    const ChildDecode largeRun = decodeInChild(large, ChildSetup(), c.mode);
    const ChildDecode smallRun = decodeInChild(small, ChildSetup(), c.mode);
    unlink(large.c_str());
    unlink(small.c_str());
    EXPECT_EQ(largeRun.said, "decoded 8000 8000") << "the decoder " << endOf(largeRun);
    EXPECT_EQ(smallRun.said, "decoded 2000 2000") << "the decoder " << endOf(smallRun);
    std::printf("peak resident memory: %ld kB at 2000 x 2000, %ld kB at 8000 x 8000\n",
                smallRun.peakKilobytes, largeRun.peakKilobytes);
    const long heldKilobytes = long(8000.0 * 8000.0 * c.heldPerPixel / 1024);
    if (heldKilobytes > 0) {
        EXPECT_GT(largeRun.peakKilobytes, heldKilobytes)
            << "the 8000 x 8000 picture should be held at " << c.heldPerPixel
            << " bytes a pixel";
    } else {
        EXPECT_LT(largeRun.peakKilobytes - smallRun.peakKilobytes, 16L * 1024)
            << "the peak should not grow with the picture: " << smallRun.peakKilobytes
            << " kB at 2000 x 2000, " << largeRun.peakKilobytes << " kB at 8000 x 8000";
    }
    EXPECT_LT(largeRun.peakKilobytes, heldKilobytes + peakLimitKilobytes)
        << "peak resident memory at 8000 x 8000, in kB, beyond the " << heldKilobytes
        << " kB it must hold";
}

INSTANTIATE_TEST_SUITE_P(PngRowsMemory, PeakMemoryTest, ::testing::ValuesIn(peakCases),
                         CaseName());

// What another process in the test's group holds.
struct GroupLoad {
    size_t heldBytes;     // memory of its own
    size_t cachedBytes;   // a file it wrote, whose page cache is charged to the group
    int cacheReads;       // times it read the file back after writing it
    size_t sharedBytes;   // shared memory it made (memfd, as tmpfs and shm are)
};

// Another process in the test's group, which joins it, takes up what `load`
// says, says so, and stays until it is let go. A file read twice is on the
// kernel's active list of file pages, one only written on the inactive list.
// Should the group run out of memory, the kernel ends the decoder first (see
// ChildSetup), as it would the viewer beside a smaller process.
struct GroupMate {
    pid_t pid = -1;
    int stay = -1;   // closing it lets the process go
};

// Lets the process go; its wait status, or -1 if there was none.
int stopGroupMate(GroupMate *mate)
{
    if (mate->stay >= 0)
        close(mate->stay);
    int status = -1;
    if (mate->pid > 0 && waitpid(mate->pid, &status, 0) != mate->pid)
        status = -1;
    mate->stay = -1;
    mate->pid = -1;
    return status;
}

bool startGroupMate(const TestCgroup &group, const GroupLoad &load, const std::string &cacheFile,
                    GroupMate *mate)
{
    int ready[2], stay[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    if (pipe2(stay, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(stay[1]);
        {
            std::ofstream procs(group.folder + "/cgroup.procs");
            procs << getpid() << std::endl;
            if (!procs)
                _exit(3);
        }
        if (load.heldBytes) {
            void *held = mmap(nullptr, load.heldBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (held == MAP_FAILED)
                _exit(3);
            std::memset(held, 1, load.heldBytes);
        }
        std::vector<char> block(size_t(1) << 20, 'v');
        if (load.cachedBytes) {
            const int file = open(cacheFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0)
                _exit(3);
            for (size_t written = 0; written < load.cachedBytes; written += block.size())
                if (write(file, block.data(), block.size()) != ssize_t(block.size()))
                    _exit(3);
            if (fsync(file) != 0 || close(file) != 0)
                _exit(3);
        }
        for (int pass = 0; pass < load.cacheReads; ++pass) {
            const int file = open(cacheFile.c_str(), O_RDONLY);
            if (file < 0)
                _exit(3);
            ssize_t got;
            while ((got = read(file, block.data(), block.size())) > 0) {
            }
            if (got < 0 || close(file) != 0)
                _exit(3);
        }
        if (load.sharedBytes) {
            const int shared = memfd_create("velmo-test-shared", 0);
            if (shared < 0 || ftruncate(shared, off_t(load.sharedBytes)) != 0)
                _exit(3);
            void *pages = mmap(nullptr, load.sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                               shared, 0);
            if (pages == MAP_FAILED)
                _exit(3);
            std::memset(pages, 1, load.sharedBytes);
        }
        if (write(ready[1], "r", 1) != 1)
            _exit(3);
        char byte;
        while (read(stay[0], &byte, 1) != 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(stay[0]);
    mate->pid = pid;
    mate->stay = stay[1];
    if (pid < 0) {
        close(ready[0]);
        stopGroupMate(mate);
        return false;
    }
    char byte = 0;
    ssize_t got;
    do
        got = read(ready[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    close(ready[0]);
    if (got != 1) {
        stopGroupMate(mate);
        return false;
    }
    return true;
}

// Pictures in a memory control group of the test's own, alone or beside
// another process of the group. The room is the group's limit less what the
// whole group holds; file cache the kernel can drop, active or inactive,
// does not count, shared memory does. The kernel grants what is asked and
// ends a process once the group is out of memory, so a picture the budget
// wrongly lets through ends the decoder instead of being refused. Of an
// interlaced RGBA square the even rows are held, 2 bytes a pixel
// (12000 x 12000: 288 MB); a grey one stored without interlacing takes a few
// rows however large.
struct GroupPicture {
    int side;          // a square, or 0 for none
    bool interlaced;   // RGBA, interlaced; else grey, not interlaced
    int height = 0;    // not 0: side x height instead of a square
};

struct GroupCase {
    const char *what;
    uint64_t limit;
    GroupLoad other;          // what another process of the group holds
    GroupPicture refused;     // refused, or side 0
    GroupPicture decoded;     // decoded
    // The limit is set on the group, and the decoder runs in a group of its
    // own inside it, with no limit of its own.
    bool inChildGroup = false;
};

const size_t megabytes = size_t(1) << 20;

const GroupCase groupCases[] = {
    // 12000 x 12000 interlaced needs 288 MB, over the limit; 16000 x 16000
    // without interlacing is 1 GB of RGBA (3 GB by the 12 bytes a pixel GLU's
    // copy took once) and decodes in a few rows.
    {"alone", 256 * megabytes, {0, 0, 0, 0}, {12000, true}, {16000, false}},
    // 9000 x 9000 interlaced needs 162 MB, which the group's limit alone
    // would allow, but only 128 MB are left beside the other process;
    // 6000 x 6000 interlaced needs 72 MB.
    {"beside_a_process_holding_memory", 512 * megabytes, {384 * megabytes, 0, 0, 0},
     {9000, true}, {6000, true}},
    // 12000 x 12000 interlaced (288 MB) beside the 320 MB of page cache that
    // the other process's file left in the group: the kernel drops that
    // cache as the decoder needs the memory.
    {"beside_file_cache", 512 * megabytes, {0, 320 * megabytes, 0, 0}, {0, false},
     {12000, true}},
    // The same cache read twice, so that it is on the active list: the
    // kernel reclaims that too before it ends a process.
    {"beside_active_file_cache", 512 * megabytes, {0, 320 * megabytes, 2, 0}, {0, false},
     {12000, true}},
    // 320 MB of shared memory is charged to the group as cache but cannot be
    // dropped (there is no swap to put it in): 12000 x 12000 interlaced does
    // not fit beside it, 8000 x 8000 interlaced (128 MB) does.
    {"beside_shared_memory", 512 * megabytes, {0, 0, 0, 320 * megabytes}, {12000, true},
     {8000, true}},
    // The limit set on the group above the decoder's: the same as alone.
    {"limit_on_the_parent_group", 256 * megabytes, {0, 0, 0, 0}, {12000, true}, {16000, false},
     true},
    // 1,000,000 x 32 (32 megapixels) goes through the row pipe, whose ring
    // of 32 rows of 4 MB is filled by the first 32 rows: 128 MB beside the
    // decoder's 12 and the resampler's rows, more than the limit leaves. A
    // budget without the pipe's rows would let it through, and the kernel
    // would end the decoder. 1,000,000 x 2 (2 megapixels) is resampled as
    // its rows come, without a pipe, in some 30 MB.
    {"wide_rows_through_the_row_pipe", 128 * megabytes, {0, 0, 0, 0}, {1000000, false, 32},
     {1000000, false, 2}},
};

int heightOf(const GroupPicture &picture)
{
    return picture.height ? picture.height : picture.side;
}

// decode_probe's line for the picture.
std::string saidOf(bool decoded, const GroupPicture &picture)
{
    return resultLine(decoded, picture.side, heightOf(picture));
}

struct GroupVersionCase {
    const char *what;
    GroupVersion version;
};

const GroupVersionCase groupVersions[] = {
    {"v1", CGROUP_V1},
    {"v2", CGROUP_V2},
};

bool writeGroupPicture(const std::string &path, const GroupPicture &picture)
{
    if (picture.interlaced)
        return writeLimitedPicture(path, {picture.side, true, true});
    return writeBlankGreyPng(path, picture.side, heightOf(picture));
}

// A number in the group's memory.stat ("active_file 4096"), or -1.
long long groupStat(const TestCgroup &group, const std::string &key)
{
    std::ifstream stat(group.folder + "/memory.stat");
    std::string name;
    long long value = 0;
    while (stat >> name >> value)
        if (name == key)
            return value;
    return -1;
}

struct ControlGroupTest
    : ::testing::TestWithParam<std::tuple<GroupCase, GroupVersionCase>> {};

TEST_P(ControlGroupTest, RefusesWhatDoesNotFitUnderTheControlGroupLimit)
{
    const GroupCase &c = std::get<0>(GetParam());
    const GroupVersionCase &version = std::get<1>(GetParam());
    TestCgroup group, decoderGroup;
    if (!makeTestCgroup(MEMORY_GROUP, c.what, c.limit, &group, version.version))
        GTEST_SKIP() << "no memory control group of cgroup " << version.what
                     << " can be made here (needs root and a writable hierarchy of that "
                        "version with the memory controller)";
    if (c.inChildGroup && !makeChildCgroup(group, "decoder", &decoderGroup)) {
        removeTestCgroup(&group);
        FAIL() << "no group can be made inside " << group.folder;
    }
    const TestCgroup &joined = c.inChildGroup ? decoderGroup : group;
    const std::string cacheFile = scratchPath(std::string(c.what) + "-cache");
    GroupMate mate;
    const GroupLoad &other = c.other;
    if ((other.heldBytes || other.cachedBytes || other.sharedBytes) &&
        !startGroupMate(group, other, cacheFile, &mate)) {
        unlink(cacheFile.c_str());
        removeTestCgroup(&group);
        FAIL() << "the other process of the group did not start";
    }
    // What the group holds before the decoder joins it, as the kernel files it.
    const long long activeFile = groupStat(group, "active_file");
    const long long shmem = groupStat(group, "shmem");
    const std::string large = scratchPath(std::string(c.what) + "-large.png");
    const std::string small = scratchPath(std::string(c.what) + "-small.png");
    const bool written =
        (!c.refused.side || writeGroupPicture(large, c.refused)) &&
        writeGroupPicture(small, c.decoded);
    ChildSetup setup;
    setup.cgroupProcs = cgroupProcsFile(joined);
    ChildDecode refused;
    if (written && c.refused.side)
        refused = decodeInChild(large, setup);
    const ChildDecode decoded = written ? decodeInChild(small, setup) : ChildDecode();
    const std::string events = cgroupEvents(joined);
    const bool mateStarted = mate.pid > 0;
    const int mateStatus = stopGroupMate(&mate);
    unlink(cacheFile.c_str());
    unlink(large.c_str());
    unlink(small.c_str());
    removeTestCgroup(&decoderGroup);
    removeTestCgroup(&group);

    ASSERT_TRUE(written);
    if (other.cacheReads > 0) {
        EXPECT_GE(activeFile, (long long)(other.cachedBytes / 10 * 9))
            << "the file read twice should be active_file in the group's memory.stat";
    }
    if (other.sharedBytes) {
        EXPECT_GE(shmem, (long long)(other.sharedBytes / 10 * 9))
            << "the shared memory should be shmem in the group's memory.stat";
    }
    if (mateStarted) {
        EXPECT_TRUE(WIFEXITED(mateStatus) && WEXITSTATUS(mateStatus) == 0)
            << "the other process of the group ended with wait status " << mateStatus
            << "; the group's events:\n" << events;
    }
    if (c.refused.side) {
        EXPECT_TRUE(refused.ran) << "the decoder " << endOf(refused)
                                 << " instead of refusing; the group's events:\n" << events;
        EXPECT_EQ(refused.said, saidOf(false, c.refused));
    }
    EXPECT_TRUE(decoded.ran) << "the decoder " << endOf(decoded) << "; the group's events:\n"
                             << events;
    EXPECT_EQ(decoded.said, saidOf(true, c.decoded));
}

INSTANTIATE_TEST_SUITE_P(
    PngDecodingMemory, ControlGroupTest,
    ::testing::Combine(::testing::ValuesIn(groupCases), ::testing::ValuesIn(groupVersions)),
    [](const ::testing::TestParamInfo<std::tuple<GroupCase, GroupVersionCase>> &info) {
        return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what;
    });

} // namespace
