/*
 * Paints cells of the ISO file list with less work than QStyledItemDelegate wherever a cell allows
 * it. PlainGlyphs keeps, per font, a table of glyph indexes and advances for characters below
 * kTableEnd that need no shaping. DrawText lays a text out from that table into one QGlyphRun and
 * cuts it at the right with an ellipsis itself; otherwise it falls back to QFontMetrics eliding
 * and QPainter::drawText. paint takes the model's row texts and icon index, draws background, icon
 * and text where item views place them, and hands any other cell to the base class, while
 * IconPixmap caches rendered icons.
 */
#include "app/models/iso_list_delegate.h"

#include "app/models/iso_list_model.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace quarn {

namespace {

// Characters below this are looked up in a table; beyond it (Hebrew, Arabic and the scripts
// after them) texts are shaped.
constexpr char16_t kTableEnd = 0x0590;

// A disabled cell uses the Disabled group whatever else holds. An enabled cell in an active window
// uses Normal, otherwise Inactive.
QPalette::ColorGroup ColorGroup(const QStyleOptionViewItem& option) {
    if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
}

}  // namespace

// ---- PlainGlyphs --------------------------------------------------------------------------------

bool PlainGlyphs::NeedsNoShaping(char16_t c) {
    // Rejects everything the table cannot cover, including all controls below a space and anything
    // from kTableEnd on. This also keeps Lookup's table index in range.
    if (c < 0x20 || c >= kTableEnd) return false;
    if (c >= 0x7F && c < 0xA0) return false;                   // control characters
    if (c == 0xAD) return false;                               // soft hyphen: shown only at a break
    if (c >= 0x0300 && c < 0x0370) return false;               // combining diacritical marks
    if (c >= 0x0483 && c < 0x048A) return false;               // Cyrillic combining marks
    return true;
}

// With the same font and the same resolve mask, the table is kept. Otherwise the raw font, the
// metrics and every table entry are made again. This must run before Lookup, which indexes the
// table.
void PlainGlyphs::UseFont(const QFont& font) {
    if (haveFont_ && font == font_ && font.resolveMask() == font_.resolveMask()) return;
    font_ = font;
    haveFont_ = true;
    raw_ = QRawFont::fromFont(font);
    const QFontMetricsF metrics(font);
    ascent_ = metrics.ascent();
    descent_ = metrics.descent();
    table_.assign(kTableEnd, Glyph{});
}

bool PlainGlyphs::Lookup(char16_t c, Glyph& glyph) {
    // Each character is asked of the raw font once per font. known stays true even when the font
    // has no glyph, so a miss is never asked again.
    Glyph& entry = table_[c];
    if (!entry.known) {
        entry.known = true;
        const QChar ch(c);
        quint32 index = 0;
        int count = 1;
        // Glyph index 0 is the font's missing glyph, so it counts as no glyph.
        if (raw_.isValid() && raw_.glyphIndexesForChars(&ch, 1, &index, &count) && count == 1 && index != 0) {
            QPointF advance;
            if (raw_.advancesForGlyphIndexes(&index, &advance, 1)) {
                entry.index = index;
                entry.advance = advance.x();
            }
        }
    }
    glyph = entry;
    // Returns false when the font lacks the character, which makes Map give up and sends the text
    // to the fallback.
    return entry.index != 0;
}

// Appends one glyph and one advance per character. At the first character that needs shaping or
// lacks a glyph, both vectors are cut back to their size on entry and false is returned, so the
// caller never keeps a partial text.
bool PlainGlyphs::Map(const QString& text, std::vector<quint32>& glyphs, std::vector<qreal>& advances) {
    const size_t start = glyphs.size();
    for (const QChar ch : text) {
        Glyph glyph;
        if (!NeedsNoShaping(ch.unicode()) || !Lookup(ch.unicode(), glyph)) {
            glyphs.resize(start);
            advances.resize(start);
            return false;
        }
        glyphs.push_back(glyph.index);
        advances.push_back(glyph.advance);
    }
    return true;
}

