#include "app/app_icons.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QtGlobal>

#include <mutex>

namespace quarn {

namespace {

constexpr char kAppId[] = "io.github.quarniso.QuarnISO";

}  // namespace

QString BundledIconPath(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }

QIcon BundledIcon(const QString& name) {
    // Without Qt's SVG plugin the drawings come out empty and the buttons show nothing: said once.
    static std::once_flag svgChecked;
    std::call_once(svgChecked, [] {
        if (!QImageReader::supportedImageFormats().contains("svg"))
            qWarning("quarniso: Qt's SVG image plugin is missing (Debian: libqt6svg6); the icons cannot be drawn");
    });
    const QString path = BundledIconPath(name);
    // A name with no drawing is a fault of the program, not of the system: said in the log.
    if (!QFile::exists(path)) {
        qWarning("quarniso: no compiled-in icon %s", qPrintable(name));
        return {};
    }
    return QIcon(path);
}

QIcon ThemedIcon(const char* name) {
    const QString themeName = QString::fromLatin1(name);
    return QIcon::fromTheme(themeName, BundledIcon(themeName));
}

QStringList BundledIconNames() {
    QStringList names;
    for (const QString& file : QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        if (file == QLatin1String(kAppId) + QStringLiteral(".svg")) continue;  // the application icon
        names.append(file.chopped(4));
    }
    return names;
}

QIcon ApplicationIcon() {
    return QIcon::fromTheme(QString::fromLatin1(kAppId), QIcon(BundledIconPath(QString::fromLatin1(kAppId))));
}

QPixmap BootIndicatorPicture(bool bootable, int size) {
    const QIcon disc = ThemedIcon("media-optical");
    QPixmap picture = disc.pixmap(QSize(size, size), bootable ? QIcon::Normal : QIcon::Disabled);
    if (!bootable || picture.isNull()) return picture;
    // The emblem covers the lower right part of the disc, as file managers show emblems.
    QPainter painter(&picture);
    const int emblem = (size * 5 + 4) / 8;
    const QIcon mark = ThemedIcon("emblem-default");
    painter.drawPixmap(QRect(size - emblem, size - emblem, emblem, emblem), mark.pixmap(QSize(emblem, emblem)));
    return picture;
}

}  // namespace quarn
