// Writing a mesh as a TZK object record: "TZK1" index records, or with -x
// "TZK3" strip codes from the strip encoder.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/parallel.h"
#include "base/settings.h"
#include "mesh/mesh.h"
#include "points/piece_output.h"
#include "tzk/format.h"
#include "tzk/strips.h"

namespace {

uint32_t indexOf(const Point* p)
{
    return static_cast<uint32_t>(p->index);
}

// Strip codes as text, a line every codesPerLine of them.
class CodeText {
public:
    explicit CodeText(TextOutput& output) : output_(output) {}
    void put(uint32_t code)
    {
        output_ << code << ',';
        if (position_++ % tzk::codesPerLine == tzk::codesPerLine - 1) output_ << '\n';
    }

private:
    TextOutput& output_;
    size_t position_ = 0;
};

// Hands the encoder's codes in blocks to a thread of its own that writes
// them, so that the encoder, which must run in order, does not wait for
// their text (nor for compressing it). The output is touched by that thread
// alone until finish(). With one thread, or none to be had, or for a mesh
// too small to repay starting one (a scene of thousands of small meshes
// spent its time starting threads), the codes are written as they come.
class CodeWriter final : public StripSink {
public:
    CodeWriter(TextOutput& output, size_t triangles) : text_(output)
    {
        if (threadCount() <= 1 || triangles < stripBuilding.minParallel) return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return;
        }
        block_.reserve(blockSize);
    }
    ~CodeWriter() { stop(); }
    CodeWriter(const CodeWriter&) = delete;
    CodeWriter& operator=(const CodeWriter&) = delete;

    void put(uint32_t code) override
    {
        if (!thread_.joinable()) {
            text_.put(code);
            return;
        }
        block_.push_back(code);
        if (block_.size() >= blockSize) hand();
    }
    void put(const uint32_t* codes, size_t n) override
    {
        if (!thread_.joinable()) {
            for (size_t i = 0; i < n; ++i) text_.put(codes[i]);
            return;
        }
        while (n > 0) {
            const size_t take = std::min(n, blockSize - block_.size());
            block_.insert(block_.end(), codes, codes + take);
            codes += take;
            n -= take;
            if (block_.size() >= blockSize) hand();
        }
    }

    // Waits until every code is written; what the writing thread threw
    // goes on here.
    void finish()
    {
        if (!thread_.joinable()) return;
        hand();
        stop();
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr size_t blockSize = 1 << 14;
    static constexpr size_t maxBlocks = 8;  // waiting to be written

    void hand()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < maxBlocks || failed_; });
        if (failed_) {
            block_.clear();  // finish() reports it
            return;
        }
        queue_.push_back(std::move(block_));
        ready_.notify_one();
        if (!spares_.empty()) {
            block_ = std::move(spares_.back());
            spares_.pop_back();
        } else {
            block_ = {};
            block_.reserve(blockSize);
        }
        block_.clear();
    }

    void stop()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void run()
    {
        for (;;) {
            std::vector<uint32_t> block;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty() || done_; });
                if (queue_.empty()) return;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                for (uint32_t code : block) text_.put(code);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::current_exception();
                failed_ = true;
                queue_.clear();
                room_.notify_one();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            spares_.push_back(std::move(block));
            room_.notify_one();
        }
    }

    CodeText text_;
    std::vector<uint32_t> block_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<uint32_t>> queue_;
    std::vector<std::vector<uint32_t>> spares_;
    bool done_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace

bool Mesh::writeCompressed(TextOutput& output)
{
    if (settings.extraCompression) return writeCompressedStrips(output);

    output << '"' << tzk::meshMagic << "\",\n";
    writePointList(output, nullptr, -1, tzk::pointsPerLine);
    output << flatCount() << ',' << smoothCount << ",\n";

    // Line breaks follow the position in the whole sequence, so lines of a
    // mixed mesh are uneven; both kinds are walked with the same numbering.
    const size_t n = triangles.size();
    auto flat = [&](TextOutput& out, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end) fetchPoints(triangles[i + fetchAhead]);
            const Triangle& t = triangles[i];
            if (t.smooth) continue;
            for (const Point* v : t.vertices) out << indexOf(v) << ',';
            if (i % tzk::trianglesPerLine == tzk::trianglesPerLine - 1) out << '\n';
        }
    };
    auto smooth = [&](TextOutput& out, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (i + fetchAhead < end) fetchPoints(triangles[i + fetchAhead]);
            const Triangle& t = triangles[i];
            if (!t.smooth) continue;
            for (int c = 0; c < 3; ++c) out << indexOf(t.vertices[c]) << ',' << indexOf(t.normals[c]) << ',';
            if (i % tzk::trianglesPerLine == tzk::trianglesPerLine - 1) out << '\n';
        }
    };
    // Pieces of some 4096 records (up to about 200 kB of text).
    if (flatCount() > 0) writeInPieces(output, n, 4096, flat);
    if (smoothCount > 0) writeInPieces(output, n, 4096, smooth);
    output << '\n';
    return true;
}

bool Mesh::writeCompressedStrips(TextOutput& output)
{
    output << '"' << tzk::stripMagic << "\",\n";
    writePointList(output, nullptr, -1, tzk::pointsPerLine);
    // The status line must not overtake the point list on a shared terminal.
    if (!settings.quiet) output.flush();
    printStatus("Calculating extra compression...\n");

    // The counts come first in the record, so the codes can go straight to the
    // output as the encoder makes them instead of being kept in stripCodes.
    output << flatCount() << ',' << smoothCount << ",\n";
    stripCodes.clear();
    // What writing the point list freed (its pieces) would stay resident
    // beside the encoder's arrays, the peak of this mode (for a large mesh:
    // a small one's would not repay the walk through the heap).
    if (triangles.size() >= stripBuilding.minParallel) malloc_trim(0);
    CodeWriter write(output, triangles.size());
    encodeStripCodes(triangles, write);
    write.finish();
    return true;
}

void Mesh::encodeStrips()
{
    std::deque<uint32_t> codes;
    encodeStripCodes(triangles, codes);
    stripCodes.assign(codes.begin(), codes.end());
}
