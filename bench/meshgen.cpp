// Deterministic test models for the benchmarks: a displaced torus grid as mesh
// or mesh2 blocks (flat, smooth or mixed), or a sheet of bicubic patches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Serves for positions and directions alike. Values stay in double until they are written: the
// text formats round them while printing, and putFloat narrows them to 32 bits.
struct Vec {
    double x, y, z;
};

// Exporters write exact zeros where the maths leaves rounding residue.
double clean(double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; }

Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// The result is perpendicular to both arguments and as long as twice the area of the triangle they
// span; addFace relies on that length as a weight.
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Ends the process with status 2, so callers need no return after it. The text goes to standard
// error because standard output carries the model.
void usage()
{
    std::fputs("usage: meshgen [-t triangles] [-k flat|smooth|mixed] [-m meshes] [-p patches]\n"
               "               [-f mesh|mesh2|obj|stl|ply] [-n 0|1] [-l 0|1|3]\n"
               "Writes a POV-Ray scene to standard output. -f mesh2 writes each mesh as the\n"
               "mesh2 block whose expansion is the mesh block (flat or smooth only); with\n"
               "-n 1 it adds normal_indices, with -l 1 a texture_list and one texture index\n"
               "after some faces, with -l 3 also three indices after others. -f obj, stl and\n"
               "ply write the model (one mesh) as a Wavefront OBJ (with vn for -k smooth), a\n"
               "binary STL or a binary little-endian PLY (with normals for -k smooth).\n",
               stderr);
    std::exit(2);
}

// Only writeMesh2Block reads these choices; the other formats are written the same whatever they
// hold.
struct Mesh2Style {
    bool normalIndices = false;  // normals listed once per distinct text and named by normal_indices
    int textures = 0;  // 1: a texture_list named by one index after some faces; 3: by three after others too
};

// The mesh branch of writeMeshes spells this same text out by itself, so the two must change
// together for a mesh2 block to keep matching its mesh block.
const char* const kTexture = "texture { pigment { color rgb <0.8, 0.7, 0.5> } }";

// Seven significant digits, the same format the mesh branch and the OBJ writer use for points. A
// change of precision here has to be made there too, or the outputs stop agreeing text for text.
void vertexText(char* out, size_t size, const Vec& p)
{
    std::snprintf(out, size, "<%.7g, %.7g, %.7g>", clean(p.x), clean(p.y), clean(p.z));
}

// The text is also the key by which writeMesh2Block merges normals, so the six digits decide which
// normals count as equal.
void normalText(char* out, size_t size, const Vec& q)
{
    std::snprintf(out, size, "<%.6g, %.6g, %.6g>", clean(q.x), clean(q.y), clean(q.z));
}

// One list of a mesh2 block, one entry a line, as exporters write it.
template <class Entry>
void writeList(const char* name, size_t count, Entry entry)
{
    // The count comes first and each entry brings its own leading comma, so no comma is left over
    // after the last one.
    std::printf("  %s {\n    %zu", name, count);
    char text[256];
    for (size_t k = 0; k < count; ++k) {
        // The callback must end the text with a NUL within the given size; snprintf does that even
        // when it has to cut.
        entry(k, text, sizeof text);
        std::printf(",\n    %s", text);
    }
    std::printf("\n  }\n");
}

