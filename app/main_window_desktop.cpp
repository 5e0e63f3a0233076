// The main window as a desktop program: its size, position and splitter positions kept in the
// settings file from one run to the next (keys "Window/Geometry", "Window/ISOSplitter",
// "Window/MainSplitter").
#include "app/main_window.h"
#include "app/settings.h"

#include <QSplitter>
#include <QVariantList>

namespace quarn {

namespace {

QVariantList SizesValue(const QSplitter* splitter) {
    QVariantList list;
    for (int size : splitter->sizes()) list.append(size);
    return list;
}

// Sizes as stored, when they fit this splitter: one per pane, none negative, not all zero (a
// damaged or hand-edited file leaves the layout as built).
void RestoreSizes(QSplitter* splitter, const QVariant& value) {
    const QVariantList list = value.toList();
    if (list.size() != splitter->count()) return;
    QList<int> sizes;
    long long total = 0;
    for (const QVariant& v : list) {
        bool ok = false;
        const int size = v.toInt(&ok);
        if (!ok || size < 0 || size > 100000) return;
        sizes.append(size);
        total += size;
    }
    if (total > 0) splitter->setSizes(sizes);
}

}  // namespace

void TISOMakerForm::RestoreWindowLayout() {
    auto settings = OpenSettings();
    const QByteArray geometry = settings->value(QStringLiteral("Window/Geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);  // false for damaged data: the size as built
    RestoreSizes(ISOSplitter, settings->value(QStringLiteral("Window/ISOSplitter")));
    RestoreSizes(MainSplitter, settings->value(QStringLiteral("Window/MainSplitter")));
}

void TISOMakerForm::SaveWindowLayout() {
    auto settings = OpenSettings();
    settings->setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings->setValue(QStringLiteral("Window/ISOSplitter"), SizesValue(ISOSplitter));
    settings->setValue(QStringLiteral("Window/MainSplitter"), SizesValue(MainSplitter));
    settings->sync();
}

}  // namespace quarn
