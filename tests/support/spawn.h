// A program started in the background for tests that send it signals or take its server away
// while it runs.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

// Starts prog with args; its standard output and error go to the file log. The child's pid.
inline pid_t spawnlogged(const std::string& prog, const std::vector<std::string>& args, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}
