#include "app/command_line.h"

#include <cstdio>
#include <cstring>

const char commandUsage[] =
    "Usage: velmo [FILE]\n"
    "Show the PNG picture FILE on the six faces of a cube, in a window of its own.\n"
    "Without FILE, show velmo.png from the current directory; with FILE -, read\n"
    "the picture from standard input. velmo shows 8-bit PNG pictures, of every\n"
    "colour type, interlaced or not.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "A picture that cannot be shown leaves the cube white; standard error then\n"
    "says why, as \"velmo: FILE: REASON\", and ends with the line \"Error\".\n"
    "Escape or closing the window ends velmo.\n";

namespace {

bool isOption(const char *argument)
{
    return argument[0] == '-' && argument[1] != '\0';
}

void misuse(CommandLine *command, const char *format, const char *argument)
{
    command->action = MISUSE;
    std::snprintf(command->problem, sizeof command->problem, format, argument);
}

// An option is quoted up to this many bytes of it, so that the line stays
// a line.
const size_t quotedOptionLimit = 200;

// How many bytes of `text` are quoted: all of it up to the limit, or else
// the limit's worth cut before the UTF-8 character the limit falls in.
int quotedLength(const char *text)
{
    size_t length = 0;
    while (length <= quotedOptionLimit && text[length] != '\0')
        ++length;
    if (length > quotedOptionLimit) {
        length = quotedOptionLimit;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
            --length;   // text[length] continues a character that began before it
    }
    return int(length);
}

void unknownOption(CommandLine *command, const char *argument)
{
    command->action = MISUSE;
    std::snprintf(command->problem, sizeof command->problem, "unknown option '%.*s'",
                  quotedLength(argument), argument);
}

} // namespace

void parseCommandLine(int argc, char **argv, CommandLine *command)
{
    command->action = RUN_VIEWER;
    command->picture = "velmo.png";
    command->problem[0] = '\0';
    // Options are read first, wherever they stand, as GNU's getopt does;
    // the pictures are counted once every option is known to be good.
    int pictures = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char *argument = argv[i];
        if (optionsEnded || !isOption(argument)) {
            if (pictures++ == 0)
                command->picture = argument;
        } else if (!std::strcmp(argument, "--")) {
            optionsEnded = true;
        } else if (!std::strcmp(argument, "--help")) {
            command->action = SHOW_HELP;
            return;
        } else if (!std::strcmp(argument, "--version")) {
            command->action = SHOW_VERSION;
            return;
        } else {
            unknownOption(command, argument);
            return;
        }
    }
    if (pictures > 1)
        misuse(command, "only one picture at a time%s", "");
}
