// Asking for a password on the terminal: the prompt goes to standard
// error, the answer is read from standard input with echo off, and the
// terminal is put back as it was, also when a signal ends the program
// while it waits (SIGINT, SIGTERM and SIGHUP then reach the handlers they
// had before).
#pragma once

#include <string>

namespace platform {

bool StdinIsTerminal();

// Prompts and reads one line into aAnswer (without its line end). False
// when standard input is no terminal, or ends or fails before a line end;
// aAnswer then holds what was typed, if anything. The caller wipes aAnswer
// (SecureWipe.h) once it has used it.
bool ReadPasswordFromTerminal(const std::string& aPrompt, std::string& aAnswer);

}  // namespace platform
