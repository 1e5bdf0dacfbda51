// korven-classify on spreadsheets, GeoPackages, Shapefiles and PostgreSQL tables that the
// tests make through GDAL, checked against what the command gives for the same rows as text.

#include "../batch/fixture_files.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (const char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

Result runCommand(const std::string& command, const fs::path& dir)
{
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const int raw = std::system(
        (command + " >" + shellQuote(out) + " 2>" + shellQuote(err) + " </dev/null").c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

Result classify(const std::vector<std::string>& args, const fs::path& dir)
{
    std::string command = shellQuote(KORVEN_CLASSIFY_EXE);
    for (const std::string& a : args)
        command.append(1, ' ').append(shellQuote(a));
    return runCommand(command, dir);
}

struct Field {
    std::string name;
    OGRFieldType type;
};
using Rows = std::vector<std::vector<std::string>>; // "" is an unset field

void addLayer(GDALDataset& ds, const std::string& name, const std::vector<Field>& fields,
    const Rows& rows, bool points = false)
{
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    OGRLayer* layer = ds.CreateLayer(
        name.c_str(), points ? &wgs84 : nullptr, points ? wkbPoint : wkbNone, nullptr);
    ASSERT_NE(layer, nullptr);
    for (const Field& f : fields) {
        OGRFieldDefn defn(f.name.c_str(), f.type);
        ASSERT_EQ(layer->CreateField(&defn), OGRERR_NONE);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        OGRFeature feature(layer->GetLayerDefn());
        for (std::size_t i = 0; i < rows[r].size(); ++i)
            if (!rows[r][i].empty())
                feature.SetField(int(i), rows[r][i].c_str());
        if (points) {
            OGRPoint point(double(r) + 0.25, -double(r) / 3);
            feature.SetGeometry(&point);
        }
        ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
}

std::unique_ptr<GDALDataset> create(const std::string& driver, const fs::path& path)
{
    GDALAllRegister();
    GDALDriver* d = GetGDALDriverManager()->GetDriverByName(driver.c_str());
    return std::unique_ptr<GDALDataset>(
        d ? d->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr);
}

std::unique_ptr<GDALDataset> open(const fs::path& path)
{
    return std::unique_ptr<GDALDataset>(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr)));
}

// A layer as text, field by field, with its geometry as WKT: what "unchanged" compares.
std::vector<std::map<std::string, std::string>> contents(OGRLayer& layer)
{
    std::vector<std::map<std::string, std::string>> features;
    layer.ResetReading();
    while (OGRFeature* f = layer.GetNextFeature()) {
        std::map<std::string, std::string> values;
        for (int i = 0; i < f->GetFieldCount(); ++i)
            values[f->GetFieldDefnRef(i)->GetNameRef()]
                = f->IsFieldSetAndNotNull(i) ? f->GetFieldAsString(i) : "<null>";
        values["<fid>"] = std::to_string(f->GetFID());
        if (const OGRGeometry* g = f->GetGeometryRef())
            values["<geometry>"] = g->exportToWkt();
        features.push_back(std::move(values));
        OGRFeature::DestroyFeature(f);
    }
    return features;
}

// The classe and aviso (and any other added column) of each data row of a text table.
std::vector<std::map<std::string, std::string>> addedOfText(
    const std::string& text, const std::vector<std::string>& names, std::size_t headerLine = 0)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (const char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ';' && !quoted)
                fields.push_back(std::exchange(field, {}));
            else
                field += c;
        }
        fields.push_back(field);
        lines.push_back(fields);
    }
    std::vector<std::map<std::string, std::string>> rows;
    const std::vector<std::string>& header = lines.at(headerLine);
    for (std::size_t l = headerLine + 1; l < lines.size(); ++l) {
        std::map<std::string, std::string> row;
        for (const std::string& name : names) {
            const auto at = std::find(header.begin(), header.end(), name) - header.begin();
            const std::string v
                = std::size_t(at) < lines[l].size() ? lines[l][std::size_t(at)] : "";
            row[name] = v.empty() ? "<null>" : v;
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::map<std::string, std::string>> only(
    const std::vector<std::map<std::string, std::string>>& features,
    const std::vector<std::string>& names)
{
    std::vector<std::map<std::string, std::string>> picked;
    for (const auto& f : features) {
        std::map<std::string, std::string> p;
        for (const std::string& n : names)
            p[n] = f.count(n) ? f.at(n) : "<missing>";
        picked.push_back(p);
    }
    return picked;
}

class OgrTables : public ScratchDirTest {
protected:
    OgrTables()
        : ScratchDirTest("korven-ogr-")
    {
    }
    // What the text path gives for `csv` under `options`.
    std::string asText(const std::string& csv, const std::vector<std::string>& options)
    {
        std::ofstream(m_dir / "same.csv") << csv;
        std::vector<std::string> args { (m_dir / "same.csv").string(), "-q" };
        args.insert(args.end(), options.begin(), options.end());
        const Result r = classify(args, m_dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// Numbers stored as numbers (a whole one, a decimal, one GDAL writes with 16 decimals in ODS),
// text cells with comma decimals, a value that is not a number, an empty row.
const std::vector<Field> sampleFields { { "Amostra", OFTString }, { "Areia (g/kg)", OFTReal },
    { "Silte (g/kg)", OFTReal }, { "Argila (g/kg)", OFTString } };
const Rows sampleRows { { "P1", "425", "300", "275" }, { "P2", "200.5", "300", "499,5" },
    { "P3", "100", "100", "x" }, { "P4", "0.25", "999.5", "0,25" } };
const std::string sampleCsv = "Amostra;Areia (g/kg);Silte (g/kg);Argila (g/kg)\n"
                              "P1;425;300;275\nP2;200.5;300;499,5\nP3;100;100;x\n"
                              "P4;0.25;999.5;0,25\n";

TEST_F(OgrTables, SheetsAreClassifiedAsTheirRowsAreAsTextAndKeepTheirOtherSheets)
{
    const std::vector<std::string> added { "classe", "aviso", "areia_usada", "silte_usado",
        "argila_usada" };
    const auto expected = addedOfText(asText(sampleCsv, { "--round" }), added);
    ASSERT_EQ(expected.size(), 4u);
    for (const std::string driver : { "XLSX", "ODS" }) {
        SCOPED_TRACE(driver);
        const std::string ext = driver == "XLSX" ? ".xlsx" : ".ods";
        const fs::path input = m_dir / ("amostras" + ext);
        {
            auto ds = create(driver, input);
            ASSERT_TRUE(ds);
            addLayer(*ds, "capa", { { "Projeto", OFTString }, { "Ano", OFTInteger } },
                { { "Solos do Sul", "2026" } });
            addLayer(*ds, "dados", sampleFields, sampleRows);
        }
        // Standard output: the text path's table, ';' between fields.
        const Result text = classify({ input.string(), "--sheet", "2", "--round", "-q" }, m_dir);
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.out, asText(sampleCsv, { "--round" }));

        for (const std::string outExt : { ".xlsx", ".ods" }) {
            const fs::path output = m_dir / ("classificado" + outExt);
            const Result r = classify(
                { input.string(), "--sheet", "dados", "--round", "-o", output.string() }, m_dir);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("4 rows read"), std::string::npos) << r.err;
            auto out = open(output);
            ASSERT_TRUE(out);
            ASSERT_EQ(out->GetLayerCount(), 2);
            auto in = open(input);
            EXPECT_EQ(
                contents(*out->GetLayerByName("capa")), contents(*in->GetLayerByName("capa")));
            OGRLayer* dados = out->GetLayerByName("dados");
            ASSERT_NE(dados, nullptr);
            const auto features = contents(*dados);
            EXPECT_EQ(only(features, added), expected);
            // The sheet's own cells stay as they were, numbers as numbers.
            std::vector<std::string> own;
            for (const Field& f : sampleFields)
                own.push_back(f.name);
            EXPECT_EQ(only(features, own), only(contents(*in->GetLayerByName("dados")), own));
            EXPECT_EQ(dados->GetLayerDefn()->GetFieldDefn(1)->GetType(), OFTReal);
            const OGRFieldDefn* used = dados->GetLayerDefn()->GetFieldDefn(
                dados->GetLayerDefn()->GetFieldIndex("areia_usada"));
            ASSERT_NE(used, nullptr);
            // Number cells, which GDAL reads back as whole numbers when they all are.
            EXPECT_NE(used->GetType(), OFTString);
        }
    }
}

TEST_F(OgrTables, ASheetsTitleLinesStandAboveItsHeader)
{
    // GDAL writes field names as the first row: here a title, the header in row 2.
    const fs::path input = m_dir / "laudo.xlsx";
    {
        auto ds = create("XLSX", input);
        ASSERT_TRUE(ds);
        addLayer(*ds, "laudo",
            { { "Laudo 12/2026", OFTString }, { "Lab. de Solos", OFTString }, { "x3", OFTString } },
            { { "Areia", "Silte", "Argila" }, { "20", "30", "50" }, { "10", "10", "10" } });
    }
    const std::string csv
        = "Laudo 12/2026;Lab. de Solos;x3\nAreia;Silte;Argila\n20;30;50\n10;10;10\n";
    const Result text = classify({ input.string(), "-q" }, m_dir);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, asText(csv, {}));

    const fs::path output = m_dir / "classificado.xlsx";
    const Result r = classify({ input.string(), "-q", "-o", output.string() }, m_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Read back as the command reads it: the title row, then the header with the added names.
    const Result again = classify({ output.string(), "-q" }, m_dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(addedOfText(again.out, { "classe", "aviso" }, 1),
        addedOfText(asText(csv, {}), { "classe", "aviso" }, 1));
    // The title row has no cells in the added columns.
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "Laudo 12/2026;Lab. de Solos;x3;;");
}

TEST_F(OgrTables, ChecksBeforeReading)
{
    const fs::path input = m_dir / "amostras.xlsx";
    {
        auto ds = create("XLSX", input);
        addLayer(*ds, "dados", sampleFields, sampleRows);
    }
    const fs::path kept = m_dir / "kept.xlsx";
    std::ofstream(kept) << "old";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases {
        { "no such sheet", { input.string(), "--sheet", "3", "-o", kept.string() },
            "has no sheet '3'; its sheets: dados" },
        { "missing input", { (m_dir / "none.xlsx").string(), "-o", kept.string() }, "cannot open" },
        { "unknown output format", { input.string(), "-o", (m_dir / "x.pdf").string() },
            "-o writes .xlsx, .ods, .gpkg, .shp or .csv" },
        { "update of a sheet", { input.string(), "--update" }, "--update is for layers" },
        { "chart of a sheet", { input.string(), "--plot", (m_dir / "x.png").string() },
            "--plot" }, // for text tables only; a build without Qt draws none at all
        { "counts of a sheet",
            { input.string(), "-o", kept.string(), "--counts", (m_dir / "n.csv").string() },
            "--counts is for text tables" },
        { "missing column", { input.string(), "--clay", "Nada", "-o", kept.string() }, "Nada" },
        { "output folder missing", { input.string(), "-o", (m_dir / "no" / "x.xlsx").string() },
            "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = classify(c.args, m_dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(readFile(kept), "old");
    }
    // No temporary file left beside the output.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        names, (std::vector<std::string> { "amostras.xlsx", "kept.xlsx", "stderr", "stdout" }))
        << "a stray file";
}

const std::vector<Field> layerFields { { "perfil", OFTString }, { "areia", OFTInteger },
    { "silte", OFTReal }, { "argila", OFTInteger64 }, { "cor", OFTString } };
const Rows layerRows { { "A1", "20", "30", "50", "preto; escuro" },
    { "A2", "60", "20.0", "20", "" }, { "A3", "10", "10", "10", "\"bruno\"" },
    { "A4", "", "", "", "" } };
const std::string layerCsv = "perfil;areia;silte;argila;cor\nA1;20;30;50;\"preto; escuro\"\n"
                             "A2;60;20;20;\nA3;10;10;10;\"\"\"bruno\"\"\"\nA4;;;;\n";

TEST_F(OgrTables, AGeoPackageIsCopiedOrUpdatedInPlaceWithItsGeometriesAndOtherLayers)
{
    const fs::path input = m_dir / "perfis.gpkg";
    {
        auto ds = create("GPKG", input);
        ASSERT_TRUE(ds);
        addLayer(*ds, "horizontes", layerFields, layerRows, true);
        addLayer(*ds, "locais", { { "nome", OFTString } }, { { "Serra" } }, true);
    }
    const std::vector<std::string> added { "classe", "aviso", "grupamento" };
    const auto expected = addedOfText(asText(layerCsv, { "--grupamento" }), added);
    const auto before = contents(*open(input)->GetLayerByName("horizontes"));
    const auto locais = contents(*open(input)->GetLayerByName("locais"));

    const Result many = classify({ input.string() }, m_dir);
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("has 2 layers (horizontes, locais); name one with --layer"),
        std::string::npos)
        << many.err;

    const fs::path copy = m_dir / "classificado.gpkg";
    const Result r = classify(
        { input.string(), "--layer", "horizontes", "--grupamento", "-o", copy.string() }, m_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const bool inPlace : { false, true }) {
        SCOPED_TRACE(inPlace ? "--update" : "-o");
        if (inPlace) {
            const Result u = classify(
                { input.string(), "--layer", "horizontes", "--grupamento", "--update" }, m_dir);
            ASSERT_EQ(u.status, 0) << u.err;
        }
        auto ds = open(inPlace ? input : copy);
        ASSERT_TRUE(ds);
        const auto after = contents(*ds->GetLayerByName("horizontes"));
        EXPECT_EQ(only(after, added), expected);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i)
            for (const auto& [name, value] : before[i])
                EXPECT_EQ(after[i].at(name), value) << name << " of feature " << i;
        EXPECT_EQ(contents(*ds->GetLayerByName("locais")), locais);
    }
    // Classified again: the fields are filled again, not added twice.
    const Result twice
        = classify({ input.string(), "--layer", "horizontes", "--grupamento", "--update" }, m_dir);
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(open(input)->GetLayerByName("horizontes")->GetLayerDefn()->GetFieldCount(),
        int(layerFields.size() + added.size()));
}

TEST_F(OgrTables, AShapefileGetsFieldNamesOfTenBytesAndIsNotUpdatedWithoutATransaction)
{
    const fs::path input = m_dir / "perfis.shp";
    {
        auto ds = create("ESRI Shapefile", input);
        ASSERT_TRUE(ds);
        addLayer(*ds, "perfis", layerFields, layerRows, true);
    }
    const fs::path copy = m_dir / "classificado.shp";
    const Result r = classify({ input.string(), "--round", "-o", copy.string() }, m_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    auto ds = open(copy);
    ASSERT_TRUE(ds);
    const auto after = contents(*ds->GetLayer(0));
    const auto expected = addedOfText(asText(layerCsv, { "--round" }),
        { "classe", "aviso", "areia_usada", "silte_usado", "argila_usada" });
    ASSERT_EQ(after.size(), expected.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].at("classe"), expected[i].at("classe"));
        EXPECT_EQ(after[i].at("aviso"), expected[i].at("aviso"));
        EXPECT_EQ(after[i].at("areia_usad"), expected[i].at("areia_usada"));
        EXPECT_EQ(after[i].at("silte_usad"), expected[i].at("silte_usado"));
        EXPECT_EQ(after[i].at("argila_usa"), expected[i].at("argila_usada"));
        EXPECT_EQ(
            after[i].at("<geometry>"), contents(*open(input)->GetLayer(0))[i].at("<geometry>"));
    }
    EXPECT_TRUE(fs::exists(m_dir / "classificado.dbf"));
    EXPECT_TRUE(fs::exists(m_dir / "classificado.shx"));

    const std::string dbf = readFile(m_dir / "perfis.dbf");
    const Result u = classify({ input.string(), "--update" }, m_dir);
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(
        u.err.find("cannot be changed in one transaction; write a copy with -o"), std::string::npos)
        << u.err;
    EXPECT_EQ(readFile(m_dir / "perfis.dbf"), dbf);
}

TEST(OgrRoute, APasswordIsNeverShown)
{
    const fs::path dir = fs::temp_directory_path() / ("korven-ogr-pg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // No server on this socket: the connection fails, and says why without the password.
    const Result r = classify({ "PG:host=" + dir.string() + " dbname=solos password='s3 cr\\'et'",
                                  "--layer", "perfis", "--update" },
        dir);
    fs::remove_all(dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("password=***"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("et'"), std::string::npos) << r.err;
}

// A PostgreSQL server with PostGIS of the test's own, in a temporary folder, on a unix socket
// there and no TCP; run as nobody when the test runs as root, which the server refuses.
class PostgresTables : public testing::Test {
protected:
    static constexpr const char* Bin = "/usr/lib/postgresql/15/bin/";
    static constexpr int Rows = 100000;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(fs::exists(std::string(Bin) + "initdb"))
            << "needs Debian's postgresql-15 and postgresql-15-postgis-3";
        char pattern[] = "/tmp/korven-pg-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_dir = pattern;
        const std::string as = ::geteuid() == 0 ? "runuser -u nobody -- " : "";
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(s_dir.c_str(), 65534, 65534), 0);
        }
        const std::string data = s_dir + "/data";
        const Result init = runCommand(as + Bin + "initdb -D " + data
                + " -U korven --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync",
            s_dir);
        ASSERT_EQ(init.status, 0) << init.err;
        const Result start = runCommand(as + Bin + "pg_ctl -D " + data + " -l " + s_dir
                + "/server.log -w -o \"-c listen_addresses='' -k " + s_dir
                + " -c fsync=off -c full_page_writes=off\" start",
            s_dir);
        std::ifstream pidFile(data + "/postmaster.pid");
        pidFile >> s_pid;
        ASSERT_EQ(start.status, 0) << start.err << readFile(s_dir + "/server.log");
        ASSERT_GT(s_pid, 0);
        // A watchdog stops the server when this process ends in any way (a crash, ctest's
        // timeout), when the pipe's last writer is gone.
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        s_watchdog = ::fork();
        if (s_watchdog == 0) {
            ::close(pipe[1]);
            // A byte says the server was stopped already; the end of the pipe alone, not.
            char byte;
            ssize_t n;
            while ((n = ::read(pipe[0], &byte, 1)) < 0 && errno == EINTR) { }
            if (n == 0 && ::kill(s_pid, SIGINT) == 0) {
                for (int i = 0; i < 200 && ::kill(s_pid, 0) == 0; ++i)
                    ::usleep(50000);
                std::error_code ignored;
                fs::remove_all(s_dir, ignored);
            }
            ::_exit(0);
        }
        ::close(pipe[0]);
        s_watchdogPipe = pipe[1];
        ASSERT_EQ(sql("postgres", "CREATE DATABASE solos").status, 0);
        ASSERT_EQ(sql("solos", "CREATE EXTENSION postgis").status, 0);
    }
    static void TearDownTestSuite()
    {
        if (s_pid > 0) {
            ::kill(s_pid, SIGINT); // a fast shutdown
            for (int i = 0; i < 200 && ::kill(s_pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::kill(s_pid, 0) == 0)
                ::kill(s_pid, SIGKILL);
        }
        if (s_watchdog > 0) {
            const bool stopped = s_pid > 0 && ::kill(s_pid, 0) != 0;
            if (stopped && ::write(s_watchdogPipe, "s", 1) != 1)
                ADD_FAILURE() << "the watchdog was not told";
            ::close(s_watchdogPipe);
            ::waitpid(s_watchdog, nullptr, 0);
        }
        if (!s_dir.empty())
            fs::remove_all(s_dir);
    }

    static Result sql(const std::string& db, const std::string& statement)
    {
        return runCommand(std::string(Bin) + "psql -X -q -A -t -v ON_ERROR_STOP=1 -h " + s_dir
                + " -U korven -d " + db + " -c " + shellQuote(statement),
            s_dir);
    }
    static std::string connection() { return "PG:host=" + s_dir + " dbname=solos user=korven"; }

    // 1e5 profiles with points; classe holds 'old', aviso only when `withAviso`.
    void makeTable(const std::string& name, bool withAviso)
    {
        const Result r = sql("solos",
            "DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name
                + " (id serial PRIMARY KEY, areia int, silte int, argila int, classe text"
                + (withAviso ? ", aviso text" : "") + ", geom geometry(Point, 4326)); INSERT INTO "
                + name
                + " (areia, silte, argila, classe, geom) SELECT i % 101, (i / 101) % (101 - i % "
                  "101), 100 - i % 101 - (i / 101) % (101 - i % 101) + (i % 7 = 0)::int, 'old', "
                  "ST_SetSRID(ST_MakePoint(i % 360 - 180, i % 170 - 85), 4326) FROM "
                  "generate_series(1, "
                + std::to_string(Rows) + ") i");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // How many rows hold 'old' in classe, and how many rows there are: "N|N" or "0|N" only.
    static std::string oldAndAll(const std::string& table)
    {
        return sql("solos", "SELECT count(*) FILTER (WHERE classe = 'old'), count(*) FROM " + table)
            .out;
    }

    static inline std::string s_dir;
    static inline pid_t s_pid = 0;
    static inline pid_t s_watchdog = 0;
    static inline int s_watchdogPipe = -1;
};

TEST_F(PostgresTables, ATableOf100000RowsIsUpdatedInPlaceAsItsRowsAreClassifiedAsText)
{
    makeTable("perfis", false);
    // --round adds the percentages classified, as number columns.
    const Result r = classify({ connection(), "--layer", "perfis", "--update", "--round" }, s_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("100000 rows read"), std::string::npos) << r.err;
    // The same rows as text, in the order of their keys.
    const Result rows = sql("solos",
        "SELECT 'areia;silte;argila' UNION ALL (SELECT areia || ';' || silte || ';' || argila "
        "FROM perfis ORDER BY id)");
    const Result filled = sql("solos",
        "SELECT coalesce(classe, '<null>') || '|' || coalesce(aviso, '<null>') || '|' || "
        "coalesce(areia_usada::text, '<null>') || '|' || coalesce(argila_usada::text, '<null>') "
        "FROM perfis ORDER BY id");
    ASSERT_EQ(rows.status, 0) << rows.err;
    const fs::path dir
        = fs::temp_directory_path() / ("korven-ogr-text-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "rows.csv") << rows.out;
    const Result text = classify({ (dir / "rows.csv").string(), "-q", "--round" }, dir);
    fs::remove_all(dir);
    std::string expected;
    for (const auto& row :
        addedOfText(text.out, { "classe", "aviso", "areia_usada", "argila_usada" }))
        expected += row.at("classe") + "|" + row.at("aviso") + "|" + row.at("areia_usada") + "|"
            + row.at("argila_usada") + "\n";
    EXPECT_EQ(filled.out, expected);
    EXPECT_NE(expected.find("|A soma"), std::string::npos) << "every row summed to 100";
    EXPECT_EQ(sql("solos", "SELECT count(*) FROM perfis WHERE geom IS NULL").out, "0\n");
    EXPECT_EQ(sql("solos",
                  "SELECT data_type FROM information_schema.columns WHERE table_name = 'perfis' "
                  "AND column_name = 'areia_usada'")
                  .out,
        "double precision\n");
}

TEST_F(PostgresTables, ARunKilledPartWayLeavesTheTableAsItWas)
{
    makeTable("perfis_kill", false);
    const std::string before = sql(
        "solos", "SELECT md5(string_agg(perfis_kill::text, ',' ORDER BY id)) FROM perfis_kill")
                                   .out;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string c = connection();
        ::execl(KORVEN_CLASSIFY_EXE, "korven-classify", c.c_str(), "--layer", "perfis_kill",
            "--update", "-q", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Killed once its changes have begun: the table is locked for writing by another session.
    bool changing = false;
    for (int i = 0; i < 2000 && !changing; ++i) {
        changing
            = sql("solos",
                  "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE "
                  "c.relname = 'perfis_kill' AND l.mode IN ('RowExclusiveLock', "
                  "'AccessExclusiveLock') AND l.pid <> pg_backend_pid()")
                  .out
            != "0\n";
        int status;
        if (!changing && ::waitpid(child, &status, WNOHANG) == child) {
            FAIL() << "the run ended before it was seen changing the table";
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(changing) << "the run was never seen changing the table";
    ASSERT_TRUE(WIFSIGNALED(status));
    // The server ends the dead client's transaction; the table is as it was, no aviso added.
    EXPECT_EQ(
        sql("solos", "SELECT md5(string_agg(perfis_kill::text, ',' ORDER BY id)) FROM perfis_kill")
            .out,
        before);
    EXPECT_EQ(
        sql("solos",
            "SELECT count(*) FROM information_schema.columns WHERE table_name = 'perfis_kill' AND "
            "column_name = 'aviso'")
            .out,
        "0\n");
}

TEST_F(PostgresTables, AReaderDuringTheRunSeesOnlyOldOrOnlyNewValues)
{
    makeTable("perfis_lidos", true);
    const std::string all = std::to_string(Rows);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string c = connection();
        ::execl(KORVEN_CLASSIFY_EXE, "korven-classify", c.c_str(), "--layer", "perfis_lidos",
            "--update", "-q", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::vector<std::string> seen;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0)
        seen.push_back(oldAndAll("perfis_lidos"));
    seen.push_back(oldAndAll("perfis_lidos"));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GE(seen.size(), 3u) << "too few reads during the run";
    EXPECT_EQ(seen.front(), all + "|" + all + "\n");
    EXPECT_EQ(seen.back(), "0|" + all + "\n");
    for (const std::string& s : seen)
        EXPECT_TRUE(s == all + "|" + all + "\n" || s == "0|" + all + "\n") << s;
}

} // namespace
