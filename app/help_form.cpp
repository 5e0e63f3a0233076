/*
 * Shows the manual, the Markdown files of one folder, in a dialog with an index list on the left,
 * a text browser on the right and a find bar below. The constructor builds the index from each
 * readable .md file's title, puts desktop.md first and sorts the rest by title, then selects the
 * first row. Choosing a row loads its file through PageChosen, and following a link changes the
 * browser's source, after which SourceChanged moves the index to match without reloading.
 * ManualFolder picks the folder from a fixed list of candidates, and the find bar and its
 * shortcuts go through FindInPage, which wraps at the page's ends.
 */
#include "app/help_form.h"

#include "app/ui_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace quarn {

namespace {

// The manual's first page; the other pages follow by title.
constexpr const char* kFirstPage = "desktop.md";

// Gives the index title of a page: the text after "# " on the first line that starts that way,
// looked for in at most 40 lines read up to 4096 bytes at a time, with backticks removed.
// Otherwise, or when the file cannot be opened, it is the file name without its last suffix, so
// "guide.v2.md" gives "guide.v2".
QString PageTitle(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // The first heading of level one, within the first lines.
        for (int line = 0; line < 40 && !file.atEnd(); ++line) {
            const QString text = QString::fromUtf8(file.readLine(4096)).trimmed();
            if (text.startsWith(QLatin1String("# "))) return text.mid(2).remove(u'`').trimmed();  // code marks off
        }
    }
    return QFileInfo(path).completeBaseName();
}

}  // namespace

// Tries the candidates in order, the source-tree folder last when QUARN_SOURCE_DOCS is defined at
// build time, and answers the first one that holds kFirstPage, as an absolute path.
QString ManualFolder() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    QStringList candidates = {
        exeDir + QStringLiteral("/../share/doc/quarniso"),
        exeDir + QStringLiteral("/docs"),
    };
#ifdef QUARN_SOURCE_DOCS
    candidates << QStringLiteral(QUARN_SOURCE_DOCS);
#endif
    for (const QString& folder : candidates)
        if (QFileInfo::exists(folder + u'/' + QLatin1String(kFirstPage))) return QDir(folder).absolutePath();
    return QString();
}

THelpForm::THelpForm(QWidget* owner, const QString& folder) : QDialog(owner), folder_(QDir(folder).absolutePath()) {
    setObjectName(QStringLiteral("ISOHelpForm"));
    setWindowTitle(QStringLiteral("QuarnISO Help"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    IndexList = new QListWidget(this);
    IndexList->setObjectName(QStringLiteral("IndexList"));
    HelpBrowser = new QTextBrowser(this);
    HelpBrowser->setObjectName(QStringLiteral("HelpBrowser"));
    HelpBrowser->setOpenExternalLinks(true);  // web links in the desktop's browser
    // Relative links and image paths in the pages resolve against the manual folder.
    HelpBrowser->setSearchPaths({folder_});

    FindLabel = new QLabel(QStringLiteral("Find:"), this);
    FindLabel->setObjectName(QStringLiteral("FindLabel"));
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setClearButtonEnabled(true);
    FindLabel->setBuddy(FindEdit);
    FindNextButton = new QPushButton(QStringLiteral("Next"), this);
    FindNextButton->setObjectName(QStringLiteral("FindNextButton"));
    FindPrevButton = new QPushButton(QStringLiteral("Previous"), this);
    FindPrevButton->setObjectName(QStringLiteral("FindPrevButton"));
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // With autoDefault off no button becomes the dialog's default, so Return in the find field
    // runs a search instead of pressing a button such as Close.
    for (QPushButton* b : {FindNextButton, FindPrevButton, CloseButton}) b->setAutoDefault(false);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(IndexList);
    splitter->addWidget(HelpBrowser);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 600});
    auto* findBar = new QHBoxLayout;
    findBar->addWidget(FindLabel);
    findBar->addWidget(FindEdit, 1);
    findBar->addWidget(FindPrevButton);
    findBar->addWidget(FindNextButton);
    findBar->addSpacing(24);
    findBar->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(findBar);

    // The index: every Markdown page of the folder, the manual's first page at the top.
    QStringList files = QDir(folder_).entryList({QStringLiteral("*.md")}, QDir::Files | QDir::Readable);
    std::vector<std::pair<QString, QString>> pages;  // title, file name
    for (const QString& file : files) pages.emplace_back(PageTitle(folder_ + u'/' + file), file);
    // desktop.md sorts before every other page; the rest are ordered by title in the user's locale
    // order.
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
        const bool aFirst = a.second == QLatin1String(kFirstPage), bFirst = b.second == QLatin1String(kFirstPage);
        if (aFirst != bFirst) return aFirst;
        return a.first.localeAwareCompare(b.first) < 0;
    });
    for (const auto& [title, file] : pages) {
        auto* item = new QListWidgetItem(title, IndexList);
        // The file name is kept in UserRole; PageChosen, ShowPage and SourceChanged all match
        // pages by it.
        item->setData(Qt::UserRole, file);
    }

    connect(IndexList, &QListWidget::currentRowChanged, this, &THelpForm::PageChosen);
    connect(HelpBrowser, &QTextBrowser::sourceChanged, this, &THelpForm::SourceChanged);
    connect(FindEdit, &QLineEdit::returnPressed, this, [this] { FindFromBar(false); });
    connect(FindNextButton, &QPushButton::clicked, this, [this] { FindFromBar(false); });
    connect(FindPrevButton, &QPushButton::clicked, this, [this] { FindFromBar(true); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        FindEdit->setFocus();
        FindEdit->selectAll();
    });
    auto* nextKey = new QShortcut(QKeySequence::FindNext, this);
    connect(nextKey, &QShortcut::activated, this, [this] { FindFromBar(false); });
    auto* prevKey = new QShortcut(QKeySequence::FindPrevious, this);
    connect(prevKey, &QShortcut::activated, this, [this] { FindFromBar(true); });

    resize(860, 620);
    // Row 0 is selected after the connections are made, so the first page loads through
    // PageChosen.
    if (IndexList->count() > 0) IndexList->setCurrentRow(0);
    ApplyToForm(this);
}

