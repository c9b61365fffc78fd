#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/io/Stream.h"

namespace Halvo::Common {

// A file named by a UTF-8 path. Every operation that a derived class does not provide raises
// ExceptionFile "invalid operation".
class File : public IReadWriter
{
public:
    // Open modes.
    static constexpr int kModeRead = 0;
    static constexpr int kModeWrite = 1;  // an existing file is emptied
    static constexpr int kModeAppend = 2;
    // Modes for the files the library makes for itself, numbered apart so that 3 stays an unknown
    // mode. Writing a new file: created readable and writable by its owner only; anything already at
    // the path, a symbolic link included, is neither followed nor overwritten.
    static constexpr int kModeWriteNew = 0x10;
    // Reading a regular file only: a symbolic link, a FIFO, a device or a directory is refused at
    // once, never waited on.
    static constexpr int kModeReadRegular = 0x11;

    explicit File(const std::string& path = std::string());
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    std::uint64_t read(void* buffer, std::uint64_t count) override;
    bool eof() override;
    // Moves the position forward by count: seek(count, SEEK_CUR).
    void skip(std::int64_t count) override;
    // Run at the end of a successful open and at the start of a close.
    virtual void afterOpen();
    virtual void beforeClose();
    virtual void open(const std::string& path, int mode);
    // Opens the stored path.
    virtual void open(int mode);
    virtual int close();
    virtual bool isRegular() const = 0;
    virtual bool isOpen() const = 0;
    // Reads the next line into line, without its line end; returns its length, -1 when nothing was left.
    virtual int readLine(std::string& line, bool trim);
    virtual int flush();

    std::uint64_t write(const void* data, std::uint64_t count) override;
    std::int64_t tell() override;
    void seek(std::int64_t offset, int origin) override;

    const std::string& getPath() const { return path; }
    void setPath(const std::string& newPath) { path = newPath; }
    // The directory part and the file name of the path (getDirectoryName, getFileName).
    std::string getDirectory() const;
    std::string getFileName(bool withoutExtension) const;

protected:
    std::string path;
};

// A file on disk through a C stream, closed on destruction. Short writes raise ExceptionFile
// "unable to write (error=%d)".
class RegularFile : public File
{
public:
    // With createMissingDirectories, opening for writing or appending first creates the missing
    // directories of the path.
    explicit RegularFile(const std::string& path = std::string(), bool createMissingDirectories = false);
    ~RegularFile() override;

    using File::open;
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    bool eof() override;
    // The file's size less the position, for a regular file open for reading; nothing otherwise (a
    // pipe, a device, a file open for writing) or when the system cannot tell.
    std::optional<std::uint64_t> bytesLeft() override;
    // Raises "Unknown file stream mode" for a mode other than the five above and "Invalid file path
    // '%s'" when the file cannot be opened, a directory included, or is refused by the mode. A
    // stream still open is closed first.
    void open(const std::string& path, int mode) override;
    // Closes the stream when one is open; returns the result of the C close (0 when none was open).
    int close() override;
    bool isRegular() const override { return true; }
    bool isOpen() const override { return stream != nullptr; }
    // Lines longer than the read chunk are returned whole; a last line without a line feed is returned
    // with its length, and the call after it returns -1. With trimLine, blanks, tabs, carriage returns
    // and line feeds are removed from both ends.
    int readLine(std::string& line, bool trimLine) override;
    // Returns the result of the C flush: 0, or EOF when buffered bytes could not be written.
    int flush() override;

    std::uint64_t write(const void* data, std::uint64_t count) override;
    std::int64_t printf(const char* format, ...) override HVO_PRINTF_FORMAT(2, 3);
    std::int64_t tell() override;
    void seek(std::int64_t offset, int origin) override;

    // Reads the whole file from its start into text; returns the number of bytes read. A file too
    // large for a text raises "unable to read (error=%d)" (EFBIG, or ENOMEM when the memory is
    // missing); readLine raises the same for a line that cannot be held.
    std::uint64_t readAll(std::string& text);
    // Appends everything left to read in source (open for reading) to this file (open for writing or
    // appending); returns the result of the last, empty, write.
    std::uint64_t copyFrom(RegularFile& source);
    // Exclusive lock of the whole file against other processes, waiting until it is free; whether it
    // succeeded. Closing the file releases it.
    bool lock();

    int getMode() const { return mode; }

protected:
    // The stream for open, the mode already checked and the directories made; null when the file
    // cannot be opened.
    virtual std::FILE* openStream(const std::string& path, int mode);

private:
    void requireOpen() const;
    void requireReadable() const;
    void requireWritable() const;
    int readLineInto(std::string& line, bool trimLine);

    std::FILE* stream = nullptr;
    int mode = kModeRead;
    bool createMissingDirectories;
};

// The log file: directories are made as needed, and in write and append mode every write (a printf
// or copyFrom chunk included) goes to the end of the file as one system write at once. Setting the
// same log file again empties it while messages may still be on their way to the previous stream:
// they land whole after what is there then, instead of over it or behind a run of zero bytes, and
// nothing is left in a buffer to be lost or written late.
class LogFile : public RegularFile
{
public:
    explicit LogFile(const std::string& path = std::string());

    // One write of the whole formatted text; returns its length.
    std::int64_t printf(const char* format, ...) override HVO_PRINTF_FORMAT(2, 3);

protected:
    std::FILE* openStream(const std::string& path, int mode) override;
};

} // namespace Halvo::Common
