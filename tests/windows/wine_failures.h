// Failures of Wine itself while it runs one of the project's Windows
// programs, told apart from the program's own. Wine on a loaded machine
// now and then fails in ways that have nothing to do with the program; the
// tests that run velmo.exe under Wine retry those once, and only those.
#pragma once

#include <string>

// Whether a run of velmo.exe under Wine (wine-run.sh) that ended with the
// waitpid status `waitStatus` and wrote `standardError` failed in Wine
// rather than in velmo.exe, by exactly one of the two marks Wine leaves:
//   - its desktop did not start in time (explorer.exe /desktop, and with it
//     the display driver), so that no window can be made: status 1 and the
//     one line the window layer writes when its first window, GLFW's helper
//     window, cannot be made, with the stale error text GLFW then reports,
//     "velmo: cannot reach the display: Win32: Failed to create helper
//     window: Resource data not found. "; lines in the form of Wine's own
//     debug log ("0044:err:winediag:...", when WINEDEBUG lets them through)
//     may stand beside it, nothing else;
//   - a thread of the process jumped to unmapped code while the process
//     ended normally (status 0): a line "wine: Unhandled page fault on
//     execute access to A at address A (thread T), starting debugger...",
//     the same address twice.
// False for any other run, however it ended. When true, `said` (if not
// null) gets what Wine said: its lines of standard error, without the
// carriage returns.
bool isWinesOwnFailure(int waitStatus, const std::string &standardError, std::string *said);