// Rows first..last of the grid as one mesh2 block. The vertex texts are those
// the mesh block writes, and its faces come in the mesh block's order, so the
// mesh block is exactly this block's expansion. Vertices are the block's own
// rows (row last is the next block's first), uv coordinates the grid position
// with the seam column and row doubled, as a modeller unwraps a torus.
void writeMesh2Block(int part, long first, long last, long nu, long nv, bool smooth, const Mesh2Style& style,
                     const std::vector<Vec>& points, const std::vector<Vec>& normals)
{
    // Vertex rows, both ends included, so there is one more than the rows of quads: first 0 and
    // last 10 give 11 vertex rows and 10 quad rows.
    long rows = last - first + 1;
    // Index into the whole grid's points and normals. Both directions wrap, so row nu reads row 0
    // and column nv reads column 0.
    auto global = [&](long r, long j) { return static_cast<size_t>(((first + r) % nu) * nv + j % nv); };
    // Index into this block's own vertex list. Only the column wraps: the last row keeps its own
    // entries even where it repeats grid row 0.
    auto local = [&](long r, long j) { return static_cast<size_t>(r * nv + j % nv); };
    // Index into uv_vectors, where nothing wraps: each row has nv + 1 entries so that the seam can
    // carry both 0 and 1.
    auto uv = [&](long r, long j) { return static_cast<size_t>(r * (nv + 1) + j); };
    // The corners twice over: v indexes the block's vertices, t its uv coordinates. They differ
    // because only the uv grid doubles the seam column.
    struct Face {
        size_t v[3], t[3];
    };
    std::vector<Face> faces;
    faces.reserve(static_cast<size_t>((rows - 1) * nv * 2));
    for (long r = 0; r + 1 < rows; ++r)
        for (long j = 0; j < nv; ++j) {
            // With nv = 3, r = 0 and j = 2 the first triangle has vertices 2, 5, 3 but uv entries
            // 2, 6, 7: the third corner wraps to column 0 as a vertex and stays in column 3 as a
            // uv.
            faces.push_back({{local(r, j), local(r + 1, j), local(r + 1, j + 1)}, {uv(r, j), uv(r + 1, j), uv(r + 1, j + 1)}});
            faces.push_back({{local(r, j), local(r + 1, j + 1), local(r, j + 1)}, {uv(r, j), uv(r + 1, j + 1), uv(r, j + 1)}});
        }
    size_t vertices = static_cast<size_t>(rows * nv);
    // Undoes local: k / nv is the row in the block and k % nv the column, which global then turns
    // into the index in the whole grid.
    auto vertexGlobal = [&](size_t k) { return global(static_cast<long>(k) / nv, static_cast<long>(k) % nv); };

    // With normal_indices, equal normal texts share one entry, in first use.
    std::vector<std::string> normalList;
    // For each vertex of the block, the position of its normal in normalList. Stays empty unless
    // normal_indices are written.
    std::vector<size_t> normalOf;
    if (smooth && style.normalIndices) {
        std::unordered_map<std::string, size_t> seen;
        normalOf.resize(vertices);
        char text[128];
        for (const Face& f : faces)
            for (size_t k : f.v) {
                normalText(text, sizeof text, normals[vertexGlobal(k)]);
                // The list's size before the insertion is the index a new text will get. For a
                // text already seen, emplace changes nothing and hands back the entry with its
                // earlier index.
                auto [it, fresh] = seen.emplace(text, normalList.size());
                if (fresh) normalList.push_back(text);
                normalOf[k] = it->second;
            }
    }

    std::printf("#declare Part%d = mesh2 {\n", part);
    writeList("vertex_vectors", vertices,
              [&](size_t k, char* out, size_t size) { vertexText(out, size, points[vertexGlobal(k)]); });
    // Without normal_indices the normals must stand one for one beside the vertices, since
    // face_indices then select both. The shared list is allowed only because normal_indices name
    // its entries separately.
    if (smooth && style.normalIndices)
        writeList("normal_vectors", normalList.size(),
                  [&](size_t k, char* out, size_t size) { std::snprintf(out, size, "%s", normalList[k].c_str()); });
    else if (smooth)
        writeList("normal_vectors", vertices,
                  [&](size_t k, char* out, size_t size) { normalText(out, size, normals[vertexGlobal(k)]); });
    writeList("uv_vectors", static_cast<size_t>(rows * (nv + 1)), [&](size_t k, char* out, size_t size) {
        long r = static_cast<long>(k) / (nv + 1), j = static_cast<long>(k) % (nv + 1);
        // Row nu gives exactly 1 here although its vertices are those of row 0, so the texture
        // does not run backwards across the seam.
        std::snprintf(out, size, "<%.7g, %.7g>", static_cast<double>(first + r) / nu, static_cast<double>(j) / nv);
    });
    // Both entries are the same text, so whichever index a face names, it looks the same.
    if (style.textures) std::printf("  texture_list {\n    2,\n    %s,\n    %s\n  }\n", kTexture, kTexture);
    writeList("face_indices", faces.size(), [&](size_t k, char* out, size_t size) {
        const Face& f = faces[k];
        // n is where the optional texture index is appended. Faces 3, 10, 17 get one index; with
        // three textures asked for, faces 5, 16, 27 get three. Face 38 meets both conditions and
        // takes the single index, which is tested first.
        int n = std::snprintf(out, size, "<%zu, %zu, %zu>", f.v[0], f.v[1], f.v[2]);
        // Faces without an index take the block's texture; the listed ones are
        // alike. POV-Ray blends three textures a face, which may move a level.
        if (style.textures && k % 7 == 3) std::snprintf(out + n, size - n, ", 1");
        else if (style.textures == 3 && k % 11 == 5) std::snprintf(out + n, size - n, ", 0, 1, 0");
    });
    // One entry per face, in the order of face_indices, because the lists are matched by position.
    if (smooth && style.normalIndices)
        writeList("normal_indices", faces.size(), [&](size_t k, char* out, size_t size) {
            const Face& f = faces[k];
            std::snprintf(out, size, "<%zu, %zu, %zu>", normalOf[f.v[0]], normalOf[f.v[1]], normalOf[f.v[2]]);
        });
    writeList("uv_indices", faces.size(), [&](size_t k, char* out, size_t size) {
        const Face& f = faces[k];
        std::snprintf(out, size, "<%zu, %zu, %zu>", f.t[0], f.t[1], f.t[2]);
    });
    std::printf("  inside_vector <0, 0, 1>\n  %s\n}\n\n", kTexture);
}

