/*
 * Implements the shared helpers of the Qt application tests: an environment prepared before
 * QApplication exists, an ISO built by running xorriso, answerers for modal windows, and readers
 * that flatten item models into string lists. The three answerers all go through WhenModal, which
 * polls the active modal widget every 10 ms from the event loop and acts once. The answer must
 * therefore be queued before the call that opens the window, and the event loop must then run, as
 * a dialog's exec does.
 */
#include "app_test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace quarn::apptest {

namespace {
// Holds the temporary config folder from PrepareEnvironment until exit; ConfigFolder reads it, so
// PrepareEnvironment has to run first.
std::unique_ptr<quarn::test::TempDir> g_config;
}

void PrepareEnvironment() {
    // Offscreen is filled in only when the variable is unset or empty; a platform the caller gave
    // is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    g_config = std::make_unique<quarn::test::TempDir>();
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(g_config->path()));
    // Resets the holder at normal exit so the TempDir is destroyed then; each call registers one
    // more handler, and a later one only resets an empty pointer.
    std::atexit([] { g_config.reset(); });
}

void UseEnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

QString ConfigFolder() { return QString::fromStdString(g_config->path()); }

std::string MakeIsoWithXorriso(const std::string& source, const std::string& image, const std::string& label) {
    auto r = quarn::test::Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-V", label, "-o", image, source});
    // Exit code 0 gives an empty string, any other code the captured output, so a caller can test
    // emptiness and print the result as the failure reason.
    return r.exitCode == 0 ? std::string() : r.output;
}

void WhenModal(std::function<void(QWidget*)> act, QObject* context) {
    // The timer is a child of context, or of the application, so destroying context also destroys
    // the timer and ends a watch for a window that never opens.
    auto* timer = new QTimer(context != nullptr ? context : qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal widget that exists but is not shown yet is skipped; the next tick tries again.
        if (modal == nullptr || !modal->isVisible()) return;
        // Stopped before act runs, because act may open another modal window and run a nested
        // event loop in which this timer must not fire again.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

void AnswerNextBox(int button, SeenBox* seen) {
    WhenModal([button, seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) {
            qWarning("expected a message box, found %s", w->metaObject()->className());
            w->close();
            return;
        }
        if (seen != nullptr) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->seen = true;
        }
        // A matching standard button is clicked so its signals run as for a user; a box without
        // that button is finished with done(button), so exec still returns the requested value.
        QAbstractButton* b = box->button(QMessageBox::StandardButton(button));
        if (b != nullptr)
            b->click();
        else
            box->done(button);
    });
}

void ChooseInNextFileDialog(const QStringList& paths) {
    WhenModal([paths](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr) {
            qWarning("expected a file dialog, found %s", w->metaObject()->className());
            w->close();
            return;
        }
        if (paths.isEmpty()) {
            dialog->reject();
            return;
        }
        // The folder is everything before the last slash of the first path, e.g. /tmp/x/a.iso
        // gives /tmp/x; every other path is cut by the same length, so all must share this folder.
        const QString folder = paths.first().left(paths.first().lastIndexOf(u'/'));
        dialog->setDirectory(folder);
        QString text;
        if (paths.size() == 1) {
            // One path goes in as its bare name; several become quoted names each followed by a
            // blank, e.g. "a.iso" "b.iso".
            text = paths.first().mid(folder.size() + 1);
        } else {
            for (const QString& p : paths) text += QStringLiteral("\"%1\" ").arg(p.mid(folder.size() + 1));
        }
        // Without a child of that name the text stays unset, and the dialog is accepted with
        // whatever it already holds.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(text);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Open button calls it
    });
}

void ClickInNextModal(const QString& objectName, QString* label) {
    WhenModal([objectName, label](QWidget* w) {
        if (label != nullptr) {
            // Every label named MessageLabel is copied, so the last one found wins; with none,
            // *label keeps its value.
            for (auto* l : w->findChildren<QLabel*>())
                if (l->objectName() == QLatin1String("MessageLabel")) *label = l->text();
        }
        auto* b = w->findChild<QPushButton*>(objectName);
        if (b == nullptr) {
            qWarning("no button %s in %s", qPrintable(objectName), w->metaObject()->className());
            w->close();
            return;
        }
        b->click();
    });
}

QStringList ColumnTexts(const QAbstractItemModel* model, int column) {
    QStringList out;
    // Only top-level rows are read, with the default display role; children of a tree are not
    // visited.
    for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, column).data().toString();
    return out;
}

QStringList TreeTexts(const QAbstractItemModel* model) {
    QStringList out;
    // Declared as std::function rather than auto so that the lambda can call itself.
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            // Two blanks per level, e.g. a grandchild of a top-level item gets four.
            out << QString(depth * 2, u' ') + i.data().toString();
            walk(i, depth + 1);
        }
    };
    // The invalid index stands for the root, so the walk starts with the top-level rows at depth
    // 0.
    walk({}, 0);
    return out;
}

}  // namespace quarn::apptest
