#pragma once

// Included at the end of core/parallel/Parallel.h: the block jobs of the parallel loops, templates so that a
// loop calls its element directly.

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace Halvo::Core {

namespace detail {

// Logs the exception being handled as the pool reports a failed job or element; never raises.
void logParallelFailure() noexcept;

// The progress of one block of a loop that has progress: one step per element, ended with the block.
class LoopBlockProgress
{
public:
    LoopBlockProgress(bool withProgress, unsigned long long blockSize);
    LoopBlockProgress(const LoopBlockProgress&) = delete;
    LoopBlockProgress& operator=(const LoopBlockProgress&) = delete;
    ~LoopBlockProgress();

    void step()
    {
        if (progress)
            stepOne();
    }

private:
    void stepOne();

    std::unique_ptr<Progress> progress;
};

// What the blocks of one loop share. Element is called as element(index, context).
template <typename Element>
struct LoopState
{
    Element element;
    Parallel::ForInit init;
    Parallel::ForFinish finish;
    unsigned long long count;
    unsigned long long block;
    bool withProgress;
};

// A function of the index alone, as a loop element.
template <typename Function>
struct IndexElement
{
    Function function;
    void operator()(unsigned long long index, int&) const { function(index); }
};

// The job of one block: init, each element (a failure is logged and the block goes on), finish.
template <typename Element>
class LoopBlock final : public Parallel::CallBack
{
public:
    LoopBlock(std::shared_ptr<const LoopState<Element>> state, unsigned long long start)
        : state(std::move(state)), start(start)
    {
    }

    void run() override
    {
        const LoopState<Element>& loop = *state;
        int context = loop.init ? loop.init() : 0;
        LoopBlockProgress progress(loop.withProgress, loop.block);
        const unsigned long long end = loop.count - start <= loop.block ? loop.count : start + loop.block;
        for (unsigned long long index = start; index < end; ++index) {
            try {
                loop.element(index, context);
            } catch (...) {
                logParallelFailure();
            }
            progress.step();
        }
        if (loop.finish)
            loop.finish(context);
    }

private:
    const std::shared_ptr<const LoopState<Element>> state;
    const unsigned long long start;
};

} // namespace detail

template <typename State>
void Parallel::submitBlocks(const std::shared_ptr<const State>& state)
{
    using Block = detail::LoopBlock<decltype(state->element)>;
    const unsigned long long count = state->count;
    const unsigned long long block = state->block;
    // Queued at once: the workers start together. Long loops go in batches, so that the first
    // blocks run while the rest are made.
    constexpr std::size_t kBatch = 256;
    std::vector<CallBack*> bodies;
    bodies.reserve(static_cast<std::size_t>(std::min<unsigned long long>(count / block + 1, kBatch)));
    try {
        for (unsigned long long start = 0; start < count; start += block) {
            bodies.push_back(new Block(state, start));
            if (bodies.size() == kBatch)
                submitAll(bodies);
            // The last block: the next start would pass the end, or wrap around.
            if (count - start <= block)
                break;
        }
        if (!bodies.empty())
            submitAll(bodies);
    } catch (...) {
        for (CallBack* body : bodies)
            delete body;
        throw;
    }
}

template <typename Function>
void Parallel::parallelForEach(unsigned long long count, Function&& function, int grain, bool withProgress,
                               const std::string& progressName)
{
    using Element = detail::IndexElement<std::decay_t<Function>>;
    const unsigned long long block = prepareLoop(count, grain, withProgress, progressName);
    submitBlocks(std::make_shared<const detail::LoopState<Element>>(detail::LoopState<Element>{
        Element{std::forward<Function>(function)}, nullptr, nullptr, count, block, withProgress}));
}

} // namespace Halvo::Core
