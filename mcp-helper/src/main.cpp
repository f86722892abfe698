#include <string>
#include <vector>

#include "lib.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return tolm::mcp::run_main(args);
}
