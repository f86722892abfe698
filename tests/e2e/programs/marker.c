/* A stand-in for a package image: when started it appends a line to the
 * file named by TOLM_TEST_MARKER and exits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* path = getenv("TOLM_TEST_MARKER");
    if (path == NULL) return 2;
    FILE* f = fopen(path, "a");
    if (f == NULL) return 1;
    fprintf(f, "started %s\n", argc > 0 ? argv[0] : "");
    fclose(f);
    return 0;
}
