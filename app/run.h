// The run driver: command line, files, the overwrite question, and the
// read -> transform -> write sequence with its exit status.
#pragma once

#include "scene/text_io.h"

class Union;

// Reads the input into one container, applies the transformations, writes it.
// True when the input was read successfully.
bool run(InputSource& source, TextOutput& output);
// The same into a model the caller keeps.
bool run(InputSource& source, TextOutput& output, Union& all);

// The whole program behind main(): returns the exit status.
int runCommandLine(int argc, char** argv);
