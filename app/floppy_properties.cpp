// The item properties window over disk image entries: the window of the CD page, filled from
// FAT nodes (sizes on disk in whole clusters), its Hide box setting the FAT hidden attribute.
#include "app/floppy_page.h"

#include "app/item_properties_form.h"
#include "app/item_view.h"
#include "app/main_window.h"
#include "app/models/fat_list_model.h"
#include "app/models/fat_tree_model.h"
#include "app/shell_icons.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace quarn {

namespace {

// Adds up `node` and everything below it into `t`: bytes, bytes on disk rounded up to whole
// clusters, and counts of files and folders, the starting node included. With a cluster of 512, a
// 1000-byte file adds 1000 and (1000 + 511) / 512 * 512 = 1024 on disk; an empty file adds 0 to
// both.
void Walk(const QuarnDIObject* node, uint64_t cluster, EntryTotals& t) {
    // Depth first without recursion: the tree may be deep.
    std::vector<const QuarnDIObject*> stack{node};
    while (!stack.empty()) {
        const QuarnDIObject* at = stack.back();
        stack.pop_back();
        t.size += at->size;
        t.sizeOnDisk += (at->size + cluster - 1) / cluster * cluster;
        if (!at->IsFolder()) {
            ++t.files;
            continue;
        }
        ++t.folders;
        for (const auto& child : at->children) stack.push_back(child.get());
    }
}

// The CD page's window, given disk image entries instead: built empty, then filled here.
class TDIFilePropForm : public TISOFilePropForm {
public:
    // Builds the base window with no items, then drops every connection to OK's clicked signal and
    // connects Apply alone, so the base class's own OK handling never runs.
    TDIFilePropForm(QWidget* owner, std::vector<QuarnDIObject*> entries)
        : TISOFilePropForm(owner, {}), entries_(std::move(entries)) {
        disconnect(OkBtn, &QPushButton::clicked, nullptr, nullptr);
        connect(OkBtn, &QPushButton::clicked, this, [this] { Apply(); });
        if (entries_.empty()) return;
        const QuarnDIObject* first = entries_.front();
        EntryTotals t;
        // The cluster size comes from the first entry's volume, or 512 when it has no control or
        // reports zero, and it is used for every entry.
        const uint64_t cluster = first->control != nullptr && first->control->clusterSize != 0
                                     ? first->control->clusterSize : 512;
        for (const QuarnDIObject* e : entries_) Walk(e, cluster, t);
        if (entries_.size() == 1) {
            NameLabel->setText(QString::fromStdString(first->name));
            ShellInfo info;
            if (first->IsFolder()) {
                --t.folders;  // a single folder does not count itself
                info.icon = ClosedFolderIcon();
                info.typeName = QStringLiteral("Folder");
            } else {
                info = !first->sourcePath.empty() ? ShellIconByPath(QString::fromStdString(first->sourcePath))
                                                  : ShellIconByName(QString::fromStdString(first->name));
            }
            ObjImage->setPixmap(info.icon.pixmap(32, 32));
            TypefcLabel->setText(info.typeName);
        } else {
            // With several entries the totals include each selected folder itself: two files and
            // one folder holding one file read "3 Files, 1 folders".
            NameLabel->setText(QStringLiteral("%1 Files, %2 folders").arg(t.files).arg(t.folders));
        }
        // The location and the Hide box follow the first entry only: a root has no parent and is
        // shown as a backslash, and for it the Hide box is disabled.
        const bool isRoot = first->parent == nullptr;
        const QString location = QString::fromStdString(isRoot ? std::string("\\") : first->parent->NodePath(true));
        LocationLabel->setText(location);
        LocationLabel->setToolTip(location);
        SizeLabel->setText(SizeText(t.size));
        SizeOnLabel->setText(SizeText(t.sizeOnDisk));
        ContainsLabel->setText(QStringLiteral("%1 Files, %2 folders").arg(t.files).arg(t.folders));
        // A node keeps a single date text, so the created, modified and accessed labels all show
        // it.
        const QString date = QString::fromStdString(first->dateText);
        CreatedLabel->setText(date);
        ModifiedLablel->setText(date);
        AccessLabel->setText(date);
        size_t hidden = 0;
        for (const QuarnDIObject* e : entries_)
            if ((e->flags & kDIHidden) != 0) ++hidden;
        // The box is tristate only for a mix: with 2 of 3 entries hidden it starts partly checked,
        // while with none or all hidden a click only toggles between checked and unchecked.
        HideCheckBox->setTristate(hidden != 0 && hidden != entries_.size());
        HideCheckBox->setCheckState(hidden == 0 ? Qt::Unchecked
                                    : hidden == entries_.size() ? Qt::Checked
                                                                : Qt::PartiallyChecked);
        HideCheckBox->setEnabled(!isRoot);
    }

    // With no entries it answers Rejected without showing the window.
    int exec() override {
        if (entries_.empty()) {
            setResult(QDialog::Rejected);
            return QDialog::Rejected;
        }
        return QDialog::exec();
    }

private:
    // OK: the hidden attribute of every entry follows the box unless it is partly checked.
    void Apply() {
        const Qt::CheckState state = HideCheckBox->checkState();
        bool changed = false;
        // A partly checked box, or a disabled one (the first entry is a root), leaves every flag
        // as it is.
        if (state != Qt::PartiallyChecked && HideCheckBox->isEnabled()) {
            for (QuarnDIObject* e : entries_) {
                const uint32_t want = state == Qt::Checked ? (e->flags | kDIHidden) : (e->flags & ~uint32_t(kDIHidden));
                if (want == e->flags) continue;
                e->flags = want;
                changed = true;
            }
        }
        // The volume is marked modified only when some flag really changed, through the first
        // entry's control; OK closes the window either way.
        if (changed && entries_.front()->control != nullptr) entries_.front()->control->modified = true;
        accept();
    }

    std::vector<QuarnDIObject*> entries_;
};

}  // namespace

void TDiskImagePage::ListProperties() {
    std::vector<QuarnDIObject*> entries = SelectedListNodes();
    // With nothing selected in the list, the properties are those of the folder the list shows.
    if (entries.empty() && currentFolder_ != nullptr) entries.push_back(currentFolder_);
    TDIFilePropForm form(window_, entries);
    form.exec();
    // The capacity display is refreshed once the window closes, whether it was accepted or not.
    UpdateCapacityDisplay();
}

void TDiskImagePage::TreeProperties() {
    std::vector<QuarnDIObject*> entries;
    if (QuarnFATTreeObject* folder = SelectedTreeFolder()) entries.push_back(folder);
    TDIFilePropForm form(window_, entries);
    form.exec();
    UpdateCapacityDisplay();
}

}  // namespace quarn
