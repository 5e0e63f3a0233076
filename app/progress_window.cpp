/*
 * Builds the progress-window body shared by the program inside a dialog that has no layout yet. It
 * adds one vertical layout holding an endless busy bar, an optional name label, the gauge and an
 * optional Cancel button centred between two stretches. Each part gets the object name the
 * language texts look up. The returned parts hold the created widgets, with name and cancel left
 * null when the shape does not ask for them.
 */
#include "app/progress_window.h"

#include <QColor>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarn {

ProgressWindowParts BuildProgressWindow(QDialog* window, const ProgressWindowLayout& shape) {
    ProgressWindowParts parts;
    auto* layout = new QVBoxLayout(window);
    parts.busy = new QProgressBar(window);
    parts.busy->setObjectName(QStringLiteral("Animate1"));
    // A range of 0 to 0 turns the bar into an indefinite busy animation instead of showing a
    // value.
    parts.busy->setRange(0, 0);
    parts.busy->setTextVisible(false);
    layout->addWidget(parts.busy);
    if (shape.nameLine) {
        parts.name = new QLabel(window);
        parts.name->setObjectName(QStringLiteral("NameLabel"));
        layout->addWidget(parts.name);
    }
    parts.gauge = new QProgressBar(window);
    parts.gauge->setObjectName(shape.gaugeName);
    parts.gauge->setRange(0, shape.gaugeRange);
    parts.gauge->setValue(0);
    if (shape.coloredGauge) {
        QPalette bar = parts.gauge->palette();
        bar.setColor(QPalette::Highlight, QColor(87, 165, 251));
        parts.gauge->setPalette(bar);
    }
    layout->addWidget(parts.gauge);
    if (shape.cancelButton) {
        parts.cancel = new QPushButton(QStringLiteral("Cancel"), window);
        parts.cancel->setObjectName(QStringLiteral("CancelBitBtn"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(parts.cancel);
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    window->setMinimumWidth(window->fontMetrics().averageCharWidth() * shape.widthInChars);
    return parts;
}

}  // namespace quarn
