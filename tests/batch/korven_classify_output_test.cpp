// korven-classify's outputs, run as a user (or an attacker) would: whatever -o and --plot
// name, a file is only ever replaced by a complete one, and nothing else is replaced.
// Cases that need root (device nodes, other owners, mounts) say so and are skipped without.

#include "fixture_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Table = "sand;silt;clay\n40;40;20\n10;20;70\n";
const std::string Classified
    = "sand;silt;clay;classe;aviso\n40;40;20;Franca;\n10;20;70;Muito Argiloso;\n";

#ifdef KORVEN_CLASSIFY_PLOT
constexpr bool HavePlot = true;
#else
constexpr bool HavePlot = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif

constexpr uid_t Nobody = 65534;

bool isRoot() { return ::geteuid() == 0; }

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A PNG written to the end: the signature, then the IEND chunk as the last bytes.
bool isCompletePng(const std::string& bytes)
{
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    static const std::string end("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    return bytes.size() > signature.size() + end.size() && bytes.starts_with(signature)
        && bytes.ends_with(end);
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t temporariesIn(const fs::path& dir)
{
    std::size_t n = 0;
    for (const std::string& name : namesIn(dir))
        n += name.find(".partial.") != std::string::npos;
    return n;
}

mode_t modeOf(const fs::path& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

struct Launch {
    explicit Launch(std::vector<std::string> words = {})
        : args(std::move(words))
    {
    }
    std::vector<std::string> args;
    std::string stdinPath = "/dev/null";
    int stdinFd = -1; // a descriptor of the test's, in place of stdinPath
    int stdoutFd = -1; // in place of the captured standard output
    std::array<bool, 3> closed {}; // descriptors 0-2 left closed
    std::vector<std::string> env; // NAME=VALUE added
    bool asNobody = false; // through setpriv, as uid and gid 65534 without groups
    rlim_t addressSpace = RLIM_INFINITY;
    rlim_t fileSize = RLIM_INFINITY; // as `ulimit -f` sets it, in bytes
    mode_t umask = 022;
    std::string cwd; // the command's working folder, when not the test's
};

struct Outcome {
    bool timedOut = false;
    int exitCode = -1; // when it exited
    int signal = 0; // when a signal ended it
    std::string out;
    std::string err;
};

class KorvenClassifyOutput : public ScratchDirTest {
protected:
    KorvenClassifyOutput()
        : ScratchDirTest("korven-output-")
    {
    }

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        // Outputs go to `work`, which holds nothing else; inputs and captures live in `io`.
        m_work = m_dir / "work";
        m_io = m_dir / "io";
        fs::create_directories(m_work);
        fs::create_directories(m_io);
        m_input = (m_io / "table.csv").string();
        writeFile(m_input, Table);
    }

    void TearDown() override
    {
        for (const fs::path& mount : m_mounts)
            ::umount2(mount.c_str(), MNT_DETACH);
        ScratchDirTest::TearDown();
    }

    pid_t start(const Launch& launch)
    {
        std::vector<std::string> words;
        if (launch.asNobody)
            words
                = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        words.push_back(KORVEN_CLASSIFY_EXE);
        words.insert(words.end(), launch.args.begin(), launch.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            envText.emplace_back(*e);
        envText.insert(envText.end(), launch.env.begin(), launch.env.end());
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string outPath = (m_io / "stdout").string();
        const std::string errPath = (m_io / "stderr").string();
        const char* const cwd = launch.cwd.empty() ? nullptr : launch.cwd.c_str();

        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        // The child: only async-signal-safe calls until exec.
        const int in
            = launch.stdinFd >= 0 ? launch.stdinFd : ::open(launch.stdinPath.c_str(), O_RDONLY);
        const int out = launch.stdoutFd >= 0
            ? launch.stdoutFd
            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int sources[3] = { in, out, err };
        for (int fd = 0; fd < 3; ++fd)
            if (sources[fd] < 0 || ::dup2(sources[fd], fd) < 0)
                ::_exit(126);
        for (int fd = 0; fd < 3; ++fd)
            if (launch.closed[std::size_t(fd)])
                ::close(fd);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        // The command leaves a signal ignored at start alone, so none may be.
        for (int s = 1; s <= SIGRTMAX; ++s)
            ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::umask(launch.umask);
        if (cwd && ::chdir(cwd) != 0)
            ::_exit(126);
        const rlimit noCore { 0, 0 }; // signals that dump core leave no core file here
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (launch.addressSpace != RLIM_INFINITY) {
            const rlimit limit { launch.addressSpace, launch.addressSpace };
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (launch.fileSize != RLIM_INFINITY) {
            const rlimit limit { launch.fileSize, launch.fileSize };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    Outcome finish(pid_t pid, int timeoutSeconds = 60)
    {
        Outcome o;
        const int pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (pidFd >= 0) {
            pollfd p { pidFd, POLLIN, 0 };
            if (::poll(&p, 1, timeoutSeconds * 1000) == 0) {
                o.timedOut = true;
                ::kill(pid, SIGKILL);
            }
            ::close(pidFd);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            o.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            o.signal = WTERMSIG(status);
        o.out = readFile(m_io / "stdout");
        o.err = readFile(m_io / "stderr");
        return o;
    }

    Outcome run(const Launch& launch, int timeoutSeconds = 60)
    {
        return finish(start(launch), timeoutSeconds);
    }

    Outcome run(std::vector<std::string> args) { return run(Launch { std::move(args) }); }

    // Waits, without polling, until `dir` holds `count` temporary files.
    bool waitForTemporaries(const fs::path& dir, std::size_t count, int timeoutSeconds = 10)
    {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO);
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        bool found = false;
        while (!(found = temporariesIn(dir) >= count)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p { watch, POLLIN, 0 };
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                break;
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) { }
        }
        ::close(watch);
        return found;
    }

    // A FIFO as the input, held open by the test so that the command waits for its rows.
    int heldInput(const char* name = "input.fifo")
    {
        const fs::path fifo = m_io / name;
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        m_heldInput = fifo.string();
        return ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }

    // A tmpfs of `size` at `dir`, or nothing where mounting is not allowed.
    bool mountTmpfs(const fs::path& dir, const char* size)
    {
        fs::create_directories(dir);
        const std::string options = std::string("size=") + size;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return false;
        m_mounts.push_back(dir);
        return true;
    }

    fs::path m_work;
    fs::path m_io;
    std::string m_input;
    std::string m_heldInput;
    std::vector<fs::path> m_mounts;
};

std::string readAll(int fd)
{
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return data;
        data.append(buffer, std::size_t(n));
    }
}

// A listening socket at `path`, bound through /proc so that a path longer than
// sockaddr_un allows works too. Non-blocking: accept() fails at once when nobody came.
int listeningSocket(const fs::path& path)
{
    const int dirFd = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string where
        = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.filename().string();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    where.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 4), 0);
    ::close(dirFd);
    return fd;
}

std::string acceptAndRead(int listener)
{
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return "(nobody connected)";
    const std::string data = readAll(connection);
    ::close(connection);
    return data;
}

// A FIFO or a socket named as the table or the chart receives the output itself and stays
// what it is; renaming a file over it would have destroyed it.
TEST_F(KorvenClassifyOutput, FifosAndSocketsAreWrittenWhereTheyAre)
{
    enum class Kind { Fifo, Socket };
    struct Case {
        const char* name;
        Kind kind;
        bool asChart;
        bool longPath; // past the 108 bytes of sockaddr_un
    };
    const Case cases[] = {
        { "FIFO as the table", Kind::Fifo, false, false },
        { "FIFO as the chart", Kind::Fifo, true, false },
        { "socket as the table", Kind::Socket, false, false },
        { "socket as the chart", Kind::Socket, true, false },
        { "socket at a path longer than sockaddr_un holds", Kind::Socket, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asChart && !HavePlot)
            continue;
        const fs::path dir = c.longPath ? m_work / std::string(100, 'd') : m_work;
        fs::create_directories(dir);
        const fs::path special = dir / "special";
        int reader = -1;
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(special.c_str(), 0644), 0);
            reader = ::open(special.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            ASSERT_EQ(special.string().size() >= 108, c.longPath);
            reader = listeningSocket(special);
        }
        ASSERT_GE(reader, 0);
        const fs::path other = m_work / (c.asChart ? "out.csv" : "chart.png");
        std::vector<std::string> args { "-q", "-o", c.asChart ? other : special };
        if (HavePlot)
            args.insert(args.end(), { "--plot", c.asChart ? special : other });
        args.push_back(m_input);

        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const mode_t type = modeOf(special) & S_IFMT;
        EXPECT_EQ(type, c.kind == Kind::Fifo ? S_IFIFO : S_IFSOCK) << "still what it was";
        const std::string received = c.kind == Kind::Fifo ? readAll(reader) : acceptAndRead(reader);
        if (c.asChart) {
            EXPECT_TRUE(isCompletePng(received)) << received.size() << " bytes";
            EXPECT_EQ(readFile(other), Classified);
        } else {
            EXPECT_EQ(received, Classified);
            if (HavePlot) {
                EXPECT_TRUE(isCompletePng(readFile(other)));
            }
        }
        EXPECT_EQ(temporariesIn(dir), 0u);
        ::close(reader);
        fs::remove_all(dir == m_work ? special : dir);
        fs::remove(other);
    }
}

// Device nodes made here: the null device (as in "-o /dev/null --plot chart.png", which
// draws only the chart) and the full device, whose ENOSPC proves it is written directly.
TEST_F(KorvenClassifyOutput, DevicesAreWrittenWhereTheyAre)
{
    if (!isRoot())
        GTEST_SKIP() << "making device nodes needs root";
    struct Case {
        const char* name;
        unsigned minor; // of the memory devices, major 1
        int exitCode;
        const char* mentions;
    };
    const Case cases[] = {
        { "null device as the table", 3, 0, "" },
        { "full device as the table", 7, 2, "No space left on device" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path device = m_work / "device";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, c.minor)), 0)
            << std::strerror(errno);
        const fs::path chart = m_work / "chart.png";
        std::vector<std::string> args { "-q", "-o", device };
        if (HavePlot)
            args.insert(args.end(), { "--plot", chart });
        args.push_back(m_input);
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        struct stat st { };
        ASSERT_EQ(::lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node is still there";
        EXPECT_EQ(st.st_rdev, makedev(1, c.minor));
        if (HavePlot && c.exitCode == 0) {
            EXPECT_TRUE(isCompletePng(readFile(chart)));
        }
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(chart)) << "no chart without its table";
        }
        EXPECT_EQ(temporariesIn(m_work), 0u);
        fs::remove(device);
        fs::remove(chart);
    }
}

