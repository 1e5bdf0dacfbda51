#pragma once

// Plain C++. How korven-map puts its files in place, through the batch command's safe save: each
// file is written under a temporary name beside its target and all of them replace their targets
// together once complete, keeping an old target's mode and owner and a symbolic link as a
// link. A failure, an exception or a signal leaves no temporary file behind and the old
// targets untouched. GDAL writes a raster through /proc/self/fd, so it needs no name of its
// own for the temporary file.

#include "cli/safe_save.h"

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct MapOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MapOutputFile {
public:
    enum class Kind { Raster, Text };
    // Checks the target and creates the temporary file. A raster needs a regular file
    // (GDAL seeks in it); a text may also go to a device or FIFO. Throws MapOutputError.
    MapOutputFile(const std::string& target, Kind kind);
    ~MapOutputFile();
    MapOutputFile(const MapOutputFile&) = delete;
    MapOutputFile& operator=(const MapOutputFile&) = delete;

    const std::string& target() const { return m_target; }
    // Where GDAL writes the data until it is committed.
    const std::string& temporaryPath() const { return m_procPath; }
    // All of it, or throws MapOutputError.
    void write(const std::string& text);
    // Syncs and closes: complete and on disk. Throws MapOutputError.
    void finish();
    // finish() of every file at once, each on its own thread; then the first failure in the
    // order given is thrown.
    static void finishAll(const std::vector<MapOutputFile*>& files);
    // Puts every finished file (null entries skipped, at most seven) in place together.
    static void commitAll(std::initializer_list<MapOutputFile*> files);
    // After commitAll: that the replaced file's other hard links keep its old content, or
    // nothing.
    std::string linksNote() const;

    static void installSignalHandlers();

private:
    std::string m_target;
    std::string m_procPath;
    std::unique_ptr<SafeSave> m_save;
};
