// Bootable CDs made the way a user makes them, booted in QEMU (SeaBIOS, no KVM, no network):
// Load Boot Image with a 1.44 MB floppy image, Save; and a new image with a menu of two floppy
// images and a reboot item made in the multi-boot editor through the wizard, Apply, Save. The
// menu on the text screen is the editor's preview, and the second item's hot key starts that
// floppy image's boot sector.
#include "app/boot/boot_option_form.h"
#include "app/boot/boot_wizard_form.h"
#include "app/boot/multi_boot_form.h"
#include "app/main_window.h"
#include "engine/iso_control.h"
#include "support/app_test_support.h"
#include "support/qemu_guest.h"
#include "support/qemu_media.h"
#include "support/test_util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <functional>

using namespace quarn;
using namespace quarn::apptest;
using namespace quarn::test;

namespace {

// A 1.44 MB floppy image whose boot sector reports "<name> BOOT SECTOR" on the screen and the
// debug port, then halts.
std::string MakeFloppy(const TempDir& dir, const std::string& file, const std::string& name, std::string* log) {
    const std::string source = R"(
bits 16
org 7C00h
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 7C00h
    sti
    mov si, msg
    call report_str
halt:
    hlt
    jmp halt
msg: db ")" + name + R"( BOOT SECTOR", 13, 10, 0
)" + std::string(kNasmReportRoutines) + R"(
    times 510 - ($ - $$) db 0
    dw 0AA55h
)";
    const std::string bin = AssembleNasm(dir.path(), file, source, {}, log);
    if (bin.empty()) return {};
    std::string image = ReadFile(bin);
    image.resize(1474560, '\0');
    const std::string path = dir / (file + ".img");
    WriteFile(path, image);
    return path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Adds an item through the wizard that Add opens.
void AddItem(TISOMultiBootForm& editor, const std::function<void(TISOBootWizardForm&)>& fill) {
    QObject watch;
    WhenModal(
        [fill](QWidget* modal) {
            auto* wizard = qobject_cast<TISOBootWizardForm*>(modal);
            if (wizard == nullptr) return modal->close(), void();
            fill(*wizard);
            wizard->FinishBtn->click();
        },
        &watch);
    editor.AddBitBtn->click();
}

}  // namespace

class MultiBootQemuTest : public QObject {
    Q_OBJECT
    TempDir dir_;

private slots:
    void initTestCase() { UseEnglishLocale(); }

    // Load Boot Image with a 1.44 MB floppy image, save the CD, boot it: the floppy's boot
    // sector runs from the emulated drive A:.
    void floppyBootImageBoots() {
        std::string log;
        const std::string floppy = MakeFloppy(dir_, "single", "SINGLE FLOPPY", &log);
        QVERIFY2(!floppy.empty(), log.c_str());
        TISOMakerForm w;
        QObject watch;
        WhenModal(
            [floppy](QWidget* modal) {
                auto* form = qobject_cast<TISOBootOptionForm*>(modal);
                if (form == nullptr) return modal->close(), void();
                form->ImageFileEdit->setText(QString::fromStdString(floppy));
                form->OkBtn->click();
            },
            &watch);
        w.LoadBootImage1Click();
        QCOMPARE(w.Image()->bootMediaType, 2u);
        const QString iso = QString::fromStdString(dir_ / "single.iso");
        QCOMPARE(w.RunSave(iso), kOk);
        QemuOptions options;
        options.cdrom = iso.toStdString();
        QemuGuest guest(options);
        QVERIFY2(guest.Running(), guest.Error().c_str());
        QVERIFY2(guest.WaitForDebugLog("SINGLE FLOPPY BOOT SECTOR", 60s), (guest.DebugLog() + "\n" + guest.Screen()).c_str());
    }

    void menuBuiltInTheEditorBoots() {
        std::string log;
        const std::string one = MakeFloppy(dir_, "one", "IMAGE ONE", &log);
        QVERIFY2(!one.empty(), log.c_str());
        const std::string two = MakeFloppy(dir_, "two", "IMAGE TWO", &log);
        QVERIFY2(!two.empty(), log.c_str());

        TISOMakerForm w;
        std::string preview;
        {
            TISOMultiBootForm editor(&w);
            auto floppyItem = [](const std::string& path, const char* description, Qt::Key key) {
                return [=](TISOBootWizardForm& wizard) {
                    wizard.BBRadioBtn->click();
                    wizard.NextBtn->click();
                    wizard.FromCompRadioBtn->click();
                    wizard.FromCompEdit->setText(QString::fromStdString(path));
                    wizard.NextBtn->click();
                    wizard.BootDescEdit->setText(QString::fromLatin1(description));
                    QTest::keyClick(wizard.BootHotKey, key);
                };
            };
            AddItem(editor, floppyItem(one, "First floppy image", Qt::Key_A));
            AddItem(editor, floppyItem(two, "Second floppy image", Qt::Key_B));
            AddItem(editor, [](TISOBootWizardForm& wizard) {
                wizard.RebootRadioBtn->click();
                wizard.NextBtn->click();
                wizard.BootDescEdit->setText(QStringLiteral("Reboot"));
                QTest::keyClick(wizard.BootHotKey, Qt::Key_R);
            });
            QCOMPARE(editor.Menu().items.size(), size_t(3));
            editor.SelectRow(0);
            editor.DefaultBtn->click();
            // A long wait: the test chooses by key long before it ends.
            editor.TimeoutSpinEdit->setValue(60);
            editor.ApplyBtn->click();
            preview = editor.Menu().BuildPreview();
        }
        QVERIFY(w.Image()->HasBootImage());
        const QString iso = QString::fromStdString(dir_ / "menu.iso");
        QCOMPARE(w.RunSave(iso), kOk);

        std::vector<std::string> expected = Lines(preview);
        QCOMPARE(expected.back(), std::string());
        expected.pop_back();
        expected.resize(25);
        QemuOptions options;
        options.cdrom = iso.toStdString();
        QemuGuest guest(options);
        QVERIFY2(guest.Running(), guest.Error().c_str());
        QVERIFY2(guest.WaitForScreen("Hit the key of choice:", 60s), guest.Screen().c_str());
        const std::vector<std::string> screen = Lines(guest.Screen());
        QVERIFY2(screen == expected, guest.Screen().c_str());
        QVERIFY(guest.Screen().find("* First floppy image") != std::string::npos);
        QVERIFY2(guest.SendKey("b"), guest.Error().c_str());
        QVERIFY2(guest.WaitForDebugLog("IMAGE TWO BOOT SECTOR", 60s), (guest.DebugLog() + "\n" + guest.Screen()).c_str());
        QVERIFY(guest.DebugLog().find("IMAGE ONE") == std::string::npos);
    }
};

int main(int argc, char** argv) {
    apptest::PrepareEnvironment();
    QApplication app(argc, argv);
    MultiBootQemuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "multi_boot_qemu_qtest.moc"
