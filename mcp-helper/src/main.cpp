#include <csignal>
#include <string>
#include <vector>

#include "lib.h"

int main(int argc, char** argv) {
    // A log line past a file-size limit fails (EFBIG) instead of ending the
    // hook with the signal.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return tolm::mcp::run_main(args);
}
