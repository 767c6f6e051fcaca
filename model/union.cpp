// The container read from the input: creates the members, forwards every
// operation to them in order and keeps the box around all of them.
#include "model/union.h"

#include <cstdio>
#include <memory>

#include "base/messages.h"
#include "base/settings.h"
#include "mesh/chunked_reading.h"
#include "mesh/mesh.h"
#include "patches/bpatches.h"
#include "scene/input_hint.h"
#include "scene/parse.h"
#include "tzk/format.h"

namespace {

// "No objects found", and the hint its first bytes and the words the
// readers passed give on the input.
void reportNothingFound(const InputSource& source, bool failed, const SeenWords& seen = {})
{
    // After a failed read the run reports the read error, which says it all.
    if (source.readError() != 0) return;
    printError("No objects found\n");
    HintContext context;
    context.compressedInput = settings.compressedInput;
    context.bicubicInput = settings.bicubicInput;
    context.ignoreMeshKeyword = settings.ignoreMeshKeyword;
    context.readFailed = failed || source.readError() != 0;
    context.wholeInput = source.head().size() < InputSource::headSize;
    context.seen = seen;
    context.inputSize = source.size();
    std::string hint = inputHint(source.head(), context);
    if (!hint.empty()) printStatus("Hint: %s\n", hint.c_str());
}

}  // namespace

bool Union::readPov(InputSource& source)
{
    // The text around and inside the blocks is gathered: written back under
    // -k, else sorted into the kinds the warnings name. With -m there are no
    // blocks to place.
    if (!settings.ignoreMeshKeyword && !settings.bicubicInput) {
        const size_t have = source.ensure(InputSource::headSize);
        const ModelFormat format = detectModelFormat(source.head(), source.size(), have < InputSource::headSize, inputName);
        if (format != ModelFormat::Scene) return readModelFile(source, format);
    }
    const bool gather = !settings.ignoreMeshKeyword;
    const bool keep = settings.keepScene;
    if (gather) source.beginCapture(keep ? SIZE_MAX : BlockExtras::sortedBytes);
    bool failed = false;
    SeenWords seen;
    if (settings.bicubicInput) {
        auto patches = std::make_unique<BPatches>();
        patches->gather = gather;
        if (!patches->read(source, Format::Pov)) {
            source.dropCapture();
            return false;
        }
        for (BlockPlace& place : patches->places) addPlace(std::move(place));
        patches->places.clear();
        members.push_back(std::move(patches));
    } else {
        std::unique_ptr<ChunkedReading> chunked = ChunkedReading::forRun(source);
        // The text of empty blocks, which stays as written, before the next
        // block; whether the text around them placed anything.
        std::string pending;
        bool pendingPlaced = false;
        for (;;) {
            auto mesh = std::make_unique<Mesh>(Encoding::Indices);
            mesh->chunked = chunked.get();
            mesh->seen = &seen;
            if (gather) mesh->extras = std::make_unique<BlockExtras>(keep);
            const bool read = mesh->read(source, Format::Pov);
            BlockExtras* e = mesh->extras.get();
            if (read && e) {
                const bool placed = pendingPlaced || e->beforeCut || holdsContent(e->before);
                // Without -k only whether the text placed the block is wanted.
                addPlace(BlockPlace{keep ? pending + e->before : std::string(), placed, e->line, e->kinds});
                pending.clear();
                pendingPlaced = false;
                // Without -k only the kinds were wanted.
                if (!keep) mesh->extras.reset();
            }
            if (read) {
                members.push_back(std::move(mesh));
                continue;
            }
            // An empty block keeps no mesh; the blocks after it still count.
            if (mesh->readEnd == ReadEnd::EmptyBlock) {
                if (e) {
                    pendingPlaced = pendingPlaced || e->beforeCut || holdsContent(e->before);
                    pending += e->before + e->head;
                    pending += e->body.items ? "\n" + e->body.leading + "\n" + e->body.statements + "\n" : e->body.first;
                    pending += '}';
                }
                continue;
            }
            failed = mesh->readEnd == ReadEnd::Error;
            after = pending;
            afterPlaced = pendingPlaced;
            break;
        }
    }
    // The text after the last block, to the end of the input.
    if (source.capturing() && !failed) {
        bool cut = false;
        std::string rest;
        source.endCapture(source.position(), rest, &cut);
        after += rest;
        afterPlaced = afterPlaced || cut || holdsContent(rest);
    }
    source.dropCapture();
    if (members.empty()) reportNothingFound(source, failed, seen);
    if (!failed && !members.empty() && gather && !keep) reportNotKept();
    updateLimits();
    // Half a model written as if it were the whole would lose the rest unseen.
    return !failed && !members.empty();
}

