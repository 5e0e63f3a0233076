// The item properties window (TISOFilePropForm, "Properties"): counts and sizes over a list of
// image entries (recursively into folders, 64-bit sums, the size on disk rounded up per image
// sector), the location, the date, and the Hide box (checked, unchecked or partially checked when
// the entries differ). OK applies Hide to every entry unless it is partially checked and marks
// the image modified when a flag changed.
#pragma once
#include "engine/iso_node.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quarn {

// "%d bytes " below 1 KiB, else "%.1f KB " / "%.1f MB " / "%.1f GB ", then "(1,234 bytes)".
QString SizeText(uint64_t bytes);

struct EntryTotals {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t size = 0;
    uint64_t sizeOnDisk = 0;
};
// The totals over `entries`; `sectorSize` is the image's sector size.
EntryTotals CountEntries(const std::vector<QuarnISONodeObject*>& entries, uint32_t sectorSize);

class TISOFilePropForm : public QDialog {
    Q_OBJECT
public:
    TISOFilePropForm(QWidget* owner, std::vector<QuarnISONodeObject*> entries);

    // Shows the window modally; an empty list closes it at once with Cancel.
    int exec() override;
    // OK: applies Hide, marks the image modified when a flag changed, closes with OK.
    void OkBtnClick();

    QLabel* ObjImage;
    QLabel* NameLabel;
    QLabel* TypefcLabel;
    QLabel* LocationLabel;
    QLabel* SizeLabel;
    QLabel* SizeOnLabel;
    QLabel* ContainsLabel;
    QLabel* CreatedLabel;
    QLabel* ModifiedLablel;
    QLabel* AccessLabel;
    QCheckBox* HideCheckBox;
    QPushButton* OkBtn;
    QPushButton* BitBtn2;

private:
    std::vector<QuarnISONodeObject*> entries_;
};

}  // namespace quarn
