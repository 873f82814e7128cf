// What the command line asks of velmo.
//
//   velmo [FILE]     show FILE (velmo.png in the current directory without
//                    one; - is standard input)
//   velmo --help     the usage, on standard output
//   velmo --version  the version, on standard output
//
// Options may stand before or after FILE; after "--" every argument is a
// FILE, even one that starts with a dash.
#pragma once

enum CommandAction {
    RUN_VIEWER,
    SHOW_HELP,
    SHOW_VERSION,
    MISUSE,
};

struct CommandLine {
    CommandAction action;
    // RUN_VIEWER: the picture to show, one of the arguments or "velmo.png";
    // "-" stands for standard input.
    const char *picture;
    // MISUSE: what was wrong, for the line "velmo: <problem>".
    char problem[256];
};

// Reads argv[1] to argv[argc - 1] into `command`; argv[0], the program's
// name, is not read. Options are read in order wherever they stand, as GNU's
// getopt reads them: the first of --help, --version and an unknown option
// decides. Only then is a second FILE a misuse.
void parseCommandLine(int argc, char **argv, CommandLine *command);

// The text --help prints, ending in a newline.
extern const char commandUsage[];