void Union::addPlace(BlockPlace place)
{
    if (settings.keepScene) {
        places.push_back(std::move(place));
        return;
    }
    // A scene of many small blocks would hold a place for each.
    if (hasLastPlace_) countNotKept(lastPlace_, false);
    lastPlace_ = std::move(place);
    hasLastPlace_ = true;
}

void Union::countNotKept(const BlockPlace& place, bool last)
{
    unsigned kinds = place.kinds;
    // A block is placed by the text before it or, for the last one, after it.
    if (place.placed || (last && afterPlaced)) kinds |= keptAround;
    for (unsigned k = 0; k < keptKindCount; ++k) {
        if (!(kinds & (1u << k))) continue;
        if (notKept_[k]++ == 0) firstNotKept_[k] = place.line;
    }
}

void Union::reportNotKept()
{
    static const char* const names[keptKindCount] = {
        "names and objects around the blocks", "uv coordinates", "per-face textures", "inside_vector",
        "textures and other statements inside blocks", "macro calls inside blocks"};
    if (hasLastPlace_) countNotKept(lastPlace_, true);
    hasLastPlace_ = false;
    for (unsigned k = 0; k < keptKindCount; ++k) {
        if (notKept_[k] == 0) continue;
        printStatus("Warning: %s (%u block%s, the first at line %u) not kept; -k with -p or -p2 keeps them\n",
                    names[k], notKept_[k], notKept_[k] == 1 ? "" : "s", firstNotKept_[k]);
    }
}

// Looks through the tokens for a string that names a record kind, then lets a new object of that
// kind read the record from the same source. Other tokens and unknown strings are passed over.
bool Union::readCompressed(InputSource& source)
{
    static const Token comma = symbolToken(",");
    Tokenizer tokenizer(source, {","}, {});
    bool failed = false;
    for (;;) {
        Token token = tokenizer.next();
        if (token.kind == TokenKind::EndOfInput) break;
        if (token.kind != TokenKind::String) continue;
        // The writer puts a comma after the name. It is taken here because the patch reader starts
        // its own tokenizer directly at the point list.
        if (tokenizer.peek() == comma) tokenizer.next();
        std::unique_ptr<Object> object;
        // Two of the names lead to the same class and differ only in the encoding the mesh is
        // created with.
        if (token.text == tzk::meshMagic) object = std::make_unique<Mesh>(Encoding::Indices);
        else if (token.text == tzk::stripMagic) object = std::make_unique<Mesh>(Encoding::Strips);
        else if (token.text == tzk::patchMagic) object = std::make_unique<BPatches>();
        else continue;
        // A broken record fails the whole read: the records after it are lost.
        if (!object->read(source, Format::Compressed)) {
            failed = true;
            break;
        }
        members.push_back(std::move(object));
    }
    if (members.empty()) reportNothingFound(source, failed);
    updateLimits();
    return !failed && !members.empty();
}

bool Union::write(TextOutput& output, Format format)
{
    if ((settings.keepScene || (modelFile_ && format != Format::Compressed)) && !places.empty()) {
        // The input's text, each block replaced by what its object writes of it.
        size_t b = 0;
        for (auto& member : members) {
            for (size_t k = 0; k < member->blockCount() && b < places.size(); ++k, ++b) {
                output << places[b].before;
                member->writeBlock(output, format, k);
            }
        }
        output << after;
        return true;
    }
    bool ok = true;
    for (auto& member : members)
        if (!member->write(output, format)) ok = false;
    return ok;
}

