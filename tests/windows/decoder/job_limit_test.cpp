// The memory a Windows job object allows: a picture that needs more than the
// job lets a process commit is refused before decoding; one that fits still
// decodes. Each is decoded by decode_probe.exe through the texture step, as
// the viewer does, in a process of its own, started suspended and put in a
// job before it runs.
#include "tests/picture/png_fixtures.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct ProbeRun {
    bool ran = false;    // the probe ended by itself, with status 0 or 1
    std::string said;    // its line: "decoded W H" or "refused W H"
};

// Runs decode_probe.exe on `path`, in a job whose processes may commit at
// most `limit` bytes each, or in none when `limit` is 0.
ProbeRun decodeInProcess(const std::string &path, SIZE_T limit)
{
    ProbeRun result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    HANDLE job = nullptr;
    if (limit != 0) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = limit;
        if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                             sizeof limits)) {
            if (job)
                CloseHandle(job);
            CloseHandle(readEnd);
            CloseHandle(writeEnd);
            return result;
        }
    }

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string commandLine = std::string("\"") + VELMO_DECODE_PROBE + "\" \"" + path + "\"";
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (started) {
        if (!job || AssignProcessToJobObject(job, process.hProcess)) {
            ResumeThread(process.hThread);
            char buffer[256];
            DWORD got = 0;
            while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
                result.said.append(buffer, got);
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD status = 2;
            GetExitCodeProcess(process.hProcess, &status);
            result.ran = status == 0 || status == 1;
        } else {
            TerminateProcess(process.hProcess, 3);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    if (job)
        CloseHandle(job);
    // The probe's line ends as text does on Windows.
    while (!result.said.empty() && (result.said.back() == '\n' || result.said.back() == '\r'))
        result.said.pop_back();
    return result;
}

// Whether the system keeps a job's memory limit: Wine 8 accepts one but
// answers every query with no limit set, and does not enforce it either.
bool jobsKeepMemoryLimits(void)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = SIZE_T(64) << 20;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept = {};
    const bool keeps =
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) &&
        QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &kept, sizeof kept,
                                  nullptr) &&
        (kept.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) &&
        kept.ProcessMemoryLimit == limits.ProcessMemoryLimit;
    CloseHandle(job);
    return keeps;
}

// The pictures of png_fixtures.h's limitedPictures under this limit.
const SIZE_T lowLimit = SIZE_T(256) << 20;

TEST(PngDecodingMemory, RefusesWhatDoesNotFitUnderTheJobLimitAndDecodesWhatDoes)
{
    if (!jobsKeepMemoryLimits())
        GTEST_SKIP() << "this system keeps no memory limit for a job object (Wine does not)";
    for (const LimitedPicture &picture : limitedPictures) {
        const std::string side = std::to_string(picture.side);
        SCOPED_TRACE(side + (picture.interlaced ? " interlaced" : ""));
        const std::string path =
            scratchPath("job-" + side + (picture.interlaced ? "-interlaced" : "") + ".png");
        ASSERT_TRUE(writeLimitedPicture(path, picture));
        if (!picture.decoded) {
            const ProbeRun unlimited = decodeInProcess(path, 0);
            EXPECT_EQ(unlimited.said, "decoded " + side + " " + side)
                << "the machine should take it";
        }
        const ProbeRun limited = decodeInProcess(path, lowLimit);
        EXPECT_TRUE(limited.ran) << "ended by the limit instead of refusing";
        EXPECT_EQ(limited.said,
                  (picture.decoded ? "decoded " : "refused ") + side + " " + side);
        std::remove(path.c_str());
    }
}

} // namespace