bool PlainGlyphs::Ellipsis(std::vector<quint32>& glyphs, std::vector<qreal>& advances) {
    // "…" is past the table: asked of the font each time (only cut texts need it).
    const QChar ellipsis(0x2026);
    quint32 index = 0;
    int count = 1;
    QPointF advance;
    if (raw_.isValid() && raw_.glyphIndexesForChars(&ellipsis, 1, &index, &count) && count == 1 && index != 0 &&
        raw_.advancesForGlyphIndexes(&index, &advance, 1)) {
        glyphs.push_back(index);
        advances.push_back(advance.x());
        return true;
    }
    // A font without the ellipsis character gets three full stops instead, which can fail too.
    return Map(QStringLiteral("..."), glyphs, advances);
}

// ---- ISOListDelegate ----------------------------------------------------------------------------

QPixmap ISOListDelegate::IconPixmap(const QIcon& icon, const QSize& size, qreal ratio, QIcon::Mode mode) const {
    // Linear search on the icon's cache key, the asked size, the pixel ratio and the mode.
    const qint64 key = icon.cacheKey();
    for (const CachedPixmap& cached : pixmaps_)
        if (cached.icon == key && cached.size == size && cached.ratio == ratio && cached.mode == mode) return cached.pixmap;
    // At 256 entries the whole cache is dropped and started again; no single entry is evicted.
    if (pixmaps_.size() >= 256) pixmaps_.clear();
    // The pixmap is made at the icon's actual size for the asked size, which may be smaller.
    const QSize actual = icon.actualSize(size, mode);
    QPixmap pixmap = icon.pixmap(actual, ratio, mode);
    pixmaps_.push_back({key, size, ratio, mode, pixmap});
    return pixmap;
}

