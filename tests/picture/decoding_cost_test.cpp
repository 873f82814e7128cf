// What hostile and oversized pictures cost: each is decoded in the test
// process, for the result and the record (the sanitizer build runs this too),
// and in a child process of its own, whose peak resident memory must stay
// small. Memory limits of the process are honoured before decoding.
#include "picture/png_decoding.h"
#include "tests/picture/png_fixtures.h"
#include "tests/picture/scratch_path.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const long peakLimitKilobytes = 64 * 1024;

struct ChildDecode {
    bool ran = false;         // the probe ran and ended normally
    bool decoded = false;
    std::string said;         // its line: "decoded W H" or "refused W H"
    long peakKilobytes = 0;   // its peak resident memory
};

// What the child does between fork and exec: nothing, or lower one of its
// limits, or move it into a control group.
struct ChildSetup {
    int resource = -1;          // an RLIMIT_*, or -1
    rlim_t limit = 0;
    std::string cgroupProcs;    // a cgroup.procs file to join, or empty
};

// Runs decode_probe on `path` in a child process and collects what it said
// and what it took.
ChildDecode decodeInChild(const std::string &path, const ChildSetup &setup = ChildSetup())
{
    ChildDecode result;
    int output[2];
    if (pipe(output) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], 1);
        close(output[0]);
        close(output[1]);
        if (!setup.cgroupProcs.empty()) {
            std::ofstream procs(setup.cgroupProcs);
            procs << getpid() << std::endl;
            if (!procs)
                _exit(3);
        }
        if (setup.resource >= 0) {
            struct rlimit limit = {setup.limit, setup.limit};
            if (setrlimit(setup.resource, &limit) != 0)
                _exit(3);
        }
        execl(VELMO_DECODE_PROBE, VELMO_DECODE_PROBE, path.c_str(), static_cast<char *>(nullptr));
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
    if (!result.said.empty() && result.said.back() == '\n')
        result.said.pop_back();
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

// A grey picture whose image data holds only its first `rows` rows.
Bytes withHeaderAndRows(uint32_t width, uint32_t height, uint32_t rows)
{
    const Bytes raw(size_t(rows) * (1 + width), 0);
    return assemblePng({{"IHDR", headerData(width, height, 8, PNG_COLOR_TYPE_GRAY, 0)},
                        {"IDAT", compress(raw)},
                        {"IEND", {}}});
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
    {"just_under_largest_picture", [] { return withHeaderAndRows(1000000, 268, 1); }, false, 1000000, 268, true},
    {"at_largest_picture", [] { return withHeaderAndRows(16384, 16384, 1); }, false, 16384, 16384, false},
    {"honest_40000_by_40000", [] { return blankGreyPng(40000, 40000); }, false, 40000, 40000, false},
};

void PrintTo(const CostlyFile &costly, std::ostream *out)
{
    *out << costly.what;
}

struct CostlyFileTest : ::testing::TestWithParam<CostlyFile> {};

TEST_P(CostlyFileTest, CostsLittleAndEndsAsExpected)
{
    const CostlyFile &costly = GetParam();
    const Bytes bytes = costly.make();
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.size(), size_t(8) << 20) << "the file itself should be small";
    const std::string path = scratchPath(std::string(costly.what) + ".png");
    ASSERT_TRUE(writeBytes(path, bytes));

    RgbaImage image;
    initImage(&image);
    EXPECT_EQ(loadPngImage(path.c_str(), &image), costly.decoded);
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
        ASSERT_TRUE(loadPngImage(plainPath.c_str(), &plain));
        ASSERT_NE(image.pixels, nullptr);
        EXPECT_EQ(0, std::memcmp(image.pixels, plain.pixels, size_t(13) * 11 * 4))
            << "the chunk changed the pixels";
        freeImage(&plain);
        unlink(plainPath.c_str());
    }
    freeImage(&image);

    const ChildDecode child = decodeInChild(path);
    ASSERT_TRUE(child.ran) << child.said;
    EXPECT_EQ(child.said, resultLine(costly.decoded, costly.width, costly.height));
    EXPECT_LT(child.peakKilobytes, peakLimitKilobytes)
        << "peak resident memory of the decoding process, in kB";
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Png, CostlyFileTest, ::testing::ValuesIn(costlyFiles), CaseName());

// An honest picture that needs more, with the texture step's work counted,
// than the process may take under its own limit: refused before decoding.
// The decoder alone would fit (4 + 1 bytes a pixel, 125 MB) but the whole
// load needs 12 bytes a pixel (300 MB). A small picture still decodes.
struct ProcessLimit {
    const char *what;
    int resource;
};

const ProcessLimit processLimits[] = {
    {"address_space", RLIMIT_AS},
    {"data_segment", RLIMIT_DATA},
};

void PrintTo(const ProcessLimit &limit, std::ostream *out)
{
    *out << limit.what;
}

