// Program entry: runs the command line and turns exhausted memory into the
// "out of memory" message and exit status 1.
#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/run.h"

int main(int argc, char** argv)
{
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fputs("out of memory\n", stderr);
    return 1;
}
