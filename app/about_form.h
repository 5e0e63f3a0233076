// The About box.
#pragma once
#include <QDialog>

namespace quarn {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* owner);
};

}  // namespace quarn
