// Validation of the transformation arguments before the input is read, and
// their application to the object in command-line order afterwards.
#include "app/transformations.h"

#include "base/messages.h"
#include "base/settings.h"
#include "model/object.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Where std::strtod stops when started at `start` of a terminated text.
std::size_t conversionEnd(const std::string& text, std::size_t start)
{
    const char* begin = text.c_str() + start;
    char* end = nullptr;
    std::strtod(begin, &end);
    return start + static_cast<std::size_t>(end - begin);
}

// A number that stands alone or is followed by a comma and ignored text.
bool isNumber(const std::string& text)
{
    if (text.empty()) return false;
    std::size_t end = conversionEnd(text, 0);
    return end == text.size() || text[end] == ',';
}

// The text behind the two characters that name the transformation.
std::string parameterText(const std::string& entry) { return entry.substr(2); }

bool isAxis(char c) { return c == 'x' || c == 'y' || c == 'z'; }

bool isSwapForm(const std::string& entry)
{
    return entry.size() == 7 && entry.compare(1, 4, "swap") == 0;
}

bool validate(const std::string& entry)
{
    if (entry.size() < 2 || entry[0] != '-') {
        printStatus("Invalid transformation: %s\n", entry.c_str());
        return false;
    }
    switch (entry[1]) {
    case 'b': {
        bool valid = entry.size() == 2 || (entry.size() == 3 && (entry[2] == '-' || entry[2] == '+'))
                     || isNumber(parameterText(entry));
        if (!valid) {
            printStatus("Invalid scale to bound parameter: %s\n", entry.c_str());
            return false;
        }
        // Set now, so limits printed before the -b+ entry list the members too.
        if (entry.size() > 2 && entry[2] == '+') settings.allSubObjectLimits = true;
        return true;
    }
    case 'c':
        if (entry == "-c" || entry == "-cb") return true;
        printStatus("Invalid center parameter: %s\n", entry.c_str());
        return false;
    case 'r':
        if (isFloatList(parameterText(entry), 7)) return true;
        printStatus("Invalid rotate parameters: %s\n", entry.c_str());
        return false;
    case 's':
        if (isSwapForm(entry)) {
            if (isAxis(entry[5]) && isAxis(entry[6])) return true;
            printStatus("Invalid swap parameter: %s\n", entry.c_str());
            return false;
        }
        if (isNumber(parameterText(entry))) return true;
        printStatus("Invalid scale parameter: %s\n", entry.c_str());
        return false;
    case 't':
        if (isFloatList(parameterText(entry), 3)) return true;
        printStatus("Invalid translate parameters: %s\n", entry.c_str());
        return false;
    default:
        printStatus("Invalid transformation: %s\n", entry.c_str());
        return false;
    }
}

Point makePoint(double x, double y, double z)
{
    Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.index = 0;
    return p;
}

bool apply(Object& object, const std::string& entry)
{
    if (entry.size() < 2) return true;
    const char* text = entry.c_str() + 2;
    switch (entry[1]) {
    case 'b':
        if (entry.size() == 2) return object.scaleToBound(2.0, true, nullptr);
        if (entry.size() == 3 && (entry[2] == '-' || entry[2] == '+'))
            return object.printLimits("Limits", nullptr);
        return object.scaleToBound(std::strtod(text, nullptr), true, nullptr);
    case 'c':
        return object.center(entry == "-cb", true, nullptr);
    case 'r': {
        // Fields the pattern does not reach stay 0; validation makes that moot.
        double v[7] = {};
        std::sscanf(text, "%lg,%lg,%lg,%lg,%lg,%lg,%lg", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6]);
        return object.rotate(v[0], makePoint(v[1], v[2], v[3]), makePoint(v[4], v[5], v[6]),
                             true);
    }
    case 's':
        if (entry[2] == 'w' && entry.size() >= 7) return object.swap(entry[5], entry[6], true);
        return object.scale(std::strtod(text, nullptr), true);
    case 't': {
        double v[3] = {};
        std::sscanf(text, "%lg,%lg,%lg", &v[0], &v[1], &v[2]);
        return object.translate(makePoint(v[0], v[1], v[2]), true);
    }
    default:
        return true;
    }
}

}  // namespace

bool isFloatList(std::string_view view, int n)
{
    // strtod needs a terminated text; a view need not be one.
    const std::string text(view);
    std::size_t p = 0;
    for (int field = 0; field < n; ++field) {
        if (p >= text.size()) return false;
        std::size_t end = conversionEnd(text, p);
        // An empty field converts nothing; the pattern reading would stop there.
        if (end == p) return false;
        if (field == n - 1) return end == text.size() || text[end] == ',';
        std::size_t comma = text.find(',', p);
        if (comma == std::string::npos || end != comma) return false;
        p = comma + 1;
    }
    return true;  // only for n <= 0: nothing is required
}

bool parseTransformations(const std::vector<std::string>& arguments, unsigned first)
{
    settings.transformations.clear();
    if (first < arguments.size())
        settings.transformations.assign(arguments.begin() + first, arguments.end());
    for (const std::string& entry : settings.transformations)
        if (!validate(entry)) return false;
    return true;
}

bool applyTransformations(Object& object, const std::vector<std::string>& list)
{
    for (const std::string& entry : list)
        if (!apply(object, entry)) return false;
    if (settings.roundValues) object.round();
    return true;
}
