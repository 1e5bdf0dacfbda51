#pragma once

// Plain C++. The one way korven-classify and korven-map write a file. The data goes to a temporary
// file beside the target and replaces it only once complete and synced, with the target's mode,
// owner and group; a symbolic link stays a link and the file it leads to is replaced. A
// device, FIFO or socket is written directly. Failures and signals leave no temporary
// file behind and an old target untouched; what SIGKILL leaves, the next save to the same
// target removes.

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>

// A file that cannot be saved; the message is the one the user is shown.
class SaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SafeSave {
public:
    // Finds where `path` leads (symbolic links followed; a dangling link creates the file it
    // names) and checks that it can be written there: the folder exists and is writable, the
    // name is not a folder, an existing file is one the process may write. Opens nothing
    // that could block. Throws SaveError with the message for the user.
    explicit SafeSave(std::string path);
    // Removes the temporary file unless committed.
    ~SafeSave();
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    // True when both lead to one file: one name in one folder, or one existing file.
    bool sameFileAs(const SafeSave& other) const;
    // True when descriptor `fd` is open on the existing file that this save writes.
    bool isFileOf(int fd) const;
    // A terminal or a device such as /dev/null: written directly, and by more than one
    // output without harm to either.
    bool isCharacterDevice() const { return m_direct && S_ISCHR(m_targetStat.st_mode); }
    // Creates the temporary file, or opens the device or FIFO or connects to the socket
    // (a FIFO waits for its reader). Before creating, removes this target's temporary files
    // that a run killed by SIGKILL left: those that no process holds the lock of, which
    // every run keeps on its temporary files until they are renamed or removed (a lock ends
    // with its process, SIGKILL included). Throws SaveError.
    void open();
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Written in place, not through a temporary file.
    bool direct() const { return m_direct; }
    // All of it, or throws SaveError.
    void write(const char* data, std::size_t size);
    // Gives a replacement the old file's mode, syncs and closes: the data is complete and
    // on disk. Throws SaveError.
    void finish();
    // Puts every finished save (null entries skipped) in place together. When one cannot be
    // renamed, those already in place are put back, so the old files stay. Signals that
    // arrive meanwhile take effect afterwards. Throws SaveError.
    static void commitAll(std::initializer_list<SafeSave*> saves);
    // After commitAll: the names the replaced file had besides this one, which still lead to
    // its old content (a hard link cannot follow a file that is replaced by a new one).
    unsigned long otherLinks() const { return m_otherLinks; }
    // What a user is told about those names, or nothing when there are none.
    std::string linksNote() const;

    // Every signal that can be caught and whose default action ends the process (SIGINT,
    // SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGABRT, SIGSEGV, the
    // real-time signals...) removes the temporary files, then ends the process as the
    // signal would have, core dump included. A signal ignored or handled by someone else at
    // start is left alone. SIGXFSZ that a write of the process raised itself (past
    // `ulimit -f`) is not fatal: that write fails with EFBIG and is reported.
    static void installSignalHandlers();

    // The temporary name for `name` in a folder whose names may have `nameMax` bytes: the
    // name, ".partial." and `random` (a number, or random letters past the numbered ones),
    // the name cut at a UTF-8 character boundary when the whole would not fit.
    static std::string temporaryName(
        std::string_view name, std::size_t nameMax, std::string_view random);

private:
    void createTemporary();
    void removeStaleTemporaries(std::size_t nameMax) const;
    void connectSocket();
    [[noreturn]] void failWith(const char* what, int error) const;

    std::string m_path; // as the user gave it, for messages
    std::string m_openPath; // a special file, opened by this name
    std::string m_name; // the final name within m_dirFd
    std::string m_tempName;
    int m_dirFd = -1;
    bool m_dirSyncable = false;
    struct stat m_dirStat { };
    bool m_exists = false;
    struct stat m_targetStat { };
    bool m_direct = false;
    int m_fd = -1;
    int m_lockFd = -1; // holds the temporary file's lock after m_fd is closed
    int m_slot = -1; // where the signal handler finds the temporary name
    bool m_finished = false;
    bool m_committed = false;
    unsigned long m_otherLinks = 0;
};
