// The owner of a store's points: segments that grow with the store, so that a
// small object costs a few hundred bytes and no point ever moves.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "scene/point.h"

class PointStorage {
public:
    size_t size() const { return size_; }
    Point& back() { return (*this)[size_ - 1]; }

    void pop_back() { --size_; }

    // Calls f(point) for every point in order.
    template <typename F>
    void forEach(F f)
    {
        size_t left = size_;
        for (size_t k = 0; k < segments_.size() && left > 0; ++k) {
            const size_t n = std::min(left, k <= last ? first << k : cappedSize);
            for (size_t i = 0; i < n; ++i) f(segments_[k][i]);
            left -= n;
        }
    }

    // Calls f(data, bytes) for every segment.
    template <typename F>
    void forEachSegment(F f) const
    {
        for (size_t k = 0; k < segments_.size(); ++k)
            f(static_cast<void*>(segments_[k].get()), (k <= last ? first << k : cappedSize) * sizeof(Point));
    }

    Point& push_back(const Point& p)
    {
        if (size_ == capacity_) grow();
        Point& slot = (*this)[size_];
        slot = p;
        ++size_;
        return slot;
    }

    // Room for n more points at the end, counted at once: the caller writes
    // each of them (from any thread) before anything reads it. Returns the
    // position of the first.
    size_t extend(size_t n)
    {
        const size_t at = size_;
        while (capacity_ < size_ + n) grow();
        size_ += n;
        return at;
    }

    // Segment k holds first << k points up to k = last, then each holds as
    // many as the last of those.
    Point& operator[](size_t i)
    {
        if (i < cappedStart) {
            const size_t k = static_cast<size_t>(std::bit_width((i / first) + 1)) - 1;
            return segments_[k][i - first * ((size_t{1} << k) - 1)];
        }
        const size_t j = i - cappedStart;
        return segments_[last + 1 + j / cappedSize][j % cappedSize];
    }

private:
    static constexpr size_t first = 4;
    static constexpr size_t last = 10;
    static constexpr size_t cappedSize = first << last;
    static constexpr size_t cappedStart = first * ((size_t{1} << (last + 1)) - 1);

    // A segment is raw memory: Point's member initialisers would write every
    // slot of it at once, and the unused end of each store's last segment
    // (up to 128 kB) would be resident for nothing. A slot's point begins to
    // exist when push_back assigns it (Point is an implicit-lifetime type).
    struct Release {
        void operator()(Point* p) const { ::operator delete(p); }
    };
    using Segment = std::unique_ptr<Point[], Release>;

    void grow()
    {
        const size_t k = segments_.size();
        const size_t n = k <= last ? first << k : cappedSize;
        segments_.push_back(Segment(static_cast<Point*>(::operator new(n * sizeof(Point)))));
        capacity_ += n;
    }

    std::vector<Segment> segments_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
