#include "platform/ShellOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <vector>

namespace platform {

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// The command line to run, and the one to try when it cannot be run.
struct Commands {
    std::vector<std::string> first;
    std::vector<std::string> fallback;
};

Commands CommandsFor(const std::string& file, const std::string& parameters, const std::string& directory) {
    const std::string path = file.empty() || file[0] == '/' || directory.empty() ? file : directory + "/" + file;
    std::vector<std::string> opener = Words(parameters);
    if (!opener.empty()) {
        opener.push_back(path);
        return {opener, {}};
    }
    if (IsExecutableFile(path))
        return {{path}, {}};
    if (Exists(path))
        return {{"xdg-open", path}, {}};
    return {{file}, {"xdg-open", file}};  // a program on the PATH, or failing that a URL
}

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

// What the child processes report through the pipe, one record per failed
// step; a successful exec closes the pipe without a word.
enum Step : int { stFork, stChdir, stFirst, stFallback };
struct Failure {
    int step;
    int error;
};

void Report(int pipe, Step step) {
    const Failure failure{step, errno};
    [[maybe_unused]] const ssize_t written = ::write(pipe, &failure, sizeof failure);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void RunDetachedChild(char* const* argv, char* const* fallback, const char* directory, int pipe) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild < 0)
        Report(pipe, stFork);
    if (grandchild != 0)
        _exit(0);  // the grandchild is adopted by init: nobody waits for it
    if (*directory && chdir(directory) != 0) {
        Report(pipe, stChdir);
        _exit(127);
    }
    // An ignored signal stays ignored across exec; the program gets the default.
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0)
        dup2(devnull, STDIN_FILENO);
    execvp(argv[0], argv);
    Report(pipe, stFirst);
    if (fallback[0]) {
        execvp(fallback[0], fallback);
        Report(pipe, stFallback);
    }
    _exit(127);
}

// Reads the children's reports until the last of them has exec'd or ended.
std::vector<Failure> ReadFailures(int pipe) {
    std::vector<Failure> failures;
    Failure failure{};
    for (;;) {
        const ssize_t got = ::read(pipe, &failure, sizeof failure);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof failure))
            return failures;
        failures.push_back(failure);
    }
}

// Without a report the first command runs; when only the first command
// failed, the fallback runs instead.
ShellOpenResult ResultOf(const Commands& commands, const std::vector<Failure>& failures) {
    const bool fellBack = !commands.fallback.empty() && !failures.empty() && failures[0].step == stFirst;
    ShellOpenResult result{false, Joined(fellBack ? commands.fallback : commands.first), ""};
    if (failures.size() == (fellBack ? 1u : 0u)) {
        result.started = true;
        return result;
    }
    const Failure& last = failures.back();
    const char* step = last.step == stFork    ? "cannot start a process: "
                       : last.step == stChdir ? "cannot enter the working folder: "
                                              : "";
    result.error = step + std::string(std::strerror(last.error));
    return result;
}

}  // namespace

ShellOpenResult ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory) {
    // Everything is built before fork: the child of a threaded process may
    // only call async-signal-safe functions, so it must not allocate.
    const Commands commands = CommandsFor(file, parameters, directory);
    std::vector<char*> argv = ArgvOf(commands.first);
    std::vector<char*> fallback = ArgvOf(commands.fallback);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {false, Joined(commands.first), std::strerror(errno)};
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipe[0]);
        RunDetachedChild(argv.data(), fallback.data(), directory.c_str(), pipe[1]);
    }
    const int forkError = errno;
    ::close(pipe[1]);
    std::vector<Failure> failures;
    if (child < 0) {
        failures.push_back({stFork, forkError});
    } else {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        failures = ReadFailures(pipe[0]);
    }
    ::close(pipe[0]);
    return ResultOf(commands, failures);
}

}  // namespace platform
