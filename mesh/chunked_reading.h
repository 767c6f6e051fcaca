// Parallel reading of mesh blocks: the input is parsed in chunks on all threads
// ahead of the serial reader, which takes each chunk's triangles where it can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scene/point.h"
#include "scene/tokenizer.h"

class Mesh;

// How it works, and why the result is the serial reader's to the byte.
//
// Speculation. A window of the input (blockBytes) is buffered and split into
// chunks at line feeds. Every chunk is parsed on its own thread as if it began
// between two items of a mesh block: from the first "triangle" or
// "smooth_triangle" in it, items in the plain spelling (blanks, comments
// between items, '{', bracketed vectors of three numbers, the rest of the item
// up to its balancing '}' when it holds no comment or string) are parsed into
// a segment. Anything else (a brace outside an item, a word, a string, a short
// vector, a vector that does not scan, a text cut by the end of the buffered
// bytes) ends the segment before it, and the chunk looks for the next keyword.
// A segment never reports an error: what it declines is read by the serial
// reader, which prints what it always prints.
//
// Verification. The serial reader goes on as before; at the top of its item
// loop, with no token held, it passes the blanks and checks whether a segment
// starts exactly where it stands. Only there do the segment's items mean what
// they were parsed as (outside comments and strings, between items, where the
// keyword is read as the next token); the segment's items, line feeds and
// counts are then taken and the cursor moves to the segment's end, where the
// serial reader is again at the top of its loop. A segment that the serial
// reader passes without standing at its start (it began inside a comment, a
// string, a triangle) is dropped, and the serial reader reads that text itself.
// So every byte is read by the serial rules, and errors come in file order.
//
// Points. A run (a segment taken, or the items the serial reader read
// between segments) keeps its distinct corner values per group, numbered in
// the order they first appear; its triangles name them by these numbers. The
// runs waiting are merged in file order on all threads: the values are split
// by hash into partitions, and each partition's task walks the runs in order,
// so the point of a value is made from its first appearance in the file, as
// the serial reader's first addPoint makes it (the same rounding, the same
// spelling of a zero). The limits are folded over the new vertex points in
// file order (per run on its thread, then the runs in order), which gives
// what extendLimits gives point by point. At the end of the mesh each group's
// points, all distinct, are sorted into store order and handed to the store,
// which the serial reader would have sorted into that same order. So the
// mesh is the serial reader's: triangles in file order, point numbering,
// counts, limits, and every byte written from it.
//
// Pipeline and memory. While a window's runs are merged, the next window is
// read (a file's in pieces side by side) and the triangle list grown on the
// threads. A window is 8 MB,
// so standard input and pipes are read in windows as files are, and memory
// beyond the serial reader's is the window and one window's runs.
//
// Hostile text. A failed attempt resumes the search after the furthest byte
// it looked at, and a chunk stops after a number of segments in proportion to
// its size (the serial reader reads the rest): parsing stays linear in the
// input and its memory bounded by the window.
//
// What stays serial: the verifying walk, which is short where segments are
// taken, and every text a segment declined. Reading under -e stays serial as
// a whole: which points merge within the epsilon depends on the order in
// which they arrive.
//
// mesh2 blocks (mesh/mesh2_reader.cpp) go another way on the same threads:
// their long lists are parsed ahead in chunks of a window and joined where
// each chunk follows on from the one before (ChunkedList), and their faces
// are added by sorting the entries used into store order (ParallelFaces);
// the block's keywords, list heads, short lists and whatever a chunk
// declined are read by the serial steps.

// Switches and counts for tests and fuzz targets: chunk sizes that cut small
// inputs into many chunks, and what the parallel reader took.
struct ParallelReading {
    bool enabled = true;
    size_t blockBytes = size_t{8} << 20;  // the window parsed at once
    size_t firstBlockBytes = size_t{1} << 20;  // a run's first, doubled up to blockBytes
    size_t chunkBytes = size_t{256} << 10;  // at most, and at least minChunkBytes
    size_t minChunkBytes = size_t{16} << 10;
    size_t minBytes = size_t{64} << 10;  // smaller inputs are read serially
    size_t minMergePoints = 4096;        // fewer points are merged on one thread
    size_t minSortPoints = 65536;        // fewer are put in store order on one thread
    size_t minMesh2Faces = 4096;         // smaller mesh2 blocks add their faces serially
    size_t minListEntries = 4096;        // shorter mesh2 lists are parsed serially
    uint64_t segmentsTaken = 0;
    uint64_t trianglesTaken = 0;
    uint64_t mesh2Blocks = 0;  // mesh2 blocks whose faces were added in parallel
    uint64_t mesh2Faces = 0;
    uint64_t mesh2ListEntries = 0;  // entries of mesh2 lists taken from chunks
    uint64_t ordersOnThreads = 0;   // meshes whose points were put in store order on the threads
    uint64_t meshesInOrder = 0;     // small meshes whose runs went in value by value
    uint64_t modelChunks = 0;         // OBJ chunks and binary STL pieces read in windows of more than one
};
extern ParallelReading parallelReading;

// The parallel reading of one input, shared by the meshes read from it.
class ChunkedReading {
public:
    // Null when the run reads serially: one thread, -e, quick readers off.
    static std::unique_ptr<ChunkedReading> forRun(InputSource& source);
    explicit ChunkedReading(InputSource& source);
    ~ChunkedReading();

    // At the top of the mesh item loop: takes the items of the segment that
    // starts at the cursor, if there is one; true when it took something.
    bool join(Tokenizer& tokenizer, Mesh& mesh);
    // The line where the segment the last join took began.
    uint32_t joinedLine = 0;
    // A triangle the serial reader read (not degenerate): n entries as
    // readCorners has them, in place of adding them to the mesh.
    void addTriangle(Mesh& mesh, const Point* entries, int n);
    // The mesh's read has ended: its points and triangles are put in place.
    void finishMesh(Mesh& mesh);

    struct Segment;

private:
    struct MeshState;
    MeshState& stateOf(Mesh& mesh);
    void prepare(InputSource& in);
    static size_t distinctValues(const std::vector<Segment>& runs);
    void addInOrder(MeshState& state);
    // Runs readPiece(0 .. reads-1) on the threads meanwhile. The last merge
    // of a mesh also hands back the partitions' tables, on the threads.
    void merge(MeshState& state, size_t reads, const std::function<void(size_t)>& readPiece, bool last = false);

    InputSource& source_;
    uint64_t regionEnd_ = 0;  // chunks start below this input position
    size_t window_ = 0;       // the last window's size
    uint64_t trimAt_ = 0;     // the heaps are trimmed again from this input position on
    bool trimPending_ = false;  // before the next mesh
    bool prepared_ = false;
    std::vector<Segment> segments_;
    size_t next_ = 0;
    std::unique_ptr<MeshState> state_;
};