void Union::round()
{
    for (auto& member : members) member->round();
}

// Members are called with verbose off, so one message stands for the whole set. The first failure
// ends the loop at once: members before it are already scaled, and the union's box is not
// recomputed.
bool Union::scale(double factor, bool verbose)
{
    if (verbose) printStatus("Scaling objects by %.12g\n", factor);
    for (auto& member : members)
        if (!member->scale(factor, false)) return false;
    updateLimits();
    return true;
}

bool Union::translate(const Point& offset, bool verbose)
{
    if (verbose)
        printStatus("Translating objects by <%.12g,%.12g,%.12g>\n", offset.x, offset.y, offset.z);
    for (auto& member : members)
        if (!member->translate(offset, false)) return false;
    updateLimits();
    return true;
}

// Two equal letters ask for mirroring along that axis. Here this changes only the message; the
// pair goes to the members as it is.
bool Union::swap(char first, char second, bool verbose)
{
    if (verbose) {
        if (first == second) printStatus("Mirroring %c coordinate of objects\n", first);
        else printStatus("Swapping %c and %c coordinates of objects\n", first, second);
    }
    for (auto& member : members)
        if (!member->swap(first, second, false)) return false;
    updateLimits();
    return true;
}

bool Union::rotate(double angle, const Point& p1, const Point& p2, bool verbose)
{
    if (verbose)
        printStatus("Rotating objects %.12g radians around <%.12g,%.12g,%.12g>-<%.12g,%.12g,%.12g>\n",
                    angle, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z);
    for (auto& member : members)
        if (!member->rotate(angle, p1, p2, false)) return false;
    updateLimits();
    return true;
}

// Normally the base version finds one offset from the common box and applies it through translate,
// which keeps the members' places relative to each other. With independent set, each member is
// centred by its own box and limitsOf is not used.
bool Union::center(bool bottom, bool verbose, Object* limitsOf)
{
    if (!settings.independent) return Object::center(bottom, verbose, limitsOf);
    for (auto& member : members)
        if (!member->center(bottom, verbose)) return false;
    updateLimits();
    return true;
}

// With independent set each member gets its own factor: longest edges of 2 and 10 with a size of 5
// give 2.5 and 0.5. Otherwise one factor, taken from the common box, serves them all and keeps
// their proportions.
bool Union::scaleToBound(double size, bool verbose, Object* limitsOf)
{
    if (!settings.independent) return Object::scaleToBound(size, verbose, limitsOf);
    for (auto& member : members)
        if (!member->scaleToBound(size, verbose)) return false;
    updateLimits();
    return true;
}

// The common box is left out when members are handled independently; their own boxes are printed
// then, or in addition to it when allSubObjectLimits is set.
bool Union::printLimits(const char* label, Object* limitsOf)
{
    if (!settings.independent) Object::printLimits(label, limitsOf);
    if (settings.independent || settings.allSubObjectLimits) {
        unsigned number = 1;
        for (auto& member : members) {
            // The text takes 21 characters and a 32-bit number up to 10 more, so 48 bytes hold it
            // with its end.
            char memberLabel[48];
            std::snprintf(memberLabel, sizeof memberLabel, "Limits of sub-object %u", number++);
            member->printLimits(memberLabel);
        }
    }
    return true;
}

// Two opposite corners of each member's box are enough to enclose it. The stored corners are taken
// as they are, so members must have brought their own limits up to date before. With no members
// limitsValid stays false and the corners keep their old values.
void Union::updateLimits()
{
    limitsValid = false;
    for (auto& member : members) {
        extendLimits(member->minCorner);
        extendLimits(member->maxCorner);
    }
}

void Union::listLargeBlocks(std::vector<SpentBlock>& out)
{
    for (auto& member : members) member->listLargeBlocks(out);
}
