// The two printf-style text channels on standard error: status text, which -q
// silences, and errors, always shown. Neither adds a line feed.
#pragma once

void printStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
