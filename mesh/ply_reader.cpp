// PLY in: ascii, binary_little_endian and binary_big_endian; the vertex
// element's position, normal and uv, the face element's index lists.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "mesh/model_readers.h"
#include "scene/byte_order.h"
#include "scene/line_reader.h"

namespace {

// Each type has two names in the header, so 'uchar' and 'uint8' come out as the same value. The
// type settles how many bytes a binary value takes and how its bits are widened; ascii bodies go
// by their words alone.
enum class Type : uint8_t { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

// Writes type only on an exact match and leaves it alone otherwise. An empty word matches nothing,
// which lets readProperty tell a missing type from an unknown one.
bool typeNamed(std::string_view word, Type& type)
{
    struct Named {
        std::string_view name;
        Type type;
    };
    static constexpr Named names[] = {
        {"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::Uint8},    {"uint8", Type::Uint8},
        {"short", Type::Int16},   {"int16", Type::Int16},     {"ushort", Type::Uint16},  {"uint16", Type::Uint16},
        {"int", Type::Int32},     {"int32", Type::Int32},     {"uint", Type::Uint32},    {"uint32", Type::Uint32},
        {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64},
    };
    for (const Named& n : names) {
        if (n.name != word) continue;
        type = n.type;
        return true;
    }
    return false;
}

// Bytes one value takes in a binary body. It is never 0, so an element with at least one property
// and no list has a recordSize of at least 1, and readBinary and readBinaryVertices can divide by
// it.
constexpr size_t sizeOf(Type type)
{
    switch (type) {
    case Type::Int8:
    case Type::Uint8: return 1;
    case Type::Int16:
    case Type::Uint16: return 2;
    case Type::Int32:
    case Type::Uint32:
    case Type::Float32: return 4;
    case Type::Float64: return 8;
    }
    return 1;
}

// The test for what may count or index: list counts and the face's corners must pass it in the
// header, before integerAt is asked for them.
constexpr bool isInteger(Type type)
{
    return type != Type::Float32 && type != Type::Float64;
}

// The bits of a binary value of size bytes, in the file's byte order.
inline long long integerAt(const char* p, Type type, bool big)
{
    // Each value is first cut to its own width and sign, then widened: the byte 0xFF gives -1 as
    // Int8 and 255 as Uint8. A long long holds the whole range of Uint32, so a large index does
    // not turn negative.
    switch (type) {
    case Type::Int8: return static_cast<int8_t>(p[0]);
    case Type::Uint8: return static_cast<unsigned char>(p[0]);
    case Type::Int16: return static_cast<int16_t>(integerBits(p, 2, big));
    case Type::Uint16: return static_cast<uint16_t>(integerBits(p, 2, big));
    case Type::Int32: return static_cast<int32_t>(integerBits(p, 4, big));
    case Type::Uint32: return static_cast<uint32_t>(integerBits(p, 4, big));
    // Not reached from this reader: numberAt handles the floating types before it calls here, and
    // the header refuses them as list counts and corner indices.
    case Type::Float32:
    case Type::Float64: break;
    }
    return 0;
}

// A property's value as a double, whatever its type. The integers go through integerAt and are
// exact, as a double holds every 32-bit integer.
inline double numberAt(const char* p, Type type, bool big)
{
    if (type == Type::Float32) {
        // The bytes are put in order as an integer, and only then copied bit for bit into the
        // float. Copying with memcpy keeps to the language's aliasing rules and needs no alignment
        // of p, which can point anywhere in a record.
        const uint32_t bits = static_cast<uint32_t>(integerBits(p, 4, big));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return floatValue(f);
    }
    if (type == Type::Float64) {
        const uint64_t bits = integerBits(p, 8, big);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    return static_cast<double>(integerAt(p, type, big));
}

// What a property gives the model: a vertex value (an index into the values
// of an entry), the face's corners, or nothing.
enum Role : uint8_t { X, Y, Z, NX, NY, NZ, U, V, roleCount, Corners, Passed };

struct Property {
    std::string name;
    uint32_t line;
    bool list;
    // Holds a value only where list is true.
    Type countType;  // of a list
    Type type;       // of the value, or of a list's items
    // Roles below roleCount are also indices into values_, so the test role < roleCount both says
    // that a value is kept and guards the array. Corners and Passed must stay after roleCount in
    // the enum.
    Role role = Passed;
};

// One element line of the header with the properties that follow it. Their order is the order of
// the values in each entry of the body, so it must not be changed, not even for those that are
// passed over.
struct Element {
    enum Kind : uint8_t { Vertex, Face, Other };
    std::string name;
    uint64_t count;
    uint32_t line;
    Kind kind = Other;
    std::vector<Property> properties;
    bool hasList = false;
    // The sum of the sizes of the single values; it is the size of a whole entry only while
    // hasList is false. Three floats and three uchars give 3 * 4 + 3 * 1 = 15.
    size_t recordSize = 0;  // without lists
};

// The bytes of a binary body as a pointer into the input buffer, which is
// refilled only when a value does not fit in what is buffered.
class Bytes {
public:
    // Copies the input's cursor and limit, so from here until done() the input itself does not
    // know how far the reading has come. Nothing else may read from it in between.
    explicit Bytes(InputSource& in) : in_(in), p_(in.cursor()), end_(in.limit()) {}
    // At least n bytes at at(), n no more than the input buffer holds;
    // false at the end of the input.
    bool need(size_t n) { return static_cast<size_t>(end_ - p_) >= n || refill(n); }
    // Good until the next need() or skip(), either of which may refill the buffer and set the
    // pointer anew.
    const char* at() const { return p_; }
    // Not checked: a need() of at least n bytes must have succeeded first.
    void take(size_t n) { p_ += n; }
    // Passes over up to n bytes; how many there were.
    uint64_t skip(uint64_t n)
    {
        // Works through n in steps of what is buffered, so n may be far larger than the buffer.
        // Each refill asks for a single byte, so the loop stops short only when the input has
        // nothing left.
        uint64_t done = 0;
        while (done < n) {
            if (p_ == end_ && !refill(1)) break;
            const uint64_t step = std::min<uint64_t>(n - done, static_cast<uint64_t>(end_ - p_));
            p_ += step;
            done += step;
        }
        return done;
    }
    // The input goes on where these bytes stop.
    void done() { in_.advance(p_, 0); }

private:
    // Hands the consumed part back to the input, asks for n bytes from there, and takes both
    // pointers afresh because the buffered bytes may have moved. Bytes not yet taken are kept,
    // since the input is advanced only to p_. On false the pointers still cover what is left.
    bool refill(size_t n)
    {
        in_.advance(p_, 0);
        const size_t have = in_.ensure(n);
        p_ = in_.cursor();
        end_ = p_ + have;
        return have >= n;
    }

    InputSource& in_;
    const char* p_;
    const char* end_;
};

// Keeps a word from a damaged file from filling the message. The result is no terminated string,
// so callers print it with '%.*s' and its size.
std::string_view shortened(std::string_view text)
{
    return text.substr(0, 60);
}

// Reads one PLY file into the model, once per object, since its state is never reset. The header
// fills elements_ and gives each property a role; then the elements are read in file order. Each
// entry puts its kept values into values_ or faceCorners_, and keepVertex or keepFace moves them
// on to the model. Faces that come before the vertices are queued and added at the end. Every step
// returns false after printing an error, and the reading stops there.
class PlyReader {
public:
    PlyReader(InputSource& in, ModelBuilder& model) : in_(in), model_(model), lines_(in) {}
    bool read();

private:
    bool readHeader();
    bool headerLine(std::string_view line, bool& ended);
    bool readProperty(std::string_view line, size_t at);
    bool assignRoles(Element& e);

    bool readAscii(const Element& e);
    bool asciiEntry(const Element& e, std::string_view line, uint64_t entry);
    bool readBinary(const Element& e, Bytes& bytes);
    bool binaryEntry(const Element& e, Bytes& bytes, uint64_t entry);
    bool readBinaryVertices(const Element& e, Bytes& bytes);

    bool listCount(const Element& e, const Property& p, long long n, uint64_t entry);
    // The vertex just read into the model's lists.
    void keepVertex();
    bool keepFace(uint64_t number, uint32_t line);
    bool addFace(const long long* corners, size_t n, uint64_t number, uint32_t line);
    bool addDeferredFaces();
    void passedOver(const Element& e, uint32_t line, uint64_t entries);
    bool endsWithin(const Element& e, uint64_t entry);
    // An error, at the line where line is not 0; false.
    bool fail(uint32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // 1048576. A damaged count such as 2000000000 is refused before any corner is stored, and the
    // size of each kept face fits the 32 bits of waitingCounts_.
    static constexpr long long mostCorners = 1 << 20;

    InputSource& in_;
    ModelBuilder& model_;
    LineReader lines_;
    enum class Format { None, Ascii, Little, Big } format_ = Format::None;
    std::vector<Element> elements_;
    // Set in assignRoles and constant while the body is read, so either every vertex gets a normal
    // (or uv) or none does. That is what keeps a normal's index equal to its vertex's index.
    bool normals_ = false, uv_ = false;
    // A face element before the vertex element: its index lists wait for the vertices.
    bool deferred_ = false;

    // The model's uv index of each vertex (its list entries are its number).
    std::vector<uint32_t> vertexUvs_;
    // Ascending because vertices are added in order; addFace relies on this for its binary search.
    std::vector<uint32_t> notNumbers_;  // the vertices with a NaN, in order
    // The entry being read.
    double values_[roleCount] = {};
    // The corners of the current entry as the file gives them, negative or too large ones
    // included. Only addFace checks them, once the number of vertices is known.
    std::vector<long long> faceCorners_;
    // The faces that wait, every entry of the face element: their corners,
    // the count of each, and its line (ascii).
    std::vector<long long> waitingCorners_;
    // Both follow the order of the faces in the file. waitingLines_ has an entry for every waiting
    // face in an ascii file and stays empty for a binary one.
    std::vector<uint32_t> waitingCounts_, waitingLines_;
    // One face's corners for the model.
    std::vector<uint32_t> corners_, cornerUvs_;
    // Faces left out for having fewer than three corners are counted here and reported once at the
    // end, with the line of the first.
    uint64_t shortFaces_ = 0;
    uint32_t shortFaceLine_ = 0;
};

bool PlyReader::fail(uint32_t line, const char* format, ...)
{
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (line != 0) printError("Error at line %u: %s\n", line, text);
    else printError("Error: %s\n", text);
    return false;
}

bool PlyReader::read()
{
    if (!readHeader()) return false;
    model_.beginPart({}, 0);
    if (format_ == Format::Ascii) {
        for (const Element& e : elements_)
            if (!readAscii(e)) return false;
        std::string_view line;
        uint64_t after = 0;
        uint32_t first = 0;
        // Lines left after the last element do not fail the read. Blank ones are ignored; the
        // others are counted and reported together under the line of the first.
        while (lines_.next(line)) {
            size_t at = 0;
            if (nextWord(line, at).empty()) continue;
            if (after++ == 0) first = lines_.number();
        }
        if (after > 0) model_.passOver("lines after the last PLY element", first, after);
    } else {
        // The line reader has to let go of the input before Bytes is built, because Bytes copies
        // the input's cursor at that moment and must start right after the header.
        lines_.release();
        Bytes bytes(in_);
        for (const Element& e : elements_) {
            if (readBinary(e, bytes)) continue;
            // Also on failure the input is told how far the reading came.
            bytes.done();
            return false;
        }
        bytes.done();
        // Needs done() first, since it looks at the input and not at bytes. It tells only whether
        // something is left, so the count passed on is 1 and no number of bytes.
        if (restHoldsMore(in_)) model_.passOver("bytes after the last PLY element", 0, 1);
    }
    // Must come after the whole body, when the vertices are known, and before the report of short
    // faces, because the waiting faces may add to that count.
    if (!addDeferredFaces()) return false;
    if (shortFaces_ > 0) model_.passOver("PLY faces of fewer than three corners", shortFaceLine_, shortFaces_);
    return true;
}

// The header, up to end_header: the elements and their properties.
bool PlyReader::readHeader()
{
    std::string_view line;
    size_t at = 0;
    // Each nextWord goes on from at, so the second call sees what follows 'ply': the word has to
    // stand alone on the very first line.
    if (!lines_.next(line) || nextWord(line, at) != "ply" || !nextWord(line, at).empty())
        return fail(1, "a PLY file begins with the line 'ply'");
    bool ended = false;
    // An unended header is named by its last line that holds anything:
    // blanks after it add lines but change nothing.
    uint32_t last = 1;
    while (!ended) {
        if (!lines_.next(line)) return fail(last, "the PLY header ends without 'end_header'");
        at = 0;
        if (!nextWord(line, at).empty()) last = lines_.number();
        if (!headerLine(line, ended)) return false;
    }
    // Tested only after end_header, so the format line may stand anywhere in the header, even
    // after the elements.
    if (format_ == Format::None) return fail(lines_.number(), "the PLY header has no format line");
    bool vertexFirst = false;
    for (Element& e : elements_) {
        if (!assignRoles(e)) return false;
        if (e.kind == Element::Vertex) vertexFirst = true;
        // The elements are in file order, so vertexFirst tells here whether the vertices came
        // earlier. With face before vertex, deferred_ becomes true and stays so; with a face
        // element alone it is reset below, and its first face of three or more corners fails at
        // once against 0 vertices.
        if (e.kind == Element::Face) deferred_ = !vertexFirst;
    }
    // Without a vertex element every face names a vertex outside none.
    deferred_ = deferred_ && vertexFirst;
    return true;
}

// Handles one header line and returns true to go on, also for lines that are passed over. Property
// lines attach to the element named last, so the order of the lines matters.
bool PlyReader::headerLine(std::string_view line, bool& ended)
{
    const uint32_t number = lines_.number();
    size_t at = 0;
    const std::string_view word = nextWord(line, at);
    if (word.empty() || word == "comment" || word == "obj_info") return true;
    if (word == "end_header") {
        ended = true;
        return true;
    }
    if (word == "format") {
        // The two are initialized from left to right, so name takes the first word and version the
        // second.
        const std::string_view name = nextWord(line, at), version = nextWord(line, at);
        if (format_ != Format::None) return fail(number, "a second format line in the PLY header");
        if (name == "ascii") format_ = Format::Ascii;
        else if (name == "binary_little_endian") format_ = Format::Little;
        else if (name == "binary_big_endian") format_ = Format::Big;
        else
            return fail(number, "unknown PLY format '%.*s' (ascii, binary_little_endian or binary_big_endian are read)",
                        static_cast<int>(shortened(name).size()), name.data());
        if (version != "1.0" && version != "1") return fail(number, "only PLY version 1.0 is read");
        if (!nextWord(line, at).empty()) return fail(number, "more words than 'format <format> 1.0'");
        return true;
    }
    if (word == "element") {
        const std::string_view name = nextWord(line, at), count = nextWord(line, at);
        Element e;
        e.name = std::string(name);
        e.line = number;
        // The count is unsigned, so '-1' is refused, as is a number too large for 64 bits. The
        // test of result.ptr refuses trailing characters: '12abc' parses as 12 but stops before
        // the end of the word.
        auto result = std::from_chars(count.data(), count.data() + count.size(), e.count);
        if (name.empty() || count.empty() || result.ec != std::errc() || result.ptr != count.data() + count.size() ||
            !nextWord(line, at).empty())
            return fail(number, "an element line is 'element <name> <count>'");
        // Only these two exact names are given a kind, and each may occur once. Elements of other
        // names may repeat, as their entries are only passed over.
        if (name == "vertex" || name == "face") {
            e.kind = name == "vertex" ? Element::Vertex : Element::Face;
            for (const Element& other : elements_)
                if (other.kind == e.kind) return fail(number, "a second '%s' element", e.name.c_str());
        }
        elements_.push_back(std::move(e));
        return true;
    }
    if (word == "property") return readProperty(line, at);
    // Exporters write notes without the comment word: passed over, as comments are.
    model_.passOver("PLY header lines that are no PLY statement", number);
    return true;
}

// Adds the property to the last element. The position at stands behind the word 'property', so the
// next word is either 'list' or the type of a single value.
bool PlyReader::readProperty(std::string_view line, size_t at)
{
    const uint32_t number = lines_.number();
    if (elements_.empty()) return fail(number, "a property before any element");
    Property p;
    p.line = number;
    std::string_view word = nextWord(line, at);
    p.list = word == "list";
    // Shared by the count type and the value type, so that both give the same messages. It returns
    // false once the error is printed.
    auto typed = [&](std::string_view w, Type& type) {
        if (typeNamed(w, type)) return true;
        if (w.empty()) return fail(number, "a property line is 'property <type> <name>' or 'property list <count type> <type> <name>'");
        return fail(number, "unknown property type '%.*s'", static_cast<int>(shortened(w).size()), w.data());
    };
    if (p.list) {
        if (!typed(nextWord(line, at), p.countType)) return false;
        if (!isInteger(p.countType)) return fail(number, "a list count must be of an integer type");
        // From here word is the type of the items, so that the code below serves lists and single
        // values alike.
        word = nextWord(line, at);
    }
    if (!typed(word, p.type)) return false;
    const std::string_view name = nextWord(line, at);
    if (name.empty() || !nextWord(line, at).empty())
        return fail(number, "a property line is 'property <type> <name>' or 'property list <count type> <type> <name>'");
    p.name = std::string(name);
    Element& e = elements_.back();
    // A list's length differs from entry to entry, so it adds nothing to recordSize; hasList marks
    // that this size no longer covers the whole entry.
    if (p.list) e.hasList = true;
    else e.recordSize += sizeOf(p.type);
    e.properties.push_back(std::move(p));
    return true;
}

// Which properties the model takes; the rest are passed over.
bool PlyReader::assignRoles(Element& e)
{
    // The first single value of that name; a later one of the same name keeps the role Passed. The
    // pointers stay good because nothing is added to the properties here.
    auto find = [&](std::string_view name) -> Property* {
        for (Property& p : e.properties)
            if (p.name == name && !p.list) return &p;
        return nullptr;
    };
    if (e.kind == Element::Vertex) {
        const char* const names[] = {"x", "y", "z", "nx", "ny", "nz"};
        Property* found[6];
        for (int k = 0; k < 6; ++k) found[k] = find(names[k]);
        for (int k = 0; k < 3; ++k) {
            if (found[k]) continue;
            // A property of this name that find did not return can only be a list, and the message
            // then says so.
            return fail(e.line, "the vertex element has no property '%s'%s", names[k],
                        std::any_of(e.properties.begin(), e.properties.end(), [&](const Property& p) {
                            return p.name == names[k];
                        }) ? " other than a list" : "");
        }
        // All three or none: a file with only nx and ny has both passed over like any unknown
        // property.
        normals_ = found[3] && found[4] && found[5];
        // Counts on X to NZ standing in the enum in the same order as names: k = 4 is 'ny' and
        // gives NY.
        for (int k = 0; k < (normals_ ? 6 : 3); ++k) found[k]->role = static_cast<Role>(X + k);
        const char* const pairs[][2] = {{"s", "t"}, {"u", "v"}, {"texture_u", "texture_v"}};
        // The first pair with both halves present wins. A file with s, u and v lacks t, so it
        // takes u and v; one with s, t, u and v takes s and t and passes over the others.
        for (const auto& pair : pairs) {
            Property* u = find(pair[0]);
            Property* v = find(pair[1]);
            if (!u || !v) continue;
            u->role = U;
            v->role = V;
            uv_ = true;
            break;
        }
    } else if (e.kind == Element::Face) {
        Property* corners = nullptr;
        // Looks for the name whether or not it is a list, so that a single value of that name gets
        // its own message. If both spellings occur, the first in the file is used.
        for (Property& p : e.properties)
            if (!corners && (p.name == "vertex_indices" || p.name == "vertex_index")) corners = &p;
        if (!corners) return fail(e.line, "the face element has no property 'vertex_indices'");
        if (!corners->list) return fail(corners->line, "the face property '%s' is no list", corners->name.c_str());
        if (!isInteger(corners->type))
            return fail(corners->line, "the face property '%s' must list an integer type", corners->name.c_str());
        corners->role = Corners;
    }
    return true;
}

// Called before any item is read, so a bad count stops the entry early. Negative counts are
// refused for every list, the upper limit holds only for the corners that are stored.
bool PlyReader::listCount(const Element& e, const Property& p, long long n, uint64_t entry)
{
    const uint32_t line = format_ == Format::Ascii ? lines_.number() : 0;
    if (n < 0)
        return fail(line, "element '%s' entry %llu: list '%s' of %lld items", e.name.c_str(),
                    static_cast<unsigned long long>(entry), p.name.c_str(), n);
    if (p.role == Corners && n > mostCorners)
        return fail(line, "face %llu has %lld corners (at most %lld are read)", static_cast<unsigned long long>(entry),
                    n, mostCorners);
    return true;
}

// The entry is counted from 1, as in all messages of this reader. No line is given, as the error
// lies at the end of the file.
bool PlyReader::endsWithin(const Element& e, uint64_t entry)
{
    return fail(0, "the PLY file ends within element '%s' (entry %llu of %llu)", e.name.c_str(),
                static_cast<unsigned long long>(entry), static_cast<unsigned long long>(e.count));
}

bool PlyReader::readAscii(const Element& e)
{
    // An element without properties has nothing to read, however many entries.
    if (e.properties.empty()) {
        passedOver(e, 0, e.count);
        return true;
    }
    uint32_t first = 0;
    for (uint64_t entry = 1; entry <= e.count; ++entry) {
        std::string_view line;
        // Blank lines between entries are stepped over; they do not count as entries.
        for (;;) {
            if (!lines_.next(line)) return endsWithin(e, entry);
            size_t at = 0;
            if (!nextWord(line, at).empty()) break;
        }
        // Remembered for the report of what was passed over, which names the line where the
        // element's entries begin.
        if (entry == 1) first = lines_.number();
        if (!asciiEntry(e, line, entry)) return false;
        if (e.kind == Element::Vertex) keepVertex();
        else if (e.kind == Element::Face && !keepFace(entry, lines_.number())) return false;
    }
    passedOver(e, first, e.count);
    return true;
}

// One line of values: the kept ones into values_ and faceCorners_.
bool PlyReader::asciiEntry(const Element& e, std::string_view line, uint64_t entry)
{
    const uint32_t number = lines_.number();
    size_t at = 0;
    // Must be emptied for each entry: the corners are appended below, and those of the last face
    // would otherwise join this one.
    faceCorners_.clear();
    auto fewer = [&] {
        return fail(number, "fewer values than the properties of element '%s' take", e.name.c_str());
    };
    auto invalid = [&](std::string_view word) {
        return fail(number, "invalid number '%.*s' in element '%s'", static_cast<int>(shortened(word).size()),
                    word.data(), e.name.c_str());
    };
    for (const Property& p : e.properties) {
        std::string_view word = nextWord(line, at);
        if (word.empty()) return fewer();
        if (!p.list) {
            // A passed value's word is only stepped over, never parsed, so it need not be a
            // number. It still has to be there.
            if (p.role < roleCount && !wordToReal(word, values_[p.role])) return invalid(word);
            continue;
        }
        long long n = 0;
        if (!wordToInteger(word, n)) return invalid(word);
        if (!listCount(e, p, n, entry)) return false;
        // The words have to be on this one line, so a huge count on a passed list ends with the
        // line and not with the count.
        for (long long k = 0; k < n; ++k) {
            word = nextWord(line, at);
            if (word.empty()) return fewer();
            if (p.role != Corners) continue;
            long long index = 0;
            if (!wordToInteger(word, index)) return invalid(word);
            faceCorners_.push_back(index);
        }
    }
    // An entry must use up its line: for the properties x, y and z, '1 2 3 4' is refused.
    if (!nextWord(line, at).empty())
        return fail(number, "more values than the properties of element '%s' take", e.name.c_str());
    return true;
}

bool PlyReader::readBinary(const Element& e, Bytes& bytes)
{
    if (e.properties.empty()) {
        passedOver(e, 0, e.count);
        return true;
    }
    if (e.kind == Element::Other && !e.hasList) {
        // Passed over whole: its size is known.
        uint64_t total = 0;
        // When count times size does not fit in 64 bits, no input can hold that much. The skip
        // then runs to the end of the input just to learn which entry it breaks off in.
        const bool tooLarge = __builtin_mul_overflow(e.count, e.recordSize, &total);
        const uint64_t skipped = bytes.skip(tooLarge ? UINT64_MAX : total);
        // The whole entries passed, plus one, is the entry that is cut short: with records of 12
        // bytes and 50 bytes left, 50 / 12 + 1 = 5.
        if (tooLarge || skipped < total) return endsWithin(e, skipped / e.recordSize + 1);
        passedOver(e, 0, e.count);
        return true;
    }
    // A record of fixed size fits in the buffer when it is not huge.
    if (e.kind == Element::Vertex && !e.hasList && e.recordSize <= 4096) {
        // Other vertices, with a list or a larger record, go through binaryEntry, which needs no
        // more than one value in the buffer at a time.
        if (!readBinaryVertices(e, bytes)) return false;
    } else {
        for (uint64_t entry = 1; entry <= e.count; ++entry) {
            if (!binaryEntry(e, bytes, entry)) return false;
            if (e.kind == Element::Vertex) keepVertex();
            else if (e.kind == Element::Face && !keepFace(entry, 0)) return false;
        }
    }
    passedOver(e, 0, e.count);
    return true;
}

// The vertices in records of fixed size: each kept value at its offset.
bool PlyReader::readBinaryVertices(const Element& e, Bytes& bytes)
{
    // Where a kept value lies within a record; the values passed over leave gaps between the
    // offsets.
    struct Field {
        size_t offset;
        Type type;
        Role role;
    };
    // Large enough because assignRoles gives each role to one property at most. There are at least
    // three fields, as x, y and z are required, so fieldCount is a safe divisor below.
    Field fields[roleCount];
    size_t fieldCount = 0, offset = 0;
    for (const Property& p : e.properties) {
        if (p.role < roleCount) fields[fieldCount++] = Field{offset, p.type, p.role};
        offset += sizeOf(p.type);
    }
    const bool big = format_ == Format::Big;
    // Runs of records that the input buffer holds are converted on the
    // threads (a float's shortest text is most of the work), then kept in order.
    const size_t run = std::max<size_t>((size_t{1} << 17) / e.recordSize, 1);
    std::vector<double> converted;
    for (uint64_t entry = 1; entry <= e.count;) {
        // A run is about 128 KiB: 131072 / 12 = 10922 records of 12 bytes. The last run is only as
        // long as the entries that remain.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(e.count - entry + 1, run));
        if (!bytes.need(n * e.recordSize)) {
            // The end of the input is near: record by record, to say where it ends.
            if (!bytes.need(e.recordSize)) return endsWithin(e, entry);
            converted.resize(fieldCount);
            for (size_t k = 0; k < fieldCount; ++k) converted[k] = numberAt(bytes.at() + fields[k].offset, fields[k].type, big);
        } else {
            converted.resize(n * fieldCount);
            // Stays good during the conversion, since nothing asks for more bytes until the run
            // has been taken.
            const char* records = bytes.at();
            // Each record writes only its own fieldCount slots, so the pieces share nothing that
            // is written.
            overPieces(n, [&](size_t begin, size_t end) {
                for (size_t r = begin; r < end; ++r)
                    for (size_t k = 0; k < fieldCount; ++k)
                        converted[r * fieldCount + k] =
                            numberAt(records + r * e.recordSize + fields[k].offset, fields[k].type, big);
            }, 2048);
        }
        // Either n or, near the end of the input, 1: the size of converted tells which of the
        // branches above ran.
        const size_t taken = converted.size() / fieldCount;
        // One thread, in file order: a vertex's number is its place in the model's list, and
        // keepVertex appends to shared lists.
        for (size_t r = 0; r < taken; ++r) {
            for (size_t k = 0; k < fieldCount; ++k) values_[fields[k].role] = converted[r * fieldCount + k];
            keepVertex();
        }
        bytes.take(taken * e.recordSize);
        entry += taken;
    }
    return true;
}

// One entry, property by property: the kept values into values_ and faceCorners_.
bool PlyReader::binaryEntry(const Element& e, Bytes& bytes, uint64_t entry)
{
    // An entry is read value by value, each with its own need() and take(), so neither the record
    // nor a list has to fit in the buffer as a whole.
    const bool big = format_ == Format::Big;
    faceCorners_.clear();
    for (const Property& p : e.properties) {
        if (!p.list) {
            const size_t size = sizeOf(p.type);
            if (!bytes.need(size)) return endsWithin(e, entry);
            if (p.role < roleCount) values_[p.role] = numberAt(bytes.at(), p.type, big);
            bytes.take(size);
            continue;
        }
        const size_t countSize = sizeOf(p.countType);
        if (!bytes.need(countSize)) return endsWithin(e, entry);
        const long long n = integerAt(bytes.at(), p.countType, big);
        bytes.take(countSize);
        if (!listCount(e, p, n, entry)) return false;
        const size_t size = sizeOf(p.type);
        if (p.role != Corners) {
            const uint64_t total = static_cast<uint64_t>(n) * size;  // below 2^35
            if (bytes.skip(total) < total) return endsWithin(e, entry);
            continue;
        }
        // Item by item: a list never needs more than the buffer holds.
        for (long long k = 0; k < n; ++k) {
            if (!bytes.need(size)) return endsWithin(e, entry);
            faceCorners_.push_back(integerAt(bytes.at(), p.type, big));
            bytes.take(size);
        }
    }
    return true;
}

void PlyReader::keepVertex()
{
    const Point position{values_[X], values_[Y], values_[Z], 0};
    const Point normal{values_[NX], values_[NY], values_[NZ], 0};
    // Such a vertex is an error only where a face names it (a point cloud may hold them).
    if (hasNaN(position) || (normals_ && hasNaN(normal))) notNumbers_.push_back(model_.vertexCount());
    // Has to follow the test above, which takes vertexCount() as this vertex's own index; after
    // the adding it would be that of the next.
    model_.addVertex(position);
    if (normals_) model_.addNormal(normal);
    // The index that addUv returns is kept per vertex, because faces name their uvs by it and not
    // by the vertex's number.
    if (uv_) vertexUvs_.push_back(model_.addUv(values_[U], values_[V]));
    ++model_.points;
}

// Adds the face now or, when the vertices are still to come, queues it unchecked. The faces (0 1
// 2) and (0 2 3 4) wait as the corners 0 1 2 0 2 3 4 with the counts 3 and 4.
bool PlyReader::keepFace(uint64_t number, uint32_t line)
{
    const size_t n = faceCorners_.size();
    if (!deferred_) return addFace(faceCorners_.data(), n, number, line);
    waitingCorners_.insert(waitingCorners_.end(), faceCorners_.begin(), faceCorners_.end());
    waitingCounts_.push_back(static_cast<uint32_t>(n));
    if (line != 0) waitingLines_.push_back(line);
    return true;
}

bool PlyReader::addFace(const long long* corners, size_t n, uint64_t number, uint32_t line)
{
    // Leaves before the corners are checked, so a face of two corners is counted as short even if
    // it names a vertex that does not exist.
    if (n < 3) {
        if (shortFaces_++ == 0) shortFaceLine_ = line;
        return true;
    }
    corners_.clear();
    cornerUvs_.clear();
    const size_t vertices = model_.vertexCount();
    for (size_t k = 0; k < n; ++k) {
        const long long index = corners[k];
        // The sign is tested first, as the conversion to unsigned would turn -1 into a huge
        // number. Passing this test also makes the index fit for vertexUvs_ below.
        if (index < 0 || static_cast<unsigned long long>(index) >= vertices)
            return fail(line, "face %llu names vertex %lld, outside the %llu vertices",
                        static_cast<unsigned long long>(number), index, static_cast<unsigned long long>(vertices));
        if (!notNumbers_.empty() && std::binary_search(notNumbers_.begin(), notNumbers_.end(), static_cast<uint32_t>(index)))
            return fail(line, "face %llu names vertex %lld, which has a coordinate that is not a number",
                        static_cast<unsigned long long>(number), index);
        corners_.push_back(static_cast<uint32_t>(index));
        if (uv_) cornerUvs_.push_back(vertexUvs_[static_cast<size_t>(index)]);
    }
    // A vertex's normal is the normal list's entry of its number.
    model_.addFace(corners_.data(), normals_ ? corners_.data() : nullptr, uv_ ? cornerUvs_.data() : nullptr, n);
    return true;
}

// The faces that came before the vertices, now that these are read.
bool PlyReader::addDeferredFaces()
{
    // Where the next face begins in waitingCorners_: with the counts 3 and 4 the faces start at 0
    // and 3.
    size_t from = 0;
    for (size_t f = 0; f < waitingCounts_.size(); ++f) {
        // A binary file has no lines, which gives 0 here. Short faces were queued too, so f + 1 is
        // the face's number in the file.
        const uint32_t line = f < waitingLines_.size() ? waitingLines_[f] : 0;
        if (!addFace(waitingCorners_.data() + from, waitingCounts_[f], f + 1, line)) return false;
        from += waitingCounts_[f];
    }
    return true;
}

// Called once per element after its entries are read, so a property is reported once with the
// number of entries and not once per entry. An element of 0 entries has lost nothing and is not
// mentioned.
void PlyReader::passedOver(const Element& e, uint32_t line, uint64_t entries)
{
    if (entries == 0) return;
    auto pass = [&](const std::string& kind) {
        model_.passOver(kind, line, entries, "further PLY elements and properties");
    };
    // An element the model does not use is reported as a whole, without naming its properties.
    if (e.kind == Element::Other) {
        pass("PLY element '" + e.name.substr(0, 40) + "'");
        return;
    }
    for (const Property& p : e.properties)
        if (p.role == Passed) pass("PLY " + e.name + " property '" + p.name.substr(0, 40) + "'");
}

}  // namespace

// Each call makes its own reader. On false the error has been printed, and the model may already
// hold the vertices and faces read before it.
bool readPly(InputSource& in, ModelBuilder& model)
{
    PlyReader reader(in, model);
    return reader.read();
}
