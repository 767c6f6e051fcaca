// The process-wide option record, written while the command line is parsed
// and read everywhere after that. Leaf header: includes nothing of the project.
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
    uint32_t compressionLevel = 0;  // -1 .. -9 for a compressed output; 0: each format's default
    bool keepScene = false;  // -k: the input's text around and inside the blocks is written back
    uint32_t threads = 0;  // -j<n>; 0: as many as the hardware has
    bool showHelp = false;     // --help: the usage text instead of a run
    bool showVersion = false;  // --version: the version line instead of a run
    std::vector<std::string> transformations;
};

extern Settings settings;
