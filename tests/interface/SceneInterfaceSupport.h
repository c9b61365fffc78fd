#pragma once

#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HalvoCore/interface/CoreInterface.h"
#include "HalvoCore/interface/List.h"
#include "HalvoCore/interface/String.h"
#include "support/InterfaceText.h"
#include "support/SceneEntities.h"
#include "support/SceneModule.h"

namespace Halvo::Testing {

// Runs body(core) on a new thread, bound to a new session (the interface's own factory) in which the
// Scene module is loaded, and waits for it; a failure of the body is raised again here. One session
// per test: sessions are never freed.
template <typename Body>
void withSceneSession(Body&& body)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            CoreI::CoreInterface core = CoreI::createCoreInterface();
            SceneModule scene;
            scene.load();
            try {
                body(core);
            } catch (...) {
                scene.unload();
                throw;
            }
            scene.unload();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

template <typename T>
CoreI::List<T> listOf(const std::vector<T>& values)
{
    CoreI::List<T> list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        list.data[i] = values[i];
    return list;
}

inline CoreI::List<CoreI::String> textsOf(const std::vector<std::string>& values)
{
    CoreI::List<CoreI::String> list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        list.data[i] = CoreI::String(values[i]);
    return list;
}

template <typename T>
std::vector<T> vectorOf(const CoreI::List<T>& list)
{
    return list.data == nullptr ? std::vector<T>() : std::vector<T>(list.data, list.data + list.count);
}

inline std::vector<std::string> textsIn(const CoreI::List<CoreI::String>& list)
{
    std::vector<std::string> texts;
    for (std::uint64_t i = 0; list.data != nullptr && i < list.count; ++i)
        texts.emplace_back(list.data[i].c_str());
    return texts;
}

// A scene node that cannot carry custom properties.
class BareNode : public Node
{
public:
    Core::UserPropertyHolder* getUserProperties() override { return nullptr; }
};

} // namespace Halvo::Testing
