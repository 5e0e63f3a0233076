#include "app/app_icons.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QtGlobal>

namespace quarn {

namespace {

constexpr char kAppId[] = "io.github.quarniso.QuarnISO";

}  // namespace

QString BundledIconPath(const QString& name) { return QStringLiteral(":/icons/") + name + QStringLiteral(".svg"); }

QIcon BundledIcon(const QString& name) {
    const QString path = BundledIconPath(name);
    // A name with no drawing is a fault of the program, not of the system: say so once.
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
