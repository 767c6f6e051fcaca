// The process-wide option record and the two text channels on standard error.
// Leaf header: every folder may include it; it includes nothing of the project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Settings {
    bool bicubicInput = false;
    bool compressedInput = false;
    bool overwrite = false;
    bool povOutput = false;
    bool mesh2Output = false;
    bool roundValues = false;
    uint32_t roundDecimals = 5;
    double roundFactor = 1.0;
    bool keepDegenerate = true;
    bool useEpsilon = false;
    double epsilon = 0.0;
    bool independent = false;
    bool ignoreMeshKeyword = false;
    bool extraCompression = false;
    bool quiet = false;
    bool normalize = false;
    double normalLength = 10.0;
    bool optimizeNormals = false;
    double optimizeTolerance = 0.001;
    bool allSubObjectLimits = false;
    std::vector<std::string> transformations;
};

// Written only while the command line is parsed; read everywhere after that.
extern Settings settings;

// Status text: suppressed by -q.
void printStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Errors: always shown.
void printError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One progress line for long steps, shown only when standard error is a
// terminal and -q is not given; redrawn at most ten times a second and erased
// before any other text. total 0: unknown, `done` is then shown in MiB.
void progressBegin(const char* label, uint64_t total, bool bytes);
void progressUpdate(uint64_t done);
void progressEnd();
