#pragma once

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "HalvoCore/interface/Export.h"
#include "HalvoCore/interface/String.h"

namespace Halvo::CoreI {

// A sequence handed across the interface: `count` elements constructed in place in one array from
// the C run-time allocator (hvoAllocDll), owned by the list; `data` is null when the list holds no
// array. A producer sets the count, allocates, then fills element i by index:
//     List<String> names(2); names.data[0] = "a"; names.data[1] = "b";
// Copies and assignments are deep; there is deliberately no move. A list of lists destroys each inner
// list through its virtual destructor. An allocation failure throws std::bad_alloc; a copy or an
// assignment that fails leaves its target as it was.
template <typename T>
class HVO_EXPORT List
{
public:
    List();
    // `count` default elements (numbers 0, empty texts, empty lists, default records).
    explicit List(std::uint64_t count);
    List(const List& other);
    List& operator=(const List& other);
    virtual ~List();

    // Makes `count` default elements, destroying the current ones first.
    void allocate();
    // Destroys the elements in index order and frees the array; `count` is kept, so a later
    // allocate() makes that many elements again.
    void deallocate();

    T* data;
    std::uint64_t count;

private:
    static T* makeArray(std::uint64_t count);
    static T* copyArray(const List& source);
    static void destroyArray(T* array, std::uint64_t count);
};

template <typename T>
List<T>::List() : data(nullptr), count(0)
{
}

template <typename T>
List<T>::List(std::uint64_t count) : data(nullptr), count(count)
{
    allocate();
}

template <typename T>
List<T>::List(const List& other) : data(copyArray(other)), count(other.data == nullptr ? 0 : other.count)
{
}

template <typename T>
List<T>& List<T>::operator=(const List& other)
{
    // Build the copy before letting go of the current elements: safe for self-assignment and on failure.
    T* copy = copyArray(other);
    const std::uint64_t copyCount = other.data == nullptr ? 0 : other.count;
    deallocate();
    data = copy;
    count = copyCount;
    return *this;
}

template <typename T>
List<T>::~List()
{
    deallocate();
}

template <typename T>
void List<T>::allocate()
{
    if (data != nullptr)
        deallocate();
    data = makeArray(count);
}

template <typename T>
void List<T>::deallocate()
{
    if (data == nullptr)
        return;
    destroyArray(data, count);
    data = nullptr;
}

template <typename T>
T* List<T>::makeArray(std::uint64_t count)
{
    if (count == 0)
        return nullptr;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    T* array = static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T)));
    if (array == nullptr)
        throw std::bad_alloc();
    std::uint64_t made = 0;
    try {
        for (; made < count; ++made)
            new (array + made) T();
    } catch (...) {
        destroyArray(array, made);
        throw;
    }
    return array;
}

template <typename T>
T* List<T>::copyArray(const List& source)
{
    // A list without an array copies as empty, whatever its count says.
    if (source.data == nullptr || source.count == 0)
        return nullptr;
    if (source.count > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    T* array = static_cast<T*>(std::malloc(static_cast<std::size_t>(source.count) * sizeof(T)));
    if (array == nullptr)
        throw std::bad_alloc();
    std::uint64_t made = 0;
    try {
        for (; made < source.count; ++made)
            new (array + made) T(source.data[made]);
    } catch (...) {
        destroyArray(array, made);
        throw;
    }
    return array;
}

template <typename T>
void List<T>::destroyArray(T* array, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        array[i].~T();
    std::free(array);
}

// The element kinds that cross the interface are instantiated once, in the library; the lists of
// records are declared beside their records.
extern template class List<int>;
extern template class List<unsigned>;
extern template class List<String>;
extern template class List<List<int>>;

} // namespace Halvo::CoreI
