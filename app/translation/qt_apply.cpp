/*
 * Applies a language tree to Qt widgets. ObjectTarget, ColumnsTarget and ColumnTarget implement
 * MultiTarget, so ApplySection and ApplyToForm can walk a section onto a window. Components are
 * found by objectName, breadth-first, without looking inside other top-level windows. The generic
 * names Caption, Hint, Text, Title, Width, Height and Filter are mapped to the matching Qt
 * setters, and a Qt property of the same name is the fallback. ApplySectionReportingMisses applies
 * the same rules directly on QObjects and returns the dotted path of each entry that found no
 * home. NameFiltersFromWindowsFilter turns "description|patterns" strings into Qt name filters,
 * and DialogTexts keeps a dialog's filter and title as a named child that a text can change.
 */
#include "app/translation/qt_apply.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <cmath>
#include <deque>
#include <optional>

namespace quarn {

namespace {

using Value = MultiTarget::Value;

QString TextOf(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    if (const auto* integer = std::get_if<int32_t>(&value)) return QString::number(*integer);
    return QString::number(std::get<double>(value));
}

// A size in pixels: an integer, a double rounded, or a text that is a whole number.
std::optional<int> SizeOf(const Value& value) {
    if (const auto* integer = std::get_if<int32_t>(&value)) return *integer;
    if (const auto* real = std::get_if<double>(&value)) {
        // Doubles that are not finite or are beyond 1e9 are refused, so rounding to int cannot
        // overflow; 12.5 rounds to 13.
        if (!std::isfinite(*real) || std::fabs(*real) > 1e9) return std::nullopt;
        return static_cast<int>(std::lround(*real));
    }
    bool ok = false;
    // The text " 120 " gives 120 after trimming, while "12px" is refused.
    const int number = QString::fromStdString(std::get<std::string>(value)).trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

QVariant VariantOf(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return QString::fromStdString(*text);
    if (const auto* integer = std::get_if<int32_t>(&value)) return *integer;
    return std::get<double>(value);
}

// A top-level window of its own (not a menu or another pop-up): its components are not the
// components of the window that holds it.
bool IsOtherWindow(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (widget == nullptr || !widget->isWindow()) return false;
    // Menus and other pop-ups are windows too but belong to the window that holds them, so only
    // the Window and Dialog types end a search.
    return widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog;
}

// The tab widget and index of a QTabWidget page, or {nullptr, -1}.
std::pair<QTabWidget*, int> TabOf(QWidget* page) {
    // A QTabWidget keeps its pages in an inner QStackedWidget, so the page's grandparent is the
    // tab widget.
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (stack == nullptr) return {nullptr, -1};
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    if (tabs == nullptr) return {nullptr, -1};
    return {tabs, tabs->indexOf(page)};
}

bool SetCaption(QObject* object, const QString& text) {
    // Actions, menus, group boxes, buttons and labels take the caption as their visible text or
    // title. A tab page sets its tab's text and a top-level widget its window title. Anything else
    // is refused, which leaves the Qt property fallback to SetComponentProperty.
    if (auto* action = qobject_cast<QAction*>(object)) return action->setText(text), true;
    if (auto* menu = qobject_cast<QMenu*>(object)) return menu->setTitle(text), true;
    if (auto* group = qobject_cast<QGroupBox*>(object)) return group->setTitle(text), true;
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->setText(text), true;
    if (auto* label = qobject_cast<QLabel*>(object)) return label->setText(text), true;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return false;
    if (auto [tabs, index] = TabOf(widget); tabs != nullptr && index >= 0) {
        tabs->setTabText(index, text);
        return true;
    }
    if (widget->isWindow()) return widget->setWindowTitle(text), true;
    return false;
}

bool SetTitle(QObject* object, const QString& text) {
    // Unlike Caption, Title never touches actions, buttons, labels or tab pages.
    if (auto* dialog = qobject_cast<QFileDialog*>(object)) return dialog->setWindowTitle(text), true;
    if (auto* menu = qobject_cast<QMenu*>(object)) return menu->setTitle(text), true;
    if (auto* group = qobject_cast<QGroupBox*>(object)) return group->setTitle(text), true;
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && widget->isWindow()) return widget->setWindowTitle(text), true;
    return false;
}

bool SetHint(QObject* object, const QString& text) {
    // An action gets the hint as both its tooltip and its status tip.
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setToolTip(text);
        action->setStatusTip(text);
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return false;
    widget->setToolTip(text);
    widget->setStatusTip(text);
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        auto* tool = qobject_cast<QToolButton*>(button);
        // A button without text, or a tool button that shows only its icon, has no visible words,
        // so the hint also becomes its accessible name.
        if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)) {
            button->setAccessibleName(text);
        }
        // The tool button's default action gets the same tips, so the button and its action carry
        // the same hint.
        if (tool != nullptr && tool->defaultAction() != nullptr) {
            tool->defaultAction()->setToolTip(text);
            tool->defaultAction()->setStatusTip(text);
        }
    }
    return true;
}

