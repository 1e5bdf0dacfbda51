#pragma once

// Plain C++. How korven-map puts its files in place: each is written under a temporary name
// beside its target and renamed over it only when every file of the run is complete, with
// the mode an existing target had (else 0666 less the umask); a symbolic link stays a link
// and the file it leads to is replaced. A failure, an exception or SIGINT, SIGTERM or SIGHUP
// leaves no temporary file behind and the old targets untouched.

#include <initializer_list>
#include <stdexcept>
#include <string>

struct MapOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MapOutputFile {
public:
    // Checks that the target's folder exists and that the target is not a folder or a
    // special file; creates the temporary file. Throws MapOutputError.
    explicit MapOutputFile(const std::string& target);
    ~MapOutputFile();
    MapOutputFile(const MapOutputFile&) = delete;
    MapOutputFile& operator=(const MapOutputFile&) = delete;

    const std::string& target() const { return m_target; }
    // Where the data is written (by GDAL or by the caller), until committed.
    const std::string& temporaryPath() const { return m_temp; }
    // Gives the finished file its mode and syncs it to disk. Throws MapOutputError.
    void finish();
    // Renames every finished file (null entries skipped) over its target, in order.
    static void commitAll(std::initializer_list<MapOutputFile*> files);

    static void installSignalHandlers();

private:
    std::string m_target; // as given, for messages
    std::string m_final; // the file the rename replaces (a link's target)
    std::string m_temp;
    int m_slot = -1;
    bool m_committed = false;
};
