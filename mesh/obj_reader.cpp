// Wavefront OBJ in: v, vt, vn and f (polygons as fans), o and g parts, usemtl
// and mtllib; every other statement passed over with a warning.
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/messages.h"
#include "mesh/model_readers.h"
#include "scene/line_reader.h"

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isLineBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isLineBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The current part's own entry for each of the file's entries it uses: OBJ
// numbers vertices across the whole file, each part lists those it names.
class PartEntries {
public:
    // The part's index of entry i, made by add(i) on the part's first use.
    template <typename Add>
    uint32_t of(size_t i, Add add)
    {
        if (i >= part_.size()) {
            part_.resize(i + 1, 0);
            local_.resize(i + 1);
        }
        if (part_[i] != stamp_) {
            part_[i] = stamp_;
            local_[i] = add(i);
        }
        return local_[i];
    }
    // A new part: no entry is its own yet.
    void nextPart() { ++stamp_; }

private:
    std::vector<uint32_t> part_, local_;
    uint32_t stamp_ = 1;
};

class ObjReader {
public:
    ObjReader(InputSource& in, ModelBuilder& model, const ModelFile& file, std::vector<std::string>& mtlFiles)
        : lines_(in), model_(model), file_(file), mtlFiles_(mtlFiles)
    {
    }
    bool read();

private:
    bool statement(std::string_view line);
    bool readPoint(std::string_view line, size_t at, std::vector<Point>& list, const char* word);
    bool readUv(std::string_view line, size_t at);
    bool readFace(std::string_view line, size_t at);
    // The list position of an index as written (1 on, or negative from the
    // end); false with an error when it names no entry.
    bool position(long long index, size_t count, const char* what, size_t& out);
    bool fail(const char* what, std::string_view text);

    LineReader lines_;
    ModelBuilder& model_;
    const ModelFile& file_;
    std::vector<std::string>& mtlFiles_;
    std::vector<Point> vertices_, normals_;
    PartEntries partVertices_, partNormals_;
    std::vector<uint32_t> faceVertices_, faceNormals_, faceUvs_;
    std::string joined_;
    uint32_t line_ = 0;  // of the statement being read (its first line when continued)
};

bool ObjReader::fail(const char* what, std::string_view text)
{
    printError("Error at line %u: %s '%.*s'\n", line_, what, static_cast<int>(std::min<size_t>(text.size(), 60)),
               text.data());
    return false;
}

bool ObjReader::read()
{
    std::string_view line;
    bool first = true;
    while (lines_.next(line)) {
        if (first) {
            first = false;
            if (line.size() >= 2 && ((line[0] == '\xff' && line[1] == '\xfe') || (line[0] == '\xfe' && line[1] == '\xff'))) {
                printError("Error at line 1: the OBJ file is UTF-16 text; convert it to UTF-8 first\n");
                return false;
            }
            if (line.substr(0, 3) == "\xef\xbb\xbf") line.remove_prefix(3);
        }
        line_ = lines_.number();
        // A backslash at the end of a line continues the statement on the next.
        if (!line.empty() && line.back() == '\\') {
            joined_.assign(line.substr(0, line.size() - 1));
            while (!joined_.empty() && lines_.next(line)) {
                if (!line.empty() && line.back() == '\\') {
                    joined_ += ' ';
                    joined_.append(line.substr(0, line.size() - 1));
                    continue;
                }
                joined_ += ' ';
                joined_.append(line);
                break;
            }
            if (!statement(joined_)) return false;
            continue;
        }
        if (!statement(line)) return false;
    }
    return true;
}

bool ObjReader::statement(std::string_view line)
{
    size_t at = 0;
    const std::string_view word = nextWord(line, at);
    if (word.empty() || word[0] == '#') return true;
    switch (word.size() == 1 ? word[0] : word.size() == 2 && word[0] == 'v' ? word[1] + 256 : 0) {
    case 'v':
        ++model_.points;
        return readPoint(line, at, vertices_, "v");
    case 'n' + 256: return readPoint(line, at, normals_, "vn");
    case 't' + 256: return readUv(line, at);
    case 'f': return readFace(line, at);
    case 'o':
    case 'g':
        model_.beginPart(trimmed(line.substr(at)), line_);
        partVertices_.nextPart();
        partNormals_.nextPart();
        return true;
    default: break;
    }
    if (word == "usemtl") {
        model_.useMaterial(trimmed(line.substr(at)));
    } else if (word == "mtllib") {
        // One file name with blanks, or several names.
        const std::string rest(trimmed(line.substr(at)));
        if (isFile(file_.folder + rest)) {
            mtlFiles_.push_back(file_.folder + rest);
        } else {
            for (std::string_view name = nextWord(line, at); !name.empty(); name = nextWord(line, at))
                mtlFiles_.push_back(file_.folder + std::string(name));
        }
    } else if (word == "fo") {
        return readFace(line, at);  // an old spelling of f
    } else {
        model_.passOver("OBJ '" + std::string(word.substr(0, 40)) + "' statements", line_);
    }
    return true;
}

