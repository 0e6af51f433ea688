#pragma once

// Ends the process with status 0 for the service method quit: the log is
// flushed first, and no destructor runs on the server thread.
[[noreturn]] void serviceQuit();