// A symbolic link stays a link; the file at the end of the chain is replaced, through a
// temporary file beside it, and a dangling link creates the file it names.
TEST_F(KorvenClassifyOutput, LinksStayLinksAndTheFileTheyNameIsReplaced)
{
    struct Link {
        const char* at; // under work
        std::string to;
    };
    struct Case {
        const char* name;
        std::vector<Link> links; // the first is named as the output
        const char* file; // where the data must land, under work
        bool fileExists;
    };
    const std::string abs = m_work.string();
    const std::vector<Case> cases = {
        { "relative link into a subfolder", { { "out", "sub/real" } }, "sub/real", true },
        { "chain of two links", { { "out", "mid" }, { "mid", "sub/real" } }, "sub/real", true },
        { "absolute link", { { "out", abs + "/sub/real" } }, "sub/real", true },
        { "link in a subfolder, relative to that folder", { { "sub/out", "../other/real" } },
            "other/real", true },
        { "dangling link creates its file", { { "out", "sub/new" } }, "sub/new", false },
    };
    for (const bool chart : { false, true }) {
        if (chart && !HavePlot)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (chart ? ", as the chart" : ", as the table"));
            fs::create_directories(m_work / "sub");
            fs::create_directories(m_work / "other");
            for (const Link& l : c.links)
                fs::create_symlink(l.to, m_work / l.at);
            if (c.fileExists)
                writeFile(m_work / c.file, "old\n");
            const fs::path named = m_work / c.links.front().at;
            const fs::path beside = m_work / (chart ? "out.csv" : "chart.png");
            std::vector<std::string> args { "-q", "-o", chart ? beside : named };
            if (HavePlot)
                args.insert(args.end(), { "--plot", chart ? named : beside });
            args.push_back(m_input);
            const Outcome r = run(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            for (const Link& l : c.links) {
                EXPECT_TRUE(fs::is_symlink(m_work / l.at)) << l.at;
                std::error_code notALink;
                EXPECT_EQ(fs::read_symlink(m_work / l.at, notALink), l.to) << l.at;
            }
            const std::string data = readFile(m_work / c.file);
            if (chart) {
                EXPECT_TRUE(isCompletePng(data));
            } else {
                EXPECT_EQ(data, Classified);
            }
            for (const char* dir : { ".", "sub", "other" })
                EXPECT_EQ(temporariesIn(m_work / dir), 0u) << dir;
            fs::remove_all(m_work);
            fs::create_directories(m_work);
        }
    }

    // A loop is refused, and left as it is.
    fs::create_symlink("loop", m_work / "loop");
    const Outcome r = run({ "-q", "-o", (m_work / "loop").string(), m_input });
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
    std::error_code notALink;
    EXPECT_EQ(fs::read_symlink(m_work / "loop", notALink), "loop");
}

