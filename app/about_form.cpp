/*
 * Builds the modal About dialog: a white window with the application icon, the product name in a
 * larger bold font, a version line and a Close button that accepts the dialog. The widgets stack
 * centred in one vertical layout, and ApplyToForm runs once every named child exists.
 */
#include "app/about_form.h"
#include "app/app_icons.h"

#include "app/ui_text.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quarn {

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About Quarn ISO Maker"));
    setModal(true);
    setAutoFillBackground(true);
    // autoFillBackground makes the window paint the palette's Window colour, so these two roles
    // give white behind black text whatever the style's colours are.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("Image1"));
    icon->setPixmap(ApplicationIcon().pixmap(48, 48));
    auto* product = new QLabel(QStringLiteral("Quarn ISO Maker"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont big = product->font();
    big.setBold(true);
    // The name is 1.4 times the inherited point size, so a 10-point font gives 14 points.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    product->setFont(big);
    auto* version = new QLabel(QStringLiteral("Version: 4.5 (build 0109)"), this);
    version->setObjectName(QStringLiteral("Version"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("OKButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(product, 0, Qt::AlignHCenter);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    // The stretch takes any extra height, which keeps the Close button at the bottom when the
    // window is taller than its content.
    layout->addStretch(1);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    resize(305, 174);

    ApplyToForm(this);
}

}  // namespace quarn
