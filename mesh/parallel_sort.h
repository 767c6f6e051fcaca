// A sort on all threads for the readers' large arrays: buckets between
// splitters from a sample, each bucket sorted on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/parallel.h"

// Sorts items by less, which must be a strict weak order; equal items come
// out in no particular order, so callers that care make less total.
template <typename T, typename Less>
void sortInParallel(std::vector<T>& items, Less less)
{
    const size_t n = items.size();
    const size_t threads = threadCount();
    if (threads <= 1 || n < (size_t{1} << 16)) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    const size_t buckets = 8 * threads;
    std::vector<T> sample;
    const size_t stride = std::max<size_t>(n / (buckets * 32), 1);
    for (size_t i = 0; i < n; i += stride) sample.push_back(items[i]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * sample.size() / buckets]);
    const size_t pieces = 4 * threads;
    std::vector<uint16_t> bucketOf(n);
    std::vector<size_t> counts(pieces * buckets, 0);
    auto pieceRange = [&](size_t k) { return std::pair<size_t, size_t>{k * n / pieces, (k + 1) * n / pieces}; };
    runTasks(pieces, [&](size_t k) {
        auto [from, to] = pieceRange(k);
        for (size_t i = from; i < to; ++i) {
            size_t b = static_cast<size_t>(std::upper_bound(splitters.begin(), splitters.end(), items[i], less) -
                                           splitters.begin());
            bucketOf[i] = static_cast<uint16_t>(b);
            ++counts[k * buckets + b];
        }
    });
    std::vector<size_t> bucketStart(buckets + 1, 0);
    size_t total = 0;
    for (size_t b = 0; b < buckets; ++b) {
        bucketStart[b] = total;
        for (size_t k = 0; k < pieces; ++k) {
            size_t c = counts[k * buckets + b];
            counts[k * buckets + b] = total;
            total += c;
        }
    }
    bucketStart[buckets] = total;
    std::vector<T> sorted(n);
    runTasks(pieces, [&](size_t k) {
        auto [from, to] = pieceRange(k);
        size_t* at = &counts[k * buckets];
        for (size_t i = from; i < to; ++i) sorted[at[bucketOf[i]]++] = items[i];
    });
    std::vector<uint16_t>().swap(bucketOf);
    runTasks(buckets, [&](size_t b) {
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(bucketStart[b]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(bucketStart[b + 1]), less);
    });
    items.swap(sorted);
}
