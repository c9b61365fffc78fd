#include "core/session/OutOfCoreStore.h"

#include <sqlite3.h>

#include "common/Exception.h"
#include "common/Log.h"
#include "common/io/FileSystem.h"

namespace Halvo::Core {

OutOfCoreStore::~OutOfCoreStore()
{
    close();
}

void OutOfCoreStore::open(const std::string& directory)
{
    close();
    const std::string file = directory + "/" + kFileName;
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status != SQLITE_OK) {
        // SQLite hands out a handle even on failure, to carry the error.
        sqlite3_close_v2(opened);
        throw ExceptionCore("unable to open the out-of-core store %s", "", "", 0, file.c_str());
    }
    handle = opened;
    path = file;
}

void OutOfCoreStore::close() noexcept
{
    if (!handle)
        return;
    // The _v2 form always releases the handle, even while statements are still unfinalised.
    sqlite3_close_v2(handle);
    handle = nullptr;
    std::string file;
    file.swap(path);
    try {
        Common::deleteFile(file);
    } catch (const Exception& error) {
        try {
            Common::logError("%s\n", error.getMessage().c_str());
        } catch (...) {
            // Nothing more can be done for a store that is going away.
        }
    } catch (...) {
    }
}

} // namespace Halvo::Core