bool SetText(QObject* object, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return edit->setText(text), true;
    if (auto* action = qobject_cast<QAction*>(object)) return action->setText(text), true;
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->setText(text), true;
    if (auto* label = qobject_cast<QLabel*>(object)) return label->setText(text), true;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(object)) return plain->setPlainText(text), true;
    if (auto* rich = qobject_cast<QTextEdit*>(object)) return rich->setPlainText(text), true;
    // Only an editable combo box has edit text; a plain one is refused here.
    if (auto* combo = qobject_cast<QComboBox*>(object); combo && combo->isEditable()) {
        combo->setEditText(text);
        return true;
    }
    return false;
}

bool SetSize(QObject* object, const Value& value, bool width) {
    auto* widget = qobject_cast<QWidget*>(object);
    const std::optional<int> size = SizeOf(value);
    if (widget == nullptr || !size || *size < 0) return false;
    // A widget placed in its parent's layout gets the size as a minimum, because the layout sets
    // its geometry. A window or a free child is resized directly and keeps its other dimension.
    // Negative sizes and non-numeric texts were already refused.
    const bool inLayout = !widget->isWindow() && widget->parentWidget() != nullptr &&
                          widget->parentWidget()->layout() != nullptr &&
                          widget->parentWidget()->layout()->indexOf(widget) >= 0;
    if (inLayout) {
        width ? widget->setMinimumWidth(*size) : widget->setMinimumHeight(*size);
    } else {
        width ? widget->resize(*size, widget->height()) : widget->resize(widget->width(), *size);
    }
    return true;
}

// A Qt property of exactly this name that the object has (declared or dynamic).
bool SetQtProperty(QObject* object, const std::string& name, const Value& value) {
    // Components are found by their names: a text never renames one.
    if (name == "objectName") return false;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(name.c_str());
    // A declared property is written only when it is writable and the value converts to its type,
    // such as an integer to a QString property.
    if (index >= 0) {
        QMetaProperty property = meta->property(index);
        if (!property.isWritable()) return false;
        QVariant variant = VariantOf(value);
        if (!variant.convert(property.metaType())) return false;
        return property.write(object, variant);
    }
    // A dynamic property is written only when the object already has it, as DialogTexts has Filter
    // and Title, so a text cannot add new properties.
    if (!object->dynamicPropertyNames().contains(QByteArray::fromStdString(name))) return false;
    QVariant variant = VariantOf(value);
    const QVariant old = object->property(name.c_str());
    // An invalid old value has no type to convert to, so the value is stored as it was given.
    if (old.isValid() && !variant.convert(old.metaType())) return false;
    object->setProperty(name.c_str(), variant);
    return true;
}

