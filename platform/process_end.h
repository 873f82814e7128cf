// Ending the process: the one way the program ends once it runs, from main
// and from the window layer alike.
#pragma once

// Ends the process with `status` at once, without exit-time destructors and
// atexit handlers: a worker thread may still be running (reading a picture
// from a stalled pipe, say), and nothing static may go away under it.
// Standard output is flushed first, as exit would; standard error is
// unbuffered (main makes it so), so a line written there before is out.
[[noreturn]] void endProcess(int status);
