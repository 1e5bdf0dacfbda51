#pragma once

// Plain C++, no GDAL. Which inputs are spreadsheets or layers rather than text tables, and
// handing those to korven-classify-ogr, the build of the command that links GDAL: the text
// path never loads GDAL, whose libraries take longer to load than most tables to classify.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

// "PG:dbname=solos ..." or a file GDAL reads as a sheet or a layer, by its extension.
inline bool isOtherTableFormat(std::string_view input)
{
    const auto lower = [](std::string_view s) {
        std::string l(s);
        for (char& c : l)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return l;
    };
    if (lower(input.substr(0, 3)) == "pg:")
        return true;
    const std::size_t slash = input.rfind('/');
    const std::string_view name = input.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string ext = lower(name.substr(dot + 1));
    return ext == "xlsx" || ext == "xlsm" || ext == "ods" || ext == "gpkg" || ext == "shp"
        || ext == "dbf";
}

#ifdef KORVEN_OGR_HELPER
// Replaces this process with the helper beside the executable (in the build tree) or in
// `relativeDir` from it (installed), with the same arguments. Returns only on failure, with
// the exit status after saying why.
inline int execOtherFormatHelper(char** argv, const char* relativeDir)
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
        const std::string path = where + "/" KORVEN_OGR_HELPER;
        if (::access(path.c_str(), X_OK) != 0)
            continue;
        ::execv(path.c_str(), argv);
        error = errno;
    }
    std::fprintf(stderr,
        "korven-classify: spreadsheets and layers are read through %s, which cannot be run: "
        "%s\n",
        KORVEN_OGR_HELPER, std::strerror(error));
    return 2;
}
#endif