void ISOListDelegate::DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                               const QString& text, Qt::Alignment alignment) const {
    // Empty text, or no width, draws nothing, not even through the fallback.
    if (text.isEmpty() || rect.width() <= 0) return;
    const QPalette::ColorRole role =
        (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(ColorGroup(option), role));

    glyphs_.UseFont(option.font);
    // The run vectors are members that are cleared here, so each call reuses their storage.
    runGlyphs_.clear();
    runAdvances_.clear();
    if (glyphs_.Map(text, runGlyphs_, runAdvances_)) {
        qreal width = 0;
        for (qreal a : runAdvances_) width += a;
        bool fits = width <= rect.width();
        // Only right eliding is done here; a text that is too wide under another elide mode goes
        // to the fallback.
        if (!fits && option.textElideMode == Qt::ElideRight) {
            // Cut at the right: as many characters as leave room for the ellipsis.
            std::vector<quint32> dots;
            std::vector<qreal> dotAdvances;
            if (glyphs_.Ellipsis(dots, dotAdvances)) {
                qreal dotsWidth = 0;
                for (qreal a : dotAdvances) dotsWidth += a;
                size_t keep = 0;
                width = 0;
                // Example: with advances of 7, a dots width of 9 and a rect width of 40, four
                // characters are kept. The fifth would need 28 + 7 + 9 = 44, so the run ends at 28
                // + 9 = 37.
                while (keep < runAdvances_.size() && width + runAdvances_[keep] + dotsWidth <= rect.width())
                    width += runAdvances_[keep++];
                runGlyphs_.resize(keep);
                runAdvances_.resize(keep);
                runGlyphs_.insert(runGlyphs_.end(), dots.begin(), dots.end());
                runAdvances_.insert(runAdvances_.end(), dotAdvances.begin(), dotAdvances.end());
                width += dotsWidth;
                // Even the ellipsis alone may be wider than the rect; then fits stays false and
                // the fallback draws.
                fits = width <= rect.width();
            }
        }
        if (fits) {
            QList<quint32> indexes(runGlyphs_.begin(), runGlyphs_.end());
            QList<QPointF> positions;
            positions.reserve(qsizetype(runAdvances_.size()));
            // Positions are relative to the run's origin, each glyph starting where the previous
            // advance ended.
            qreal x = 0;
            for (qreal a : runAdvances_) {
                positions.append(QPointF(x, 0));
                x += a;
            }
            QGlyphRun run;
            run.setRawFont(glyphs_.Raw());
            run.setGlyphIndexes(indexes);
            run.setPositions(positions);
            // Right alignment puts the run's width, rounded up, against the right edge; any other
            // alignment starts at the left edge.
            const qreal left = (alignment & Qt::AlignRight) ? rect.left() + rect.width() - std::ceil(width) : rect.left();
            // The text is centred vertically on whole pixels, with the baseline one ascent below
            // that top.
            const qreal top = rect.top() + std::floor((rect.height() - glyphs_.Height()) / 2);
            painter->drawGlyphRun(QPointF(left, top + glyphs_.Ascent()), run);
            return;
        }
    }
    // Texts that need shaping, or another font: as item views draw them.
    const QFont font = painter->font();
    painter->setFont(option.font);
    const QString shown = option.fontMetrics.elidedText(text, option.textElideMode, rect.width());
    painter->drawText(rect, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    painter->setFont(font);
}

void ISOListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const ISOListModel*>(index.model());
    const ISOListModel::RowTexts* texts = model != nullptr ? model->Texts(index.row()) : nullptr;
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // A right-to-left view, the focus frame of a cell, or a selection the style draws around the
    // text only: the standard way, which lays the cell out.
    const bool selected = option.state & QStyle::State_Selected;
    // These cases go to QStyledItemDelegate, which lays out the whole cell itself.
    if (texts == nullptr || option.direction != Qt::LeftToRight || (option.state & QStyle::State_HasFocus) ||
        (selected && !style->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &option, widget))) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background: the selection, or a brush of its own (none for most cells).
    if (selected || option.backgroundBrush.style() != Qt::NoBrush)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
    // DrawText sets the pen for the text, so the caller's pen is restored at the end.
    const QPen pen = painter->pen();

    // The places item views give a cell's icon and text: each with the focus frame's margin.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    QRect textRect = option.rect;
    const int column = index.column();
    // Only the Name column shows an icon, and only when the row's icon index is 0 or more.
    if (column == ISOListModel::kName && texts->icon >= 0) {
        const QIcon icon = model->Icon(texts->icon);
        const QIcon::Mode mode = !(option.state & QStyle::State_Enabled) ? QIcon::Disabled
                                 : selected                             ? QIcon::Selected
                                                                        : QIcon::Normal;
        // The pixmap is made for the painting device's pixel ratio.
        const QPixmap pixmap = IconPixmap(icon, option.decorationSize, painter->device()->devicePixelRatio(), mode);
        const QSize shown = pixmap.deviceIndependentSize().toSize();
        // The icon is centred in a box of the decoration width plus a margin on both sides, and
        // the text starts after that box. For example, a decoration width of 16 and a margin of 3
        // give a 22-pixel box.
        const int boxWidth = option.decorationSize.width() + 2 * margin;
        painter->drawPixmap(option.rect.left() + (boxWidth - shown.width()) / 2,
                            option.rect.top() + (option.rect.height() - shown.height()) / 2, pixmap);
        textRect.setLeft(option.rect.left() + boxWidth);
    }
    textRect.adjust(margin, 0, -margin, 0);
    // The Size column is right-aligned; every other column is left-aligned.
    const Qt::Alignment alignment = column == ISOListModel::kSize ? Qt::AlignRight : Qt::AlignLeft;
    DrawText(painter, option, textRect, model->DisplayText(*texts, column), alignment);
    painter->setPen(pen);
}

}  // namespace quarn
