// The readers of other programs' model files: Wavefront OBJ, STL (text and
// binary) and PLY, each filling a ModelBuilder; false after a reported error.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "mesh/model_builder.h"
#include "scene/text_io.h"

// Where the model file lies: its folder (for the material files an OBJ
// names) and its name without folder and extension (the model's name).
struct ModelFile {
    std::string folder;  // "" or ending in '/'
    std::string stem;
};

// mtlFiles: the material files the OBJ names (mtllib), in order, as paths.
bool readObj(InputSource& in, ModelBuilder& model, const ModelFile& file, std::vector<std::string>& mtlFiles);
bool readTextStl(InputSource& in, ModelBuilder& model);
bool readBinaryStl(InputSource& in, ModelBuilder& model);
bool readPly(InputSource& in, ModelBuilder& model);

// The folder of a path, "" or ending in '/': where the files it names lie.
inline std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether path names a regular file (a material file, an image).
inline bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the rest of the input holds more than blanks and line ends, which
// a binary file may end in; the rest is taken.
inline bool restHoldsMore(InputSource& in)
{
    for (size_t have = in.ensure(1); have > 0; have = in.ensure(1)) {
        const char* p = in.cursor();
        const char* end = in.limit();
        for (const char* q = p; q < end; ++q)
            if (!(*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) return true;
        in.advance(end, 0);
    }
    return false;
}

// A float of a binary file as the double its shortest decimal text reads as:
// written back, it gives that text (0.1f is written 0.1).
double floatValue(float f);
