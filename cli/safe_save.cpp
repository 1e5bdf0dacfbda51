#include "cli/safe_save.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The temporary files a signal handler must remove. A handler may only read plain memory
// and call async-signal-safe functions, so the names live in fixed slots, each published
// by storing its folder's descriptor last.
struct TemporarySlot {
    std::atomic<int> dirFd { -1 };
    char name[NAME_MAX + 1] = {};
};
constexpr int slotCount = 8;
TemporarySlot temporarySlots[slotCount];
bool slotTaken[slotCount] = {}; // touched only outside signal handlers

// 0: a signal acts at once. 1: a file is being created or renamed, and a signal waits
// until that is done, so a temporary name is never lost between creation and its slot and
// a commit never stops halfway. 100 + n: signal n arrived meanwhile.
std::atomic<int> signalState { 0 };
static_assert(std::atomic<int>::is_always_lock_free);

// Default action: end the process (the real-time signals too, added at run time).
constexpr int endingSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
    SIGPROF, SIGIO, SIGPWR, SIGSYS };

// Raised by the process's own fault or abort(): it cannot carry on, so nothing waits.
bool isProgramError(int signal)
{
    return signal == SIGILL || signal == SIGTRAP || signal == SIGABRT || signal == SIGBUS
        || signal == SIGFPE || signal == SIGSEGV || signal == SIGSYS;
}

void removeTemporaries() noexcept
{
    for (TemporarySlot& slot : temporarySlots) {
        const int dirFd = slot.dirFd.load();
        if (dirFd >= 0)
            ::unlinkat(dirFd, slot.name, 0);
    }
}

// Within a handler the signal is blocked: raised again with its default action, it ends
// the process as soon as the handler returns, with the status a shell expects.
void endBySignal(int signal) noexcept
{
    removeTemporaries();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

extern "C" void onSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    // The kernel's own codes (a fault) are positive; si_pid means something only for the
    // others. SIGXFSZ and SIGPIPE come from the kernel as if the process had sent them.
    const bool fromSelf = info != nullptr && (info->si_code > 0 || info->si_pid == ::getpid());
    if (signal == SIGXFSZ && fromSelf) {
        // A write past the file size limit: it fails with EFBIG, reported as a failed write.
        errno = savedErrno;
        return;
    }
    if (fromSelf && isProgramError(signal)) {
        // Returning would run the faulting instruction again, or abort() would end the
        // process without the clean-up.
        endBySignal(signal);
        errno = savedErrno;
        return;
    }
    int state = signalState.load();
    while (state != 0) {
        // Wait for the creation or commit under way; a signal already waiting ends it.
        if (state != 1 || signalState.compare_exchange_weak(state, 100 + signal)) {
            errno = savedErrno;
            return;
        }
    }
    endBySignal(signal);
    errno = savedErrno;
}

