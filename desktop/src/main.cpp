#include "app.h"

int main(int argc, char** argv) { tolm::app::run(argc, argv); }