bool SetComponentProperty(QObject* object, const std::string& name, const Value& value) {
    bool done = false;
    // The generic names come first. When their setter refuses the object, for example Caption on a
    // plain child widget, a Qt property of that exact name is tried.
    if (name == "Caption") {
        done = SetCaption(object, TextOf(value));
    } else if (name == "Hint") {
        done = SetHint(object, TextOf(value));
    } else if (name == "Text") {
        done = SetText(object, TextOf(value));
    } else if (name == "Title") {
        done = SetTitle(object, TextOf(value));
    } else if (name == "Width" || name == "Height") {
        done = SetSize(object, value, name == "Width");
    } else if (name == "Filter") {
        // Only a file dialog takes Filter directly; on DialogTexts the filter lands in the dynamic
        // property through SetQtProperty.
        if (auto* dialog = qobject_cast<QFileDialog*>(object)) {
            dialog->setNameFilters(NameFiltersFromWindowsFilter(TextOf(value)));
            done = true;
        }
    }
    if (!done) done = SetQtProperty(object, name, value);
    return done;
}

// The nearest object of that name below `object`, not looking into other windows: a dialog the
// window owns (a file dialog made once, kept as its child) is one of its components, the
// dialog's own controls are not.
QObject* FindOwned(QObject* object, const QString& wanted) {
    // The search is breadth-first, so when several objects share a name, the one nearest the top
    // wins. A top-level window can itself be found; only its children are not searched.
    std::deque<QObject*> queue(object->children().begin(), object->children().end());
    while (!queue.empty()) {
        QObject* candidate = queue.front();
        queue.pop_front();
        if (candidate->objectName() == wanted) return candidate;
        if (IsOtherWindow(candidate)) continue;
        for (QObject* child : candidate->children()) queue.push_back(child);
    }
    return nullptr;
}

// The column headers of a tree or table view, or null.
QHeaderView* ColumnHeaderOf(QObject* object) {
    // A tree view's header and a table's horizontal header both hold one section per column.
    if (auto* tree = qobject_cast<QTreeView*>(object)) return tree->header();
    if (auto* table = qobject_cast<QTableView*>(object)) return table->horizontalHeader();
    return nullptr;
}

// One column of a tree or table view.
class ColumnTarget : public MultiTarget {
public:
    ColumnTarget(QAbstractItemView* view, QHeaderView* header, int column)
        : view_(view), header_(header), column_(column) {}

    void SetProperty(const std::string& name, const Value& value) override {
        if (name == "Caption") {
            if (QAbstractItemModel* model = view_->model()) {
                // The caption goes into the model's horizontal header data for this column;
                // without a model nothing changes.
                model->setHeaderData(column_, Qt::Horizontal, TextOf(value), Qt::DisplayRole);
            }
        } else if (name == "Width") {
            if (std::optional<int> size = SizeOf(value); size && *size >= 0 && header_ != nullptr) {
                header_->resizeSection(column_, *size);
            }
        }
    }

private:
    QAbstractItemView* view_;
    QHeaderView* header_;
    int column_;
};

// The columns of a tree or table view (the "Columns" of a list view).
class ColumnsTarget : public MultiTarget {
public:
    ColumnsTarget(QAbstractItemView* view, QHeaderView* header) : view_(view), header_(header) {}

    // The collection has no properties of its own; only its numbered children are applied.
    void SetProperty(const std::string&, const Value&) override {}
    int ColumnCount() const override {
        // Without a model the count is 0, so QuarnMultiColumns applies no child. A count of -1
        // would instead have treated the target as a plain container.
        return view_->model() != nullptr ? view_->model()->columnCount() : 0;
    }
    std::unique_ptr<MultiTarget> Column(int index) override {
        // The caller checks the index against ColumnCount before asking for a column.
        return std::make_unique<ColumnTarget>(view_, header_, index);
    }

private:
    QAbstractItemView* view_;
    QHeaderView* header_;
};

