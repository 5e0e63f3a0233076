// The program's settings: an INI file at $XDG_CONFIG_HOME/QuarnISO/QuarnISO.conf (else
// ~/.config/QuarnISO/QuarnISO.conf) with the keys "Language" and "Reopen/0".."Reopen/9", and the
// web addresses of the About menu ("Web/..."), which are only ever read. A folder that cannot be
// written only means that nothing is stored.
#pragma once
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

namespace quarn {

QString SettingsFilePath();
std::unique_ptr<QSettings> OpenSettings();

// The recent-image list, oldest first (at most 10; stops at the first value that is missing).
QStringList ReadReopenList();
void WriteReopenList(const QStringList& list);

QString ReadLanguageSetting();
void WriteLanguageSetting(const QString& name);

// A web address of the About menu ("OnlineHelp", "HomePage", "Support", "Translate",
// "Converter"); empty when the settings file names none.
QString ReadWebAddress(const QString& key);

}  // namespace quarn
