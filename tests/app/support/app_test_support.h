// Helpers of the desktop program's Qt tests: a private config folder, images made by xorriso,
// answering modal windows, and reading what the views show.
#pragma once
#include "support/test_util.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

namespace quarn::apptest {

// Before the application object exists: the offscreen platform unless one is set, and
// XDG_CONFIG_HOME pointed at a fresh folder (removed at exit) so no test reads or writes the
// user's settings.
void PrepareEnvironment();
QString ConfigFolder();
// Names sort as in an English desktop, whatever the test machine's locale.
void UseEnglishLocale();

// `xorriso -as mkisofs -J -R -V LABEL -o image source`. Empty on success, else the tool's output.
std::string MakeIsoWithXorriso(const std::string& source, const std::string& image, const std::string& label = "TESTVOL");

// Runs `act` on the next modal window that opens (polling from the event loop), once. A window
// already open when this is called counts too. The watch ends with `context` if none opens.
void WhenModal(std::function<void(QWidget*)> act, QObject* context = nullptr);
// Answers the next message box with `button` (a QMessageBox::StandardButton) and keeps its text
// and caption.
struct SeenBox {
    QString title;
    QString text;
    bool seen = false;
};
void AnswerNextBox(int button, SeenBox* seen = nullptr);
// Chooses `paths` in the next file dialog (all in one folder) and accepts it.
void ChooseInNextFileDialog(const QStringList& paths);
// Clicks the push button `objectName` of the next modal window.
void ClickInNextModal(const QString& objectName, QString* label = nullptr);

// Display texts of column `column` of a flat model, in row order.
QStringList ColumnTexts(const QAbstractItemModel* model, int column);
// Display texts of every item of a tree model, depth first, children indented by two blanks.
QStringList TreeTexts(const QAbstractItemModel* model);

}  // namespace quarn::apptest
