#include "tests/support/control_groups.h"

#include "tests/support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

std::string firstLineOf(const std::string &path)
{
    std::string text;
    readWholeFile(path, &text);
    return text.substr(0, text.find('\n'));
}

// The process's paths in the v2 hierarchy and in the v1 hierarchy of
// `controller` ("memory", "pids"), from /proc/self/cgroup; empty at the top.
void ownGroups(const std::string &controller, std::string *v1Path, std::string *v2Path,
               bool *haveV2)
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    *haveV2 = false;
    while (std::getline(cgroups, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            *v2Path = path == "/" ? "" : path;
            *haveV2 = true;
        }
        if (("," + controllers + ",").find("," + controller + ",") != std::string::npos)
            *v1Path = path == "/" ? "" : path;
    }
}

// Makes `folder` as a control group with `limit` in `limitFile`.
bool makeGroupAt(const std::string &folder, const std::string &limitFile,
                 const std::string &eventsFile, uint64_t limit, bool v2, TestCgroup *group)
{
    if (mkdir(folder.c_str(), 0755) != 0)
        return false;
    // A real control group is filled by the kernel; anything else is a plain
    // folder on whatever is mounted there, and a v2 group has the
    // controller's files only where its parent enables it.
    const std::string limitPath = folder + "/" + limitFile;
    if (access((folder + "/cgroup.procs").c_str(), F_OK) != 0 ||
        access(limitPath.c_str(), F_OK) != 0) {
        rmdir(folder.c_str());
        return false;
    }
    if (limit != UINT64_MAX) {
        std::ofstream out(limitPath);
        out << limit << std::endl;
        if (!out || firstLineOf(limitPath) != std::to_string(limit)) {
            rmdir(folder.c_str());
            return false;
        }
    }
    group->folder = folder;
    group->limitFile = limitFile;
    group->eventsFile = eventsFile;
    group->v2 = v2;
    return true;
}

} // namespace

bool makeTestCgroup(GroupController controller, const std::string &name, uint64_t limit,
                    TestCgroup *group, GroupVersion version)
{
    const bool memory = controller == MEMORY_GROUP;
    const std::string controllerName = memory ? "memory" : "pids";
    std::string v1Path, v2Path;
    bool haveV2 = false;
    ownGroups(controllerName, &v1Path, &v2Path, &haveV2);
    const std::string folderName = "/velmo-test-" + std::to_string(getpid()) + "-" + name;
    struct Candidate {
        bool v2;
        std::string folder;
    } candidates[] = {
        {false, "/sys/fs/cgroup/" + controllerName + v1Path + folderName},
        {true, "/sys/fs/cgroup" + v2Path + folderName},
        {true, "/sys/fs/cgroup/unified" + v2Path + folderName},
    };
    for (const Candidate &candidate : candidates) {
        if ((candidate.v2 && (!haveV2 || version == CGROUP_V1)) ||
            (!candidate.v2 && version == CGROUP_V2))
            continue;
        const std::string limitFile =
            memory ? (candidate.v2 ? "memory.max" : "memory.limit_in_bytes") : "pids.max";
        const std::string eventsFile =
            memory ? (candidate.v2 ? "memory.events" : "memory.oom_control") : "pids.events";
        if (makeGroupAt(candidate.folder, limitFile, candidate.folder + "/" + eventsFile, limit,
                        candidate.v2, group))
            return true;
    }
    return false;
}

bool makeChildCgroup(const TestCgroup &parent, const std::string &name, TestCgroup *child)
{
    if (parent.v2) {
        // The child has the controller's files only once the parent hands
        // the controller down.
        const std::string controller =
            parent.limitFile.compare(0, 7, "memory.") == 0 ? "memory" : "pids";
        std::ofstream subtree(parent.folder + "/cgroup.subtree_control");
        subtree << "+" << controller << std::endl;
    }
    const std::string folder = parent.folder + "/" + name;
    const std::string eventsName = parent.eventsFile.substr(parent.eventsFile.rfind('/') + 1);
    return makeGroupAt(folder, parent.limitFile, folder + "/" + eventsName, UINT64_MAX,
                       parent.v2, child);
}

std::string cgroupProcsFile(const TestCgroup &group)
{
    return group.folder + "/cgroup.procs";
}

void removeTestCgroup(TestCgroup *group)
{
    if (group->folder.empty())
        return;
    // A process that has just been reaped may still be leaving the group.
    for (int tries = 0; tries < 500 && rmdir(group->folder.c_str()) != 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    group->folder.clear();
}

std::string cgroupEvents(const TestCgroup &group)
{
    std::string text;
    readWholeFile(group.eventsFile, &text);
    return text;
}
