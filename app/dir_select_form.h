// The directory chooser of the search window (TISODirSelectForm, "Choose directory from cd image
// file"): a tree of the image's folders, the root captioned with its name and a drive icon; OK
// returns the selected folder and is enabled only while one is selected.
#pragma once
#include "engine/iso_node.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace quarn {

class TISODirSelectForm : public QDialog {
    Q_OBJECT
public:
    // `root` may be null (no image): the tree stays empty and OK disabled.
    TISODirSelectForm(QWidget* owner, QuarnISONodeTree* root);

    QuarnISONodeTree* SelectedDirectory() const;
    // Selects the item of `folder` (tests; the chooser starts on the root).
    void SelectDirectory(const QuarnISONodeTree* folder);

    QLabel* Label1;
    QTreeView* ISODirTreeView;
    QLabel* DirLabel;
    QPushButton* OKBitBtn;
    QPushButton* CancelBitBtn;

private:
    void AddFolders(QStandardItem* item, QuarnISONodeTree* folder);
    void SelectionChanged();
    QStandardItemModel* model_;
};

}  // namespace quarn
