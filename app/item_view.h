// The tree and list views of the image browser: Qt's tree view that also tells whether one of
// its items is being renamed in place.
#pragma once
#include <QTreeView>

namespace quarn {

class ISOItemView : public QTreeView {
    Q_OBJECT
public:
    using QTreeView::QTreeView;
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
};

}  // namespace quarn
