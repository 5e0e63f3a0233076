// Tools > Test in a virtual machine: the image file booted in QEMU as a CD or a USB stick, with
// BIOS or UEFI (boot/vm_boot.h); and the warning after a save as a new file whose system area
// could not be brought up to date in full (engine/system_area.h).
#include "app/main_window.h"
#include "boot/vm_boot.h"
#include "engine/system_area.h"

#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>

namespace quarn {

namespace {

// Each entry is one action of the submenu: its object name, its caption, and the boot mode it
// starts.
struct ModeEntry {
    const char* name;
    const char* caption;
    boot::VmBootMode mode;
};
// The four boot modes in menu order. UpdateTestBootMenu finds each action again by this name, so a
// name here must match the name the action was made with.
constexpr ModeEntry kModes[] = {
    {"TestCdBios1", "CD (BIOS)", boot::VmBootMode::kCdBios},
    {"TestCdUefi1", "CD (UEFI)", boot::VmBootMode::kCdUefi},
    {"TestUsbBios1", "USB stick (BIOS)", boot::VmBootMode::kUsbBios},
    {"TestUsbUefi1", "USB stick (UEFI)", boot::VmBootMode::kUsbUefi},
};

// The texts of this part (language section ISOMakerForm, TestBoot<name>.Text: a holder object
// per text, a child of the main window, whose "Text" the language sets).
struct TextEntry {
    const char* name;
    const char* english;
};
// These are the English fallback texts. Every "%s" in a text is replaced, so "Missing" with
// package P reads "Needs the package P (apt install P)".
constexpr TextEntry kTexts[] = {
    {"Missing", "Needs the package %s (apt install %s)"},
    {"NoFile", "Save the image first: the virtual machine boots the image file."},
    {"Unsaved", "The virtual machine boots the image file as it was last saved; the unsaved changes are not in it."},
    {"StartFailed", "Could not start %s."},
    {"DiskBoot",
     "The new file may not boot as a disk (USB stick): fields of its system area that could not be updated "
     "were kept as they were:"},
};

// Returns the "Text" property of the direct child "TestBoot"+name when it is set and not empty.
// Otherwise it returns the English text from kTexts, and an empty string for a name not in the
// table.
QString Text(const QObject* window, const char* name) {
    if (const QObject* holder = window->findChild<QObject*>(QStringLiteral("TestBoot") + QLatin1String(name), Qt::FindDirectChildrenOnly)) {
        const QVariant v = holder->property("Text");
        if (v.isValid() && !v.toString().isEmpty()) return v.toString();
    }
    for (const TextEntry& t : kTexts)
        if (qstrcmp(t.name, name) == 0) return QString::fromUtf8(t.english);
    return {};
}

}  // namespace

// Makes the text holders first, so Text finds them from the start, then one action per mode. Each
// mode is passed to TestBootClick as an int and cast back there.
void TISOMakerForm::BuildTestBootMenu(QMenu* tools) {
    // Holders of the texts, named for the language text like the window's controls.
    for (const TextEntry& t : kTexts) {
        auto* holder = new QObject(this);
        holder->setObjectName(QStringLiteral("TestBoot") + QLatin1String(t.name));
        holder->setProperty("Text", QString::fromUtf8(t.english));
    }

    TestVirtualMachine1 = tools->addMenu(QStringLiteral("Test in a virtual machine"));
    TestVirtualMachine1->setObjectName(QStringLiteral("TestVirtualMachine1"));
    TestVirtualMachine1->setToolTipsVisible(true);
    for (const ModeEntry& m : kModes) {
        QAction* a = MakeAction(m.name, QString::fromUtf8(m.caption), QString());
        const int mode = int(m.mode);
        connect(a, &QAction::triggered, this, [this, mode] { TestBootClick(mode); });
        TestVirtualMachine1->addAction(a);
    }
    // Availability is checked again each time Tools or the submenu opens, so a package installed
    // while the program runs is seen without a restart.
    connect(tools, &QMenu::aboutToShow, this, &TISOMakerForm::UpdateTestBootMenu);
    connect(TestVirtualMachine1, &QMenu::aboutToShow, this, &TISOMakerForm::UpdateTestBootMenu);
    // A launcher set before this call is kept. The default starts argv's first element detached,
    // with the remaining elements as its arguments, and does not wait for it.
    if (!startVirtualMachine) {
        startVirtualMachine = [](const QStringList& argv) {
            return QProcess::startDetached(argv.first(), argv.mid(1));
        };
    }
    UpdateTestBootMenu();
}

// Enables each mode only when MissingVmPackage names no package for it. A disabled action gets the
// "Missing" text as tooltip and status tip; an enabled one has both cleared.
void TISOMakerForm::UpdateTestBootMenu() {
    if (TestVirtualMachine1 == nullptr) return;
    const QObject* texts = this;
    const boot::VmEnvironment env = boot::FindVmEnvironment();
    bool any = false;
    for (const ModeEntry& m : kModes) {
        auto* a = findChild<QAction*>(QString::fromLatin1(m.name), Qt::FindDirectChildrenOnly);
        // An action that is not a direct child under the mode's name is skipped.
        if (a == nullptr) continue;
        const QString package = QString::fromStdString(boot::MissingVmPackage(env, m.mode));
        QString hint;
        if (!package.isEmpty()) hint = Text(texts, "Missing").replace(QStringLiteral("%s"), package);
        a->setEnabled(package.isEmpty());
        a->setToolTip(hint);
        a->setStatusTip(hint);
        any = any || package.isEmpty();
    }
    // No mode at all: the submenu itself says what is missing.
    const QString hint = any ? QString()
                             : Text(texts, "Missing").replace(QStringLiteral("%s"),
                                                              QString::fromStdString(boot::MissingVmPackage(
                                                                  env, boot::VmBootMode::kCdBios)));
    // The hint is empty when at least one mode is usable, which clears the submenu's own tip.
    TestVirtualMachine1->menuAction()->setToolTip(hint);
    TestVirtualMachine1->menuAction()->setStatusTip(hint);
}

// Checks in order: a saved image file, then the needed package. It then warns about unsaved
// changes without stopping, and only after that launches.
void TISOMakerForm::TestBootClick(int modeValue) {
    const auto mode = static_cast<boot::VmBootMode>(modeValue);
    const QObject* texts = this;
    // The submenu title without its '&' mnemonic markers is used as the message box caption; the
    // plain English title is used when the submenu was never built.
    const QString caption = TestVirtualMachine1 != nullptr ? TestVirtualMachine1->title().remove(u'&')
                                                           : QStringLiteral("Test in a virtual machine");
    QuarnISOControl* image = Image();
    // A new image has no file on disk yet for the virtual machine to boot.
    if (image == nullptr || image->IsNewImage()) {
        QMessageBox::information(this, caption, Text(texts, "NoFile"));
        return;
    }
    const boot::VmEnvironment env = boot::FindVmEnvironment();
    const std::string package = boot::MissingVmPackage(env, mode);
    if (!package.empty()) {
        QMessageBox::warning(this, caption,
                             Text(texts, "Missing").replace(QStringLiteral("%s"), QString::fromStdString(package)));
        return;
    }
    if (image->modified != 0) QMessageBox::information(this, caption, Text(texts, "Unsaved"));
    QStringList argv;
    for (const std::string& a : boot::VmCommandLine(env, mode, image->imagePath)) argv << QString::fromStdString(a);
    // A false result from the launcher is reported with the program name, which is argv's first
    // element.
    if (!startVirtualMachine(argv))
        QMessageBox::warning(this, caption, Text(texts, "StartFailed").replace(QStringLiteral("%s"), argv.first()));
}

// Shows nothing when every system area field was brought up to date. Otherwise it shows the
// "DiskBoot" text, followed by one bulleted line per field that was kept.
void TISOMakerForm::WarnDiskBoot(const QuarnISOControl& saved) {
    if (saved.systemAreaUnaccounted.empty()) return;
    const QObject* texts = this;
    QString text = Text(texts, "DiskBoot");
    for (const std::string& field : saved.systemAreaUnaccounted) text += QStringLiteral("\n• ") + QString::fromStdString(field);
    QMessageBox::warning(this, windowTitle(), text);
}

}  // namespace quarn
