// The status and error channels: both write to standard error unchanged,
// after erasing a progress line that stands there, or into the held text.
#include "base/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/progress.h"
#include "base/settings.h"

namespace {

bool holding = false;
std::string held;  // from the first error held on

void emit(const char* format, va_list args, bool error)
{
    if (holding && (error || !held.empty())) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n <= 0) return;
        const size_t at = held.size();
        held.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(held.data() + at, static_cast<size_t>(n) + 1, format, args);
        held.resize(at + static_cast<size_t>(n));
        return;
    }
    progressErase();
    std::vfprintf(stderr, format, args);
}

}  // namespace

void printStatus(const char* format, ...)
{
    if (settings.quiet) return;
    va_list args;
    va_start(args, format);
    emit(format, args, false);
    va_end(args);
}

void printError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    emit(format, args, true);
    va_end(args);
}

HeldErrors::HeldErrors()
{
    holding = true;
    held.clear();
}

HeldErrors::~HeldErrors()
{
    release();
}

void HeldErrors::release()
{
    if (!holding) return;
    holding = false;
    if (held.empty()) return;
    progressErase();
    std::fputs(held.c_str(), stderr);
    held.clear();
}

void HeldErrors::drop()
{
    holding = false;
    held.clear();
}