// A replaced file keeps its permission bits, and (root can set them) its owner and group,
// where a new file would get 0644 under the umask 022 the command runs with.
TEST_F(KorvenClassifyOutput, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool root; // needs root: another owner, or a mode root alone may write
    };
    const Case cases[] = {
        { "private", 0600, false },
        { "group-readable", 0640, false },
        { "odd bits", 0604, false },
        { "group-writable", 0664, false },
        { "read-only, replaced by root", 0444, true },
        { "owned by nobody", 0640, true },
    };
    for (const bool chart : { false, true }) {
        if (chart && !HavePlot)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (chart ? ", the chart" : ", the table"));
            if (c.root && !isRoot())
                continue;
            const fs::path target = m_work / (chart ? "chart.png" : "out.csv");
            const fs::path other = m_work / (chart ? "out.csv" : "chart.png");
            writeFile(target, "old\n");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            const bool otherOwner = c.root && c.mode != 0444;
            if (otherOwner) {
                ASSERT_EQ(::chown(target.c_str(), Nobody, Nobody), 0);
            }
            std::vector<std::string> args { "-q", "-o", chart ? other : target };
            if (HavePlot)
                args.insert(args.end(), { "--plot", chart ? target : other });
            args.push_back(m_input);
            const Outcome r = run(args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            struct stat st { };
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(st.st_uid, otherOwner ? Nobody : ::geteuid());
            EXPECT_EQ(st.st_gid, otherOwner ? Nobody : ::getegid());
            EXPECT_NE(readFile(target), "old\n") << "replaced";
            if (HavePlot) {
                ASSERT_EQ(::stat(other.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file: 0666 less the umask";
            }
            EXPECT_EQ(temporariesIn(m_work), 0u);
            fs::remove(target);
            fs::remove(other);
        }
    }
}

// Set-id bits run a file with its owner's or group's rights: a replacement keeps each only
// where that owner or group is still the file's, and keeps it although writing the data
// (as a user without CAP_FSETID) clears it. The sticky bit is kept like the others. As root
// the command runs as nobody too, in a folder nobody may write.
TEST_F(KorvenClassifyOutput, SetIdBitsStayOnlyWithTheirOwnerOrGroup)
{
    if (!isRoot())
        GTEST_SKIP() << "other owners and a second user need root";
    ASSERT_EQ(::chown(m_work.c_str(), Nobody, Nobody), 0);
    constexpr uid_t Root = 0;
    struct Case {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        bool asNobody;
        mode_t expected; // owner and group afterwards: the old ones as root, nobody's else
    };
    const Case cases[] = {
        { "root, own set-user-ID file", 04755, Root, Root, false, 04755 },
        { "root, nobody's set-id file", 06755, Nobody, Nobody, false, 06755 },
        { "root, sticky bit", 01644, Root, Root, false, 01644 },
        { "a user's own set-user-ID file", 04755, Nobody, Nobody, true, 04755 },
        { "a user's own set-group-ID file", 02775, Nobody, Nobody, true, 02775 },
        { "a user's own file, both bits, no execute bit", 06644, Nobody, Nobody, true, 06644 },
        { "a user's own file, sticky bit", 01644, Nobody, Nobody, true, 01644 },
        { "root's file in the user's group: the owner changes", 06777, Root, Nobody, true, 02777 },
        { "the user's file in root's group: the group changes", 06777, Nobody, Root, true, 04777 },
        { "root's file and group: both change", 06777, Root, Root, true, 0777 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = m_work / "out.csv";
        writeFile(target, "old\n");
        // chown first: it clears set-id bits.
        ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        Launch launch { { "-q", "-o", target, m_input } };
        launch.asNobody = c.asNobody;
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(target), Classified);
        struct stat st { };
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, c.asNobody ? Nobody : c.uid);
        EXPECT_EQ(st.st_gid, c.asNobody ? Nobody : c.gid);
        EXPECT_EQ(namesIn(m_work), std::vector<std::string> { "out.csv" });
        fs::remove(target);
    }
}

// A new table or chart gets 0666 less the umask, as any program's output would, whatever
// the umask: through a dangling link too.
TEST_F(KorvenClassifyOutput, ANewFileGetsTheModeTheUmaskLeaves)
{
    struct Case {
        const char* name;
        mode_t umask;
        bool throughLink;
        mode_t expected;
    };
    const Case cases[] = {
        { "umask 022", 022, false, 0644 },
        { "umask 077", 077, false, 0600 },
        { "umask 002", 002, false, 0664 },
        { "umask 027", 027, false, 0640 },
        { "umask 000", 0, false, 0666 },
        { "umask 077, through a dangling link", 077, true, 0600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path table = m_work / "out.csv", chart = m_work / "chart.png";
        if (c.throughLink) {
            fs::create_symlink("real.csv", m_work / "out.csv");
            fs::create_symlink("real.png", m_work / "chart.png");
        }
        Launch launch { { "-q", "-o", table } };
        if (HavePlot)
            launch.args.insert(launch.args.end(), { "--plot", chart });
        launch.args.push_back(m_input);
        launch.umask = c.umask;
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const fs::path& file : { table, chart }) {
            if (file == chart && !HavePlot)
                continue;
            struct stat st { };
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, c.expected)
                << file.filename() << " " << std::oct << (st.st_mode & 07777);
        }
        EXPECT_EQ(readFile(table), Classified);
        EXPECT_EQ(temporariesIn(m_work), 0u);
        fs::remove_all(m_work);
        fs::create_directories(m_work);
    }
}