// The whole grid as one model of another program's format: OBJ text (the
// vertex texts those of the scene blocks), binary STL or binary PLY (floats).
void writeModelFile(const std::string& format, long nu, long nv, bool smooth, const std::vector<Vec>& points,
                    const std::vector<Vec>& normals)
{
    // Wraps in both directions, so the model is a closed surface with no doubled seam vertices.
    auto id = [&](long i, long j) { return static_cast<size_t>((i % nu) * nv + (j % nv)); };
    // A flat list, three indices to a triangle; the loops below step through it by three.
    std::vector<size_t> faces;
    for (long i = 0; i < nu; ++i)
        for (long j = 0; j < nv; ++j)
            for (size_t k : {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)})
                faces.push_back(k);
    // Low byte first whatever the machine's own byte order: 1 is written as 01 00 00 00. Both
    // binary formats need this.
    auto put32 = [](uint32_t v) {
        for (int k = 0; k < 4; ++k) std::putchar(static_cast<int>((v >> (8 * k)) & 0xff));
    };
    // The bits are copied with memcpy, since reading a float through an integer pointer is
    // undefined in C++.
    auto putFloat = [&](double v) {
        float f = static_cast<float>(clean(v));
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(bits);
    };
    if (format == "obj") {
        for (const Vec& p : points) std::printf("v %.7g %.7g %.7g\n", clean(p.x), clean(p.y), clean(p.z));
        if (smooth)
            for (const Vec& q : normals) std::printf("vn %.6g %.6g %.6g\n", clean(q.x), clean(q.y), clean(q.z));
        // OBJ counts from 1, hence the + 1. Points and normals were listed in the same order, so
        // one index serves on both sides of the double slash.
        for (size_t f = 0; f < faces.size(); f += 3) {
            if (smooth)
                std::printf("f %zu//%zu %zu//%zu %zu//%zu\n", faces[f] + 1, faces[f] + 1, faces[f + 1] + 1,
                            faces[f + 1] + 1, faces[f + 2] + 1, faces[f + 2] + 1);
            else
                std::printf("f %zu %zu %zu\n", faces[f] + 1, faces[f + 1] + 1, faces[f + 2] + 1);
        }
    } else if (format == "stl") {
        // Binary STL starts with exactly 80 bytes; the initialiser fills the rest with zeros. The
        // text must not begin with "solid", by which readers recognise the text form of STL.
        char header[80] = "meshgen torus";
        std::fwrite(header, 1, sizeof header, stdout);
        put32(static_cast<uint32_t>(faces.size() / 3));
        for (size_t f = 0; f < faces.size(); f += 3) {
            // The facet normal is left at zero; the corner order still gives the direction.
            for (int k = 0; k < 3; ++k) putFloat(0);
            for (size_t c = 0; c < 3; ++c) {
                const Vec& p = points[faces[f + c]];
                putFloat(p.x), putFloat(p.y), putFloat(p.z);
            }
            // The two-byte attribute field closes the record: 12 bytes of normal, 36 of corners
            // and these 2 make 50 per triangle.
            std::putchar(0), std::putchar(0);
        }
    } else {
        // The property order declared here is the byte order of the body, so the header and the
        // loops below must change together.
        std::printf("ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                    "property float x\nproperty float y\nproperty float z\n",
                    points.size());
        if (smooth) std::printf("property float nx\nproperty float ny\nproperty float nz\n");
        std::printf("element face %zu\nproperty list uchar int vertex_indices\nend_header\n", faces.size() / 3);
        for (size_t k = 0; k < points.size(); ++k) {
            putFloat(points[k].x), putFloat(points[k].y), putFloat(points[k].z);
            if (smooth) putFloat(normals[k].x), putFloat(normals[k].y), putFloat(normals[k].z);
        }
        for (size_t f = 0; f < faces.size(); f += 3) {
            std::putchar(3);
            for (size_t c = 0; c < 3; ++c) put32(static_cast<uint32_t>(faces[f + c]));
        }
    }
    std::fprintf(stderr, "meshgen: %zu triangles as %s\n", faces.size() / 3, format.c_str());
}

