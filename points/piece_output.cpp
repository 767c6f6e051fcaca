// Writing a list in pieces: the worker threads format, the calling thread
// appends each piece as soon as it and all before it are made.
#include "points/piece_output.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/parallel.h"

namespace {

// The memory output of one piece holds about this much before it spills into
// its string: the pieces are sized to fit.
constexpr size_t pieceBuffer = 256 << 10;

}  // namespace

bool writesInPieces(size_t count, size_t perPiece)
{
    return threadCount() > 1 && count > perPiece;
}

void writeInPieces(TextOutput& output, size_t count, size_t perPiece,
                   const std::function<void(TextOutput& out, size_t begin, size_t end)>& format)
{
    if (!writesInPieces(count, perPiece)) {
        format(output, 0, count);
        return;
    }
    const size_t pieces = (count + perPiece - 1) / perPiece;
    // A few pieces ahead of the one being appended keep every thread busy;
    // more would only hold memory.
    const size_t slots = std::min<size_t>(pieces, size_t{threadCount()} + 4);
    std::vector<std::unique_ptr<TextOutput>> texts(slots);
    for (auto& text : texts) text = std::make_unique<TextOutput>(pieceBuffer, true);
    runInOrder(
        pieces, slots,
        [&](size_t i, size_t slot) {
            size_t begin = i * perPiece;
            format(*texts[slot], begin, std::min(count, begin + perPiece));
        },
        [&](size_t, size_t slot) { output.append(*texts[slot]); });
}
