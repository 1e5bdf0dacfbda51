// Spreadsheets and layers through GDAL's OGR: read into the text path's rows, classified
// there, the added columns written back as fields.

#include "ogr/ogr_tables.h"

#include "batch/byte_stream.h"
#include "batch/table_reader.h"
#include "cli/safe_save.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The rows handed to the text path: ';' between fields, quoted where a value needs it.
constexpr char Delimiter = ';';

// GDAL's messages are kept, not printed: the last failure becomes part of the user's message.
std::string& lastGdalError()
{
    static std::string message;
    return message;
}
void keepGdalError(CPLErr level, CPLErrorNum, const char* message)
{
    if (level >= CE_Failure)
        lastGdalError() = message ? message : "";
}
std::string gdalReason()
{
    std::string message = withoutPassword(lastGdalError());
    lastGdalError().clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    for (char& c : message) // libpq's messages run over lines
        c = c == '\n' ? ' ' : c;
    return message.empty() ? std::string() : ": " + message;
}

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;
using Feature = std::unique_ptr<OGRFeature, decltype(&OGRFeature::DestroyFeature)>;

Feature nextFeature(OGRLayer& layer)
{
    return Feature(layer.GetNextFeature(), &OGRFeature::DestroyFeature);
}

std::string lower(std::string_view text)
{
    std::string l(text);
    for (char& c : l)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return l;
}

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lower(name.substr(dot + 1));
}

// A spreadsheet is read cell by cell as text: every row, the header and any title lines
// above it included, so that the text path finds the header as it does in a text table.
// `headers` and `types` are the sheet drivers' own settings, which they read when a sheet is
// first used, not when the file is opened: they hold while this object lives.
class SheetSettings {
public:
    SheetSettings(const char* headers, const char* types)
    {
        for (const char* driver : { "XLSX", "ODS" }) {
            CPLSetThreadLocalConfigOption(
                (std::string("OGR_") + driver + "_HEADERS").c_str(), headers);
            CPLSetThreadLocalConfigOption(
                (std::string("OGR_") + driver + "_FIELD_TYPES").c_str(), types);
        }
    }
    ~SheetSettings()
    {
        for (const char* option : { "OGR_XLSX_HEADERS", "OGR_XLSX_FIELD_TYPES", "OGR_ODS_HEADERS",
                 "OGR_ODS_FIELD_TYPES" })
            CPLSetThreadLocalConfigOption(option, nullptr);
    }
    SheetSettings(const SheetSettings&) = delete;
    SheetSettings& operator=(const SheetSettings&) = delete;
};

Dataset openDataset(const std::string& path, unsigned flags)
{
    return Dataset(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | flags, nullptr, nullptr, nullptr)));
}

std::string driverName(GDALDataset& dataset)
{
    return dataset.GetDriver() ? dataset.GetDriver()->GetDescription() : "";
}

bool isSheetDriver(const std::string& driver) { return driver == "XLSX" || driver == "ODS"; }

std::string layerNames(GDALDataset& dataset)
{
    std::string names;
    const int count = dataset.GetLayerCount();
    for (int i = 0; i < count && i < 20; ++i)
        names += (i ? ", " : "") + std::string(dataset.GetLayer(i)->GetName());
    return count > 20 ? names + ", ..." : names;
}

int chooseLayer(
    GDALDataset& dataset, const OgrRequest& request, bool sheet, const std::string& shown)
{
    const int count = dataset.GetLayerCount();
    const auto indexOf = [&](const std::string& name) {
        for (int i = 0; i < count; ++i)
            if (name == dataset.GetLayer(i)->GetName())
                return i;
        return -1;
    };
    if (!request.sheet.empty()) {
        if (!sheet)
            throw BatchError(
                "--sheet is for spreadsheets; name a layer of " + shown + " with --layer");
        if (const int i = indexOf(request.sheet); i >= 0)
            return i;
        const std::string& n = request.sheet;
        if (n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos
            && std::stoi(n) >= 1 && std::stoi(n) <= count)
            return std::stoi(n) - 1;
        throw BatchError(shown + " has no sheet '" + n + "'; its sheets: " + layerNames(dataset));
    }
    if (!request.layer.empty()) {
        if (const int i = indexOf(request.layer); i >= 0)
            return i;
        // A database table that the listing leaves out (one without geometry, another schema).
        if (OGRLayer* layer = dataset.GetLayerByName(request.layer.c_str()))
            for (int i = 0; i < dataset.GetLayerCount(); ++i)
                if (dataset.GetLayer(i) == layer)
                    return i;
        throw BatchError(shown + " has no layer '" + request.layer + "'"
            + (count ? "; its layers: " + layerNames(dataset) : std::string()));
    }
    if (count == 0)
        throw BatchError(shown + " has no " + (sheet ? "sheets" : "layers"));
    if (sheet || count == 1)
        return 0;
    throw BatchError(shown + " has " + std::to_string(count) + " layers (" + layerNames(dataset)
        + "); name one with --layer");
}

