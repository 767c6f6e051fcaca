// Tests of the transformation list: the number-list rule, validation with its
// messages, and application order through a recording object.
#include "app/transformations.h"
#include "base/settings.h"
#include "model/object.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// One operation as the object saw it. `text` holds swap axes or the limits label.
struct Call {
    // Spelled like the RecordingObject method that pushed the entry, since the expected lists
    // compare it as text.
    std::string op;
    // Numbers in parameter order. A point adds four of them, x, y, z and its index, and a flag
    // such as bottom is stored as 0 or 1. The empty initializer lets expected calls leave it out.
    std::vector<double> args{};
    std::string text{};
    // The default suits most expected calls, which then need not spell it out. Operations without
    // a verbose parameter, round and printLimits, record false, so their expected entries must say
    // so.
    bool verbose = true;
    bool ownLimits = true;  // no other object's limits were handed over

    // Compares every field, the doubles exactly: an entry written as 1e-1 has to arrive as the
    // same double as the literal 0.1.
    bool operator==(const Call&) const = default;
};

// GoogleTest uses this to print calls when a comparison fails; without it a mismatch would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.op << "(";
    for (double a : c.args) os << a << " ";
    return os << "'" << c.text << "' verbose=" << c.verbose << " own=" << c.ownLimits << ")";
}

// Stands in for a real object: each override appends a Call and changes no geometry, so a test can
// compare the whole sequence, order and extra calls included.
class RecordingObject : public Object {
public:
    std::vector<Call> calls;
    // Result handed back by rotate(); the other operations that return a result always report
    // success.
    bool rotateSucceeds = true;

    const char* name() const override { return "recording"; }
    void round() override { calls.push_back({"round", {}, "", false, true}); }
    // Deliberately leaves no entry, so the expected lists hold only the other operations.
    void updateLimits() override {}
    bool scale(double factor, bool verbose) override
    {
        calls.push_back({"scale", {factor}, "", verbose, true});
        return true;
    }
    bool translate(const Point& p, bool verbose) override
    {
        calls.push_back({"translate", {p.x, p.y, p.z, double(p.index)}, "", verbose, true});
        return true;
    }
    bool swap(char first, char second, bool verbose) override
    {
        calls.push_back({"swap", {}, std::string{first, second}, verbose, true});
        return true;
    }
    bool rotate(double angle, const Point& p1, const Point& p2, bool verbose) override
    {
        // Nine numbers: the angle, then four for each point. Recording the index as well lets the
        // tests check that it is 0 and not a number left over from the entry.
        calls.push_back({"rotate",
                         {angle, p1.x, p1.y, p1.z, double(p1.index), p2.x, p2.y, p2.z,
                          double(p2.index)},
                         "",
                         verbose,
                         true});
        // The call is already recorded at this point, so a rotation that fails still appears in
        // the list.
        return rotateSucceeds;
    }
    bool center(bool bottom, bool verbose, Object* limitsOf) override
    {
        // A null limitsOf means that the object works from its own limits, which is recorded as
        // ownLimits = true.
        calls.push_back({"center", {double(bottom)}, "", verbose, limitsOf == nullptr});
        return true;
    }
    bool scaleToBound(double size, bool verbose, Object* limitsOf) override
    {
        calls.push_back({"scaleToBound", {size}, "", verbose, limitsOf == nullptr});
        return true;
    }
    bool printLimits(const char* label, Object* limitsOf) override
    {
        calls.push_back({"printLimits", {}, label, false, limitsOf == nullptr});
        return true;
    }
};

// Validates the entries as they would stand behind the operands.
bool validate(const std::vector<std::string>& entries)
{
    // Two operands come first, so the entries start at index 2, the start position passed to
    // parseTransformations.
    std::vector<std::string> args = {"tricrunch", "in.inc"};
    args.insert(args.end(), entries.begin(), entries.end());
    return parseTransformations(args, 2);
}