// A file's other hard links cannot follow it when it is replaced by a new file: they keep
// the old content, and the command says so on standard error, -q or not.
TEST_F(KorvenClassifyOutput, AFileWithOtherHardLinksBecomesANewFileAndTheCommandSaysSo)
{
    struct Case {
        const char* name;
        bool chart;
        int otherLinks;
        const char* says; // after the name
    };
    const Case cases[] = {
        { "the table, one other link", false, 1,
            " is a new file; its other hard link keeps the old content\n" },
        { "the chart, two other links", true, 2,
            " is a new file; its 2 other hard links keep the old content\n" },
        { "no other link, nothing said", false, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chart && !HavePlot)
            continue;
        const fs::path target = m_work / (c.chart ? "chart.png" : "out.csv");
        const fs::path other = m_work / (c.chart ? "out.csv" : "chart.png");
        writeFile(target, "old\n");
        std::vector<fs::path> links;
        for (int i = 0; i < c.otherLinks; ++i) {
            links.push_back(m_io / ("link" + std::to_string(i)));
            fs::create_hard_link(target, links.back());
        }
        std::vector<std::string> args { "-q", "-o", c.chart ? other : target };
        if (HavePlot)
            args.insert(args.end(), { "--plot", c.chart ? target : other });
        args.push_back(m_input);
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.says ? "korven-classify: " + target.string() + c.says : "");
        const std::string data = readFile(target);
        EXPECT_TRUE(c.chart ? isCompletePng(data) : data == Classified);
        EXPECT_EQ(fs::hard_link_count(target), 1u);
        for (const fs::path& link : links) {
            EXPECT_EQ(readFile(link), "old\n") << link;
            EXPECT_EQ(fs::hard_link_count(link), std::uintmax_t(c.otherLinks));
        }
        for (const fs::path& link : links)
            fs::remove(link);
        EXPECT_EQ(temporariesIn(m_work), 0u);
        fs::remove_all(m_work);
        fs::create_directories(m_work);
    }
}

// A file the user may not write is refused, even where its folder would allow a rename
// over it. As root the command runs as nobody (uid 65534) on files that nobody owns.
TEST_F(KorvenClassifyOutput, AFileTheUserMayNotWriteIsRefused)
{
    if (isRoot()) {
        ASSERT_EQ(::chown(m_work.c_str(), Nobody, Nobody), 0);
    }
    for (const bool chart : { false, true }) {
        if (chart && !HavePlot)
            continue;
        SCOPED_TRACE(chart ? "the chart" : "the table");
        const fs::path target = m_work / (chart ? "chart.png" : "out.csv");
        const fs::path other = m_work / (chart ? "out.csv" : "chart.png");
        writeFile(target, "old\n");
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        if (isRoot()) {
            ASSERT_EQ(::chown(target.c_str(), Nobody, Nobody), 0);
        }
        Launch launch { { "-q", "-o", chart ? other : target } };
        if (HavePlot)
            launch.args.insert(launch.args.end(), { "--plot", chart ? target : other });
        launch.args.push_back(m_input);
        launch.asNobody = isRoot();
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("cannot write " + target.string() + ": Permission denied"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(target), "old\n");
        EXPECT_EQ(modeOf(target) & 07777, 0444u);
        EXPECT_EQ(namesIn(m_work), std::vector<std::string> { target.filename().string() });
        fs::remove(target);
    }
}

// A name as long as the file system allows works: the temporary name is cut to fit.
TEST_F(KorvenClassifyOutput, NamesAsLongAsTheFileSystemAllows)
{
    const long nameMax = ::pathconf(m_work.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const std::size_t max = std::size_t(nameMax);
    std::string cedillas; // two bytes each, so the cut must step back to a character start
    while (cedillas.size() + 2 + 5 <= max)
        cedillas += "\xC3\xA7";
    struct Case {
        const char* name;
        std::string file;
        int exitCode;
    };
    const Case cases[] = {
        { "ASCII name of the longest length", std::string(max - 4, 'n') + ".csv", 0 },
        { "UTF-8 name one byte short of it", "x" + cedillas + ".csv", 0 },
        { "one byte too long", std::string(max - 3, 'n') + ".csv", 2 },
    };
    for (const bool chart : { false, true }) {
        if (chart && !HavePlot)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (chart ? ", the chart" : ", the table"));
            // The chart's format comes from its name: the same length, ending in .png.
            const std::string file = chart ? c.file.substr(0, c.file.size() - 4) + ".png" : c.file;
            const fs::path target = m_work / file;
            const fs::path other = m_work / (chart ? "out.csv" : "chart.png");
            std::vector<std::string> args { "-q", "-o", chart ? other : target };
            if (HavePlot)
                args.insert(args.end(), { "--plot", chart ? target : other });
            args.push_back(m_input);
            const Outcome r = run(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            if (c.exitCode == 0) {
                std::vector<std::string> expected { file };
                if (HavePlot)
                    expected.push_back(other.filename().string());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(namesIn(m_work), expected);
                const std::string data = readFile(target);
                EXPECT_TRUE(chart ? isCompletePng(data) : data == Classified);
            } else {
                EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
                EXPECT_EQ(namesIn(m_work), std::vector<std::string> {});
            }
            fs::remove_all(m_work);
            fs::create_directories(m_work);
        }
    }
}

