// The program's arguments and the picture file, as the operating system
// gives them. It lives in platform/ beside the window layer and the memory
// query, so that the rest of the program makes no platform call of its own.
#pragma once

#include <cstdio>

// Makes `*argc` and `*argv` the program's arguments in UTF-8. On Windows
// they are read anew as wide characters (the ANSI arguments main receives
// lose every character outside the system's code page) and converted; the
// strings then live as long as the process. Elsewhere the arguments are
// left as they are: bytes, as the system passed them. When the conversion
// cannot be had (no memory), the arguments are left as they were.
void useUtf8Arguments(int *argc, char ***argv);

// Opens the picture for binary reading: the file named `path` (UTF-8; on
// Windows opened by its wide-character name), or standard input when `path`
// is "-" (on Windows switched to binary mode). Null when it cannot be
// opened; `reason` (`reasonCapacity` bytes, cut to fit) then holds the
// C library's words for why, such as "No such file or directory". The
// caller closes what it gets with closePictureFile.
FILE *openPictureFile(const char *path, char *reason, size_t reasonCapacity);

// Opens the picture as openPictureFile does, where that cannot wait: only
// a regular file, which is opened without waiting for anything. Standard
// input ("-"), a FIFO, a device or a directory is left unopened, with
// `*later` set: openPictureFile opens it, on a thread that may wait for it
// (a FIFO's open waits for its writer). A FIFO is not opened here at all,
// so that a writer never sees a reader come and go. Null, with `*later`
// false and `reason` set as openPictureFile sets it, when the file cannot
// be opened (one that does not exist, say).
FILE *openPictureFileNow(const char *path, char *reason, size_t reasonCapacity, bool *later);

// Closes what openPictureFile gave; standard input is left open. Accepts
// null.
void closePictureFile(FILE *file);