void appendField(std::string& text, std::string_view value)
{
    if (value.find_first_of(";\"\r\n") == std::string_view::npos) {
        text += value;
        return;
    }
    text += '"';
    for (const char c : value) {
        if (c == '"')
            text += '"';
        text += c;
    }
    text += '"';
}

// A number field as a laboratory would write it: every digit that tells it from its neighbours
// and no exponent, which the text path does not read ("0.00001", not "1e-05").
std::string numberText(double value)
{
    char buffer[400];
    const std::to_chars_result r
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

// GDAL writes an ODS number cell with 16 decimals ("30.0000000000000000"); the trailing
// zeros are not digits of the number, and read as decimals they would want --round.
std::string trimmedNumber(std::string text)
{
    const std::size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const std::size_t point = text.find('.');
    if (point == std::string::npos || point == digits || point + 1 == text.size()
        || text.find_first_not_of("0123456789", digits) != point
        || text.find_first_not_of("0123456789", point + 1) != std::string::npos)
        return text;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string fieldText(OGRFeature& feature, int index, OGRFieldType type, bool ods)
{
    if (!feature.IsFieldSetAndNotNull(index))
        return {};
    switch (type) {
    case OFTInteger:
        return std::to_string(feature.GetFieldAsInteger(index));
    case OFTInteger64:
        return std::to_string(feature.GetFieldAsInteger64(index));
    case OFTReal:
        return numberText(feature.GetFieldAsDouble(index));
    default: {
        std::string text = feature.GetFieldAsString(index);
        return ods ? trimmedNumber(std::move(text)) : text;
    }
    }
}

// The layer as the text path's rows: for a sheet every row as it stands (the driver reads
// every cell as text), for a layer its field names and then its features.
struct TextTable {
    std::string text;
    int fields = 0;
    std::vector<GIntBig> fids; // of the features under the header (a layer's only)
};

TextTable readAsText(OGRLayer& layer, bool sheet, bool ods)
{
    TextTable table;
    OGRFeatureDefn& defn = *layer.GetLayerDefn();
    table.fields = defn.GetFieldCount();
    std::vector<OGRFieldType> types;
    for (int i = 0; i < table.fields; ++i)
        types.push_back(defn.GetFieldDefn(i)->GetType());
    if (!sheet) {
        for (int i = 0; i < table.fields; ++i) {
            if (i)
                table.text += Delimiter;
            appendField(table.text, defn.GetFieldDefn(i)->GetNameRef());
        }
        table.text += '\n';
    }
    layer.ResetReading();
    CPLErrorReset();
    lastGdalError().clear();
    while (Feature feature = nextFeature(layer)) {
        for (int i = 0; i < table.fields; ++i) {
            if (i)
                table.text += Delimiter;
            appendField(table.text, fieldText(*feature, i, types[std::size_t(i)], ods));
        }
        table.text += '\n';
        if (!sheet)
            table.fids.push_back(feature->GetFID());
    }
    if (!lastGdalError().empty())
        throw BatchError("cannot read layer " + std::string(layer.GetName()) + gdalReason());
    layer.ResetReading();
    return table;
}

// What the text path added: the names on the header's line and each row's values after it.
struct AddedColumns {
    std::size_t headerRow = 0; // 0 the first line
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows; // one per line under the header
};

AddedColumns addedColumns(const std::string& classified, std::size_t fields)
{
    AddedColumns added;
    StringSource source(classified);
    TableReader reader(source, 1 << 20, Delimiter, 1);
    TableRecord record;
    std::string scratch;
    bool header = false;
    for (std::size_t line = 0; reader.readRecord(record); ++line) {
        std::vector<std::string> values;
        for (std::size_t i = fields; i < record.fields.size(); ++i)
            values.emplace_back(record.value(i, scratch));
        if (header) {
            values.resize(added.names.size());
            added.rows.push_back(std::move(values));
        } else if (record.fields.size() > fields) {
            // Title lines stand as they were; the header is the first line that grew.
            header = true;
            added.headerRow = line;
            added.names = std::move(values);
        }
    }
    if (!header)
        throw BatchError("the classified table has no header");
    return added;
}

std::string quotedIdentifier(std::string_view name)
{
    std::string q = "\"";
    for (const char c : name) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + '"';
}

// A database layer's table as SQL names it: "schema"."table" when the layer name has a schema.
std::string quotedTable(const std::string& layerName)
{
    const std::size_t dot = layerName.find('.');
    if (dot == std::string::npos)
        return quotedIdentifier(layerName);
    return quotedIdentifier(layerName.substr(0, dot)) + "."
        + quotedIdentifier(layerName.substr(dot + 1));
}

// The fields the added columns go into: an existing one of the same name (a table classified
// before), else a new text field. A DBF holds names of 10 bytes at most.
// The percentages classified go into number fields when every one is a number that a double
// holds as written ("43", "42.5"); values of more digits stay text, exact.
bool numberColumn(const AddedColumns& added, std::size_t j)
{
    if (std::find(UsedColumnNames.begin(), UsedColumnNames.end(), added.names[j])
        == UsedColumnNames.end())
        return false;
    for (const std::vector<std::string>& row : added.rows) {
        const std::string& v = row[j];
        double value = 0;
        if (!v.empty()
            && (std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::fixed).ptr
                    != v.data() + v.size()
                || numberText(value) != v))
            return false;
    }
    return true;
}

// `unnamed`: a sheet whose first row is a title, which has no cells there for them.
std::vector<int> addedFields(
    OGRLayer& layer, const AddedColumns& added, bool dbf, bool unnamed = false)
{
    std::vector<int> indices;
    for (std::size_t j = 0; j < added.names.size(); ++j) {
        std::string name = unnamed ? std::string() : added.names[j];
        if (dbf && name.size() > 10)
            name.resize(10);
        int index = unnamed ? -1 : layer.GetLayerDefn()->GetFieldIndex(name.c_str());
        if (index < 0) {
            const bool number = !unnamed && numberColumn(added, j);
            OGRFieldDefn field(name.c_str(), number ? OFTReal : OFTString);
            if (dbf && number) {
                // A DBF number has one width and number of decimals for the whole column.
                std::size_t width = 1, decimals = 0;
                for (const std::vector<std::string>& row : added.rows) {
                    const std::size_t point = row[j].find('.');
                    width = std::max(width, row[j].size());
                    if (point != std::string::npos)
                        decimals = std::max(decimals, row[j].size() - point - 1);
                }
                field.SetWidth(int(std::min<std::size_t>(width + 1, 24)));
                field.SetPrecision(int(std::min<std::size_t>(decimals, 15)));
            } else if (dbf) {
                std::size_t widest = 1;
                for (const std::vector<std::string>& row : added.rows)
                    widest = std::max(widest, row[j].size());
                field.SetWidth(int(std::min<std::size_t>(widest, 254)));
            }
            CPLErrorReset();
            if (layer.CreateField(&field) != OGRERR_NONE)
                throw BatchError(
                    "cannot add the field " + name + " to layer " + layer.GetName() + gdalReason());
            index = layer.GetLayerDefn()->GetFieldCount() - 1;
        }
        indices.push_back(index);
    }
    return indices;
}

void setAdded(
    OGRFeature& feature, const std::vector<int>& fields, const std::vector<std::string>& values)
{
    for (std::size_t j = 0; j < fields.size(); ++j) {
        if (values[j].empty())
            feature.SetFieldNull(fields[j]);
        else
            feature.SetField(fields[j], values[j].c_str());
    }
}

// --update of a PostgreSQL table: the values go into a temporary table by COPY, then one
// UPDATE joins it on the primary key; one UPDATE per row would take a round trip each.
void updateDatabaseTable(GDALDataset& dataset, OGRLayer& layer, const std::vector<int>& fields,
    const AddedColumns& added, const std::vector<GIntBig>& fids)
{
    const std::string fid = layer.GetFIDColumn();
    if (fid.empty())
        throw BatchError(
            std::string("table ") + layer.GetName() + " has no primary key to update its rows by");
    const std::string temporary = "korven_classify_" + std::to_string(::getpid());
    char** options = CSLSetNameValue(nullptr, "TEMPORARY", "YES");
    OGRLayer* values = dataset.CreateLayer(temporary.c_str(), nullptr, wkbNone, options);
    CSLDestroy(options);
    if (!values)
        throw BatchError("cannot make a temporary table" + gdalReason());
    // v0, v1...: built by appending, which GCC 12 does not mistake for an overlapping copy.
    std::vector<std::string> valueNames;
    for (std::size_t j = 0; j < fields.size(); ++j)
        valueNames.push_back(std::string(1, 'v').append(std::to_string(j)));
    OGRFieldDefn key("korven_fid", OFTInteger64);
    bool ok = values->CreateField(&key) == OGRERR_NONE;
    for (std::size_t j = 0; ok && j < fields.size(); ++j) {
        OGRFieldDefn value(valueNames[j].c_str(), OFTString);
        ok = values->CreateField(&value) == OGRERR_NONE;
    }
    if (!ok)
        throw BatchError("cannot make a temporary table" + gdalReason());
    std::vector<int> valueFields;
    for (std::size_t j = 0; j < fields.size(); ++j)
        valueFields.push_back(int(j) + 1);
    OGRFeature row(values->GetLayerDefn());
    for (std::size_t k = 0; k < fids.size(); ++k) {
        row.SetField(0, fids[k]);
        setAdded(row, valueFields, added.rows[k]);
        row.SetFID(OGRNullFID);
        if (values->CreateFeature(&row) != OGRERR_NONE)
            throw BatchError("cannot write the temporary table" + gdalReason());
    }
    values->SyncToDisk(); // ends the COPY
    std::string sql = "UPDATE " + quotedTable(layer.GetName()) + " AS t SET ";
    for (std::size_t j = 0; j < fields.size(); ++j) {
        const OGRFieldDefn& field = *layer.GetLayerDefn()->GetFieldDefn(fields[j]);
        // The temporary table holds text; a number column takes it cast.
        const OGRFieldType type = field.GetType();
        const char* cast = type == OFTReal ? "double precision"
            : type == OFTInteger           ? "integer"
            : type == OFTInteger64         ? "bigint"
                                           : nullptr;
        const std::string value = "k." + quotedIdentifier(valueNames[j]);
        sql += (j ? ", " : "") + quotedIdentifier(field.GetNameRef()) + " = "
            + (cast ? "CAST(" + value + " AS " + cast + ")" : value);
    }
    sql += " FROM " + quotedIdentifier(temporary) + " AS k WHERE t." + quotedIdentifier(fid)
        + " = k.\"korven_fid\"";
    CPLErrorReset();
    lastGdalError().clear();
    if (OGRLayer* result = dataset.ExecuteSQL(sql.c_str(), nullptr, nullptr))
        dataset.ReleaseResultSet(result);
    if (!lastGdalError().empty())
        throw BatchError(std::string("cannot update table ") + layer.GetName() + gdalReason());
}

void updateInPlace(GDALDataset& dataset, OGRLayer& layer, const std::string& shown,
    const AddedColumns& added, const std::vector<GIntBig>& fids)
{
    if (!dataset.TestCapability(ODsCTransactions))
        throw BatchError(shown + " (" + driverName(dataset)
            + ") cannot be changed in one transaction; write a copy with -o");
    if (dataset.StartTransaction(FALSE) != OGRERR_NONE)
        throw BatchError("cannot start a transaction in " + shown + gdalReason());
    try {
        const std::vector<int> fields = addedFields(layer, added, false);
        if (driverName(dataset) == "PostgreSQL") {
            updateDatabaseTable(dataset, layer, fields, added, fids);
        } else {
            for (std::size_t k = 0; k < fids.size(); ++k) {
                Feature feature(layer.GetFeature(fids[k]), &OGRFeature::DestroyFeature);
                if (!feature)
                    throw BatchError("feature " + std::to_string(fids[k]) + " of layer "
                        + layer.GetName() + " went away while it was classified");
                setAdded(*feature, fields, added.rows[k]);
                if (layer.SetFeature(feature.get()) != OGRERR_NONE)
                    throw BatchError("cannot update feature " + std::to_string(fids[k])
                        + " of layer " + layer.GetName() + gdalReason());
            }
        }
        if (dataset.CommitTransaction() != OGRERR_NONE)
            throw BatchError("cannot commit the changes to " + shown + gdalReason());
    } catch (...) {
        dataset.RollbackTransaction();
        throw;
    }
}

// The driver that writes -o's format, by its extension; empty for text (.csv).
std::string outputDriver(const std::string& path)
{
    const std::string ext = extensionOf(path);
    if (ext == "xlsx")
        return "XLSX";
    if (ext == "ods")
        return "ODS";
    if (ext == "gpkg")
        return "GPKG";
    if (ext == "shp")
        return "ESRI Shapefile";
    if (ext == "csv" || ext == "txt")
        return "";
    throw BatchError("-o writes .xlsx, .ods, .gpkg, .shp or .csv for " + std::string("this input")
        + ", not '" + path + "'");
}

// The classified layer's source for the copy: its features in order, with their own types.
struct TypedSource {
    OGRLayer* layer;
    bool titleRows; // the sheet's rows from the first as they stand, title lines included
};

void copyClassified(GDALDataset& out, const std::string& outDriver, const TypedSource& source,
    const AddedColumns& added, const std::vector<GIntBig>& fids)
{
    OGRLayer& in = *source.layer;
    OGRFeatureDefn& defn = *in.GetLayerDefn();
    const bool dbf = outDriver == "ESRI Shapefile";
    char** options = nullptr;
    if (outDriver == "GPKG") {
        if (in.GetFIDColumn()[0])
            options = CSLSetNameValue(options, "FID", in.GetFIDColumn());
        if (in.GetGeometryColumn()[0])
            options = CSLSetNameValue(options, "GEOMETRY_NAME", in.GetGeometryColumn());
    }
    const bool geometry = defn.GetGeomFieldCount() > 0;
    OGRLayer* layer = out.CreateLayer(in.GetName(), geometry ? in.GetSpatialRef() : nullptr,
        geometry ? in.GetGeomType() : wkbNone, options);
    CSLDestroy(options);
    if (!layer)
        throw BatchError(std::string("cannot create layer ") + in.GetName() + gdalReason());
    // A sheet with title lines is copied cell by cell as text: the drivers write the field
    // names as the first row, so its first row names the fields.
    in.ResetReading();
    Feature titleRow(nullptr, &OGRFeature::DestroyFeature);
    if (source.titleRows && !(titleRow = nextFeature(in)))
        throw BatchError(std::string("sheet ") + in.GetName() + " changed while it was read");
    std::vector<int> map;
    for (int i = 0; i < defn.GetFieldCount(); ++i) {
        OGRFieldDefn field(defn.GetFieldDefn(i));
        if (titleRow)
            field.SetName(titleRow->GetFieldAsString(i));
        if (layer->CreateField(&field, TRUE) != OGRERR_NONE)
            throw BatchError(std::string("cannot copy field ") + defn.GetFieldDefn(i)->GetNameRef()
                + gdalReason());
        map.push_back(layer->GetLayerDefn()->GetFieldCount() - 1);
    }
    const std::vector<int> fields = addedFields(*layer, added, dbf, bool(titleRow));
    std::vector<std::string> none(fields.size());
    const bool transaction
        = out.TestCapability(ODsCTransactions) && out.StartTransaction(FALSE) == OGRERR_NONE;
    std::size_t row = titleRow ? 1 : 0;
    OGRFeature copy(layer->GetLayerDefn());
    while (Feature feature = nextFeature(in)) {
        copy.Reset();
        copy.SetFrom(feature.get(), map.data(), TRUE);
        if (!fids.empty()) {
            if (row >= fids.size() || feature->GetFID() != fids[row])
                throw BatchError(
                    std::string("layer ") + in.GetName() + " changed while it was classified");
            copy.SetFID(feature->GetFID());
        }
        const std::size_t line = row;
        if (titleRow) {
            if (line == added.headerRow)
                setAdded(copy, fields, added.names);
            else if (line > added.headerRow && line - added.headerRow - 1 < added.rows.size())
                setAdded(copy, fields, added.rows[line - added.headerRow - 1]);
        } else {
            setAdded(copy, fields, line < added.rows.size() ? added.rows[line] : none);
        }
        if (layer->CreateFeature(&copy) != OGRERR_NONE)
            throw BatchError(std::string("cannot write layer ") + in.GetName() + gdalReason());
        ++row;
    }
    if (transaction && out.CommitTransaction() != OGRERR_NONE)
        throw BatchError(std::string("cannot write layer ") + in.GetName() + gdalReason());
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Every file of the copy, made in memory, into place together through the safe save.
void saveFiles(const std::string& memoryDir, const std::string& output, SafeSave& first)
{
    const std::string outDir = output.rfind('/') == std::string::npos
        ? std::string()
        : output.substr(0, output.rfind('/') + 1);
    const std::string stem = baseName(output).substr(0, baseName(output).rfind('.'));
    std::vector<std::string> names;
    char** listing = VSIReadDir(memoryDir.c_str());
    for (char** n = listing; n && *n; ++n)
        names.emplace_back(*n);
    CSLDestroy(listing);
    std::sort(names.begin(), names.end());
    std::vector<std::unique_ptr<SafeSave>> sidecars;
    SafeSave* saves[6] = {};
    for (const std::string& name : names) {
        SafeSave* save = nullptr;
        if (name == baseName(output)) {
            save = &first;
        } else if (sidecars.size() < 5) {
            // A Shapefile's .shx, .dbf, .prj and .cpg beside its .shp, under -o's stem.
            const std::size_t dot = name.rfind('.');
            sidecars.push_back(std::make_unique<SafeSave>(
                outDir + stem + (dot == std::string::npos ? std::string() : name.substr(dot))));
            save = sidecars.back().get();
        } else {
            continue;
        }
        const std::string memoryPath = memoryDir + "/" + name;
        vsi_l_offset size = 0;
        GByte* data = VSIGetMemFileBuffer(memoryPath.c_str(), &size, FALSE);
        if (!data)
            throw BatchError("the copy lost its file " + name);
        if (save != &first)
            save->open();
        save->write(reinterpret_cast<const char*>(data), std::size_t(size));
        save->finish();
        for (SafeSave*& slot : saves)
            if (!slot) {
                slot = save;
                break;
            }
    }
    SafeSave::commitAll({ saves[0], saves[1], saves[2], saves[3], saves[4], saves[5] });
}

void checkReadable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw BatchError("cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (directory)
        throw BatchError("cannot read " + path + ": it is a directory");
}

} // namespace

std::string withoutPassword(const std::string& input)
{
    std::string text = input;
    const std::string folded = lower(text);
    std::size_t at = 0;
    std::string result;
    for (std::size_t p; (p = folded.find("password", at)) != std::string::npos;) {
        std::size_t q = p + 8;
        while (q < text.size() && text[q] == ' ')
            ++q;
        if (q >= text.size() || text[q] != '=') {
            result += text.substr(at, q - at);
            at = q;
            continue;
        }
        ++q;
        while (q < text.size() && text[q] == ' ')
            ++q;
        std::size_t end = q;
        if (end < text.size() && text[end] == '\'') { // a quoted value, \' inside it
            for (++end; end < text.size() && text[end] != '\''; ++end)
                if (text[end] == '\\')
                    ++end;
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && text[end] != ' ' && text[end] != '\'')
                ++end;
        }
        result += text.substr(at, q - at) + "***";
        at = end;
    }
    return result + text.substr(std::min(at, text.size()));
}