// Where an output cannot be created, the command says so at once, before it reads any
// input: here the input never ends, so a command that read first would never finish.
TEST_F(KorvenClassifyOutput, OutputsAreCheckedBeforeAnyInputIsRead)
{
    struct Case {
        const char* name;
        const char* table; // under work
        const char* chart; // under work, or null
        std::function<void(const fs::path&)> setUp;
        bool asNobody;
        const char* mentions;
    };
    const auto none = [](const fs::path&) {};
    const std::vector<Case> cases = {
        { "table name is a folder", "out.csv", nullptr,
            [](const fs::path& w) { fs::create_directories(w / "out.csv"); }, false,
            "out.csv: it is a directory" },
        { "chart folder missing", "out.csv", "missing/chart.png", none, false,
            "missing/chart.png: No such file or directory" },
        { "chart name is a folder", "out.csv", "chart.png",
            [](const fs::path& w) { fs::create_directories(w / "chart.png"); }, false,
            "chart.png: it is a directory" },
        { "chart folder not writable", "out.csv", "locked/chart.png",
            [](const fs::path& w) {
                fs::create_directories(w / "locked");
                fs::permissions(w / "locked", fs::perms(0555));
                if (isRoot())
                    ::chown(w.c_str(), Nobody, Nobody);
            },
            isRoot(), "locked/chart.png: Permission denied" },
    };
    const int held = heldInput();
    ASSERT_GE(held, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chart && !HavePlot)
            continue;
        c.setUp(m_work);
        const std::vector<std::string> before = namesIn(m_work);
        Launch launch { { "-q", "-o", (m_work / c.table).string() } };
        if (c.chart)
            launch.args.insert(launch.args.end(), { "--plot", (m_work / c.chart).string() });
        launch.stdinPath = m_heldInput;
        launch.asNobody = c.asNobody;
        const Outcome r = run(launch, 20);
        EXPECT_FALSE(r.timedOut) << "the command waited for the input";
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        if (c.chart) {
            EXPECT_NE(r.err.find(c.chart), std::string::npos) << r.err;
        }
        EXPECT_EQ(namesIn(m_work), before);
        fs::permissions(m_work, fs::perms(0755));
        if (fs::exists(m_work / "locked"))
            fs::permissions(m_work / "locked", fs::perms(0755));
        fs::remove_all(m_work);
        fs::create_directories(m_work);
    }
    ::close(held);
}

// The table and the chart may not be one file, under whatever names.
TEST_F(KorvenClassifyOutput, TableAndChartNamingOneFileAreRefused)
{
    if (!HavePlot)
        GTEST_SKIP() << "this build has no chart support";
    const std::string table = (m_work / "out.csv").string();
    struct Case {
        const char* name;
        std::string chart;
    };
    const Case cases[] = {
        { "same name", table },
        { "through ./", (m_work / "." / "out.csv").string() },
        { "through a sibling folder and ..", (m_work / "sub" / ".." / "out.csv").string() },
        { "a hard link", (m_work / "hard").string() },
        { "a symbolic link", (m_work / "soft").string() },
    };
    fs::create_directories(m_work / "sub");
    writeFile(table, "old\n");
    fs::create_hard_link(table, m_work / "hard");
    fs::create_symlink("out.csv", m_work / "soft");
    const std::vector<std::string> before = namesIn(m_work);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run({ "-q", "-o", table, "--plot", c.chart, m_input });
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("the table and the chart would both be written to " + c.chart),
            std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(table), "old\n");
        EXPECT_EQ(namesIn(m_work), before);
    }
}

