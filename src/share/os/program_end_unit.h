#pragma once

// A request to end the program, made by the command line program's signal handler (Ctrl-C,
// SIGTERM, SIGHUP). Long work of the engine looks at it between its steps and stops cleanly: a
// child program is killed, a save under way is abandoned with its temporary file removed and
// the user's file as it was, a decode fails. The desktop program never makes the request.
// The one piece of state shared by the whole process; lock-free, so it can be set from a signal
// handler.

// Async-signal-safe.
void RequestProgramEnd() noexcept;
bool ProgramEndRequested() noexcept;
// For the start of a command; never while work that looks at the request runs.
void ClearProgramEndRequest() noexcept;
