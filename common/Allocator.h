#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/Singleton.h"
#include "common/os/SystemInfo.h"
#include "common/thread/Mutex.h"

namespace Halvo::Common {

// The process-wide pool of fixed-size cells for objects of type T, reached through
// Allocator<T, Pool>::get(); Pool tells apart pools of one type. Cells come in blocks of
// max(1, page size / cell size) taken from the C runtime allocator; each thread keeps a free list of
// its own, so taking and giving back a cell touches no lock. A cell given back joins the free list of
// the thread that gives it back (products made on workers return on the consumer thread). When a
// thread ends its free list goes to the pool's spare list, from which any thread refills before it
// makes a block: cells freed on a thread that ends are used again, not stranded.
//
// The pool lives until the process exits and is never destroyed: objects in its cells may live as
// long (the user properties of entities that sessions keep to the end).
template <typename T, int Pool = 1>
class Allocator : public Singleton<Allocator<T, Pool>>, public ThreadSafe
{
public:
    // Memory for one T. Raises std::bad_alloc when a block cannot be had.
    void* allocate()
    {
        ThreadList& list = threadList;
        if (Cell* cell = list.head) {
            list.head = cell->next;
            return cell;
        }
        return refill(list);
    }

    // Gives back the memory of an object whose destruction is done.
    void release(void* object) noexcept
    {
        if (!object)
            return;
        ThreadList& list = threadList;
        if (list.retired) {
            // The thread is ending and has handed its list back already: straight to the spare list.
            ThreadLock lock(*this);
            spare = ::new (object) Cell{spare};
            ++spareCount;
            return;
        }
        if (!list.armed)
            arm(list);
        list.head = ::new (object) Cell{list.head};
    }

    std::size_t objectsPerBlock() const { return perBlock; }

    // The blocks taken from the C runtime allocator so far.
    std::size_t blockCount() const
    {
        ThreadLock lock(*this);
        return blocks;
    }

    // Free cells handed back by ended threads and not taken again yet.
    std::size_t spareCells() const
    {
        ThreadLock lock(*this);
        return spareCount;
    }

private:
    friend class Singleton<Allocator>;

    // A free cell: its first word links to the next free cell.
    struct Cell
    {
        Cell* next;
    };
    struct Block
    {
        Block* next;
        void* memory;
    };
    // A thread's free list. Trivially destructible, so it stays usable while the thread ends.
    struct ThreadList
    {
        Cell* head;
        bool armed;   // the thread's retirer is registered
        bool retired; // the thread has ended its use of its own list
    };
    // Hands the thread's free list to the pool when the thread ends.
    struct Retirer
    {
        ~Retirer()
        {
            if (pool)
                pool->retire(threadList);
        }
        Allocator* pool;
    };

    static constexpr std::size_t kAlignment = std::max(alignof(T), alignof(Cell));
    static constexpr std::size_t kCellSize =
        (std::max(sizeof(T), sizeof(Cell)) + kAlignment - 1) / kAlignment * kAlignment;

    Allocator() : perBlock(std::max<std::size_t>(1, static_cast<std::size_t>(os::pageSize() / kCellSize))) {}

    // Runs only if someone destroys the instance, which Singleton never does.
    ~Allocator() override
    {
        ThreadLock lock(*this);
        while (first) {
            Block* const block = first;
            first = block->next;
            std::free(block->memory);
            delete block;
        }
        threadList.head = nullptr;
    }

    void arm(ThreadList& list)
    {
        // The first call makes the thread's retirer and registers its destruction at thread end. Local
        // to the function: GCC 12 rejects a unit that uses two pools inline if the retirer is an inline
        // static thread_local ("redefinition of __tls_guard").
        thread_local Retirer retirer{nullptr};
        retirer.pool = this;
        list.armed = true;
    }

    void retire(ThreadList& list)
    {
        ThreadLock lock(*this);
        while (Cell* cell = list.head) {
            list.head = cell->next;
            cell->next = spare;
            spare = cell;
            ++spareCount;
        }
        list.retired = true;
    }

    void* refill(ThreadList& list)
    {
        if (!list.armed && !list.retired)
            arm(list);
        ThreadLock lock(*this);
        if (spare) {
            // One block's worth at most, so that one thread does not take what several need.
            Cell* const taken = spare;
            spare = spare->next;
            --spareCount;
            if (!list.retired) {
                for (std::size_t moved = 1; moved < perBlock && spare; ++moved) {
                    Cell* const cell = spare;
                    spare = cell->next;
                    --spareCount;
                    cell->next = list.head;
                    list.head = cell;
                }
            }
            return taken;
        }
        auto block = std::make_unique<Block>();
        // The size is a multiple of the alignment, as aligned_alloc wants.
        block->memory = kAlignment > alignof(std::max_align_t) ? std::aligned_alloc(kAlignment, perBlock * kCellSize)
                                                               : std::malloc(perBlock * kCellSize);
        if (!block->memory)
            throw std::bad_alloc();
        char* const memory = static_cast<char*>(block->memory);
        // The first cell is the caller's; the others go to the thread's list, or to the spare list of
        // a thread that has retired its own.
        Cell*& target = list.retired ? spare : list.head;
        for (std::size_t index = perBlock; index-- > 1;) {
            target = ::new (memory + index * kCellSize) Cell{target};
            if (list.retired)
                ++spareCount;
        }
        block->next = first;
        first = block.release();
        ++blocks;
        return memory;
    }

    const std::size_t perBlock;
    Block* first = nullptr;      // guarded by the mutex, newest first
    std::size_t blocks = 0;      // guarded by the mutex
    Cell* spare = nullptr;       // guarded by the mutex
    std::size_t spareCount = 0;  // guarded by the mutex

    static inline thread_local ThreadList threadList{nullptr, false, false};
};

// Gives T a class-specific operator new and delete over Allocator<T, Pool>: `class X : public
// Pooled<X>`. Only an object of exactly T's size and alignment takes a cell; anything else (a class
// derived from T, an over-aligned one) goes to the global operators, so that deriving stays safe. New
// and delete decide alike from the size and alignment the compiler passes, so memory always returns to
// where it came from; T's destructor must be virtual when objects are deleted through a base.
template <typename T, int Pool = 1>
class Pooled
{
public:
    static void* operator new(std::size_t size)
    {
        if (size != sizeof(T))
            return ::operator new(size);
        return Allocator<T, Pool>::get()->allocate();
    }

    static void* operator new(std::size_t size, std::align_val_t alignment)
    {
        if (!fitsCell(size, alignment))
            return ::operator new(size, alignment);
        return Allocator<T, Pool>::get()->allocate();
    }

    static void operator delete(void* object, std::size_t size) noexcept
    {
        if (!object)
            return;
        // The unsized global forms: some compilers declare the sized ones only on request.
        if (size != sizeof(T))
            ::operator delete(object);
        else
            Allocator<T, Pool>::get()->release(object);
    }

    static void operator delete(void* object, std::size_t size, std::align_val_t alignment) noexcept
    {
        if (!object)
            return;
        if (!fitsCell(size, alignment))
            ::operator delete(object, alignment);
        else
            Allocator<T, Pool>::get()->release(object);
    }

protected:
    Pooled() = default;
    ~Pooled() = default;

private:
    // The pool's cells are aligned for T and no more.
    static bool fitsCell(std::size_t size, std::align_val_t alignment)
    {
        return size == sizeof(T) && static_cast<std::size_t>(alignment) <= alignof(T);
    }
};

} // namespace Halvo::Common