// "--plot -" writes the chart to standard output, as "-o -" does the table; both at once
// is refused before anything is read or written.
TEST_F(KorvenClassifyOutput, DashAsTheChartWritesItToStandardOutput)
{
    if (!HavePlot)
        GTEST_SKIP() << "this build has no chart support";
    {
        SCOPED_TRACE("the table to a file, the chart to standard output");
        Launch launch { { "-q", "-o", "out.csv", "--plot", "-", m_input } };
        launch.cwd = m_work.string();
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(isCompletePng(r.out)) << r.out.size() << " bytes";
        EXPECT_EQ(readFile(m_work / "out.csv"), Classified);
        EXPECT_EQ(namesIn(m_work), std::vector<std::string> { "out.csv" }) << "no file named -";
        fs::remove(m_work / "out.csv");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::array<bool, 3> closed;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        { "the table to standard output too, without -o", { "--plot", "-" }, {},
            "the table and the chart would both go to standard output" },
        { "the table to standard output too, with -o -", { "-o", "-", "--plot", "-" }, {},
            "the table and the chart would both go to standard output" },
        { "standard output closed", { "-o", "out.csv", "--plot", "-" }, { false, true, false },
            "cannot write standard output: it is closed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch { c.args };
        launch.args.push_back(m_input);
        launch.cwd = m_work.string();
        launch.closed = c.closed;
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(namesIn(m_work), std::vector<std::string> {});
    }
}

// The table and the chart may share a character device, which takes both as they come
// (-o /dev/null --plot /dev/null), but no FIFO, whose reader would get them interleaved,
// and no file, which would keep only one: by their names or as standard output.
TEST_F(KorvenClassifyOutput, OnlyACharacterDeviceMayTakeBothOutputs)
{
    if (!HavePlot)
        GTEST_SKIP() << "this build has no chart support";
    enum class Kind { NullDevice, Fifo, File };
    enum class Route { BothNamed, TableToStdout, ChartToStdout };
    struct Case {
        const char* name;
        Kind kind;
        Route route;
        int exitCode;
    };
    const Case cases[] = {
        { "a null device named for both", Kind::NullDevice, Route::BothNamed, 0 },
        { "a null device as standard output and the chart", Kind::NullDevice, Route::TableToStdout,
            0 },
        { "a null device as the table and standard output", Kind::NullDevice, Route::ChartToStdout,
            0 },
        { "a FIFO named for both", Kind::Fifo, Route::BothNamed, 2 },
        { "a file as standard output and the chart", Kind::File, Route::TableToStdout, 2 },
        { "a file as the table and standard output", Kind::File, Route::ChartToStdout, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path special = m_work / "special.png";
        if (c.kind == Kind::NullDevice) {
            if (!isRoot())
                continue; // making a device node needs root
            ASSERT_EQ(::mknod(special.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
                << std::strerror(errno);
        } else if (c.kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(special.c_str(), 0644), 0);
        } else {
            writeFile(special, "old\n");
        }
        Launch launch;
        if (c.route == Route::BothNamed)
            launch.args = { "-q", "-o", special, "--plot", special };
        else if (c.route == Route::TableToStdout)
            launch.args = { "-q", "--plot", special };
        else
            launch.args = { "-q", "-o", special, "--plot", "-" };
        launch.args.push_back(m_input);
        const int out = c.route == Route::BothNamed
            ? -1
            : ::open(special.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        launch.stdoutFd = out;
        const Outcome r = run(launch);
        if (out >= 0)
            ::close(out);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode != 0) {
            EXPECT_NE(
                r.err.find("the table and the chart would both be written to " + special.string()),
                std::string::npos)
                << r.err;
        }
        const mode_t type = modeOf(special) & S_IFMT;
        EXPECT_EQ(type,
            c.kind == Kind::NullDevice ? S_IFCHR
                : c.kind == Kind::Fifo ? S_IFIFO
                                       : S_IFREG);
        if (c.kind == Kind::File) {
            EXPECT_EQ(readFile(special), "old\n");
        }
        EXPECT_EQ(namesIn(m_work), std::vector<std::string> { "special.png" });
        fs::remove(special);
    }
}

// The table and the chart are put in place together: when the second cannot be, the first
// is put back. Here a folder takes one name while the command waits for its input.
TEST_F(KorvenClassifyOutput, TableAndChartArePutInPlaceTogether)
{
    if (!HavePlot)
        GTEST_SKIP() << "this build has no chart support";
    struct Case {
        const char* name;
        bool tableExists;
        bool chartExists;
        const char* blocked; // the name a folder takes meanwhile
    };
    const Case cases[] = {
        { "the table's name taken, an old chart", false, true, "out.csv" },
        { "the chart's name taken, an old table", true, false, "chart.png" },
        { "the chart's name taken, no old table", false, false, "chart.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path table = m_work / "out.csv", chart = m_work / "chart.png";
        if (c.tableExists)
            writeFile(table, "old table\n");
        if (c.chartExists)
            writeFile(chart, "old chart\n");
        const int held = heldInput();
        Launch launch { { "-q", "-o", table, "--plot", chart } };
        launch.stdinPath = m_heldInput;
        const pid_t pid = start(launch);
        EXPECT_TRUE(waitForTemporaries(m_work, 2));
        fs::create_directories(m_work / c.blocked);
        EXPECT_EQ(::write(held, Table.data(), Table.size()), ssize_t(Table.size()));
        ::close(held);
        const Outcome r = finish(pid);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(std::string(c.blocked) + ": Is a directory"), std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_directory(m_work / c.blocked));
        EXPECT_TRUE(fs::is_empty(m_work / c.blocked));
        if (std::string(c.blocked) != "out.csv") {
            EXPECT_EQ(fs::exists(table), c.tableExists);
            if (c.tableExists) {
                EXPECT_EQ(readFile(table), "old table\n");
            }
        }
        if (std::string(c.blocked) != "chart.png") {
            EXPECT_EQ(fs::exists(chart), c.chartExists);
            if (c.chartExists) {
                EXPECT_EQ(readFile(chart), "old chart\n");
            }
        }
        EXPECT_EQ(temporariesIn(m_work), 0u);
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        fs::remove(m_heldInput);
    }
}

// Every signal that can be caught and would end the command removes the temporary files
// first; the command still ends by that signal, so a shell sees what ended it.
TEST_F(KorvenClassifyOutput, EverySignalThatEndsTheCommandRemovesTheTemporaryFiles)
{
    const fs::path table = m_work / "out.csv", chart = m_work / "chart.png";
    writeFile(table, "old table\n");
    writeFile(chart, "old chart\n");
    // Those a terminal or a service manager sends, those that dump core, those that end it
    // plainly, and the real-time ones.
    const int signals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGILL, SIGTRAP, SIGABRT,
        SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXCPU, SIGXFSZ, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
        SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX };
    for (const int signal : signals) {
        SCOPED_TRACE(std::to_string(signal) + " " + strsignal(signal));
#ifdef UNDER_ADDRESS_SANITIZER
        // The sanitizer's own handlers report these, and the command leaves them to it.
        if (signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE)
            continue;
#endif
        const int held = heldInput();
        Launch launch { { "-q", "-o", table } };
        if (HavePlot)
            launch.args.insert(launch.args.end(), { "--plot", chart });
        launch.stdinPath = m_heldInput;
        const pid_t pid = start(launch);
        EXPECT_TRUE(waitForTemporaries(m_work, HavePlot ? 2 : 1));
        EXPECT_EQ(::write(held, Table.data(), Table.size()), ssize_t(Table.size()));
        ::kill(pid, signal);
        const Outcome r = finish(pid);
        ::close(held);
        EXPECT_EQ(r.signal, signal) << "exit code " << r.exitCode << ": " << r.err;
        EXPECT_EQ(readFile(table), "old table\n");
        EXPECT_EQ(readFile(chart), "old chart\n");
        EXPECT_EQ(namesIn(m_work), (std::vector<std::string> { "chart.png", "out.csv" }));
        fs::remove(m_heldInput);
    }
}

// SIGPIPE as it comes: the table to a pipe that nobody reads. The chart stays as it was.
TEST_F(KorvenClassifyOutput, APipeWithoutReaderEndsTheCommandAndLeavesNothing)
{
    if (!HavePlot)
        GTEST_SKIP() << "needs the chart module";
    const fs::path chart = m_work / "chart.png";
    writeFile(m_work / "out.csv", "old table\n");
    writeFile(chart, "old chart\n");
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    Launch launch { { "-q", "--plot", chart, m_input } };
    launch.stdoutFd = pipeFds[1];
    const Outcome r = run(launch);
    ::close(pipeFds[1]);
    EXPECT_EQ(r.signal, SIGPIPE) << "exit code " << r.exitCode << ": " << r.err;
    EXPECT_EQ(readFile(chart), "old chart\n");
    EXPECT_EQ(namesIn(m_work), (std::vector<std::string> { "chart.png", "out.csv" }));
}

// SIGKILL cannot be caught, and leaves the temporary files. The next run to the same files
// removes them, and only them: not those of a run still going, whose lock it finds taken,
// nor names that only look alike.
TEST_F(KorvenClassifyOutput, TemporariesThatSigkillLeftAreRemovedByTheNextRun)
{
    const fs::path table = m_work / "out.csv", chart = m_work / "chart.png";
    writeFile(table, "old table\n");
    writeFile(chart, "old chart\n");
    const std::vector<std::string> decoys
        = { "out.csv.partial.16", "out.csv.partial.01", "out.csv.partial.-1", "xout.csv.partial.1",
              "out.csv.partial.1.bak", "out.csv.partial.AbC123" };
    for (const std::string& decoy : decoys)
        writeFile(m_work / decoy, "keep\n");
    // A link with a temporary file's name: not a file this command made.
    fs::create_symlink("../io/table.csv", m_work / "out.csv.partial.2");
    const std::size_t perRun = HavePlot ? 2 : 1;
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const std::string& name : namesIn(m_work))
            if (name.find(".partial.") != std::string::npos)
                names.push_back(name);
        return names;
    };
    const std::vector<std::string> lookAlike = temporaries();
    const auto heldRun = [&](const char* fifo, int& held) {
        held = heldInput(fifo);
        Launch launch { { "-q", "-o", table } };
        if (HavePlot)
            launch.args.insert(launch.args.end(), { "--plot", chart });
        launch.stdinPath = m_heldInput;
        return start(launch);
    };

    // A run that goes on meanwhile, then one that is killed.
    int liveInput = -1, killedInput = -1;
    const pid_t live = heldRun("live.fifo", liveInput);
    ASSERT_TRUE(waitForTemporaries(m_work, lookAlike.size() + perRun));
    const std::vector<std::string> liveOnes = temporaries();
    const pid_t killed = heldRun("killed.fifo", killedInput);
    ASSERT_TRUE(waitForTemporaries(m_work, lookAlike.size() + 2 * perRun))
        << "the killed run's start removed the live run's files";
    EXPECT_EQ(::write(killedInput, Table.data(), Table.size()), ssize_t(Table.size()));
    ::kill(killed, SIGKILL);
    EXPECT_EQ(finish(killed).signal, SIGKILL);
    ::close(killedInput);
    ASSERT_EQ(temporaries().size(), lookAlike.size() + 2 * perRun) << "SIGKILL leaves them";

    std::vector<std::string> args { "-q", "-o", table };
    if (HavePlot)
        args.insert(args.end(), { "--plot", chart });
    args.push_back(m_input);
    const Outcome r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(table), Classified);
    EXPECT_EQ(temporaries(), liveOnes) << "the killed run's are gone, the live run's stay";

    EXPECT_EQ(::write(liveInput, Table.data(), Table.size()), ssize_t(Table.size()));
    ::close(liveInput);
    const Outcome rest = finish(live);
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_EQ(readFile(table), Classified);
    EXPECT_EQ(temporaries(), lookAlike);
    for (const std::string& decoy : decoys)
        EXPECT_EQ(readFile(m_work / decoy), "keep\n") << decoy;

    // Every numbered name taken (by folders here, as someone sharing the folder could):
    // the run takes a random name instead, and still succeeds.
    for (int n = 0; n < 16; ++n) {
        const fs::path name = m_work / ("out.csv.partial." + std::to_string(n));
        if (!fs::is_symlink(name)) // the link above takes one already
            fs::create_directory(name);
    }
    const std::vector<std::string> taken = temporaries();
    const Outcome afterAll = run({ "-q", "-o", table, m_input });
    EXPECT_EQ(afterAll.exitCode, 0) << afterAll.err;
    EXPECT_EQ(readFile(table), Classified);
    EXPECT_EQ(temporaries(), taken);
}

