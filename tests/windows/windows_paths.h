// Paths as a Windows program under Wine sees them.
#pragma once

#include <string>

// The path Wine gives a Linux file on its drive Z:, which is the Linux root.
inline std::string windowsPathOf(const std::string &path)
{
    std::string windows = "Z:" + path;
    for (char &c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}