struct ProcessLimitTest : ::testing::TestWithParam<ProcessLimit> {};

const rlim_t lowLimit = rlim_t(256) << 20;

TEST_P(ProcessLimitTest, RefusesWhatDoesNotFitUnderTheLimitAndDecodesWhatDoes)
{
    const std::string large = scratchPath(std::string(GetParam().what) + "-5000.png");
    const std::string small = scratchPath(std::string(GetParam().what) + "-2000.png");
    ASSERT_TRUE(writeBlankGreyPng(large, 5000, 5000));
    ASSERT_TRUE(writeBlankGreyPng(small, 2000, 2000));
    ChildSetup setup;
    setup.resource = GetParam().resource;
    setup.limit = lowLimit;

    const ChildDecode unlimited = decodeInChild(large);
    EXPECT_EQ(unlimited.said, "decoded 5000 5000") << "the machine should take it";
    const ChildDecode refused = decodeInChild(large, setup);
    EXPECT_TRUE(refused.ran) << "ended by the limit instead of refusing";
    EXPECT_EQ(refused.said, "refused 5000 5000");
    EXPECT_LT(refused.peakKilobytes, peakLimitKilobytes);
    const ChildDecode decoded = decodeInChild(small, setup);
    EXPECT_EQ(decoded.said, "decoded 2000 2000");
    unlink(large.c_str());
    unlink(small.c_str());
}

INSTANTIATE_TEST_SUITE_P(Png, ProcessLimitTest, ::testing::ValuesIn(processLimits), CaseName());

// The process's own memory control group, where the tests may make a group
// below it: cgroup v2 (the unified hierarchy) or v1's memory hierarchy.
struct TestCgroup {
    std::string folder;     // the group made for the test
    std::string limitFile;  // memory.max or memory.limit_in_bytes
};

std::string firstLineOf(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

bool makeTestCgroup(TestCgroup *group)
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line, v1Path, v2Path;
    bool haveV2 = false;
    while (std::getline(cgroups, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            v2Path = path;
            haveV2 = true;
        }
        if (("," + controllers + ",").find(",memory,") != std::string::npos)
            v1Path = path;
    }
    if (v1Path == "/")
        v1Path.clear();
    if (v2Path == "/")
        v2Path.clear();
    const std::string name = "/velmo-test-" + std::to_string(getpid());
    struct Candidate {
        std::string folder, limitFile;
    } candidates[] = {
        {"/sys/fs/cgroup/memory" + v1Path + name, "memory.limit_in_bytes"},
        {"/sys/fs/cgroup" + v2Path + name, "memory.max"},
        {"/sys/fs/cgroup/unified" + v2Path + name, "memory.max"},
    };
    for (const Candidate &candidate : candidates) {
        if (candidate.limitFile == "memory.max" && !haveV2)
            continue;
        if (candidate.limitFile != "memory.max" && v1Path.empty())
            continue;
        if (mkdir(candidate.folder.c_str(), 0755) != 0)
            continue;
        // A real control group is filled by the kernel; anything else is a
        // plain folder on whatever is mounted there.
        if (access((candidate.folder + "/cgroup.procs").c_str(), F_OK) != 0) {
            rmdir(candidate.folder.c_str());
            continue;
        }
        std::ofstream limit(candidate.folder + "/" + candidate.limitFile);
        limit << lowLimit << std::endl;
        if (limit && firstLineOf(candidate.folder + "/" + candidate.limitFile) == std::to_string(lowLimit)) {
            group->folder = candidate.folder;
            group->limitFile = candidate.limitFile;
            return true;
        }
        rmdir(candidate.folder.c_str());
    }
    return false;
}

TEST(PngDecodingMemory, RefusesWhatDoesNotFitUnderTheControlGroupLimit)
{
    TestCgroup group;
    if (!makeTestCgroup(&group))
        GTEST_SKIP() << "no memory control group can be made here (needs root and a "
                        "writable cgroup hierarchy with the memory controller)";
    const std::string large = scratchPath("cgroup-5000.png");
    const std::string small = scratchPath("cgroup-2000.png");
    ASSERT_TRUE(writeBlankGreyPng(large, 5000, 5000));
    ASSERT_TRUE(writeBlankGreyPng(small, 2000, 2000));
    ChildSetup setup;
    setup.cgroupProcs = group.folder + "/cgroup.procs";
    const ChildDecode refused = decodeInChild(large, setup);
    const ChildDecode decoded = decodeInChild(small, setup);
    rmdir(group.folder.c_str());
    EXPECT_TRUE(refused.ran) << "killed instead of refusing";
    EXPECT_EQ(refused.said, "refused 5000 5000");
    EXPECT_EQ(decoded.said, "decoded 2000 2000");
    unlink(large.c_str());
    unlink(small.c_str());
}

} // namespace