// A write past the file size limit (`ulimit -f`) raises SIGXFSZ, which would end the
// command with a core dump and the temporary file left; it is a failed write instead.
TEST_F(KorvenClassifyOutput, AWritePastTheFileSizeLimitIsAFailedWrite)
{
    std::string bigTable = "sand;silt;clay\n";
    while (bigTable.size() < 64 * 1024)
        bigTable += "40;40;20\n";
    writeFile(m_io / "big.csv", bigTable);
    struct Case {
        const char* name;
        rlim_t limit;
        bool bigInput;
        bool chart;
        const char* failed; // the output named in the message
    };
    const Case cases[] = {
        { "the table past the limit", 16 * 1024, true, false, "out.csv" },
        { "the chart past the limit", 2048, false, true, "chart.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chart && !HavePlot)
            continue;
        const fs::path table = m_work / "out.csv", chart = m_work / "chart.png";
        writeFile(table, "old table\n");
        writeFile(chart, "old chart\n");
        Launch launch { { "-q", "-o", table } };
        if (c.chart)
            launch.args.insert(launch.args.end(), { "--plot", chart });
        launch.args.push_back(c.bigInput ? (m_io / "big.csv").string() : m_input);
        launch.fileSize = c.limit;
        const Outcome r = run(launch);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(c.failed) + ": File too large"), std::string::npos)
            << r.err;
        EXPECT_EQ(readFile(table), "old table\n");
        EXPECT_EQ(readFile(chart), "old chart\n");
        EXPECT_EQ(namesIn(m_work), (std::vector<std::string> { "chart.png", "out.csv" }));
    }
}

