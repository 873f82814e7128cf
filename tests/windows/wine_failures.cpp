#include "tests/windows/wine_failures.h"

#include <sys/wait.h>

#include <regex>
#include <sstream>
#include <vector>

namespace {

// The lines of a program's standard error, without line ends (CRLF or LF).
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isWineDebugLine(const std::string &line)
{
    static const std::regex debugLine("[0-9a-f]{4}:(err|warn|fixme|trace):[^ ]*:.*");
    return std::regex_match(line, debugLine);
}

// GLFW's helper window, refused while Wine's desktop is not there. The
// reason GLFW gives is the error its icon lookup left (LoadImageW of
// "GLFW_ICON" just before): "Resource data not found" from an exe without
// resources, "Resource type not found" or "Resource name not found" from
// one whose resources hold no such icon. Any other reason is the viewer's.
bool isDesktopFailureLine(const std::string &line)
{
    static const std::regex desktopFailure(
        "velmo: cannot reach the display: Win32: Failed to create helper window: "
        "Resource (data|type|name) not found\\. ");
    return std::regex_match(line, desktopFailure);
}

bool isDesktopFailure(int waitStatus, const std::vector<std::string> &lines)
{
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 1)
        return false;
    int found = 0;
    for (const std::string &line : lines) {
        if (isDesktopFailureLine(line))
            ++found;
        else if (!isWineDebugLine(line))
            return false;
    }
    return found == 1;
}

bool isPageFaultAtExit(int waitStatus, const std::vector<std::string> &lines)
{
    if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0)
        return false;
    static const std::regex pageFault(
        "wine: Unhandled page fault on execute access to ([0-9A-F]+) at address \\1 "
        "\\(thread [0-9a-f]+\\), starting debugger\\.\\.\\.");
    for (const std::string &line : lines)
        if (std::regex_match(line, pageFault))
            return true;
    return false;
}

} // namespace

bool isWinesOwnFailure(int waitStatus, const std::string &standardError, std::string *said)
{
    const std::vector<std::string> lines = linesOf(standardError);
    if (!isDesktopFailure(waitStatus, lines) && !isPageFaultAtExit(waitStatus, lines))
        return false;
    if (said) {
        said->clear();
        for (const std::string &line : lines)
            *said += line + "\n";
    }
    return true;
}
