/*
 * Sums counts and sizes over a list of image entries and shows them in a properties dialog with a
 * Hide attribute. CountEntries runs Walk over each entry, which recurses into folders and adds
 * data lengths, sector-rounded sizes and file and folder counts. The constructor fills the labels
 * from these totals and from the first entry's name, location and date, and sets the Hide box from
 * the hidden flags of all entries. OkBtnClick writes Hide back to each entry and marks the image
 * modified when a flag changed; exec closes at once when the list is empty.
 */
#include "app/item_properties_form.h"

#include "app/shell_icons.h"
#include "app/ui_text.h"
#include "engine/iso_control.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quarn {

namespace {

constexpr int32_t kHiddenFlag = 1;  // ISO 9660 file flags bit 0: existence (hidden)

// Every node, folders included, adds its data length; the on-disk size rounds each node up to
// whole sectors, e.g. 5000 bytes with 2048-byte sectors gives 3 sectors, 6144 bytes, and 0 bytes
// gives 0.
void Walk(const QuarnISONodeObject* node, uint64_t sector, EntryTotals& t) {
    const uint64_t size = node->dataLength;
    t.size += size;
    t.sizeOnDisk += (size + sector - 1) / sector * sector;
    if (!node->IsFolder()) {
        ++t.files;
        return;
    }
    ++t.folders;
    // A node reporting IsFolder is treated as a tree node, and its children are counted depth
    // first.
    for (const auto& child : static_cast<const QuarnISONodeTree*>(node)->children) Walk(child.get(), sector, t);
}

}  // namespace

// Thresholds are binary: 1536 gives "1.5 KB " followed by the exact count with separators, and 512
// gives "512 bytes " followed by the same number in parentheses.
QString SizeText(uint64_t bytes) {
    QString head;
    if (bytes < 1024)
        head = QStringLiteral("%1 bytes ").arg(bytes);
    else if (bytes < (uint64_t{1} << 20))
        head = QString::asprintf("%.1f KB ", double(bytes) / 1024.0);
    else if (bytes < (uint64_t{1} << 30))
        head = QString::asprintf("%.1f MB ", double(bytes) / 1048576.0);
    else
        head = QString::asprintf("%.1f GB ", double(bytes) / 1073741824.0);
    return head + QStringLiteral("(%1 bytes)").arg(FormatThousands(bytes));
}

EntryTotals CountEntries(const std::vector<QuarnISONodeObject*>& entries, uint32_t sectorSize) {
    EntryTotals t;
    // A sector size of 0 falls back to 2048, which keeps the rounding in Walk from dividing by
    // zero.
    const uint64_t sector = sectorSize == 0 ? 2048 : sectorSize;
    for (const QuarnISONodeObject* e : entries) Walk(e, sector, t);
    return t;
}

