#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/session/HalvoCore.h"
#include "core/session/OutOfCoreStore.h"
#include "remote/RemoteConnection.h"

struct sqlite3;

namespace Halvo::Testing {

// The parts of a session's core that only tests reach: its temporary directory, the handle of its
// out-of-core store and its remote connection, which nothing in the system sets.
struct CoreAccess
{
    static std::string tempDirectory(Core::HalvoCore& core) { return core.getTempDirectory(); }
    static void setTempDirectory(Core::HalvoCore& core, const std::string& path) { core.setTempDirectory(path); }

    static Core::OutOfCoreStore& store(Core::HalvoCore& core) { return core.getOutOfCoreStore(); }
    // Null while the store is closed.
    static sqlite3* storeHandle(Core::HalvoCore& core) { return core.getOutOfCoreStore().getHandle(); }

    static std::shared_ptr<Core::RemoteConnection> remoteConnection(Core::HalvoCore& core)
    {
        return core.remoteConnection();
    }
    // Puts the core in remote mode with the connection, or back in process with null.
    static void setRemoteConnection(Core::HalvoCore& core, std::shared_ptr<Core::RemoteConnection> connection)
    {
        Core::RemoteConnectionSeam::install(core, std::move(connection));
    }
};

} // namespace Halvo::Testing
