// Files for tests and benchmarks: reading and writing whole files, and
// scratch space under the build tree. Plain C++ and std::filesystem, so that
// the decoder's tests built for Windows use them too.
#pragma once

#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// The whole file, byte for byte, into `contents`; false if it cannot be
// read (`contents` is then left as it was).
bool readWholeFile(const std::string &path, std::string *contents);

// The whole file, or empty if it cannot be read.
Bytes readBytes(const std::string &path);

// Writes `bytes` as the whole file, replacing what was there; false if it
// cannot.
bool writeBytes(const std::string &path, const Bytes &bytes);

// The last `lines` lines of the file, or why it cannot be read.
std::string fileTail(const std::string &path, int lines);

// A new empty folder under the build tree's scratch space for tests, which a
// test run empties before its first test; empty if it cannot be made.
std::string makeScratchFolder(void);

// A new empty folder under `parent`, which is made if it is missing; empty
// if it cannot be made.
std::string makeScratchFolderUnder(const std::string &parent);

// Removes the folder and everything in it; true if it is gone.
bool removeFolder(const std::string &path);

// A path for a file called `name` directly in the tests' scratch space,
// prefixed with this process's id so that test programs running at the same
// time do not share it. The scratch space is made if it is missing.
std::string scratchPath(const std::string &name);