ClassifySummary classifyOgrTable(const OgrRequest& request)
{
    const std::string shown = withoutPassword(request.input);
    const bool database = lower(request.input.substr(0, 3)) == "pg:";
    if (request.input == "-")
        throw BatchError("a spreadsheet or layer is read from a file or a database, not from "
                         "standard input");
    if (request.update && request.output)
        throw BatchError("--update changes the input in place; it takes no -o");
    const ClassifyOptions& given = request.options;
    if (given.delimiter != 0)
        throw BatchError("--delimiter is for text tables; " + shown + " has fields");
    if (given.encoding != TableEncoding::Auto)
        throw BatchError("--encoding is for text tables; " + shown + " is read as UTF-8");

    // Every output is checked, and opened, before anything is read, as for text tables.
    const std::string outDriver
        = request.output && *request.output != "-" ? outputDriver(*request.output) : "";
    std::optional<SafeSave> save;
    if (request.output && *request.output != "-")
        save.emplace(*request.output);
    else if (!request.update && request.stdoutClosed)
        throw BatchError("cannot write standard output: it is closed");
    if (!database)
        checkReadable(request.input);

    static const bool registered = [] {
        GDALAllRegister();
        CPLSetErrorHandler(keepGdalError);
        return true;
    }();
    (void)registered;
    lastGdalError().clear();

    std::optional<SheetSettings> asText(std::in_place, "DISABLE", "STRING");
    Dataset input = openDataset(request.input, request.update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    if (!input)
        throw BatchError("cannot read " + shown + " as a spreadsheet or layer" + gdalReason());
    const std::string inDriver = driverName(*input);
    const bool sheet = isSheetDriver(inDriver);
    if (sheet && request.update)
        throw BatchError("--update is for layers and databases; write a classified copy of " + shown
            + " with -o");
    if (!sheet && given.headerLine != 0)
        throw BatchError("--header-line is for text tables and sheets; the fields of " + shown
            + " are named by the layer");
    const int layerIndex = chooseLayer(*input, request, sheet, shown);
    OGRLayer& layer = *input->GetLayer(layerIndex);
    layer.GetLayerDefn(); // the sheet is read now, as text
    asText.reset();

    if (save)
        save->open();

    TextTable table = readAsText(layer, sheet, inDriver == "ODS");
    ClassifyOptions options = given;
    options.delimiter = Delimiter;
    options.encoding = TableEncoding::Utf8;
    if (!sheet)
        options.headerLine = 1; // the field names
    ClassifySummary summary;
    const std::string classified = classifyText(table.text, options, &summary);
    table.text = std::string();

    if (outDriver.empty() && !request.update) {
        // Text: the classified rows as they are, ';' between fields.
        if (save) {
            save->write(classified.data(), classified.size());
            save->finish();
            SafeSave::commitAll({ &*save });
        } else {
            FdSink out(1, "standard output");
            out.write(classified.data(), classified.size());
        }
        return summary;
    }
    const AddedColumns added = addedColumns(classified, std::size_t(table.fields));
    if (request.update) {
        updateInPlace(*input, layer, shown, added, table.fids);
        return summary;
    }

    // The copy: made in memory by the output's driver, then saved as one piece.
    const std::string memoryDir = "/vsimem/korven-classify-" + std::to_string(::getpid());
    const std::string memoryPath = memoryDir + "/" + baseName(*request.output);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(outDriver.c_str());
    if (!driver)
        throw BatchError("this GDAL has no " + outDriver + " driver");
    struct MemoryFiles {
        std::string dir;
        ~MemoryFiles() { VSIRmdirRecursive(dir.c_str()); }
    } memoryFiles { memoryDir };
    VSIMkdir(memoryDir.c_str(), 0755);
    {
        Dataset out(driver->Create(memoryPath.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        if (!out)
            throw BatchError("cannot create " + *request.output + gdalReason());
        // A sheet's cells with their own types: as GDAL reads it with its header on line 1.
        Dataset typed;
        Dataset others;
        if (sheet && added.headerRow == 0) {
            const SheetSettings withHeader("FORCE", "AUTO");
            typed = openDataset(request.input, GDAL_OF_READONLY);
            if (!typed || typed->GetLayerCount() <= layerIndex)
                throw BatchError("cannot read " + shown + gdalReason());
            const std::size_t features
                = std::size_t(typed->GetLayer(layerIndex)->GetFeatureCount());
            if (features != added.rows.size())
                typed.reset(); // rows GDAL reads differently with a header: all as text
        }
        const TypedSource source { typed ? typed->GetLayer(layerIndex) : &layer, sheet && !typed };
        copyClassified(*out, outDriver, source, added, sheet ? std::vector<GIntBig>() : table.fids);
        // A file's other sheets and layers come along, as GDAL reads them.
        if (!database && outDriver != "ESRI Shapefile" && input->GetLayerCount() > 1) {
            others = openDataset(request.input, GDAL_OF_READONLY);
            if (!others)
                throw BatchError("cannot read " + shown + gdalReason());
            for (int i = 0; i < others->GetLayerCount(); ++i) {
                if (i == layerIndex)
                    continue;
                OGRLayer* from = others->GetLayer(i);
                if (!out->CopyLayer(from, from->GetName()))
                    throw BatchError(
                        std::string("cannot copy layer ") + from->GetName() + gdalReason());
            }
        }
        lastGdalError().clear();
        out.reset(); // the drivers write most of the file when it is closed
        if (!lastGdalError().empty())
            throw BatchError("cannot write " + *request.output + gdalReason());
    }
    saveFiles(memoryDir, *request.output, *save);
    return summary;
}
