// Long lists written in pieces: each piece formatted on a worker thread into
// memory, the pieces appended to the output in order, so the text is the same.
#pragma once

#include <cstddef>
#include <functional>

#include "scene/text_io.h"

// Calls format(out, begin, end) to write items [begin, end) of `count`, in
// pieces of about perPiece items, and puts the texts on output in order. The
// text of an item may depend on its position only, never on where a piece
// begins. With one thread, or a list of one piece, format writes straight to
// output: the serial path is the plain loop.
void writeInPieces(TextOutput& output, size_t count, size_t perPiece,
                   const std::function<void(TextOutput& out, size_t begin, size_t end)>& format);

// Whether writeInPieces would cut a list of count items into several pieces.
bool writesInPieces(size_t count, size_t perPiece);
