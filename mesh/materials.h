// The materials of an OBJ's material files (.mtl) and the POV-Ray texture
// each becomes: Kd, d or Tr, Ks and Ns, and map_Kd as a uv-mapped image.
#pragma once

#include <string>
#include <vector>

struct Material {
    std::string name;
    bool defined = false;  // a material file defined it
    double diffuse[3] = {0.7, 0.7, 0.7};
    double transmit = 0.0;
    double specular = 0.0;   // the mean of Ks
    double shininess = 0.0;  // Ns, 0 when not given
    std::string image;       // map_Kd as a path that exists, else empty
};

// Reads the materials one file defines into the list, a defined one taking
// the place of an undefined one of its name; warnings for what is not read.
// False (with a warning) when the file cannot be opened.
bool readMaterialFile(const std::string& path, std::vector<Material>& materials);

// The POV-Ray texture of a material, "texture { ... }".
std::string materialTexture(const Material& material);
