// The help window (THelpForm): the manual, the Markdown files of the docs folder, shown inside
// the program with an index of its pages and a find-in-page bar; no browser needed. Links
// between pages and pictures (screenshots/...) resolve inside the folder; web links open in the
// desktop's browser.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QUrl;

namespace quarn {

// The folder of the manual: <prefix>/share/doc/quarniso beside an installed program, else docs/
// beside the program or in the source tree it was built from. Empty when none holds desktop.md.
QString ManualFolder();

class THelpForm : public QDialog {
    Q_OBJECT
public:
    THelpForm(QWidget* owner, const QString& folder);

    // The pages of the index, in its order, as "title" (first "# " heading, else the file name).
    QStringList PageTitles() const;
    // Shows the page of file `fileName` (e.g. "desktop.md"); false when the index has none.
    bool ShowPage(const QString& fileName);
    QString CurrentPage() const;  // the file name shown
    // Selects the next (or previous) occurrence of `text` in the page, wrapping at its end;
    // false when the page does not hold it.
    bool FindInPage(const QString& text, bool backwards = false);
    QString SelectedText() const;

private:
    void PageChosen(int row);
    void SourceChanged(const QUrl& url);
    void FindFromBar(bool backwards);

    QString folder_;
    QListWidget* IndexList = nullptr;
    QTextBrowser* HelpBrowser = nullptr;
    QLabel* FindLabel = nullptr;
    QLineEdit* FindEdit = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* FindPrevButton = nullptr;
    QPushButton* CloseButton = nullptr;
};

}  // namespace quarn
