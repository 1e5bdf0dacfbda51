#pragma once

// Plain C++. Handing a run to the build of the same command that links GDAL: the commands
// themselves do not load it, as its libraries take longer to load than most tables and many
// maps take to process.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// Replaces this process with `helper` beside the executable (in the build tree) or in
// `relativeDir` from it (installed), with the same arguments. Returns only on failure, with
// the exit status after saying why: "COMMAND: WHAT through HELPER, which cannot be run: ...".
inline int execHelper(
    char** argv, const char* helper, const char* relativeDir, const char* command, const char* what)
{
    std::string dir = ".";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        dir.assign(self, std::size_t(n));
        dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    }
    int error = ENOENT;
    for (const std::string& where : { dir, dir + "/" + relativeDir }) {
        const std::string path = where + "/" + helper;
        if (::access(path.c_str(), X_OK) != 0)
            continue;
        ::execv(path.c_str(), argv);
        error = errno;
    }
    std::fprintf(stderr, "%s: %s through %s, which cannot be run: %s\n", command, what, helper,
        std::strerror(error));
    return 2;
}
