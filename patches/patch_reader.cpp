// Reading every bicubic_patch block of scene text into a BPatches, and the
// status report of a patch set.
#include <string>

#include "base/messages.h"
#include "base/settings.h"
#include "patches/bpatches.h"
#include "scene/parse.h"

namespace {

// The four vectors after a patch's uv_vectors, with their text from the
// keyword on (when the scene is kept).
bool readPatchUv(Tokenizer& tokenizer, Point& work, std::string& text)
{
    static const Token openVector = symbolToken("<");
    static const Token closeVector = symbolToken(">");
    InputSource& source = *tokenizer.source;
    const bool keep = settings.keepScene;
    if (keep) source.beginCapture();
    for (int k = 0; k < 4; ++k) {
        if (!expectToken(tokenizer, openVector, "after uv_vectors")) return false;
        if (!readVector(tokenizer, work, true)) {
            printError("Invalid vector at line %u\n", source.line);
            return false;
        }
        if (!expectToken(tokenizer, closeVector, "")) return false;
        if (k < 3 && isSymbol(tokenizer.peek(), ',')) tokenizer.skip();
    }
    if (keep) {
        source.endCapture(source.position(), text);
        text.insert(0, "uv_vectors");
    }
    return true;
}

}  // namespace

bool BPatches::readPov(InputSource& source)
{
    static const Token patchKeyword = keywordToken("bicubic_patch");
    static const Token openBrace = symbolToken("{");
    static const Token closeVector = symbolToken(">");
    Tokenizer tokenizer(source, {"{", "}", "<", ">", ","},
                        {"bicubic_patch", "type", "flatness", "u_steps", "v_steps", "uv_vectors"});
    tokenizer.skipStrings = true;
    addModifierKeywords(tokenizer);

    // readVector sets all three coordinates of a vector it accepts, so one
    // work point, zeroed once, serves every control point.
    Point work;
    std::string number;
    const bool keep = settings.keepScene;
    const size_t most = keep ? SIZE_MAX : size_t{64} << 10;
    for (;;) {
        uint64_t at = 0;
        bool found = false;
        for (;;) {
            const Token& token = tokenizer.peek();
            if (token.kind == TokenKind::EndOfInput) break;
            at = token.at;
            found = token == patchKeyword;
            tokenizer.skip();
            if (found) break;
        }
        BlockPlace place;
        if (found && gather) {
            bool cut = false;
            source.endCapture(at, place.before, &cut);
            place.placed = cut || holdsContent(place.before);
            place.line = source.line;
        }
        if (!found) {
            if (patches.empty()) {
                // After a failed read the run reports the read error alone.
                if (source.readError() == 0) printError("No bicubic patches found\n");
                return false;
            }
            printReport();
            finishReading();
            return true;
        }
        if (!expectToken(tokenizer, openBrace, "after bicubic_patch")) return false;

        // Kept aside until its block is complete, so that patches only ever
        // holds patches with all sixteen control points set.
        Patch patch;
        // POV-Ray's own defaults; the TZK2 reader keeps its start values of 3.
        patch.uSteps = 0;
        patch.vSteps = 0;
        int64_t depth = 1;
        unsigned k = 0;
        ModifierWarnings modifiers("bicubic_patch");
        tokenizer.droppedReported = false;
        // The block's statements after its control points; its own keywords
        // there are read as the patch's, not kept as statements.
        BlockText after(most);
        bool gathering = false;
        std::string uv;
        while (depth > 0) {
            Token token = tokenizer.next();
            if (token.kind == TokenKind::EndOfInput) {
                printError("Missing '}'\n");
                return false;
            }
            if (isSymbol(token, '{')) {
                ++depth;
            } else if (isSymbol(token, '}')) {
                if (--depth == 0 && gathering) after.end(source, token.at);
            } else if (isSymbol(token, '<')) {
                // A vector after the sixteenth is passed over token by token.
                if (k == 16) continue;
                DroppedInVector dropped(tokenizer);
                bool read = readVector(tokenizer, work, true);
                tokenizer.peek();
                dropped.report();
                if (!read) {
                    printError("Invalid vector at line %u\n", source.line);
                    return false;
                }
                patch.controlPoints[k++] = addPoint(work, 0);
                if (!expectToken(tokenizer, closeVector, "")) return false;
                if (k == 16 && gather) {
                    after.begin(source);
                    gathering = true;
                }
            } else if (token.text == "uv_vectors" && token.kind == TokenKind::Keyword && k < 16) {
                // The corners' uv, before the points: four vectors that are no
                // control points, kept as written under -k.
                if (!readPatchUv(tokenizer, work, uv)) return false;
                place.kinds |= keptUv;
            } else if (ModifierWarnings::isModifier(token)) {
                // Only warned about: a vector after it is read like any other.
                if (depth == 1) modifiers.warn(token, source.line);
            } else if (token.kind == TokenKind::Keyword && token.text != "bicubic_patch") {
                if (gathering) after.item(source, token.at);
                if (!expectNumber(tokenizer, token.text.c_str(), number)) return false;
                if (gathering) after.begin(source);
                // Integer fields wrap to 32 bits, so values written unsigned read back.
                if (token.text == "type") patch.type = static_cast<int32_t>(parseInteger(number));
                else if (token.text == "flatness") patch.flatness = parseReal(number);
                else if (token.text == "u_steps") patch.uSteps = static_cast<int32_t>(parseInteger(number));
                else patch.vSteps = static_cast<int32_t>(parseInteger(number));
            }
        }
        if (k < 16) {
            printError("Error at line %u: bicubic_patch needs 16 control points, found %u\n",
                       source.line, k);
            return false;
        }
        patches.push_back(patch);
        if (gather) {
            place.kinds |= statementKinds(after.statements);
            if (after.truncated) place.kinds |= keptStatements;
            places.push_back(std::move(place));
            if (keep) {
                statements.push_back(std::move(after.statements));
                uvs.push_back(std::move(uv));
            }
            source.beginCapture(most);
        }
    }
}

void BPatches::printReport()
{
    printStatus("Found %u bicubic patches and %u points.\n", static_cast<unsigned>(patches.size()),
                pointCount);
}
