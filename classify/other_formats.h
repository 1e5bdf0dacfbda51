#pragma once

// Plain C++, no GDAL. Which inputs are spreadsheets or layers rather than text tables, and
// handing those to korven-classify-ogr, the build of the command that links GDAL: the text
// path never loads GDAL, whose libraries take longer to load than most tables to classify.

#include "cli/helper_exec.h"

#include <string>
#include <string_view>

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
inline int execOtherFormatHelper(char** argv, const char* relativeDir)
{
    return execHelper(argv, KORVEN_OGR_HELPER, relativeDir, "korven-classify",
        "spreadsheets and layers are read");
}
#endif
