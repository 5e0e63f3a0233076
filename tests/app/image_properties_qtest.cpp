// The image properties window: its enable rules, the identifier sets (stored at each switch,
// same text, trailing blanks), OK's effects on the image and the process settings, and a round
// trip into a saved image read back with isoinfo (primary and Joliet identifiers, new label).
#include "app/image_properties_form.h"
#include "app/main_window.h"
#include "engine/iso_save.h"
#include "support/app_test_support.h"
#include "support/test_util.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

using namespace quarn;
using namespace quarn::apptest;

namespace {

std::string IsoinfoD(const std::string& image, bool joliet) {
    std::vector<std::string> argv = {"isoinfo", "-d", "-i", image};
    if (joliet) argv.push_back("-J");
    return quarn::test::Run(argv).output;
}

}  // namespace

class ImagePropertiesTest : public QObject {
    Q_OBJECT
private:
    quarn::test::TempDir dir_;
    QString joliet_;
    QString plain_;

private slots:
    void initTestCase() {
        const std::string src = dir_ / "src";
        quarn::test::Run({"mkdir", "-p", src});
        quarn::test::WriteFile(src + "/a.txt", "a\n");
        QVERIFY(MakeIsoWithXorriso(src, dir_ / "j.iso", "OLDVOL").empty());
        joliet_ = QString::fromStdString(dir_ / "j.iso");
        const auto r = quarn::test::Run({"xorriso", "-as", "mkisofs", "-V", "PLAIN   ", "-o", dir_ / "p.iso", src});
        QCOMPARE(r.exitCode, 0);
        plain_ = QString::fromStdString(dir_ / "p.iso");
    }
    void init() {
        ProcessImagePropertySettings() = {};
        ProcessSerialSettings() = {};
    }