// A window or one of its components.
class ObjectTarget : public MultiTarget {
public:
    explicit ObjectTarget(QObject* object) : object_(object) {}

    void SetProperty(const std::string& name, const Value& value) override {
        SetComponentProperty(object_, name, value);
    }
    bool IsComponent() const override { return true; }

    // The nearest object of that name below this one, not looking into other windows.
    std::unique_ptr<MultiTarget> OwnedComponent(const std::string& name) override {
        // The target keeps only a pointer to the found object; the object stays owned by its Qt
        // parent.
        QObject* found = FindOwned(object_, QString::fromStdString(name));
        return found != nullptr ? std::make_unique<ObjectTarget>(found) : nullptr;
    }

    std::unique_ptr<MultiTarget> ObjectProperty(const std::string& name) override {
        // Only "Columns" of a tree or table view is known; any other name or widget gives null,
        // and ApplyChildren then skips the container.
        if (name != "Columns") return nullptr;
        if (auto* tree = qobject_cast<QTreeView*>(object_)) {
            return std::make_unique<ColumnsTarget>(tree, tree->header());
        }
        if (auto* table = qobject_cast<QTableView*>(object_)) {
            return std::make_unique<ColumnsTarget>(table, table->horizontalHeader());
        }
        return nullptr;
    }

private:
    QObject* object_;
};

// Every property path below `section`, prefixed with `prefix`.
void AllPaths(const QuarnMultiObj& section, const std::string& prefix, std::vector<std::string>& out) {
    // Lists every leaf of a container that could not be applied, for example "Panel.Ok.Caption".
    for (const auto& child : section.Children()) {
        if (child->IsObject()) {
            AllPaths(static_cast<const QuarnMultiObj&>(*child), prefix + child->Name() + ".", out);
        } else {
            out.push_back(prefix + child->Name());
        }
    }
}

// A column index written in decimal, or -1.
int ColumnNumber(const std::string& name) {
    // At most nine digits keep the value within int.
    if (name.empty() || name.size() > 9) return -1;
    int value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void CollectUnapplied(const QuarnMultiObj& section, QObject* object, const std::string& prefix,
                      std::vector<std::string>& out) {
    // Follows QuarnMultiObj::Apply and QuarnMultiColumns::Apply on the live objects, adding a path
    // to `out` instead of dropping an entry. A path is added for a property refused by both the
    // setter and the Qt fallback, for a container with no component, and for a column entry that
    // cannot be used.
    for (const auto& child : section.Children()) {
        const std::string path = prefix + child->Name();
        if (!child->IsObject()) {
            if (!SetComponentProperty(object, child->Name(), child->GetValue())) out.push_back(path);
            continue;
        }
        const auto& container = static_cast<const QuarnMultiObj&>(*child);
        // A real component named "Columns" is preferred over the list view's columns, in the same
        // order as ApplyChildren.
        if (QObject* component = FindOwned(object, QString::fromStdString(child->Name()))) {
            CollectUnapplied(container, component, path + ".", out);
            continue;
        }
        // `view` is used only when `header` is non-null, and a header only comes from a tree or
        // table view, both of which are item views.
        auto* view = qobject_cast<QAbstractItemView*>(object);
        QHeaderView* header = ColumnHeaderOf(object);
        // A container other than Columns, or Columns on a widget without column headers, cannot be
        // applied, so each of its leaves is a miss.
        if (child->Name() != "Columns" || header == nullptr) {
            AllPaths(container, path + ".", out);
            continue;
        }
        const int count = view->model() != nullptr ? view->model()->columnCount() : 0;
        for (const auto& column : container.Children()) {
            const std::string columnPath = path + "." + column->Name();
            const int index = ColumnNumber(column->Name());
            // A property directly under Columns, a non-numeric name, or an index at or beyond the
            // column count is a miss; for a container, all its leaves are listed.
            if (!column->IsObject() || index < 0 || index >= count) {
                if (column->IsObject()) {
                    AllPaths(static_cast<const QuarnMultiObj&>(*column), columnPath + ".", out);
                } else {
                    out.push_back(columnPath);
                }
                continue;
            }
            ColumnTarget target(view, header, index);
            for (const auto& property : static_cast<const QuarnMultiObj&>(*column).Children()) {
                // Only Caption and Width are applied to a column, matching ColumnTarget. Any other
                // name, or a nested container, is reported rather than passed on.
                const bool known = !property->IsObject() &&
                                   (property->Name() == "Caption" || property->Name() == "Width");
                if (!known) {
                    out.push_back(columnPath + "." + property->Name());
                    continue;
                }
                target.SetProperty(property->Name(), property->GetValue());
            }
        }
    }
}

}  // namespace

