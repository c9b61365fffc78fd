#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

#include "common/thread/Mutex.h"

namespace Halvo::Common {

namespace detail {
// Raises ExceptionCore "invalid identifier" for an id whose pages do not exist.
[[noreturn]] void throwInvalidIdentifier(std::uint32_t id);
} // namespace detail

// Maps a 32-bit id to one value of T through a four-level table of 256-entry pages addressed by the
// id's bytes, highest first. Pages are made on demand and live until the table is cleared or
// destroyed, so a look-up of an existing id is four dependent reads and no lock. Page pointers are
// atomic and published only once the page is zero-filled; the values themselves are not
// synchronised here: each user guards its own values.
template <typename T>
class IndexHash : public ThreadSafe
{
public:
    static constexpr unsigned kPageSize = 256;

    IndexHash() = default;
    IndexHash(const IndexHash&) = delete;
    IndexHash& operator=(const IndexHash&) = delete;
    ~IndexHash() override { freePages(root.load(std::memory_order_relaxed)); }

    // The slot of the id, making the missing pages on its path.
    T& getOrCreateSlot(std::uint32_t id)
    {
        Level1* level1 = child(root);
        Level2* level2 = child(level1->entries[byteOf(id, 3)]);
        Level3* level3 = child(level2->entries[byteOf(id, 2)]);
        Leaf* leaf = child(level3->entries[byteOf(id, 1)]);
        return leaf->values[byteOf(id, 0)];
    }

    // The slot of the id; raises "invalid identifier %u" when a page on its path does not exist.
    // A slot that was never filled holds a value-initialised T.
    T& getSlot(std::uint32_t id) const
    {
        T* slot = findSlot(id);
        if (!slot)
            detail::throwInvalidIdentifier(id);
        return *slot;
    }

    // The slot of the id, or null when a page on its path does not exist; never makes a page.
    T* findSlot(std::uint32_t id) const
    {
        Level1* level1 = root.load(std::memory_order_acquire);
        if (!level1)
            return nullptr;
        Level2* level2 = level1->entries[byteOf(id, 3)].load(std::memory_order_acquire);
        if (!level2)
            return nullptr;
        Level3* level3 = level2->entries[byteOf(id, 2)].load(std::memory_order_acquire);
        if (!level3)
            return nullptr;
        Leaf* leaf = level3->entries[byteOf(id, 1)].load(std::memory_order_acquire);
        if (!leaf)
            return nullptr;
        return &leaf->values[byteOf(id, 0)];
    }

    // Visits the ids 1 to last in increasing order: present(id, slot) for each id whose leaf page
    // exists, missing(firstId, lastId) once per range of ids whose pages do not exist. Never makes a
    // page, so walking a sparse table costs only the pages it has.
    template <typename Present, typename Missing>
    void walk(std::uint32_t last, Present&& present, Missing&& missing) const
    {
        walk(1, last, std::forward<Present>(present), std::forward<Missing>(missing));
    }