QStringList THelpForm::PageTitles() const {
    QStringList titles;
    for (int i = 0; i < IndexList->count(); ++i) titles << IndexList->item(i)->text();
    return titles;
}

bool THelpForm::ShowPage(const QString& fileName) {
    for (int i = 0; i < IndexList->count(); ++i) {
        if (IndexList->item(i)->data(Qt::UserRole).toString() == fileName) {
            IndexList->setCurrentRow(i);
            // PageChosen is called directly because setCurrentRow emits nothing when the row is
            // already current; when both run, the second call loads nothing, since PageChosen
            // skips an unchanged source.
            PageChosen(i);
            return true;
        }
    }
    return false;
}

QString THelpForm::CurrentPage() const { return QFileInfo(HelpBrowser->source().toLocalFile()).fileName(); }

void THelpForm::PageChosen(int row) {
    if (row < 0 || row >= IndexList->count()) return;
    const QString file = IndexList->item(row)->data(Qt::UserRole).toString();
    const QUrl url = QUrl::fromLocalFile(folder_ + u'/' + file);
    // Skipping an unchanged URL keeps the shown page from being reloaded; the file is loaded as
    // Markdown.
    if (HelpBrowser->source() != url) HelpBrowser->setSource(url, QTextDocument::MarkdownResource);
}

void THelpForm::SourceChanged(const QUrl& url) {
    // A link followed inside the manual: the index follows the page.
    const QString file = QFileInfo(url.toLocalFile()).fileName();
    for (int i = 0; i < IndexList->count(); ++i) {
        if (IndexList->item(i)->data(Qt::UserRole).toString() == file) {
            // Signals are blocked so that the row change does not call PageChosen back.
            const QSignalBlocker quiet(IndexList);
            IndexList->setCurrentRow(i);
            return;
        }
    }
    // A page that the index does not list leaves no row selected.
    IndexList->clearSelection();
}

bool THelpForm::FindInPage(const QString& text, bool backwards) {
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (HelpBrowser->find(text, flags)) return true;
    // Wrap around: from the other end of the page.
    QTextCursor cursor = HelpBrowser->textCursor();
    cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
    HelpBrowser->setTextCursor(cursor);
    return HelpBrowser->find(text, flags);
}

QString THelpForm::SelectedText() const { return HelpBrowser->textCursor().selectedText(); }

void THelpForm::FindFromBar(bool backwards) {
    const bool found = FindInPage(FindEdit->text(), backwards);
    // Text that is not on the page: the field shows it in the colour of a warning.
    QPalette pal = FindEdit->palette();
    // The dialog's own base colour comes back when the text is found or the field is empty.
    pal.setColor(QPalette::Base, found || FindEdit->text().isEmpty() ? palette().color(QPalette::Base)
                                                                     : QColor(0xff, 0xd6, 0xd6));
    FindEdit->setPalette(pal);
}

}  // namespace quarn