// Descriptors 0-2 closed by the caller are opened onto /dev/null before anything else, so
// no output takes their number; a table meant for a closed one is an error.
TEST_F(KorvenClassifyOutput, ClosedStandardDescriptors)
{
    const fs::path out = m_work / "out.csv";
    struct Case {
        const char* name;
        std::array<bool, 3> closed;
        std::vector<std::string> args;
        bool stdinIsTable;
        bool needsPlot;
        int exitCode;
        const char* mentions; // on standard error, when it is open
    };
    const std::vector<Case> cases = {
        // Qt's plugin debugging writes to descriptor 2, which the table's temporary file
        // would have taken.
        { "standard error closed, Qt talking", { false, false, true },
            { "-o", out, "--plot", m_work / "chart.png" }, true, true, 0, "" },
        { "standard output closed, the table meant for it", { false, true, false }, { m_input },
            false, false, 2, "cannot write standard output: it is closed" },
        { "standard input closed, the table read from it", { true, false, false }, { "-o", out },
            false, false, 2, "cannot read standard input: it is closed" },
        { "standard input closed, the table named", { true, false, false }, { "-o", out, m_input },
            false, false, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPlot && !HavePlot)
            continue;
        Launch launch { c.args };
        launch.closed = c.closed;
        if (c.stdinIsTable)
            launch.stdinPath = m_input;
        launch.env = { "QT_DEBUG_PLUGINS=1" };
        const Outcome r = run(launch);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (!c.closed[2]) {
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(readFile(out), Classified);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
        EXPECT_EQ(temporariesIn(m_work), 0u);
        fs::remove_all(m_work);
        fs::create_directories(m_work);
    }
}

// A full disk is a failure with exit status 2 and a message, never an empty or short file
// reported as success; nothing is left on the disk but what was there.
TEST_F(KorvenClassifyOutput, AFullDiskEndsWithExitTwo)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string bigTable = "sand;silt;clay\n";
    while (bigTable.size() < 64 * 1024)
        bigTable += "40;40;20\n";
    writeFile(m_io / "big.csv", bigTable);
    struct Case {
        const char* name;
        const char* size; // of the tmpfs
        bool chart;
        bool oldTable;
        bool bigInput;
    };
    const Case cases[] = {
        { "no room for the chart after the table", "4k", true, false, false },
        { "no room for the chart beside an old table", "8k", true, true, false },
        { "no room for the table", "16k", false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chart && !HavePlot)
            continue;
        const fs::path disk = m_work / "disk";
        if (!mountTmpfs(disk, c.size))
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
        if (c.oldTable)
            writeFile(disk / "out.csv", "old table\n");
        const std::vector<std::string> before = namesIn(disk);
        std::vector<std::string> args { "-q", "-o", disk / "out.csv" };
        if (c.chart)
            args.insert(args.end(), { "--plot", disk / "chart.png" });
        args.push_back(c.bigInput ? (m_io / "big.csv").string() : m_input);
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.chart ? "chart.png" : "out.csv"), std::string::npos) << r.err;
        EXPECT_EQ(namesIn(disk), before);
        if (c.oldTable) {
            EXPECT_EQ(readFile(disk / "out.csv"), "old table\n");
        }
        ASSERT_EQ(::umount2(disk.c_str(), 0), 0);
        m_mounts.clear();
    }
}

// The chart's options without a chart are a mistake, said as one.
TEST_F(KorvenClassifyOutput, ChartOptionsNeedPlot)
{
    const fs::path out = m_work / "out.csv";
    const std::vector<std::vector<std::string>> cases = {
        { "--legend", "Lote 7" },
        { "--scale", "2" },
        { "--marker-size=5" },
        { "--scale", "3", "--legend", "x" },
    };
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options.front());
        std::vector<std::string> args { "-o", out };
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(m_input);
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        const std::string option = options.front().substr(0, options.front().find('='));
        EXPECT_NE(r.err.find(option + " is for the chart and needs --plot FILE"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The legend must be UTF-8, and its limit counts characters as drawn: code points after
// NFC normalisation.
TEST_F(KorvenClassifyOutput, LegendIsUtf8CountedAsDrawn)
{
    const std::string acute = "\xCC\x81"; // U+0301, combining
    const auto times = [](const std::string& s, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += s;
        return text;
    };
    struct Case {
        const char* name;
        std::string legend;
        bool needsPlot;
        int exitCode;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        { "a lone continuation byte", "Lote \x80", false, 2, "the legend is not valid UTF-8" },
        { "Latin-1", "a\xE7ude", false, 2, "the legend is not valid UTF-8" },
        { "an overlong slash", "a\xC0\xAF", false, 2, "the legend is not valid UTF-8" },
        { "a surrogate", "\xED\xA0\x80", false, 2, "the legend is not valid UTF-8" },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false, 2, "the legend is not valid UTF-8" },
        { "cut short", "abc\xE2\x82", false, 2, "the legend is not valid UTF-8" },
        { "26 precomposed letters", times("\xC3\xA7", 26), false, 2, "has 26 characters" },
        { "25 letters with a combining accent, 25 after NFC", times("e" + acute, 25), true, 0, "" },
        { "26 of them", times("e" + acute, 26), true, 2, "has 26 characters" },
        { "no precomposed form: two code points each", times("q" + acute, 13), true, 2,
            "has 26 characters" },
        { "25 precomposed letters", times("\xC3\xA7", 25), true, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPlot && !HavePlot)
            continue;
        const fs::path chart = m_work / "chart.png";
        std::vector<std::string> args { "-q", "--legend", c.legend };
        if (HavePlot)
            args.insert(args.end(), { "--plot", chart });
        args.push_back(m_input);
        const Outcome r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(chart), c.exitCode == 0);
        fs::remove(chart);
    }

    if (!HavePlot)
        return;
    // What is counted is what is drawn: a decomposed legend gives the very same chart (no
    // rows, so no marker of a random colour).
    writeFile(m_io / "empty.csv", "sand;silt;clay\n");
    std::string charts[2];
    const std::string legends[2] = { "Lote 7, a\xC3\xA7ude", "Lote 7, ac\xCC\xA7ude" };
    for (int i = 0; i < 2; ++i) {
        const fs::path chart = m_work / ("chart" + std::to_string(i) + ".png");
        const Outcome r
            = run({ "-q", "--legend", legends[i], "--plot", chart, (m_io / "empty.csv").string() });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        charts[i] = readFile(chart);
    }
    EXPECT_TRUE(isCompletePng(charts[0]));
    EXPECT_EQ(charts[0], charts[1]);
}

// Memory running out ends the command with status 2 and a plain message. The address space
// is limited and one record grows past it.
TEST_F(KorvenClassifyOutput, OutOfMemoryIsSaidPlainly)
{
#ifdef UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory past any address-space limit";
#endif
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const auto previous = ::signal(SIGPIPE, SIG_IGN); // the writer outlives the command
    std::thread writer([fd = pipeFds[1]] {
        const std::string head = "sand;silt;clay;obs\n40;40;20;";
        const std::string chunk(1 << 20, 'x');
        bool ok = ::write(fd, head.data(), head.size()) == ssize_t(head.size());
        for (int i = 0; ok && i < 2048; ++i) // 2 GiB at most, far past the limit
            ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
        ::close(fd);
    });
    const fs::path out = m_work / "out.csv";
    Launch launch { { "-q", "-o", out } };
    launch.stdinFd = pipeFds[0];
    launch.addressSpace = rlim_t(256) << 20;
    const Outcome r = run(launch);
    ::close(pipeFds[0]);
    writer.join();
    ::signal(SIGPIPE, previous);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "korven-classify: out of memory\n");
    EXPECT_EQ(namesIn(m_work), std::vector<std::string> {});
}

} // namespace
