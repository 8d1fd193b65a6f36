// A stand-in for the status-bar application in tests: appends "started <pid>" to the file named by
// STANDIN_LOG, waits for SIGTERM, appends "ended <pid>" and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void note(const char* what) {
    if (const char* log = std::getenv("STANDIN_LOG")) {
        if (std::FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%s %d\n", what, static_cast<int>(getpid()));
            std::fclose(file);
        }
    }
}

}  // namespace

int main() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    note("started");
    int signal = 0;
    sigwait(&set, &signal);
    note("ended");
    return 0;
}
