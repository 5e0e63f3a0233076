// Tools > Test in a virtual machine: the four modes enabled, or disabled with a hint naming the
// missing package; a mode starts the command line built for the image file (a recorder stands
// in for QEMU) and never changes the image; Save As of a hybrid image keeps its disk boot, and
// warns when a field of the system area could not be brought up to date.
#include "app/main_window.h"
#include "boot/vm_boot.h"
#include "support/app_test_support.h"
#include "support/box_recorder.h"
#include "support/test_util.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>

using namespace quarn;
using namespace quarn::apptest;

namespace {

const char* const kModes[] = {"TestCdBios1", "TestCdUefi1", "TestUsbBios1", "TestUsbUefi1"};

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name); old != nullptr) old_ = old, had_ = true;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvSetting() {
        if (had_) ::setenv(name_, old_.c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

class TestBootVmTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    std::string hybrid_;
    std::string fakeQemu_;

    QAction* Mode(TISOMakerForm& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }

private slots:
    void initTestCase() {
        const std::string sh =
            "cd '" + dir_.path() +
            "' && mkdir -p tree/isolinux tree/EFI && cp /usr/lib/ISOLINUX/isolinux.bin "
            "/usr/lib/syslinux/modules/bios/ldlinux.c32 tree/isolinux/ && mkfs.fat -C tree/EFI/efi.img 1440 >/dev/null && "
            "mkfs.fat -C floppy.img 1440 >/dev/null && echo added > added.txt && "
            "xorriso -as mkisofs -quiet -o hybrid.iso -R -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin "
            "-c isolinux/boot.cat -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4 -boot-info-table "
            "-eltorito-alt-boot -e EFI/efi.img -no-emul-boot -isohybrid-gpt-basdat tree 2>/dev/null";
        const quarn::test::RunResult r = quarn::test::Shell(sh);
        QVERIFY2(r.exitCode == 0, r.output.c_str());
        hybrid_ = dir_ / "hybrid.iso";
        fakeQemu_ = dir_ / "qemu";
        quarn::test::WriteFile(fakeQemu_, "#!/bin/sh\nexit 0\n");
        QCOMPARE(::chmod(fakeQemu_.c_str(), 0755), 0);
    }

    // Enabled where QEMU (and for UEFI OVMF) is there; else disabled with the package named.
    void modesFollowWhatIsInstalled() {
        struct Case {
            bool qemu, ovmf;
            const char* missingBios;  // "" = enabled
            const char* missingUefi;
        };
        const Case cases[] = {
            {true, true, "", ""},
            {true, false, "", "ovmf"},
            {false, true, "qemu-system-x86", "qemu-system-x86"},
        };
        for (const Case& k : cases) {
            EnvSetting qemu("QUARN_QEMU", k.qemu ? fakeQemu_.c_str() : "");
            EnvSetting ovmf("QUARN_OVMF", k.ovmf ? "/usr/share/ovmf/OVMF.fd" : "");
            TISOMakerForm w;
            w.UpdateTestBootMenu();
            auto* menu = w.findChild<QMenu*>(QStringLiteral("TestVirtualMachine1"));
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->actions().size(), 4);
            for (const char* name : kModes) {
                QAction* a = Mode(w, name);
                QVERIFY2(a != nullptr, name);
                const char* missing = QByteArray(name).contains("Uefi") ? k.missingUefi : k.missingBios;
                QCOMPARE(a->isEnabled(), *missing == 0);
                if (*missing != 0) {
                    QVERIFY2(a->toolTip().contains(QString::fromLatin1(missing)), qPrintable(a->toolTip()));
                    QCOMPARE(a->statusTip(), a->toolTip());
                } else {
                    QVERIFY(a->toolTip().isEmpty() || a->toolTip() == a->text());
                }
            }
            // Nothing can run: the submenu's own entry says so too.
            QCOMPARE(menu->menuAction()->toolTip().contains(QStringLiteral("qemu-system-x86")), !k.qemu);
        }
    }

    // A mode starts QEMU's command line for the image file; the image stays as it was. A new
    // image (no file yet) is refused with a message; unsaved changes are pointed out.
    void modeStartsTheCommandLine() {
        EnvSetting qemu("QUARN_QEMU", fakeQemu_.c_str());
        EnvSetting ovmf("QUARN_OVMF", "/usr/share/ovmf/OVMF.fd");
        const std::string before = quarn::test::ReadFile(hybrid_);
        TISOMakerForm w;
        w.show();
        QList<QStringList> started;
        w.startVirtualMachine = [&](const QStringList& argv) {
            started << argv;
            return true;
        };
        QVERIFY(w.OpenImageFile(QString::fromStdString(hybrid_)));
        {
            BoxRecorder boxes;
            Mode(w, "TestUsbUefi1")->trigger();
            QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
        }
        QCOMPARE(started.size(), 1);
        const boot::VmEnvironment env = boot::FindVmEnvironment();
        QStringList expected;
        for (const std::string& a : boot::VmCommandLine(env, boot::VmBootMode::kUsbUefi, hybrid_))
            expected << QString::fromStdString(a);
        QCOMPARE(started.first(), expected);
        QVERIFY(started.first().contains(QStringLiteral("-snapshot")));

        // Unsaved changes: said, then the file as saved is started.
        w.AddPathsToCurrent({QString::fromStdString(dir_ / "added.txt")});
        {
            BoxRecorder boxes;
            Mode(w, "TestCdBios1")->trigger();
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts.first().contains(QStringLiteral("last saved")));
        }
        QCOMPARE(started.size(), 2);
        QVERIFY(started.last().join(' ').contains(QStringLiteral("media=cdrom,readonly=on")));
        // A start that fails is reported.
        w.startVirtualMachine = [](const QStringList&) { return false; };
        {
            BoxRecorder boxes;
            Mode(w, "TestCdBios1")->trigger();
            QCOMPARE(boxes.texts.size(), 2);
            QVERIFY(boxes.texts.last().contains(QString::fromStdString(fakeQemu_)));
        }
        QVERIFY(quarn::test::ReadFile(hybrid_) == before);

        // A new image has no file to boot.
        TISOMakerForm fresh;
        fresh.show();
        fresh.startVirtualMachine = [&](const QStringList& argv) {
            started << argv;
            return true;
        };
        {
            BoxRecorder boxes;
            Mode(fresh, "TestCdBios1")->trigger();
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts.first().contains(QStringLiteral("Save the image first")));
        }
        QCOMPARE(started.size(), 2);
    }

    // The language texts reach the submenu, its entries, the hints and the messages (German);
    // QUARN_SHOT_DIR=folder saves pictures of the submenu in English and German.
    void textsFollowTheLanguage() {
        EnvSetting qemu("QUARN_QEMU", fakeQemu_.c_str());
        EnvSetting ovmf("QUARN_OVMF", "");
        TISOMakerForm w;
        w.show();
        auto* menu = w.findChild<QMenu*>(QStringLiteral("TestVirtualMachine1"));
        QVERIFY(menu != nullptr);
        const char* shots = std::getenv("QUARN_SHOT_DIR");
        auto shoot = [&](const char* name) {
            if (shots == nullptr) return;
            w.UpdateTestBootMenu();
            menu->adjustSize();
            menu->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/") + QString::fromLatin1(name));
        };
        shoot("test-boot-menu-en.png");
        QVERIFY(w.LoadLanguageByName(QStringLiteral("German")));
        w.UpdateTestBootMenu();
        QCOMPARE(menu->title(), QStringLiteral("In einer virtuellen Maschine testen"));
        QCOMPARE(Mode(w, "TestUsbBios1")->text(), QStringLiteral("USB-Stick (BIOS)"));
        QVERIFY2(Mode(w, "TestUsbUefi1")->toolTip().startsWith(QStringLiteral("Benötigt das Paket ovmf")),
                 qPrintable(Mode(w, "TestUsbUefi1")->toolTip()));
        shoot("test-boot-menu-de.png");
        TISOMakerForm fresh;
        fresh.show();
        QVERIFY(fresh.LoadLanguageByName(QStringLiteral("German")));
        BoxRecorder boxes;
        Mode(fresh, "TestCdBios1")->trigger();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Speichern Sie das Abbild zuerst")), qPrintable(boxes.texts.first()));
        QVERIFY(w.LoadLanguageByName(QStringLiteral("English")));
        QVERIFY(fresh.LoadLanguageByName(QStringLiteral("English")));
    }

    // Save As keeps the hybrid MBR/GPT (no message); with the boot image replaced, the fields
    // that pointed at it are kept and the save says disk boot may not work.
    void saveAsKeepsDiskBootOrWarns() {
        for (const bool replaceBoot : {false, true}) {
            TISOMakerForm w;
            w.show();
            QVERIFY(w.OpenImageFile(QString::fromStdString(hybrid_)));
            w.AddPathsToCurrent({QString::fromStdString(dir_ / "added.txt")});
            if (replaceBoot) QCOMPARE(w.Image()->SetBootImage(dir_ / "floppy.img"), kOk);
            const QString target = QString::fromStdString(dir_ / (replaceBoot ? "replaced.iso" : "saved.iso"));
            BoxRecorder boxes;
            ChooseInNextFileDialog({target});
            w.SaveAs1Click();
            QCOMPARE(QString::fromStdString(w.Image()->imagePath), target);
            const std::string saved = quarn::test::ReadFile(target.toStdString());
            QCOMPARE(saved.substr(510, 2), std::string("\x55\xAA"));
            QCOMPARE(saved.substr(512, 8), std::string("EFI PART"));
            if (!replaceBoot) {
                QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
                const quarn::test::RunResult v = quarn::test::Run({"sgdisk", "-v", target.toStdString()});
                QVERIFY2(v.output.find("CRC") == std::string::npos, v.output.c_str());
            } else {
                QCOMPARE(boxes.texts.size(), 1);
                QVERIFY2(boxes.texts.first().contains(QStringLiteral("may not boot as a disk")), qPrintable(boxes.texts.first()));
                QVERIFY2(boxes.texts.first().contains(QStringLiteral("boot code address")), qPrintable(boxes.texts.first()));
            }
        }
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    TestBootVmTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_boot_vm_qtest.moc"