TEST(TransformationsTest, FloatListRule)
{
    struct Case {
        const char* text;
        int n;
        bool valid;
    };
    const Case cases[] = {
        {"1,-5,2.5", 3, true},
        {"1,2,3,4", 3, true},       // text behind the n-th number is not examined
        {"1,2,3,junk", 3, true},
        {"1,2,3x", 3, false},
        {"1,2", 3, false},
        {"1,2,", 3, false},
        {"", 3, false},
        {"1,,3", 3, false},         // empty fields are rejected
        {",1,2,3", 3, false},
        {"1,2,,", 3, false},
        {"1 ,2,3", 3, false},       // the conversion must stop at the comma
        {" 1, 2, 3", 3, true},      // leading blanks are skipped
        {"a,2,3", 3, false},
        {"1e3,-.5,+2E-1", 3, true},
        {"3.14,0,0,0,10,-5,2.5", 7, true},
        {"3.14,0,0,0,10,-5", 7, false},
        {"7", 1, true},
        {"7,", 1, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, isFloatList(c.text, c.n)) << c.text << " n=" << c.n;

    // A view need not be terminated where it ends.
    const std::string longer = "1,2,3x";
    // The view covers "1,2,3" but the character behind it is 'x'. A conversion that read past the
    // view's end would see "3x" and reject the list, as the "1,2,3x" case above does.
    EXPECT_TRUE(isFloatList(std::string_view(longer).substr(0, 5), 3));
}

TEST(TransformationsTest, ValidationAcceptsOrNamesTheFault)
{
    ScopedSettings scope;
    struct Case {
        const char* entry;
        const char* message;  // empty when the entry is valid
    };
    // Exactly two characters after -swap make it a swap entry, so -swapxw gets the swap message.
    // With one or three, as in -swapx and -swapxyz, the entry counts as a scale whose number is
    // unreadable, hence the scale message.
    const Case cases[] = {
        {"-s2.5", ""},
        {"-s2.5,7", ""},
        {"-s", "Invalid scale parameter: -s\n"},
        {"-sx", "Invalid scale parameter: -sx\n"},
        {"-s2x", "Invalid scale parameter: -s2x\n"},
        {"-s,5", ""},  // the conversion stops at a comma at once: a number by the rule
        {"-t1,-5,2.5", ""},
        {"-t1,2,3,4", ""},
        {"-t1,2", "Invalid translate parameters: -t1,2\n"},
        {"-t1,,3", "Invalid translate parameters: -t1,,3\n"},
        {"-t,1,2,3", "Invalid translate parameters: -t,1,2,3\n"},
        {"-swapxz", ""},
        {"-swapxx", ""},
        {"-swapzy", ""},
        {"-swapXY", "Invalid swap parameter: -swapXY\n"},
        {"-swapxw", "Invalid swap parameter: -swapxw\n"},
        {"-swapx", "Invalid scale parameter: -swapx\n"},
        {"-swapxyz", "Invalid scale parameter: -swapxyz\n"},
        {"-c", ""},
        {"-cb", ""},
        {"-cx", "Invalid center parameter: -cx\n"},
        {"-cbb", "Invalid center parameter: -cbb\n"},
        {"-b", ""},
        {"-b10", ""},
        {"-b-", ""},
        {"-b+", ""},
        {"-b-5", ""},
        {"-bx", "Invalid scale to bound parameter: -bx\n"},
        {"-b--", "Invalid scale to bound parameter: -b--\n"},
        {"-r3.14,0,0,0,10,-5,2.5", ""},
        {"-r3.14,0,0,0,10,-5", "Invalid rotate parameters: -r3.14,0,0,0,10,-5\n"},
        {"-r", "Invalid rotate parameters: -r\n"},
        {"-q", "Invalid transformation: -q\n"},
        {"-x5", "Invalid transformation: -x5\n"},
        {"-S2", "Invalid transformation: -S2\n"},
        {"-", "Invalid transformation: -\n"},
        {"s2", "Invalid transformation: s2\n"},
        {"", "Invalid transformation: \n"},
    };
    for (const Case& c : cases) {
        // Entries leave traces in the process-wide settings, such as the stored list or the flag
        // set by -b+; starting afresh keeps the cases independent.
        settings = Settings{};
        bool valid = false;
        std::string err = stderrOf([&] { valid = validate({c.entry}); });
        EXPECT_EQ(std::string(c.message).empty(), valid) << c.entry;
        EXPECT_EQ(c.message, err) << c.entry;
    }
}

TEST(TransformationsTest, ValidationStoresTheListAndStopsAtTheFirstFault)
{
    ScopedSettings scope;
    // An earlier entry that must be gone afterwards: validation replaces the list and does not
    // append to it.
    settings.transformations = {"-old"};
    EXPECT_TRUE(validate({"-c", "-s2", "-cb"}));
    EXPECT_EQ((std::vector<std::string>{"-c", "-s2", "-cb"}), settings.transformations);

    // The start position equals the number of arguments, so there are no entries; that is valid
    // and empties the stored list.
    EXPECT_TRUE(parseTransformations({"tricrunch", "in.inc"}, 2));
    EXPECT_TRUE(settings.transformations.empty());

    // Both -q and -x5 are invalid, but only the first is reported.
    EXPECT_EQ("Invalid transformation: -q\n", stderrOf([] { EXPECT_FALSE(validate({"-c", "-q", "-x5"})); }));
}

TEST(TransformationsTest, ValidationMessagesAreSilentWhenQuiet)
{
    ScopedSettings scope;
    settings.quiet = true;
    std::string err = stderrOf([] {
        EXPECT_FALSE(validate({"-s"}));
        EXPECT_FALSE(validate({"-swapXY"}));
    });
    EXPECT_EQ("", err);
}

TEST(TransformationsTest, PlusBoundSetsMemberLimitsWhereverItStands)
{
    ScopedSettings scope;
    EXPECT_TRUE(validate({"-b-", "-s2", "-b+"}));
    EXPECT_TRUE(settings.allSubObjectLimits);

    // Needed because the first half left allSubObjectLimits true, which would make the check below
    // fail.
    settings = Settings{};
    EXPECT_TRUE(validate({"-b-", "-b", "-b5"}));
    EXPECT_FALSE(settings.allSubObjectLimits);
}

TEST(TransformationsTest, EachEntryCallsItsOperationWithTheNumbersOfItsText)
{
    struct Case {
        const char* entry;
        Call call;
    };
    // Fields left out take the defaults of Call: verbose and ownLimits true. The 0 after each
    // point's coordinates is its index, so in -r1e-1,1,2,3,4,5,6,9 the points are (1,2,3) and
    // (4,5,6) and the surplus 9 is dropped. A bare -b scales to 2.
    const Case cases[] = {
        {"-s2.5", {"scale", {2.5}}},
        {"-s2.5,7", {"scale", {2.5}}},
        {"-t1,-5,2.5", {"translate", {1, -5, 2.5, 0}}},
        {"-t1,2,3,4", {"translate", {1, 2, 3, 0}}},
        {"-swapxz", {"swap", {}, "xz"}},
        {"-swapyy", {"swap", {}, "yy"}},
        {"-c", {"center", {0}}},
        {"-cb", {"center", {1}}},
        {"-b", {"scaleToBound", {2.0}}},
        {"-b10", {"scaleToBound", {10.0}}},
        {"-b-5", {"scaleToBound", {-5.0}}},
        {"-b-", {"printLimits", {}, "Limits", false}},
        {"-b+", {"printLimits", {}, "Limits", false}},
        {"-r3.14,0,0,0,10,-5,2.5", {"rotate", {3.14, 0, 0, 0, 0, 10, -5, 2.5, 0}}},
        {"-r1e-1,1,2,3,4,5,6,9", {"rotate", {0.1, 1, 2, 3, 0, 4, 5, 6, 0}}},
    };
    // Runs on the start settings that the other tests restore; with roundValues set, a round call
    // would follow each operation and break the one-call comparison.
    for (const Case& c : cases) {
        RecordingObject object;
        EXPECT_TRUE(applyTransformations(object, {c.entry})) << c.entry;
        EXPECT_EQ(std::vector<Call>{c.call}, object.calls) << c.entry;
    }
}

TEST(TransformationsTest, ApplicationFollowsTheListAndRoundsLast)
{
    ScopedSettings scope;
    settings.roundValues = true;
    RecordingObject object;
    EXPECT_TRUE(applyTransformations(object, {"-swapyz", "-b10", "-cb", "-b-"}));
    // The round entry has no counterpart in the list: it comes from roundValues and follows even
    // the limits printout.
    const std::vector<Call> expected = {
        {"swap", {}, "yz"},
        {"scaleToBound", {10.0}},
        {"center", {1}},
        {"printLimits", {}, "Limits", false},
        {"round", {}, "", false},
    };
    EXPECT_EQ(expected, object.calls);

    settings.roundValues = false;
    RecordingObject plain;
    EXPECT_TRUE(applyTransformations(plain, {}));
    EXPECT_TRUE(plain.calls.empty());
}

TEST(TransformationsTest, FailedRotationStopsTheListWithoutRounding)
{
    ScopedSettings scope;
    settings.roundValues = true;
    RecordingObject object;
    object.rotateSucceeds = false;
    EXPECT_FALSE(applyTransformations(object, {"-s2", "-r1,1,1,1,1,1,1", "-c"}));
    // The scale before the failure stays applied, the failed rotation is the last call, and
    // neither the center for -c nor the final round follows, although roundValues is set.
    const std::vector<Call> expected = {
        {"scale", {2.0}},
        {"rotate", {1, 1, 1, 1, 0, 1, 1, 1, 0}},
    };
    EXPECT_EQ(expected, object.calls);
}

}  // namespace