TISOFilePropForm::TISOFilePropForm(QWidget* owner, std::vector<QuarnISONodeObject*> entries)
    : QDialog(owner), entries_(std::move(entries)) {
    setObjectName(QStringLiteral("ISOFilePropForm"));
    setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    auto* general = new QWidget(tabs);
    general->setObjectName(QStringLiteral("TabSheet1"));
    tabs->addTab(general, QStringLiteral("General"));
    layout->addWidget(tabs);

    auto* page = new QVBoxLayout(general);
    auto* head = new QHBoxLayout;
    ObjImage = new QLabel(general);
    ObjImage->setObjectName(QStringLiteral("ObjImage"));
    NameLabel = new QLabel(general);
    NameLabel->setObjectName(QStringLiteral("NameLabel"));
    head->addWidget(ObjImage);
    head->addWidget(NameLabel, 1);
    page->addLayout(head);
    // One form for every value row, so that all values line up; lines between the groups.
    auto* form = new QFormLayout;
    auto line = [&] {
        auto* f = new QFrame(general);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Sunken);
        form->addRow(f);
    };
    auto value = [&](QLabel*& label, const char* name, const char* caption, const char* captionName) {
        label = new QLabel(general);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* c = new QLabel(QString::fromLatin1(caption), general);
        c->setObjectName(QString::fromLatin1(captionName));
        form->addRow(c, label);
    };
    line();
    value(TypefcLabel, "TypefcLabel", "Type:", "Label1");
    value(LocationLabel, "LocationLabel", "Location:", "Label2");
    value(SizeLabel, "SizeLabel", "Size:", "Label3");
    value(SizeOnLabel, "SizeOnLabel", "Size on disk:", "Label4");
    value(ContainsLabel, "ContainsLabel", "Contains:", "Label5");
    line();
    value(CreatedLabel, "CreatedLabel", "Created:", "Label6");
    value(ModifiedLablel, "ModifiedLablel", "Modified:", "Label7");
    value(AccessLabel, "AccessLabel", "Accessed:", "Label8");
    line();
    auto* attrCaption = new QLabel(QStringLiteral("Attribute:"), general);
    attrCaption->setObjectName(QStringLiteral("Label9"));
    HideCheckBox = new QCheckBox(QStringLiteral("Hide"), general);
    HideCheckBox->setObjectName(QStringLiteral("HideCheckBox"));
    form->addRow(attrCaption, HideCheckBox);
    page->addLayout(form);
    page->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(OkBtn);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    connect(OkBtn, &QPushButton::clicked, this, &TISOFilePropForm::OkBtnClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(fontMetrics().averageCharWidth() * 50);

    ApplyToForm(this);
    // With no entries the widgets exist but stay empty, and exec closes the window without showing
    // it.
    if (entries_.empty()) return;

    const QuarnISONodeObject* first = entries_.front();
    // All entries are rounded with the sector size of the first entry's image, or 2048 when it has
    // no control.
    EntryTotals t = CountEntries(entries_, first->control != nullptr ? first->control->sectorSize : 2048);
    if (entries_.size() == 1) {
        NameLabel->setText(QString::fromStdString(first->name));
        ShellInfo info;
        if (first->IsFolder()) {
            // Walk counted the folder itself; e.g. a folder with 3 files and 1 subfolder gives
            // folders 2, shown as 1. In a multiple selection the selected folders do count.
            --t.folders;  // a single folder does not count itself
            info.icon = ClosedFolderIcon();
            info.typeName = QStringLiteral("Folder");
        } else {
            // A local file with a path gets its icon and type from that path, any other entry from
            // its name.
            info = first->IsLocal() && !first->localPath.empty()
                       ? ShellIconByPath(QString::fromStdString(first->localPath))
                       : ShellIconByName(QString::fromStdString(first->name));
        }
        ObjImage->setPixmap(info.icon.pixmap(32, 32));
        TypefcLabel->setText(info.typeName);
    } else {
        NameLabel->setText(QStringLiteral("%1 Files, %2 folders").arg(t.files).arg(t.folders));
    }
    // The root has no parent, so its location is built from nullptr; other entries show their
    // parent's path.
    const bool isRoot = first->Parent() == nullptr;
    const QString location = QString::fromStdString(NodePath(isRoot ? nullptr : first->Parent(), false));
    LocationLabel->setText(location);
    LocationLabel->setToolTip(location);
    SizeLabel->setText(SizeText(t.size));
    SizeOnLabel->setText(SizeText(t.sizeOnDisk));
    ContainsLabel->setText(QStringLiteral("%1 Files, %2 folders").arg(t.files).arg(t.folders));
    // The node has a single date, shown for created, modified and accessed alike.
    const QString date = QString::fromStdString(first->DateText());
    CreatedLabel->setText(date);
    ModifiedLablel->setText(date);
    AccessLabel->setText(date);

    size_t hidden = 0;
    for (const QuarnISONodeObject* e : entries_)
        if ((e->flags & kHiddenFlag) != 0) ++hidden;
    // The third state is offered only for a mixed list; e.g. 2 of 3 hidden gives partial, 0 of 3
    // unchecked and 3 of 3 checked.
    HideCheckBox->setTristate(hidden != 0 && hidden != entries_.size());
    HideCheckBox->setCheckState(hidden == 0 ? Qt::Unchecked
                                : hidden == entries_.size() ? Qt::Checked
                                                            : Qt::PartiallyChecked);
    // The box is disabled for the root, and OkBtnClick then leaves every flag alone.
    HideCheckBox->setEnabled(!isRoot);
}

int TISOFilePropForm::exec() {
    if (entries_.empty()) {
        // Sets the result as well, so result() agrees with the returned value.
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void TISOFilePropForm::OkBtnClick() {
    const Qt::CheckState state = HideCheckBox->checkState();
    bool changed = false;
    // A partial state means "leave each entry as it is", so flags change only for a definite
    // checked or unchecked state.
    if (state != Qt::PartiallyChecked && HideCheckBox->isEnabled()) {
        for (QuarnISONodeObject* e : entries_) {
            // Only the hidden bit is set or cleared; other flag bits are kept, and entries already
            // in the wanted state count as unchanged.
            const int32_t want = state == Qt::Checked ? (e->flags | kHiddenFlag) : (e->flags & ~kHiddenFlag);
            if (want == e->flags) continue;
            e->flags = want;
            changed = true;
        }
    }
    // The modified mark goes through the first entry's control, and only when at least one flag
    // actually changed.
    if (changed && entries_.front()->control != nullptr) entries_.front()->control->SetModified(true);
    accept();
}

}  // namespace quarn
