#include "platform/ShellOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The command line to run, first word first.
std::vector<std::string> CommandFor(const std::string& file, const std::string& parameters,
                                    const std::string& directory) {
    const std::string path = file.empty() || file[0] == '/' || directory.empty() ? file : directory + "/" + file;
    std::vector<std::string> params = Words(parameters);
    std::vector<std::string> argv;
    if (IsExecutableFile(path)) {
        argv.push_back(path);
        argv.insert(argv.end(), params.begin(), params.end());
    } else if (Exists(path)) {
        argv = params.empty() ? std::vector<std::string>{"xdg-open"} : params;
        argv.push_back(path);
    } else {
        argv.push_back(file);  // a program on the PATH, or failing that a URL
        argv.insert(argv.end(), params.begin(), params.end());
    }
    return argv;
}

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void RunDetachedChild(char* const* argv, char* const* fallback, const char* directory) {
    setsid();
    if (fork() != 0)
        _exit(0);  // the grandchild is adopted by init: nobody waits for it
    if (*directory && chdir(directory) != 0)
        _exit(127);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0)
        dup2(devnull, STDIN_FILENO);
    execvp(argv[0], argv);
    execvp(fallback[0], fallback);
    _exit(127);
}

}  // namespace

bool ShellOpen(const std::string& file, const std::string& parameters, const std::string& directory) {
    // Everything is built before fork: the child of a threaded process may
    // only call async-signal-safe functions, so it must not allocate.
    const std::vector<std::string> args = CommandFor(file, parameters, directory);
    const std::vector<std::string> fallbackArgs{"xdg-open", file};
    std::vector<char*> argv = ArgvOf(args);
    std::vector<char*> fallback = ArgvOf(fallbackArgs);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        RunDetachedChild(argv.data(), fallback.data(), directory.c_str());
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace platform
