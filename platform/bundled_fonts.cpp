#include "platform/bundled_fonts.h"

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QRawFont>
#include <QStringList>

#include <array>
#include <cstddef>

// The resource is compiled into a static library; naming it here keeps the linker from
// leaving it out (and Q_INIT_RESOURCE cannot be called inside a namespace).
static void initFontResource() { Q_INIT_RESOURCE(fonts); }

namespace {

struct FaceFile {
    const char* resource;
    const char* familyName; // asked for should the registration fail, so text still shows
    bool bold;
};
// In BundledFace's order.
constexpr std::array<FaceFile, 2> faceFiles { {
    { ":/korven/fonts/LiberationSans-Regular.ttf", "Liberation Sans", false },
    { ":/korven/fonts/LiberationSerif-Bold.ttf", "Liberation Serif", true },
} };

struct RegisteredFace {
    QString family;
    // The file's 'head' table: it holds the checksum of the whole file, so two files that
    // share it are the same font.
    QByteArray head;
};

QByteArray headTableOf(const QFont& font) { return QRawFont::fromFont(font).fontTable("head"); }

QFont probeFont(const QString& family, bool bold)
{
    QFont font(family);
    font.setPixelSize(13);
    font.setBold(bold);
    return font;
}

RegisteredFace registerFace(const FaceFile& file)
{
    QFile resource(QString::fromLatin1(file.resource));
    const QByteArray data = resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
    const int id = data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(data);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qWarning("Cannot register the font %s", file.resource);
        return { QString::fromLatin1(file.familyName), QByteArray() };
    }
    RegisteredFace face { families.first(), QRawFont(data, 13).fontTable("head") };
    // Within one foundry the registered file takes the place of an installed one of the same
    // style; of several foundries Qt takes the first it met. Qt lists a family by its bare
    // name only when a single foundry has it, so the name then selects our file.
    const QStringList installed = QFontDatabase::families();
    QStringList names;
    if (installed.contains(face.family))
        names.append(face.family);
    else {
        for (const QString& name : installed)
            if (name.startsWith(face.family + QLatin1String(" [")))
                names.append(name);
    }
    for (const QString& name : names) {
        if (headTableOf(probeFont(name, file.bold)) == face.head) {
            face.family = name;
            return face;
        }
    }
    qWarning("The font %s is registered, but Qt draws \"%s\" from another file", file.resource,
        qPrintable(face.family));
    return face;
}

const std::array<RegisteredFace, 2>& registeredFaces()
{
    static const std::array<RegisteredFace, 2> faces = [] {
        initFontResource();
        return std::array<RegisteredFace, 2> { registerFace(faceFiles[0]),
            registerFace(faceFiles[1]) };
    }();
    return faces;
}

const RegisteredFace& registered(BundledFace face)
{
    return registeredFaces()[static_cast<std::size_t>(face)];
}

} // namespace

void registerBundledFonts() { registeredFaces(); }

QString bundledFamily(BundledFace face) { return registered(face).family; }

bool drawsWithBundledFace(const QFont& font, BundledFace face)
{
    const QByteArray& head = registered(face).head;
    return !head.isEmpty() && headTableOf(font) == head;
}
