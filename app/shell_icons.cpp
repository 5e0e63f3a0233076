#include "app/shell_icons.h"
#include "app/app_icons.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

namespace quarn {

namespace {

QIcon FallbackFileIcon() {
    static const QIcon icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    return icon;
}

ShellInfo FromMime(const QMimeType& mime, const QString& name) {
    ShellInfo info;
    if (!mime.isValid() || mime.isDefault()) {
        // A type nobody knows: named after its extension, like file managers do.
        const int dot = name.lastIndexOf(u'.');
        info.typeName = dot > 0 && dot + 1 < name.size() ? name.mid(dot + 1).toUpper() + QStringLiteral(" File")
                                                        : QStringLiteral("File");
    } else {
        info.typeName = mime.comment();
    }
    info.icon = QIcon::fromTheme(mime.iconName());
    if (info.icon.isNull()) info.icon = QIcon::fromTheme(mime.genericIconName());
    if (info.icon.isNull()) info.icon = FallbackFileIcon();
    return info;
}

// What a name says depends only on its extension (or on the whole name when it has none): one
// answer per key, so a folder of many files of a few types asks the database a few times.
QString CacheKey(const QString& name) {
    const int dot = name.lastIndexOf(u'.');
    if (dot > 0) return name.mid(dot).toLower();
    return QStringLiteral("\x01") + name.toLower();
}

}  // namespace

ShellInfo ShellIconByName(const QString& name) {
    static QHash<QString, ShellInfo> cache;
    const QString key = CacheKey(name);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    static const QMimeDatabase db;
    ShellInfo info = FromMime(db.mimeTypeForFile(name, QMimeDatabase::MatchExtension), name);
    cache.insert(key, info);
    return info;
}

ShellInfo ShellIconByPath(const QString& path) {
    static const QMimeDatabase db;
    const int slash = path.lastIndexOf(u'/');
    return FromMime(db.mimeTypeForFile(path), path.mid(slash + 1));
}

QIcon ClosedFolderIcon() {
    static const QIcon icon = ThemedIcon("folder");
    return icon;
}

QIcon OpenFolderIcon() {
    static const QIcon icon = ThemedIcon("folder-open");
    return icon;
}

QIcon DriveIcon() {
    static const QIcon icon = ThemedIcon("media-optical");
    return icon;
}

QString FormatThousands(uint64_t value) {
    QString digits = QString::number(value);
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
    return digits;
}

}  // namespace quarn
