// Storage of the option record and the printf-style status and error channels.
// Both channels write to the standard error stream unchanged, adding no newline.
#include "app/settings.h"

#include <cstdarg>
#include <cstdio>

Settings settings;

void printStatus(const char* format, ...)
{
    if (settings.quiet) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void printError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
