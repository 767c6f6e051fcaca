// Deterministic test models for the benchmarks: a displaced torus grid as mesh
// blocks (flat, smooth or mixed), or a sheet of bicubic patches sharing edges.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vec {
    double x, y, z;
};

// Exporters write exact zeros where the maths leaves rounding residue.
double clean(double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; }

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

void usage()
{
    std::fputs("usage: meshgen [-t triangles] [-k flat|smooth|mixed] [-m meshes] [-p patches]\n"
               "Writes a POV-Ray scene to standard output.\n",
               stderr);
    std::exit(2);
}

// Torus of radii 10 and 3 with a bumpy tube: a grid of nu x nv quads, two
// triangles each, so every vertex is shared by six triangles.
void writeMeshes(long triangles, const char* kind, int meshes)
{
    const double pi = 3.14159265358979323846;
    long quads = std::max(1L, triangles / 2);
    long nv = std::max(3L, std::lround(std::sqrt(quads / 3.0)));
    long nu = std::max(3L, (quads + nv - 1) / nv);
    auto at = [&](long i, long j) {
        double u = 2 * pi * (i % nu) / nu, v = 2 * pi * (j % nv) / nv;
        double r = 3.0 * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
        return Vec{(10 + r * std::cos(v)) * std::cos(u), r * std::sin(v), (10 + r * std::cos(v)) * std::sin(u)};
    };
    std::vector<Vec> points(static_cast<size_t>(nu * nv)), normals(points.size(), Vec{0, 0, 0});
    for (long i = 0; i < nu; ++i)
        for (long j = 0; j < nv; ++j) points[static_cast<size_t>(i * nv + j)] = at(i, j);
    auto id = [&](long i, long j) { return static_cast<size_t>((i % nu) * nv + (j % nv)); };
    auto addFace = [&](size_t a, size_t b, size_t c) {
        Vec n = cross(points[b] - points[a], points[c] - points[a]);
        for (size_t k : {a, b, c}) {
            normals[k].x += n.x;
            normals[k].y += n.y;
            normals[k].z += n.z;
        }
    };
    for (long i = 0; i < nu; ++i)
        for (long j = 0; j < nv; ++j) {
            addFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            addFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    for (Vec& n : normals) {
        double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / l, n.y / l, n.z / l};
    }
    bool smooth = std::strcmp(kind, "smooth") == 0, mixed = std::strcmp(kind, "mixed") == 0;
    long rowsPerMesh = (nu + meshes - 1) / meshes;
    long count = 0;
    char line[512];
    for (int m = 0; m < meshes; ++m) {
        long first = m * rowsPerMesh, last = std::min(nu, first + rowsPerMesh);
        if (first >= last) break;
        std::printf("#declare Part%d = mesh {\n", m + 1);
        for (long i = first; i < last; ++i)
            for (long j = 0; j < nv; ++j) {
                size_t quad[2][3] = {{id(i, j), id(i + 1, j), id(i + 1, j + 1)},
                                     {id(i, j), id(i + 1, j + 1), id(i, j + 1)}};
                for (auto& t : quad) {
                    bool s = smooth || (mixed && count % 3 != 0);
                    ++count;
                    int n = std::snprintf(line, sizeof line, s ? "  smooth_triangle {" : "  triangle {");
                    for (int k = 0; k < 3; ++k) {
                        const Vec& p = points[t[k]];
                        n += std::snprintf(line + n, sizeof line - n, "%s <%.7g, %.7g, %.7g>", k ? "," : "", clean(p.x), clean(p.y), clean(p.z));
                        if (s) {
                            const Vec& q = normals[t[k]];
                            n += std::snprintf(line + n, sizeof line - n, ", <%.6g, %.6g, %.6g>", clean(q.x), clean(q.y), clean(q.z));
                        }
                    }
                    std::snprintf(line + n, sizeof line - n, " }\n");
                    std::fputs(line, stdout);
                }
            }
        std::printf("  texture { pigment { color rgb <0.8, 0.7, 0.5> } }\n}\n\n");
    }
    std::fprintf(stderr, "meshgen: %ld triangles in %d mesh blocks\n", count, meshes);
}

// A wavy sheet sampled on a grid of (3 pu + 1) x (3 pv + 1) control points;
// neighbouring patches share their edge row of control points.
void writePatches(long patches)
{
    long pv = std::max(1L, std::lround(std::sqrt(static_cast<double>(patches))));
    long pu = (patches + pv - 1) / pv;
    long written = 0;
    for (long i = 0; i < pu && written < patches; ++i)
        for (long j = 0; j < pv && written < patches; ++j, ++written) {
            std::printf("bicubic_patch { type 1 flatness 0.01 u_steps 4 v_steps 4\n");
            for (int a = 0; a < 4; ++a) {
                std::printf(" ");
                for (int b = 0; b < 4; ++b) {
                    double x = (3 * i + a) * 0.25, z = (3 * j + b) * 0.25;
                    double y = 0.5 * std::sin(x * 0.7) * std::cos(z * 0.3);
                    std::printf("%s<%.7g, %.7g, %.7g>", b ? ", " : "", x, y, z);
                }
                std::printf("\n");
            }
            std::printf(" texture { pigment { color rgb 1 } }\n}\n");
        }
    std::fprintf(stderr, "meshgen: %ld bicubic patches\n", written);
}

}  // namespace

int main(int argc, char** argv)
{
    long triangles = 1000;
    long patches = 0;
    const char* kind = "smooth";
    int meshes = 1;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) usage();
        std::string flag = argv[i];
        const char* value = argv[++i];
        if (flag == "-t") triangles = std::atol(value);
        else if (flag == "-k") kind = value;
        else if (flag == "-m") meshes = std::max(1, std::atoi(value));
        else if (flag == "-p") patches = std::atol(value);
        else usage();
    }
    if (std::strcmp(kind, "flat") && std::strcmp(kind, "smooth") && std::strcmp(kind, "mixed")) usage();
    if (patches > 0) writePatches(patches);
    else writeMeshes(triangles, kind, meshes);
    return 0;
}
