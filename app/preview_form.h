// The text preview window (TISOPreviewForm, "Preview"): one read-only text box filling the
// window, white fixed-pitch text on black, no line wrapping. The caller sets the text and shows
// the window modally.
#pragma once
#include <QDialog>

class QPlainTextEdit;

namespace quarn {

class TISOPreviewForm : public QDialog {
public:
    explicit TISOPreviewForm(QWidget* owner = nullptr);

    QPlainTextEdit* PrevMemo;
};

}  // namespace quarn
