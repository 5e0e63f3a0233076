// Applying a language text to Qt windows. Components are found by objectName among the
// objects a window holds (widgets, actions, menus, and the QObjects standing for dialogs the
// window makes on demand), as a form finds the components it owns.
//
// Property names of the language texts and what they set:
//   Caption  QAction/QAbstractButton/QLabel text, QMenu/QGroupBox title, the tab text of a
//            QTabWidget page, a window's title; a column's header text
//   Hint     tool tip and status tip (widget or action); an icon-only button also gets it as
//            its accessible name; a tool button's default action gets it too
//   Text     QLineEdit/QAbstractButton/QLabel/QAction text, editable QComboBox edit text,
//            QPlainTextEdit/QTextEdit plain text
//   Title    QMenu/QGroupBox title, a window's title (QFileDialog included)
//   Filter   QFileDialog name filters (NameFiltersFromWindowsFilter)
//   Width, Height  a window is resized; a widget in a layout gets it as its minimum (the
//            layout owns its geometry); a column's width
// Any other name sets the object's Qt property of exactly that name when it has one (declared
// or dynamic, such as the "Filter" and "Title" of DialogTexts). A name the object has in none
// of these ways, or a value of the wrong kind, is skipped: the control keeps what it shows.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "app/translation/multi_language.h"

class QWidget;

namespace quarn {

// Finds the root section named exactly like window->objectName(); when it is a container,
// applies it to the window and returns true; otherwise changes nothing and returns false.
bool ApplyToForm(const QuarnMultiLanguage& language, QWidget* window);

// Applies one container to `object` as to a component of a window.
void ApplySection(const QuarnMultiObj& section, QObject* object);

// Applies `section` to `window` as ApplyToForm does and returns the paths of the section
// ("Component.Property", "List.Columns.0.Caption") that did nothing: the component is not among
// the window's objects, the column does not exist, or the property is one the object has in
// none of the ways listed above (or its value is of the wrong kind). For the window tests.
std::vector<std::string> ApplySectionReportingMisses(const QuarnMultiObj& section, QWidget* window);

// A filter text in the form "Description|*.a;*.b|Other|*.*" as a list of Qt name filters
// ("Description (*.a *.b)", "Other (*)"): a trailing pattern list in parentheses is dropped
// from the description, "*.*" becomes "*", patterns are separated by blanks, repeated
// patterns are given once. A description without patterns is left out.
QStringList NameFiltersFromWindowsFilter(const QString& filter);

// Stands for a file dialog that a window makes only when needed: a child of the window named
// after the dialog component (e.g. "ISOOpenDialog"), holding the dialog's texts as the dynamic
// properties "Filter" and "Title", so that the language texts reach them; the window reads
// them when it makes the dialog.
class DialogTexts : public QObject {
public:
    DialogTexts(QObject* window, const QString& componentName, const QString& filter,
                const QString& title = QString());
    QString Filter() const;
    QString Title() const;
    QStringList NameFilters() const { return NameFiltersFromWindowsFilter(Filter()); }
};

}  // namespace quarn
