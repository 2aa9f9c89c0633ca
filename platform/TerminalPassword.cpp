#include "platform/TerminalPassword.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <termios.h>
#include <unistd.h>

#include "platform/SecureWipe.h"

namespace platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct termios gSavedTerminal;
struct sigaction gPreviousActions[std::size(kSignals)];

void RestoreHandlers() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &gPreviousActions[i], nullptr);
}

// Puts the terminal back and sends the signal on to the handler it had
// before; it is blocked while this runs, so it arrives there right after.
void RestoreAndResend(int aSignal) {
    const int savedErrno = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    RestoreHandlers();
    ::raise(aSignal);
    errno = savedErrno;
}

// Adds one character, moving to a bigger block when the string is full so
// that the old block can be wiped rather than left to the allocator.
void Append(std::string& aText, char aChar) {
    if (aText.size() == aText.capacity()) {
        std::string bigger;
        bigger.reserve(2 * aText.capacity() + 16);
        bigger = aText;
        WipeString(aText);
        aText.swap(bigger);
    }
    aText.push_back(aChar);
}

// One line from standard input, byte by byte so that nothing of it stays
// in a stdio buffer.
bool ReadLine(std::string& aLine) {
    for (;;) {
        char c;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        Append(aLine, c);
    }
}

}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool ReadPasswordFromTerminal(const std::string& aPrompt, std::string& aAnswer) {
    WipeString(aAnswer);
    if (::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0)
        return false;

    struct sigaction restore {};
    restore.sa_handler = RestoreAndResend;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &restore, &gPreviousActions[i]);
    struct termios hidden = gSavedTerminal;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;  // the line end still shows, so the next output starts on a new line
    // Echo goes off before the prompt shows: nothing typed in answer to it
    // can be echoed, and what was typed before it is dropped.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    std::fputs(aPrompt.c_str(), stderr);
    std::fflush(stderr);

    const bool complete = ReadLine(aAnswer);

    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    RestoreHandlers();
    if (!complete)
        std::fputc('\n', stderr);
    return complete;
}

}  // namespace platform