    // The same over the ids first to last (id 0 is never visited).
    template <typename Present, typename Missing>
    void walk(std::uint32_t first, std::uint32_t last, Present&& present, Missing&& missing) const
    {
        if (first == 0)
            first = 1;
        if (last < first)
            return;
        Level1* level1 = root.load(std::memory_order_acquire);
        if (!level1) {
            missing(first, last);
            return;
        }
        // The part of [base, base + span) that lies within [first, last].
        auto missingRange = [&](std::uint64_t base, std::uint64_t span) {
            const std::uint64_t from = std::max<std::uint64_t>(base, first);
            const std::uint64_t to = std::min<std::uint64_t>(base + span - 1, last);
            if (from <= to)
                missing(std::uint32_t(from), std::uint32_t(to));
        };
        for (std::uint64_t a = first >> 24; a <= (last >> 24); ++a) {
            const std::uint64_t baseA = a << 24;
            Level2* level2 = level1->entries[a].load(std::memory_order_acquire);
            if (!level2) {
                missingRange(baseA, std::uint64_t(1) << 24);
                continue;
            }
            const std::uint64_t firstB = first > baseA ? (first - baseA) >> 16 : 0;
            const std::uint64_t lastB = std::min<std::uint64_t>(255, (last - baseA) >> 16);
            for (std::uint64_t b = firstB; b <= lastB; ++b) {
                const std::uint64_t baseB = baseA | (b << 16);
                Level3* level3 = level2->entries[b].load(std::memory_order_acquire);
                if (!level3) {
                    missingRange(baseB, std::uint64_t(1) << 16);
                    continue;
                }
                const std::uint64_t firstC = first > baseB ? (first - baseB) >> 8 : 0;
                const std::uint64_t lastC = std::min<std::uint64_t>(255, (last - baseB) >> 8);
                for (std::uint64_t c = firstC; c <= lastC; ++c) {
                    const std::uint64_t baseC = baseB | (c << 8);
                    Leaf* leaf = level3->entries[c].load(std::memory_order_acquire);
                    if (!leaf) {
                        missingRange(baseC, kPageSize);
                        continue;
                    }
                    const std::uint64_t firstD = first > baseC ? first - baseC : 0;
                    const std::uint64_t lastD = std::min<std::uint64_t>(255, last - baseC);
                    for (std::uint64_t d = firstD; d <= lastD; ++d)
                        present(std::uint32_t(baseC | d), leaf->values[d]);
                }
            }
        }
    }

    // Frees every page. The caller makes sure that no other thread uses the table meanwhile.
    void clear()
    {
        ThreadLock lock(*this);
        freePages(root.exchange(nullptr, std::memory_order_acq_rel));
    }

    // Writes emptyValue into every slot of the existing pages and keeps the pages, so that readers
    // that walk the table without a lock never reach freed memory. Values read without a lock must
    // then be of a type whose assignment is atomic.
    void resetValues()
    {
        ThreadLock lock(*this);
        Level1* level1 = root.load(std::memory_order_acquire);
        if (!level1)
            return;
        for (auto& entryA : level1->entries) {
            Level2* level2 = entryA.load(std::memory_order_acquire);
            if (!level2)
                continue;
            for (auto& entryB : level2->entries) {
                Level3* level3 = entryB.load(std::memory_order_acquire);
                if (!level3)
                    continue;
                for (auto& entryC : level3->entries) {
                    Leaf* leaf = entryC.load(std::memory_order_acquire);
                    if (!leaf)
                        continue;
                    for (T& value : leaf->values)
                        value = emptyValue;
                }
            }
        }
    }

    // What an id whose leaf page does not exist stands for.
    const T emptyValue{};

private:
    struct Leaf
    {
        T values[kPageSize]{};
    };
    template <typename Child>
    struct Node
    {
        using ChildType = Child;
        std::atomic<Child*> entries[kPageSize]{};
    };
    using Level3 = Node<Leaf>;
    using Level2 = Node<Level3>;
    using Level1 = Node<Level2>;

    static constexpr unsigned byteOf(std::uint32_t id, unsigned byte) { return (id >> (8 * byte)) & 0xFF; }

    // The page an entry points to, made under the table lock (tested again there) when missing.
    template <typename Page>
    Page* child(std::atomic<Page*>& entry)
    {
        Page* page = entry.load(std::memory_order_acquire);
        if (page)
            return page;
        ThreadLock lock(*this);
        page = entry.load(std::memory_order_relaxed);
        if (!page) {
            page = new Page();
            entry.store(page, std::memory_order_release);
        }
        return page;
    }

    static void freePages(Leaf* leaf) { delete leaf; }
    template <typename Child>
    static void freePages(Node<Child>* node)
    {
        if (!node)
            return;
        for (auto& entry : node->entries)
            freePages(entry.load(std::memory_order_relaxed));
        delete node;
    }

    std::atomic<Level1*> root{nullptr};
};

} // namespace Halvo::Common
