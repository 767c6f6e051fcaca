// What the first bytes of an input tell about why nothing was read from it:
// the one hint line that follows "No objects found".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name of the compressed format whose magic bytes begin head, among the
// formats the input is not decoded from; null for anything else.
const char* unreadCompression(std::string_view head);

// Words the scene readers passed over while they looked for blocks, anywhere
// in the input (the head shows only its start).
struct SeenWords {
    bool mesh = false;  // mesh or mesh2
    bool triangle = false;
    bool patch = false;
};

struct HintContext {
    bool compressedInput = false;    // -c
    bool bicubicInput = false;       // -b
    bool ignoreMeshKeyword = false;  // -m
    bool readFailed = false;         // an error message has said what went wrong
    bool wholeInput = false;         // the head holds all of the input
    uint64_t inputSize = 0;          // of a plain file read, else 0
    SeenWords seen;                  // beyond the head
};

// The hint for an input that begins with head and gave no object, without
// "Hint: " and the line feed; empty when the bytes suggest nothing.
std::string inputHint(std::string_view head, const HintContext& context);
