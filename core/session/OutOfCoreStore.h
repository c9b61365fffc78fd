#pragma once

#include <string>

struct sqlite3;

namespace Halvo::Core {

// The session's out-of-core store: a SQLite database in the file "ooc.db" of the session's temporary
// directory. Closing the store deletes its file, so the core closes it before it removes that
// directory.
class OutOfCoreStore
{
public:
    OutOfCoreStore() = default;
    OutOfCoreStore(const OutOfCoreStore&) = delete;
    OutOfCoreStore& operator=(const OutOfCoreStore&) = delete;
    // Closes an open store; never throws.
    ~OutOfCoreStore();

    // Opens (creating it when missing) "ooc.db" in the directory. Raises ExceptionCore "unable to
    // open the out-of-core store %s" and stays closed when SQLite cannot open it; an open store is
    // closed first.
    void open(const std::string& directory);
    // Closes the handle and deletes the file; nothing when the store is not open. Never throws: a
    // file that cannot be deleted is reported at ERR.
    void close() noexcept;

    bool isOpen() const { return handle != nullptr; }
    sqlite3* getHandle() const { return handle; }
    // The path of the open store's file, empty when closed.
    const std::string& getPath() const { return path; }

    static constexpr const char* kFileName = "ooc.db";

private:
    sqlite3* handle = nullptr;
    std::string path;
};

} // namespace Halvo::Core
