// Command-line option parsing into the settings record, and the usage text.
#pragma once

#include <string>
#include <vector>

// Fills `settings` from the leading options. Returns the index of the first
// operand, or the index behind -i, which sets inputFd to standard input (0);
// 0 after an invalid option, which has been reported. inputFd is otherwise
// left as it is. --help and --version end the options and set showHelp or
// showVersion.
unsigned parseOptions(const std::vector<std::string>& arguments, int& inputFd);

// The usage text on standard output.
void printUsage();
// "tricrunch 2.1" and a line feed on standard output.
void printVersion();
