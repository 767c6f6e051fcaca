// The status and error channels: both write to standard error unchanged,
// after erasing a progress line that stands there.
#include "base/messages.h"

#include <cstdarg>
#include <cstdio>

#include "base/progress.h"
#include "base/settings.h"

void printStatus(const char* format, ...)
{
    if (settings.quiet) return;
    progressErase();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void printError(const char* format, ...)
{
    progressErase();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
