#include "map/map_output.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary names a signal handler removes: fixed buffers, so the handler only reads.
constexpr int slotCount = 16;
constexpr std::size_t slotSize = PATH_MAX + 1;
char slotPath[slotCount][slotSize];
volatile sig_atomic_t slotUsed[slotCount];
std::mutex slotMutex;

int takeSlot(const std::string& path)
{
    std::lock_guard lock(slotMutex);
    for (int i = 0; i < slotCount; ++i) {
        if (!slotUsed[i] && path.size() < slotSize) {
            std::memcpy(slotPath[i], path.c_str(), path.size() + 1);
            slotUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot(int slot)
{
    if (slot >= 0)
        slotUsed[slot] = 0;
}

extern "C" void removeTemporariesAndDie(int sig)
{
    for (int i = 0; i < slotCount; ++i) {
        if (slotUsed[i])
            ::unlink(slotPath[i]);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw MapOutputError("cannot write " + path + ": " + what);
}

} // namespace

MapOutputFile::MapOutputFile(const std::string& target)
    : m_target(target)
    , m_final(target)
{
    if (target.empty())
        throw MapOutputError("an output file name is empty");
    struct stat st { };
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link leads to; a dangling link names the file to create.
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0)
            fail(std::strerror(errno), target);
        const std::string link(buffer, std::size_t(n));
        m_final = link[0] == '/' ? link : folderOf(target) + "/" + link;
    }
    if (::stat(m_final.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        fail(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file", target);
    const std::string folder = folderOf(m_final);
    std::string name
        = m_final.substr(m_final.rfind('/') == std::string::npos ? 0 : m_final.rfind('/') + 1);
    if (name.size() > 200)
        name.resize(200);
    std::string pattern = folder + "/." + name + ".partial.XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        fail(std::strerror(errno), target);
    ::close(fd);
    m_temp = pattern;
    m_slot = takeSlot(m_temp);
}

MapOutputFile::~MapOutputFile()
{
    if (!m_committed)
        ::unlink(m_temp.c_str());
    releaseSlot(m_slot);
}

void MapOutputFile::finish()
{
    mode_t mode = 0;
    struct stat st { };
    if (::stat(m_final.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(std::strerror(errno), m_target);
    const bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok)
        fail(std::strerror(error), m_target);
}

void MapOutputFile::commitAll(std::initializer_list<MapOutputFile*> files)
{
    for (MapOutputFile* f : files) {
        if (f == nullptr)
            continue;
        if (::rename(f->m_temp.c_str(), f->m_final.c_str()) != 0)
            fail(std::strerror(errno), f->m_target);
        f->m_committed = true;
        releaseSlot(f->m_slot);
        f->m_slot = -1;
    }
}

void MapOutputFile::installSignalHandlers()
{
    for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
        struct sigaction old { };
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action { };
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}