    void enableRules() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(plain_));
        w.Image()->jolietVolume = 0;
        TQuarnPropertyForm form(&w, w.Image());
        // Without Joliet: the combo box stays on ISO9660 and the Joliet serial controls are off.
        QVERIFY(!form.JolietCheckBox->isChecked());
        QCOMPARE(form.ISOModeComboBox->currentIndex(), 0);
        QVERIFY(!form.ISOModeComboBox->isEnabled());
        QVERIFY(!form.SameCheckBox->isEnabled());
        QVERIFY(!form.SNSVDCheckBox->isEnabled());
        QVERIFY(!form.KeepSVDRadioButton->isEnabled());
        QVERIFY(!form.SNSVDValueSpinEdit->isEnabled());
        // No Joliet descriptor: its number is 0. A label read with trailing blanks shows without them.
        QVERIFY(form.KeepSVDRadioButton->text().endsWith(QStringLiteral("SN: 0")));
        QCOMPARE(form.edits[0]->text(), QStringLiteral("PLAIN"));
        QCOMPARE(form.edits[0]->maxLength(), 16);
        QCOMPARE(form.edits[2]->maxLength(), 64);
        QCOMPARE(form.edits[8]->maxLength(), 18);
        // The primary correction: the radios follow the box, the spin box its radio.
        QVERIFY(!form.KeepPriRadioButton->isEnabled());
        form.SNPriCheckBox->setChecked(true);
        QVERIFY(form.KeepPriRadioButton->isEnabled());
        QVERIFY(!form.SNPriValueSpinEdit->isEnabled());
        form.KeepPriNumRadioButton->setChecked(true);
        QVERIFY(form.SNPriValueSpinEdit->isEnabled());
        form.SNPriCheckBox->setChecked(false);
        QVERIFY(!form.KeepPriRadioButton->isEnabled());
        QVERIFY(!form.KeepPriNumRadioButton->isEnabled());
        QVERIFY(!form.SNPriValueSpinEdit->isEnabled());
        // Joliet on: the combo box and the same-text box come back.
        form.JolietCheckBox->setChecked(true);
        QVERIFY(form.ISOModeComboBox->isEnabled());
        QVERIFY(form.SNSVDCheckBox->isEnabled());
    }

    void jolietSetIsKeptAcrossSwitches() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(joliet_));
        TQuarnPropertyForm form(&w, w.Image());
        QVERIFY(form.JolietCheckBox->isChecked());
        form.SameCheckBox->setChecked(false);
        form.ISOModeComboBox->setCurrentIndex(1);
        QVERIFY(form.edits[0]->isEnabled());
        QCOMPARE(form.edits[0]->text(), QStringLiteral("OLDVOL"));  // read from UCS-2
        form.edits[0]->setText(QStringLiteral("Jöliet name"));
        form.ISOModeComboBox->setCurrentIndex(0);
        QCOMPARE(form.edits[0]->text(), QStringLiteral("OLDVOL"));
        form.ISOModeComboBox->setCurrentIndex(1);
        QCOMPARE(form.edits[0]->text(), QStringLiteral("Jöliet name"));
        // Same text on while the Joliet set shows: the edits are locked.
        form.SameCheckBox->setChecked(true);
        QVERIFY(!form.edits[0]->isEnabled());
        form.SameCheckBox->setChecked(false);
        form.BitBtn1->click();
        // Stored as UCS-2 big-endian; the system identifier as bytes; the label from Joliet.
        const std::string& vol = w.Image()->jolietIds.volume;
        QCOMPARE(vol.size(), size_t(32));
        QCOMPARE(vol.substr(0, 4), std::string("\0J\0\xf6", 4));
        QCOMPARE(form.NewVolumeLabel(), QStringLiteral("Jöliet name"));
        QVERIFY(!ProcessImagePropertySettings().sameText);
    }

    void okStoresChoices() {
        TISOMakerForm w;
        QVERIFY(w.OpenImageFile(joliet_));
        TQuarnPropertyForm form(&w, w.Image());
        form.edits[0]->setText(QStringLiteral("PRIMARY"));
        form.ISOModeComboBox->setCurrentIndex(1);  // same text: typing in Joliet is not possible
        form.ISOModeComboBox->setCurrentIndex(0);
        form.ISOLevel2RadioButton->setChecked(true);
        form.UDFCheckBox->setChecked(true);
        form.RRCheckBox->setChecked(false);
        form.OnceAllocCheckBox->setChecked(true);
        form.SNSVDCheckBox->setChecked(true);
        form.KeepSVDNumRadioButton->setChecked(true);
        form.SNSVDValueSpinEdit->setValue(int(0xDEADBEEFu));
        form.BitBtn1->click();
        QuarnISOControl& c = *w.Image();
        QCOMPARE(c.isoLevel, 1u);
        QCOMPARE(c.rockRidgeVolume, uint8_t(0));
        QCOMPARE(c.singleAllocation, uint8_t(1));
        QVERIFY(ProcessImagePropertySettings().udf);
        QVERIFY(ProcessSerialSettings().correctJoliet);
        QVERIFY(!ProcessSerialSettings().keepOriginalJoliet);
        QCOMPARE(ProcessSerialSettings().jolietValue, 0xDEADBEEFu);
        // Same text: the Joliet identifiers are the UCS-2 form of the primary ones.
        QCOMPARE(c.jolietIds.volume.substr(0, 4), std::string("\0P\0R", 4));
        QCOMPARE(c.primaryIds.volume.substr(0, 8), std::string("PRIMARY\0", 8));
        // A new window starts from the process settings.
        TQuarnPropertyForm again(&w, w.Image());
        QVERIFY(again.UDFCheckBox->isChecked());
        QVERIFY(again.SNSVDValueSpinEdit->isEnabled());
    }

    void roundTripIntoSavedImage() {
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(joliet_));
        WhenModal([](QWidget* d) {
            auto* form = qobject_cast<TQuarnPropertyForm*>(d);
            QVERIFY(form != nullptr);
            form->edits[0]->setText(QStringLiteral("NEWVOL"));
            form->edits[3]->setText(QStringLiteral("ACME PUBLISHING"));
            form->edits[5]->setText(QStringLiteral("QUARN TEST APP"));
            form->BitBtn1->click();
        });
        w.findChild<QAction*>(QStringLiteral("Properties2"))->trigger();
        QCOMPARE(QString::fromStdString(w.Image()->root->name), QStringLiteral("NEWVOL"));
        const QString target = QString::fromStdString(dir_ / "saved.iso");
        QCOMPARE(w.RunSave(target), kOk);
        const std::string primary = IsoinfoD(target.toStdString(), false);
        QVERIFY2(primary.find("Volume id: NEWVOL") != std::string::npos, primary.c_str());
        QVERIFY2(primary.find("Publisher id: ACME PUBLISHING") != std::string::npos, primary.c_str());
        QVERIFY2(primary.find("Application id: QUARN TEST APP") != std::string::npos, primary.c_str());
        const std::string joliet = IsoinfoD(target.toStdString(), true);
        QVERIFY2(joliet.find("Volume id: NEWVOL") != std::string::npos, joliet.c_str());
        QVERIFY2(joliet.find("Publisher id: ACME PUBLISHING") != std::string::npos, joliet.c_str());
    }

    // The serial corrections chosen in the window reach an in-place save: the descriptors of the
    // saved file carry the wanted serials (summed here, not by the engine's helper) and still read
    // right in isoinfo, with the changed publisher in both descriptors.
    void serialCorrectionOnInPlaceSave() {
        const std::string image = dir_ / "inplace.iso";
        quarn::test::Run({"cp", joliet_.toStdString(), image});
        TISOMakerForm w;
        w.show();
        QVERIFY(w.OpenImageFile(QString::fromStdString(image)));
        WhenModal([](QWidget* d) {
            auto* form = qobject_cast<TQuarnPropertyForm*>(d);
            QVERIFY(form != nullptr);
            form->edits[3]->setText(QStringLiteral("SERIAL TEST"));
            form->SNPriCheckBox->setChecked(true);
            form->KeepPriNumRadioButton->setChecked(true);
            form->SNPriValueSpinEdit->setValue(0x1234ABCD);
            form->SNSVDCheckBox->setChecked(true);
            form->KeepSVDNumRadioButton->setChecked(true);
            form->SNSVDValueSpinEdit->setValue(0x0BADF00D);
            form->BitBtn1->click();
        });
        w.findChild<QAction*>(QStringLiteral("Properties2"))->trigger();
        QCOMPARE(w.RunSave(QString()), kOk);  // its own file
        const std::string bytes = quarn::test::ReadFile(image);
        // Byte k of a descriptor is added to lane (2047 - k) mod 4; the lanes are the serial's
        // bytes, lowest first.
        auto serial = [&](size_t sector) {
            uint8_t lane[4] = {};
            for (size_t k = 0; k < 2048; ++k) lane[(2047 - k) % 4] += uint8_t(bytes[sector * 2048 + k]);
            return uint32_t(lane[0]) | uint32_t(lane[1]) << 8 | uint32_t(lane[2]) << 16 | uint32_t(lane[3]) << 24;
        };
        size_t primary = 0, joliet = 0;
        for (size_t sector = 16; sector < 32 && (sector + 1) * 2048 <= bytes.size(); ++sector) {
            const uint8_t type = uint8_t(bytes[sector * 2048]);
            if (bytes.compare(sector * 2048 + 1, 5, "CD001") != 0 || type == 255) break;
            if (type == 1) primary = sector;
            if (type == 2) joliet = sector;
        }
        QVERIFY(primary != 0 && joliet != 0);
        QCOMPARE(serial(primary), 0x1234ABCDu);
        QCOMPARE(serial(joliet), 0x0BADF00Du);
        const std::string readPrimary = IsoinfoD(image, false);
        QVERIFY2(readPrimary.find("Publisher id: SERIAL TEST") != std::string::npos, readPrimary.c_str());
        QVERIFY2(readPrimary.find("Volume id: OLDVOL") != std::string::npos, readPrimary.c_str());
        const std::string readJoliet = IsoinfoD(image, true);
        QVERIFY2(readJoliet.find("Publisher id: SERIAL TEST") != std::string::npos, readJoliet.c_str());
    }
};

int main(int argc, char** argv) {
    PrepareEnvironment();
    QApplication app(argc, argv);
    UseEnglishLocale();
    ImagePropertiesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "image_properties_qtest.moc"
