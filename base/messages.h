// The two printf-style text channels on standard error: status text, which -q
// silences, and errors, always shown. Neither adds a line feed.
#pragma once

void printStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one of these lives, an error is held back, and so is all text after
// it: a read whose input turns out broken (a compressed stream that fails its
// check) reports that alone, not the garbled text's errors it caused first.
// release() prints what is held, drop() forgets it; the destructor releases.
class HeldErrors {
public:
    HeldErrors();
    ~HeldErrors();
    HeldErrors(const HeldErrors&) = delete;
    HeldErrors& operator=(const HeldErrors&) = delete;
    void release();
    void drop();
};