// Torus of radii 10 and 3 with a bumpy tube: a grid of nu x nv quads, two
// triangles each, so every vertex is shared by six triangles.
void writeMeshes(long triangles, const char* kind, int meshes, const std::string& format, const Mesh2Style& style)
{
    const double pi = 3.14159265358979323846;
    long quads = std::max(1L, triangles / 2);
    // Aims for about three times as many steps around the ring as around the tube, with at least 3
    // each way. For 1000 triangles, 500 quads give nv = 13 and nu = 39, so 507 quads and 1014
    // triangles come out.
    long nv = std::max(3L, std::lround(std::sqrt(quads / 3.0)));
    long nu = std::max(3L, (quads + nv - 1) / nv);
    auto at = [&](long i, long j) {
        double u = 2 * pi * (i % nu) / nu, v = 2 * pi * (j % nv) / nv;
        // Whole multiples of u and v make the bumps repeat after a full turn, so the surface
        // closes at both seams. The tube radius stays between 2.76 and 3.24.
        double r = 3.0 * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
        return Vec{(10 + r * std::cos(v)) * std::cos(u), r * std::sin(v), (10 + r * std::cos(v)) * std::sin(u)};
    };
    std::vector<Vec> points(static_cast<size_t>(nu * nv)), normals(points.size(), Vec{0, 0, 0});
    for (long i = 0; i < nu; ++i)
        for (long j = 0; j < nv; ++j) points[static_cast<size_t>(i * nv + j)] = at(i, j);
    auto id = [&](long i, long j) { return static_cast<size_t>((i % nu) * nv + (j % nv)); };
    // Adds the unscaled cross product to each corner, so larger triangles weigh more in the vertex
    // normal.
    auto addFace = [&](size_t a, size_t b, size_t c) {
        Vec n = cross(points[b] - points[a], points[c] - points[a]);
        for (size_t k : {a, b, c}) {
            normals[k].x += n.x;
            normals[k].y += n.y;
            normals[k].z += n.z;
        }
    };
    // Runs over the whole grid before it is cut into blocks, so that vertices on a border between
    // blocks get the same normal in both.
    for (long i = 0; i < nu; ++i)
        for (long j = 0; j < nv; ++j) {
            addFace(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            addFace(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    // Scaling has to wait until all faces are added; doing it earlier would upset the area
    // weights.
    for (Vec& n : normals) {
        double l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        n = {n.x / l, n.y / l, n.z / l};
    }
    bool smooth = std::strcmp(kind, "smooth") == 0, mixed = std::strcmp(kind, "mixed") == 0;
    if (format != "mesh" && format != "mesh2") {
        writeModelFile(format, nu, nv, smooth, points, normals);
        return;
    }
    const bool mesh2 = format == "mesh2";
    // Rounded up so that the blocks cover every row: 39 rows in 4 blocks give 10, 10, 10 and 9.
    long rowsPerMesh = (nu + meshes - 1) / meshes;
    long count = 0;
    char line[512];
    for (int m = 0; m < meshes; ++m) {
        long first = m * rowsPerMesh, last = std::min(nu, first + rowsPerMesh);
        // Rounding up can use up the rows early: 39 rows in 30 blocks make 2 rows each, and the
        // rows run out after 20 blocks.
        if (first >= last) break;
        if (mesh2) {
            writeMesh2Block(m + 1, first, last, nu, nv, smooth, style, points, normals);
            count += (last - first) * nv * 2;
            continue;
        }
        std::printf("#declare Part%d = mesh {\n", m + 1);
        for (long i = first; i < last; ++i)
            for (long j = 0; j < nv; ++j) {
                // Same corners, order and diagonal as addFace and writeMesh2Block use; the mesh2
                // block expands to this block only while they agree.
                size_t quad[2][3] = {{id(i, j), id(i + 1, j), id(i + 1, j + 1)},
                                     {id(i, j), id(i + 1, j + 1), id(i, j + 1)}};
                for (auto& t : quad) {
                    // Mixed makes every third triangle flat, starting with the first. The count
                    // runs on across blocks, so the pattern does not restart with each one.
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
    std::fprintf(stderr, "meshgen: %ld triangles in %d %s blocks\n", count, meshes, mesh2 ? "mesh2" : "mesh");
}

// A wavy sheet sampled on a grid of (3 pu + 1) x (3 pv + 1) control points;
// neighbouring patches share their edge row of control points.
void writePatches(long patches)
{
    long pv = std::max(1L, std::lround(std::sqrt(static_cast<double>(patches))));
    // The rows are rounded up and the loops stop at the number asked for: 10 patches give pv = 3
    // and pu = 4, with a single patch in the last row.
    long pu = (patches + pv - 1) / pv;
    long written = 0;
    for (long i = 0; i < pu && written < patches; ++i)
        for (long j = 0; j < pv && written < patches; ++j, ++written) {
            std::printf("bicubic_patch { type 1 flatness 0.01 u_steps 4 v_steps 4\n");
            for (int a = 0; a < 4; ++a) {
                std::printf(" ");
                for (int b = 0; b < 4; ++b) {
                    // The step is 3 per patch, not 4, so edges coincide: patch 0 with a = 3 and
                    // patch 1 with a = 0 both give x = 0.75. The height depends on x and z alone
                    // and therefore agrees there too.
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
    std::string format = "mesh";
    Mesh2Style style;
    for (int i = 1; i < argc; ++i) {
        // Options come strictly in pairs, so a last argument without a value ends in the usage
        // text, whatever it is.
        if (i + 1 >= argc) usage();
        std::string flag = argv[i];
        const char* value = argv[++i];
        // atol gives 0 for text that is no number; writeMeshes then raises it to its smallest
        // grid, 3 by 3 quads or 18 triangles. The count for -m is kept at 1 or more because it is
        // used as a divisor.
        if (flag == "-t") triangles = std::atol(value);
        else if (flag == "-k") kind = value;
        else if (flag == "-m") meshes = std::max(1, std::atoi(value));
        else if (flag == "-p") patches = std::atol(value);
        else if (flag == "-f") format = value;
        else if (flag == "-n") style.normalIndices = std::atoi(value) != 0;
        else if (flag == "-l") style.textures = std::atoi(value);
        else usage();
    }
    // strcmp returns 0 on a match, so this is true only when the kind equals none of the three.
    if (std::strcmp(kind, "flat") && std::strcmp(kind, "smooth") && std::strcmp(kind, "mixed")) usage();
    const bool known = format == "mesh" || format == "mesh2" || format == "obj" || format == "stl" || format == "ply";
    if (!known || (style.textures != 0 && style.textures != 1 && style.textures != 3))
        usage();
    // A mesh block mixing both kinds expands from no single mesh2 block.
    if (format != "mesh" && std::strcmp(kind, "mixed") == 0) {
        std::fputs("meshgen: -f mesh2, obj, stl and ply take -k flat or -k smooth\n", stderr);
        return 2;
    }
    // A patch count above 0 takes precedence, and the triangle count, format and mesh options then
    // have no effect on the output.
    if (patches > 0) writePatches(patches);
    else writeMeshes(triangles, kind, meshes, format, style);
    return 0;
}
