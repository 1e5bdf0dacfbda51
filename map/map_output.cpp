#include "map/map_output.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

template <class F> auto translated(F&& f)
{
    try {
        return f();
    } catch (const MapOutputError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw MapOutputError(e.what());
    }
}

} // namespace

MapOutputFile::MapOutputFile(const std::string& target, Kind kind)
    : m_target(target)
{
    translated([&] {
        m_save = std::make_unique<SafeSave>(target);
        if (kind == Kind::Raster && m_save->direct())
            throw MapOutputError(
                "cannot write " + target + ": a GeoTIFF needs a regular file, not a special one");
        m_save->open();
        if (kind == Kind::Raster && m_save->direct())
            throw MapOutputError(
                "cannot write " + target + ": a GeoTIFF needs a regular file, not a special one");
        m_procPath = "/proc/self/fd/" + std::to_string(m_save->fd());
        return 0;
    });
}

MapOutputFile::~MapOutputFile() = default;

void MapOutputFile::write(const std::string& text)
{
    translated([&] {
        m_save->write(text.data(), text.size());
        return 0;
    });
}

void MapOutputFile::finish()
{
    translated([&] {
        m_save->finish();
        return 0;
    });
}

void MapOutputFile::finishAll(const std::vector<MapOutputFile*>& files)
{
    std::vector<std::exception_ptr> failures(files.size());
    std::vector<std::thread> syncs;
    syncs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto finishOne = [&, i] {
            try {
                files[i]->finish();
            } catch (...) {
                failures[i] = std::current_exception();
            }
        };
        try {
            syncs.emplace_back(finishOne);
        } catch (const std::system_error&) {
            finishOne(); // no thread to be had: in turn, then
        }
    }
    for (std::thread& t : syncs)
        t.join();
    for (const std::exception_ptr& e : failures)
        if (e)
            std::rethrow_exception(e);
}

void MapOutputFile::commitAll(std::initializer_list<MapOutputFile*> files)
{
    std::array<SafeSave*, 7> saves {};
    if (files.size() > saves.size())
        throw MapOutputError("too many output files");
    std::size_t n = 0;
    for (MapOutputFile* f : files)
        saves[n++] = f != nullptr ? f->m_save.get() : nullptr;
    translated([&] {
        SafeSave::commitAll(
            { saves[0], saves[1], saves[2], saves[3], saves[4], saves[5], saves[6] });
        return 0;
    });
}

std::string MapOutputFile::linksNote() const
{
    return m_save ? m_save->linksNote() : std::string();
}

void MapOutputFile::installSignalHandlers() { SafeSave::installSignalHandlers(); }