bool ObjReader::readPoint(std::string_view line, size_t at, std::vector<Point>& list, const char* word)
{
    Point p;
    double* xyz[3] = {&p.x, &p.y, &p.z};
    for (double* v : xyz) {
        const std::string_view number = nextWord(line, at);
        if (number.empty())
            return fail(word[1] ? "a normal needs three numbers:" : "a vertex needs three numbers:", line);
        if (!wordToReal(number, *v)) return fail("invalid number", number);
    }
    if (!nextWord(line, at).empty()) model_.passOver("OBJ vertex weights and colours after x, y and z", line_);
    list.push_back(p);
    return true;
}

bool ObjReader::readUv(std::string_view line, size_t at)
{
    double uv[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        const std::string_view number = nextWord(line, at);
        if (number.empty()) {
            if (k == 0) return fail("a texture coordinate needs a number:", line);
            break;
        }
        if (!wordToReal(number, uv[k])) return fail("invalid number", number);
    }
    model_.addUv(uv[0], uv[1]);
    return true;
}

bool ObjReader::position(long long index, size_t count, const char* what, size_t& out)
{
    if (index > 0 && static_cast<unsigned long long>(index) <= count) {
        out = static_cast<size_t>(index - 1);
        return true;
    }
    if (index < 0 && static_cast<unsigned long long>(-(index + 1)) < count) {
        out = count - static_cast<size_t>(-(index + 1)) - 1;
        return true;
    }
    printError("Error at line %u: %s index %lld is outside the %zu %s read so far\n", line_, what, index, count,
               what[0] == 'v' ? "vertices" : what[0] == 'n' ? "normals" : "texture coordinates");
    return false;
}

bool ObjReader::readFace(std::string_view line, size_t at)
{
    faceVertices_.clear();
    faceNormals_.clear();
    faceUvs_.clear();
    bool allNormals = true, allUvs = true;
    for (std::string_view corner = nextWord(line, at); !corner.empty(); corner = nextWord(line, at)) {
        // v, v/vt, v//vn or v/vt/vn
        std::string_view parts[3];
        size_t n = 0;
        for (size_t from = 0; n < 3;) {
            const size_t slash = corner.find('/', from);
            parts[n++] = corner.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
            if (slash == std::string_view::npos) break;
            from = slash + 1;
        }
        long long index = 0;
        size_t p = 0;
        if (!wordToInteger(parts[0], index)) return fail("invalid face corner", corner);
        if (!position(index, vertices_.size(), "vertex", p)) return false;
        faceVertices_.push_back(partVertices_.of(p, [&](size_t i) { return model_.addVertex(vertices_[i]); }));
        if (n > 1 && !parts[1].empty()) {
            if (!wordToInteger(parts[1], index)) return fail("invalid face corner", corner);
            if (!position(index, model_.uvCount(), "texture coordinate", p)) return false;
            faceUvs_.push_back(static_cast<uint32_t>(p));
        } else {
            allUvs = false;
        }
        if (n > 2 && !parts[2].empty()) {
            if (!wordToInteger(parts[2], index)) return fail("invalid face corner", corner);
            if (!position(index, normals_.size(), "normal", p)) return false;
            faceNormals_.push_back(partNormals_.of(p, [&](size_t i) { return model_.addNormal(normals_[i]); }));
        } else {
            allNormals = false;
        }
    }
    if (faceVertices_.size() < 3) {
        model_.passOver("OBJ faces of fewer than three corners", line_);
        return true;
    }
    model_.addFace(faceVertices_.data(), allNormals ? faceNormals_.data() : nullptr,
                   allUvs ? faceUvs_.data() : nullptr, faceVertices_.size());
    return true;
}

}  // namespace

bool readObj(InputSource& in, ModelBuilder& model, const ModelFile& file, std::vector<std::string>& mtlFiles)
{
    ObjReader reader(in, model, file, mtlFiles);
    return reader.read();
}
