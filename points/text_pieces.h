// Reading a long run of plainly spelt fields (TZK point-list entries, index
// records) in pieces on the worker threads, with the result of a serial scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/parallel.h"
#include "base/unset.h"
#include "scene/quick_read.h"

// A window of text is cut at line feeds into pieces, and every piece is
// scanned from its start as if a field began there. Where a cut falls inside
// a field (a field spanning lines), the piece before it reads on past the
// cut, so it does not end where the next piece's first field begins: the
// join takes pieces in order only while each one's first field starts where
// the one before ended, and stops at the first piece that met text its
// scanner does not take. What it takes is therefore the start of the run of
// fields a serial scan from the window's start takes (all of it when the run
// reaches the window's end and every cut falls between fields), and the
// caller reads on from its end: with another window, or with the token steps,
// which report any error at its own line.
//
// The window [begin, end) bounds where taken fields start; a field may run on
// past end, up to the sentinel at the buffer's limit. scan(p, value) reads
// one field whose first byte (no blank) is at p and returns the byte after it,
// or null for text it does not take. It must stop at InputSource::sentinel,
// so a field cut off by the end of what is buffered is never taken.
struct PieceScan {
    size_t fields = 0;        // taken
    const char* end;          // after the last field taken
    uint32_t lines = 0;       // line feeds in [begin, end)
    bool complete = false;    // every piece joined and read to its end (or maxFields reached)
};

// The window to try after one of `window` bytes: twice as large after a
// complete one, else twice what it took. So text that is not spelt plainly
// throughout costs at most a few times its own scan, however it is mixed in.
// Never past `largest`: a window whose end cut a field is not complete, and
// twice what it took would double the window (and the input buffer) again
// and again.
inline size_t nextPieceWindow(size_t window, size_t taken, bool complete)
{
    constexpr size_t smallest = 16 << 10;
    constexpr size_t largest = 8 << 20;
    return complete ? std::min(largest, 2 * window) : std::clamp(2 * taken, smallest, largest);
}
inline constexpr size_t firstPieceWindow = 1 << 20;

// A full window is scanned up to its last line feed: its last piece then ends
// between fields rather than at one the window's end cut, which the token
// steps would take, reading the next window with one read on this thread.
// What follows the line feed begins the next window.
inline size_t toLastLine(const char* from, size_t have, size_t window)
{
    if (have < window) return have;  // all the input there is
    const size_t feed = std::string_view(from, have).rfind('\n');
    return feed == std::string_view::npos ? have : feed + 1;
}

// Windows scanned in more than one piece in this process (tests check the path ran).
inline uint64_t windowsInPieces = 0;

// out is a vector of the values; one whose new elements are left unset
// (UnsetVector) is filled on the threads without being cleared first.
template <typename Values, typename Scan>
PieceScan scanInPieces(const char* begin, const char* limit, size_t maxFields, size_t group, Values& out,
                       Scan scan)
{
    using Value = typename Values::value_type;
    constexpr size_t minPiece = 64 << 10;
    const size_t size = static_cast<size_t>(limit - begin);
    const size_t pieces = std::clamp<size_t>(size / minPiece, 1, 4 * size_t{threadCount()});
    std::vector<const char*> cuts(pieces + 1, limit);
    cuts[0] = begin;
    for (size_t k = 1; k < pieces; ++k) {
        const char* from = std::max(cuts[k - 1], begin + k * (size / pieces));
        const void* feed = std::memchr(from, '\n', static_cast<size_t>(limit - from));
        cuts[k] = feed ? static_cast<const char*>(feed) + 1 : limit;
    }
    struct Piece {
        std::vector<Value> values;
        const char* first = nullptr;  // where its first field starts (blanks skipped)
        const char* end = nullptr;    // after its last field
        const char* next = nullptr;   // where the next field would start
        bool stopped = false;
        uint32_t lines = 0;           // line feeds from its cut to where it stopped or the next cut
    };
    std::vector<Piece> results(pieces);
    if (pieces > 1) ++windowsInPieces;
    runTasks(pieces, [&](size_t k) {
        Piece& piece = results[k];
        const char* stop = cuts[k + 1];
        piece.values.reserve(static_cast<size_t>(stop - cuts[k]) / 8 + 1);
        uint32_t ignored = 0;
        const char* p = scanBlanks(cuts[k], ignored);
        piece.first = p;
        piece.end = cuts[k];
        while (p < stop && piece.values.size() < maxFields) {
            Value value;
            const char* after = scan(p, value);
            if (!after) {
                piece.stopped = true;
                break;
            }
            piece.values.push_back(value);
            piece.end = after;
            p = scanBlanks(after, ignored);
        }
        piece.next = p;
        piece.lines = static_cast<uint32_t>(std::count(cuts[k], std::min(stop, p), '\n'));
    });

    // The pieces that join up, and how many of their fields are taken.
    size_t joined = 0, total = 0;
    for (size_t k = 0; k < pieces; ++k) {
        if (k > 0 && (results[k - 1].stopped || results[k].first != results[k - 1].next)) break;
        ++joined;
        total += results[k].values.size();
        if (results[k].stopped || total >= maxFields) break;
    }
    PieceScan result;
    result.complete = total >= maxFields || (joined == pieces && !results[pieces - 1].stopped);
    total = std::min(total, maxFields);
    total -= total % group;
    result.fields = total;
    result.end = begin;
    // The pieces' values copied into place side by side: on one thread the
    // copy and setting up out's pages were as long as the scan.
    out.clear();
    out.resize(total);
    std::vector<size_t> startOf(joined + 1, 0);
    for (size_t k = 0; k < joined; ++k)
        startOf[k + 1] = std::min(total, startOf[k] + results[k].values.size());
    runTasks(joined, [&](size_t k) {
        std::copy(results[k].values.begin(),
                  results[k].values.begin() + static_cast<std::ptrdiff_t>(startOf[k + 1] - startOf[k]),
                  out.begin() + static_cast<std::ptrdiff_t>(startOf[k]));
    });
    size_t left = total;
    for (size_t k = 0; k < joined && left > 0; ++k) {
        Piece& piece = results[k];
        size_t take = std::min(left, piece.values.size());
        left -= take;
        if (take == piece.values.size()) {
            result.end = piece.end;
            continue;
        }
        // Part of this piece: its fields are scanned again up to the last taken.
        const char* p = piece.first;
        for (size_t i = 0; i < take; ++i) {
            Value value;
            result.end = scan(p, value);
            uint32_t ignored = 0;
            p = scanBlanks(result.end, ignored);
        }
        break;
    }
    // The pieces that lie wholly before the end have counted their line
    // feeds (each read on to its next cut); the rest are counted here.
    size_t whole = 0;
    uint32_t lines = 0;
    for (; whole < pieces && cuts[whole + 1] <= result.end; ++whole) lines += results[whole].lines;
    if (result.end > cuts[whole]) lines += static_cast<uint32_t>(std::count(cuts[whole], result.end, '\n'));
    result.lines = lines;
    return result;
}
