/*
 * Reads and writes the program's settings as an INI file through QSettings; each function opens
 * its own object with OpenSettings, so no state is kept between calls, and the writers call sync
 * so the file is written before they return.
 */
#include "app/settings.h"

#include <QDir>

namespace quarn {

namespace {
constexpr int kReopenMax = 10;
}

QString SettingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or relative XDG_CONFIG_HOME falls back to the home folder's .config, so a relative
    // value does not place the file under the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/QuarnISO/QuarnISO.conf");
}

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(SettingsFilePath(), QSettings::IniFormat);
}

QStringList ReadReopenList() {
    QStringList list;
    auto settings = OpenSettings();
    for (int i = 0; i < kReopenMax; ++i) {
        const QVariant value = settings->value(QStringLiteral("Reopen/%1").arg(i));
        // The list ends at its first missing index: with Reopen/0 and Reopen/2 set, only Reopen/0
        // is read.
        if (!value.isValid()) break;
        const QString path = value.toString();
        // A value longer than a path can be is not a path.
        if (path.toUtf8().size() >= 4096) break;
        list.append(path);
    }
    return list;
}

void WriteReopenList(const QStringList& list) {
    auto settings = OpenSettings();
    // The whole group is dropped first, so a shorter list leaves no old entries past its end;
    // entries past the tenth are not stored.
    settings->remove(QStringLiteral("Reopen"));
    for (int i = 0; i < list.size() && i < kReopenMax; ++i)
        settings->setValue(QStringLiteral("Reopen/%1").arg(i), list[i]);
    settings->sync();
}

QString ReadLanguageSetting() { return OpenSettings()->value(QStringLiteral("Language")).toString(); }

void WriteLanguageSetting(const QString& name) {
    auto settings = OpenSettings();
    settings->setValue(QStringLiteral("Language"), name);
    settings->sync();
}

QString ReadWebAddress(const QString& key) {
    return OpenSettings()->value(QStringLiteral("Web/") + key).toString().trimmed();
}

}  // namespace quarn