// Starts at the given window with the section the caller picked, not the section found by the
// window's name.
std::vector<std::string> ApplySectionReportingMisses(const QuarnMultiObj& section, QWidget* window) {
    std::vector<std::string> misses;
    // A null window gives an empty list.
    if (window != nullptr) CollectUnapplied(section, window, std::string(), misses);
    return misses;
}

void ApplySection(const QuarnMultiObj& section, QObject* object) {
    if (object == nullptr) return;
    // The target lives on the stack; each sub-target made during the walk lives only while its
    // child is applied.
    ObjectTarget target(object);
    section.Apply(target);
}

bool ApplyToForm(const QuarnMultiLanguage& language, QWidget* window) {
    // The section is looked up at the tree's top level by the window's objectName, so an unnamed
    // window never gets a text.
    if (window == nullptr || window->objectName().isEmpty()) return false;
    const QuarnMultiProperty* section = language.FindMember(window->objectName().toStdString());
    // A top-level property that carries the window's name is not a section and is refused.
    if (section == nullptr || !section->IsObject()) return false;
    ApplySection(static_cast<const QuarnMultiObj&>(*section), window);
    return true;
}

QStringList NameFiltersFromWindowsFilter(const QString& filter) {
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // The parts pair up as description and patterns, and an odd last part is dropped. For example,
    // "Images (*.iso;*.img)|*.iso;*.img|All|*.*" gives "Images (*.iso *.img)" and "All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // A description that ends with a bracketed list containing '*' loses that list, since the
        // list is rebuilt from the patterns; brackets without '*' stay.
        if (description.endsWith(QLatin1Char(')'))) {
            const qsizetype open = description.lastIndexOf(QLatin1Char('('));
            if (open >= 0 && description.mid(open).contains(QLatin1Char('*'))) {
                description = description.left(open).trimmed();
            }
        }
        QStringList patterns;
        const QStringList given = parts[i + 1].split(QLatin1Char(';'));
        for (QString pattern : given) {
            pattern = pattern.trimmed();
            // "*.*" becomes "*", so files without a dot also match.
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
            // Empty and repeated patterns are dropped.
            if (!pattern.isEmpty() && !patterns.contains(pattern)) patterns.append(pattern);
        }
        // A pair with no usable pattern gives no filter at all.
        if (patterns.isEmpty()) continue;
        const QString list = QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
        result.append(description.isEmpty() ? list : description + QLatin1Char(' ') + list);
    }
    return result;
}

DialogTexts::DialogTexts(QObject* window, const QString& componentName, const QString& filter,
                         const QString& title)
    : QObject(window) {
    // The object name lets FindOwned find this object as a component of `window`. The two dynamic
    // properties are the ones SetQtProperty may later overwrite from a text.
    setObjectName(componentName);
    setProperty("Filter", filter);
    setProperty("Title", title);
}

// Gives the filter from the last applied text that set it, or else the filter given at
// construction.
QString DialogTexts::Filter() const { return property("Filter").toString(); }

QString DialogTexts::Title() const { return property("Title").toString(); }

}  // namespace quarn