class SignalsDeferred {
public:
    SignalsDeferred() { signalState.store(1); }
    ~SignalsDeferred()
    {
        const int state = signalState.exchange(0);
        if (state >= 100)
            endBySignal(state - 100);
    }
    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

int registerTemporary(int dirFd, const std::string& name)
{
    for (int i = 0; i < slotCount; ++i) {
        if (slotTaken[i])
            continue;
        slotTaken[i] = true;
        const std::size_t n = std::min(name.size(), sizeof temporarySlots[i].name - 1);
        std::memcpy(temporarySlots[i].name, name.data(), n);
        temporarySlots[i].name[n] = '\0';
        temporarySlots[i].dirFd.store(dirFd);
        return i;
    }
    return -1; // more outputs than slots: a signal would leave this one behind
}

void unregisterTemporary(int slot)
{
    if (slot < 0)
        return;
    temporarySlots[slot].dirFd.store(-1);
    slotTaken[slot] = false;
}

// A target's first temporary names are numbered, so that a later run finds a stale one by
// trying these few names rather than listing a folder, which may hold a million names and
// costs about 0.4 us a name. Past them (that many runs writing one target at once, or names
// taken on purpose in a shared folder) come random names, which a later run does not find.
constexpr int numberedTemporaries = 16;

std::string randomLetters()
{
    static constexpr char letters[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        // Only uniqueness matters here, and O_EXCL guards it.
        static unsigned counter = 0;
        unsigned seed = unsigned(::getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(seed >>= 3);
    }
    std::string text(sizeof bytes, ' ');
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        text[i] = letters[bytes[i] % (sizeof letters - 1)];
    return text;
}

std::string readLink(const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (std::size_t(n) < buffer.size())
            return std::string(buffer.data(), std::size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

// A descriptor closed when it goes out of scope.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1)
        : m_fd(fd)
    {
    }
    OwnedFd(OwnedFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    OwnedFd& operator=(OwnedFd&&) = delete;
    ~OwnedFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::string SafeSave::temporaryName(
    std::string_view name, std::size_t nameMax, std::string_view random)
{
    const std::string suffix = std::string(".partial.") + std::string(random);
    std::size_t keep = name.size();
    if (keep + suffix.size() > nameMax) {
        keep = nameMax > suffix.size() ? nameMax - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return std::string(name.substr(0, keep)) + suffix;
}

void SafeSave::failWith(const char* what, int error) const
{
    throw SaveError(std::string("cannot ") + what + " " + m_path + ": " + std::strerror(error));
}

SafeSave::SafeSave(std::string path)
    : m_path(std::move(path))
{
    struct stat st;
    if (::stat(m_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw SaveError("cannot write " + m_path + ": it is a directory");
        if (!S_ISREG(st.st_mode)) {
            // A device, FIFO or socket: renaming a file over it would destroy it (run as
            // root, "-o /dev/null" would replace the system's /dev/null).
            m_direct = true;
            m_exists = true;
            m_targetStat = st;
            m_openPath = m_path;
            return;
        }
    } else if (errno != ENOENT) {
        failWith("write", errno);
    }

    // The last name in the chain of links: the file that is replaced, or that a dangling
    // link asks for. stat() above has already turned a loop down.
    std::string target = m_path;
    for (int hops = 0;; ++hops) {
        struct stat link;
        if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            break;
        if (hops == 40)
            failWith("write", ELOOP);
        const std::string next = readLink(target);
        if (next.empty())
            failWith("write", errno ? errno : ENOENT);
        const std::size_t slash = target.rfind('/');
        target = next[0] == '/' || slash == std::string::npos ? next
                                                              : target.substr(0, slash + 1) + next;
    }

    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
        : slash == 0                                   ? "/"
                                                       : target.substr(0, slash);
    m_name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..")
        failWith("write", EISDIR);

    m_dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_dirSyncable = m_dirFd >= 0;
    if (m_dirFd < 0 && errno == EACCES) // a folder we may write but not list
        m_dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0)
        failWith("create", errno);
    if (::fstat(m_dirFd, &m_dirStat) != 0)
        failWith("create", errno);

    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) // replaced since the checks above
            failWith("write", S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
        // The folder may allow a rename over a file that the user may not write; that is
        // no permission to replace it. Asked of the kernel (mode, ACL, immutable flag,
        // read-only mount) without opening the file, which watchers would see as a write.
        if (::faccessat(m_dirFd, m_name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            failWith("write", errno);
        m_exists = true;
        m_targetStat = st;
    } else if (errno != ENOENT) {
        failWith("write", errno);
    }

    if (::faccessat(m_dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (m_exists)
            throw SaveError("cannot replace " + m_path + ": no temporary file can be created in "
                + dir + ": " + std::strerror(error));
        failWith("create", error);
    }
}

SafeSave::~SafeSave()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_tempName.empty() && !m_committed)
        ::unlinkat(m_dirFd, m_tempName.c_str(), 0);
    // Only once the name is gone: a free lock tells another run that the file is stale.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    unregisterTemporary(m_slot);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

bool SafeSave::sameFileAs(const SafeSave& other) const
{
    if (m_exists && other.m_exists && m_targetStat.st_dev == other.m_targetStat.st_dev
        && m_targetStat.st_ino == other.m_targetStat.st_ino)
        return true;
    return m_dirFd >= 0 && other.m_dirFd >= 0 && m_dirStat.st_dev == other.m_dirStat.st_dev
        && m_dirStat.st_ino == other.m_dirStat.st_ino && m_name == other.m_name;
}

bool SafeSave::isFileOf(int fd) const
{
    struct stat st;
    return m_exists && ::fstat(fd, &st) == 0 && st.st_dev == m_targetStat.st_dev
        && st.st_ino == m_targetStat.st_ino;
}

void SafeSave::open()
{
    if (!m_direct) {
        createTemporary();
        return;
    }
    if (S_ISSOCK(m_targetStat.st_mode)) {
        connectSocket();
        return;
    }
    // No O_TRUNC: it means nothing to a device or FIFO. A FIFO waits here for its reader.
    m_fd = ::open(m_openPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        failWith("write", errno);
}

void SafeSave::createTemporary()
{
    const long limit = ::fpathconf(m_dirFd, _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? std::min<std::size_t>(limit, NAME_MAX) : NAME_MAX;
    removeStaleTemporaries(nameMax);
    for (int attempt = 0; attempt < numberedTemporaries + 100 && m_fd < 0; ++attempt) {
        const std::string temp = temporaryName(m_name, nameMax,
            attempt < numberedTemporaries ? std::to_string(attempt) : randomLetters());
        SignalsDeferred deferred;
        // A new file gets 0666 less the umask (and the folder's default ACL) as any
        // program's would; a replacement starts private and takes the old file's mode.
        const int fd = ::openat(m_dirFd, temp.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, m_exists ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failWith("create", errno);
        }
        // Locked for as long as the name exists. Where the file system has no such locks,
        // no other run can tell that the file is stale, and none removes it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // Another run's clean-up opened it between creation and lock, and removes it.
            ::unlinkat(m_dirFd, temp.c_str(), 0);
            ::close(fd);
            continue;
        }
        struct stat created;
        if (::fstat(fd, &created) == 0 && created.st_nlink == 0) { // removed before the lock
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3); // without it the lock ends with m_fd
        m_tempName = temp;
        m_slot = registerTemporary(m_dirFd, temp);
    }
    if (m_fd < 0)
        failWith("create", EEXIST);
    if (!m_exists)
        return;
    struct stat mine;
    if (::fstat(m_fd, &mine) == 0
        && (mine.st_uid != m_targetStat.st_uid || mine.st_gid != m_targetStat.st_gid)) {
        // Owner and group where the process may set them (root, or a group it is in); a
        // user replacing someone else's file in a shared folder becomes its owner.
        if (::fchown(m_fd, m_targetStat.st_uid, m_targetStat.st_gid) != 0)
            (void)::fchown(m_fd, uid_t(-1), m_targetStat.st_gid);
    }
}

void SafeSave::removeStaleTemporaries(std::size_t nameMax) const
{
    for (int number = 0; number < numberedTemporaries; ++number) {
        const std::string temp = temporaryName(m_name, nameMax, std::to_string(number));
        // Opened to take its lock; O_NONBLOCK in case a FIFO took the name.
        const OwnedFd file(::openat(
            m_dirFd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened, named;
        // A free lock: no process has the file as its temporary, the run that made it ended.
        if (file.get() >= 0 && ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)
            && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0
            && ::fstatat(m_dirFd, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(m_dirFd, temp.c_str(), 0);
    }
}

void SafeSave::connectSocket()
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string where = m_openPath;
    int pathFd = -1;
    if (where.size() >= sizeof address.sun_path) {
        // A name too long for sockaddr_un reaches the socket through /proc.
        pathFd = ::open(m_openPath.c_str(), O_PATH | O_CLOEXEC);
        if (pathFd < 0)
            failWith("write", errno);
        where = "/proc/self/fd/" + std::to_string(pathFd);
    }
    where.copy(address.sun_path, sizeof address.sun_path - 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = m_fd < 0 ? errno : 0;
    if (m_fd >= 0
        && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        error = errno;
    if (pathFd >= 0)
        ::close(pathFd);
    if (error != 0)
        failWith("write", error);
}

void SafeSave::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failWith("write", errno);
        }
        data += n;
        size -= std::size_t(n);
    }
}

void SafeSave::finish()
{
    if (m_finished || m_fd < 0)
        return;
    if (!m_direct && m_exists) {
        // After the data: a write by a process without CAP_FSETID clears the set-id bits,
        // as fchown does. Those bits run a file with its owner's or group's rights, so they
        // stay only where that owner or group is still the file's.
        mode_t mode = m_targetStat.st_mode & 07777;
        struct stat mine;
        if (::fstat(m_fd, &mine) != 0)
            failWith("write", errno);
        if (mine.st_uid != m_targetStat.st_uid)
            mode &= ~mode_t(S_ISUID);
        if (mine.st_gid != m_targetStat.st_gid)
            mode &= ~mode_t(S_ISGID);
        if (::fchmod(m_fd, mode) != 0)
            failWith("write", errno);
    }
    // A file whose data is not on disk could be renamed over the old one and then lost
    // in a crash, leaving an empty file where the old one was.
    if ((!m_direct || S_ISBLK(m_targetStat.st_mode)) && ::fsync(m_fd) != 0)
        failWith("write", errno);
    if (m_direct && S_ISSOCK(m_targetStat.st_mode))
        ::shutdown(m_fd, SHUT_WR);
    const int fd = m_fd;
    m_fd = -1;
    // Linux closes the descriptor even when close() reports EINTR.
    if (::close(fd) != 0 && errno != EINTR)
        failWith("write", errno);
    m_finished = true;
}

std::string SafeSave::linksNote() const
{
    if (m_otherLinks == 0)
        return {};
    return m_path + " is a new file; its "
        + (m_otherLinks == 1 ? std::string("other hard link keeps")
                             : std::to_string(m_otherLinks) + " other hard links keep")
        + " the old content";
}

void SafeSave::commitAll(std::initializer_list<SafeSave*> saves)
{
    enum class Placed { Exchanged, Created, Replaced };
    struct Step {
        SafeSave* save;
        Placed how;
        OwnedFd old; // the replaced file, locked while it has the temporary name
        unsigned long otherLinks;
    };
    std::vector<Step> steps;
    steps.reserve(saves.size());

    const auto putBack = [&] {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            SafeSave& s = *step->save;
            if (step->how == Placed::Exchanged)
                ::renameat2(
                    s.m_dirFd, s.m_tempName.c_str(), s.m_dirFd, s.m_name.c_str(), RENAME_EXCHANGE);
            else if (step->how == Placed::Created)
                ::renameat(s.m_dirFd, s.m_name.c_str(), s.m_dirFd, s.m_tempName.c_str());
            // A plain rename over the old file cannot be undone; it is used only where the
            // file system cannot exchange two names.
        }
    };

    // Everything complete before the first rename.
    for (SafeSave* save : saves)
        if (save)
            save->finish();
    SignalsDeferred deferred;

    for (SafeSave* save : saves) {
        if (!save || save->m_direct)
            continue;
        SafeSave& s = *save;
        const char* temp = s.m_tempName.c_str();
        const char* name = s.m_name.c_str();
        // A folder or special file put at the name meanwhile is left alone: an exchange
        // would move it to the temporary name.
        struct stat now;
        const bool present = ::fstatat(s.m_dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && !S_ISREG(now.st_mode)) {
            putBack();
            s.failWith("write", S_ISDIR(now.st_mode) ? EISDIR : EEXIST);
        }
        // Under the temporary name the old file looks stale to another run's clean-up; its
        // lock keeps it until it is put back or removed. A file that cannot be read stays
        // unlocked for these few system calls.
        OwnedFd old(present ? ::openat(
                        s.m_dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                            : -1);
        if (old.get() >= 0)
            (void)::flock(old.get(), LOCK_SH | LOCK_NB);
        // Exchanging the names keeps the old file under the temporary name until every
        // output is in place, so a later failure can put it back.
        Placed how = Placed::Exchanged;
        int result = ::renameat2(s.m_dirFd, temp, s.m_dirFd, name, RENAME_EXCHANGE);
        if (result != 0 && errno == ENOENT) {
            how = Placed::Created;
            result = ::renameat2(s.m_dirFd, temp, s.m_dirFd, name, RENAME_NOREPLACE);
            if (result != 0 && errno == EINVAL)
                result = ::renameat(s.m_dirFd, temp, s.m_dirFd, name);
        } else if (result != 0
            && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EXDEV)) {
            how = Placed::Replaced;
            result = ::renameat(s.m_dirFd, temp, s.m_dirFd, name);
        }
        if (result != 0) {
            const int error = errno;
            putBack();
            s.failWith("write", error);
        }
        steps.push_back({ &s, how, std::move(old), present ? now.st_nlink - 1 : 0 });
    }

    for (const Step& step : steps) {
        SafeSave& s = *step.save;
        if (step.how == Placed::Exchanged)
            ::unlinkat(s.m_dirFd, s.m_tempName.c_str(), 0); // the old file
        s.m_committed = true;
        s.m_otherLinks = step.otherLinks;
        unregisterTemporary(s.m_slot);
        s.m_slot = -1;
        if (s.m_lockFd >= 0)
            ::close(s.m_lockFd);
        s.m_lockFd = -1;
    }
    // The new names on disk too, each folder synced once for all its files. The data itself
    // was synced and checked; a folder that cannot be synced (opened without read
    // permission) still has the rename.
    std::vector<std::pair<dev_t, ino_t>> synced;
    for (const Step& step : steps) {
        SafeSave& s = *step.save;
        struct stat folder;
        if (!s.m_dirSyncable)
            continue;
        if (::fstat(s.m_dirFd, &folder) == 0) {
            const std::pair<dev_t, ino_t> id { folder.st_dev, folder.st_ino };
            if (std::find(synced.begin(), synced.end(), id) != synced.end())
                continue;
            synced.push_back(id);
        }
        ::fsync(s.m_dirFd);
    }
}

void SafeSave::installSignalHandlers()
{
    std::vector<int> signals(std::begin(endingSignals), std::end(endingSignals));
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    struct sigaction action { };
    action.sa_sigaction = onSignal;
    // One handler at a time; a read or a FIFO's open carries on after a deferred signal.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (const int signal : signals) {
        struct sigaction old { };
        // A signal ignored at start (nohup, a background job) stays ignored; one that a
        // sanitizer or profiler already handles stays theirs.
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0
            || old.sa_handler != SIG_DFL)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}
