#pragma once

// Plain C++, on GDAL. Spreadsheets (XLSX, ODS), layers (GeoPackage, Shapefile) and
// PostgreSQL/PostGIS tables, classified through GDAL. Every record becomes a row of a text
// table that the text path classifies, so the columns, units, options, classes and avisos are
// decided in one place; the added columns are then written back as fields.

#include "batch/table_classifier.h"

#include <optional>
#include <string>

struct OgrRequest {
    std::string input; // a file GDAL opens, or "PG:..."
    std::optional<std::string> output; // -o: its extension names the format
    std::string sheet; // --sheet: a name, or a number from 1
    std::string layer; // --layer
    bool update = false; // fill the fields in place, in one transaction
    ClassifyOptions options;
    bool stdoutClosed = false;
};

// Classifies the table `request` names and writes it. Throws BatchError with the message
// for the user (the input named without any password).
ClassifySummary classifyOgrTable(const OgrRequest& request);

// `input` with the value of any password=... (in a PG: connection string) replaced by ***.
std::string withoutPassword(const std::string& input);
