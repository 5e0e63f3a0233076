// The overwrite query (TISOOWQueryForm): asked when an added entry meets one of the same name.
// Five answers: overwrite, skip, overwrite all, skip all, cancel.
#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace quarn {

enum class OverwriteAnswer { Yes, No, YesToAll, NoToAll, Cancel };

class TISOOWQueryForm : public QDialog {
    Q_OBJECT
public:
    TISOOWQueryForm(QWidget* owner, const QString& name);
    OverwriteAnswer Answer() const { return answer_; }

    void reject() override;  // Escape and the close button: Cancel

private:
    void Choose(OverwriteAnswer answer);

    QLabel* MessageLabel;
    OverwriteAnswer answer_ = OverwriteAnswer::Cancel;
};

// The "to all" memory of one add command: asks only while no "to all" answer was given.
class OverwriteMemory {
public:
    // True to overwrite, false to skip; `cancel` is set when the command must stop.
    bool AskOverwrite(QWidget* owner, const QString& name, bool& cancel);

private:
    enum class All { None, Yes, No };
    All all_ = All::None;
};

}  // namespace quarn
