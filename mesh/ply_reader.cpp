// PLY in: ascii, binary_little_endian and binary_big_endian; the vertex
// element's position, normal and uv, the face element's index lists.
#include "base/messages.h"
#include "mesh/model_readers.h"

bool readPly(InputSource& in, ModelBuilder& model)
{
    (void)in;
    (void)model;
    printError("Error: PLY files are not read yet\n");
    return false;
}
