// Records every message box that opens while it lives (its caption and text) and closes it with
// OK, so that a test can check that a command showed exactly the boxes it should — or none.
#pragma once
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace quarn::apptest {

class BoxRecorder {
public:
    BoxRecorder() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            titles << box->windowTitle();
            texts << box->text();
            box->done(QMessageBox::Ok);
        });
        timer_.start();
    }
    QStringList titles, texts;

private:
    QTimer timer_;
};

}  // namespace quarn::apptest
