#include <csignal>

#include "app.h"

int main(int argc, char** argv) {
    // Under a file-size limit a write past it would end the program and all
    // it holds in memory; ignored, the write fails (EFBIG) and is answered.
    std::signal(SIGXFSZ, SIG_IGN);
    tolm::app::run(argc, argv);
}
