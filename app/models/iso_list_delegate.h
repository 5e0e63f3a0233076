// How the entry list paints a cell: the row's texts as the list model keeps them, the icon from a
// pixmap made once per icon, and text drawn from the font's glyphs directly where the text needs
// no shaping (Latin, Greek, Cyrillic without combining marks, all in the view's own font), so a
// page of a large folder is painted without laying out its texts. Other texts are drawn as any
// item view draws them. Editing in place is the standard delegate's.
#pragma once
#include <QFont>
#include <QPixmap>
#include <QRawFont>
#include <QStyledItemDelegate>

#include <vector>

namespace quarn {

// The glyphs of one font for texts that need no shaping: each character maps to one glyph of
// the font, placed at the previous glyph's advance.
class PlainGlyphs {
public:
    // Starts again for `font` (nothing happens when it is the font in use).
    void UseFont(const QFont& font);
    // Appends the glyphs of `text` to `glyphs`/`advances` and returns true, or returns false
    // (and appends nothing) when a character needs shaping or the font has no glyph for it.
    bool Map(const QString& text, std::vector<quint32>& glyphs, std::vector<qreal>& advances);
    // The ellipsis "…" (or "...") for cut texts; false when the font has neither.
    bool Ellipsis(std::vector<quint32>& glyphs, std::vector<qreal>& advances);
    const QRawFont& Raw() const { return raw_; }
    qreal Ascent() const { return ascent_; }
    qreal Height() const { return ascent_ + descent_; }

    // Whether a character is drawn by one glyph of its own, without shaping.
    static bool NeedsNoShaping(char16_t c);

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        bool known = false;
    };
    bool Lookup(char16_t c, Glyph& glyph);

    QFont font_;
    bool haveFont_ = false;
    QRawFont raw_;
    qreal ascent_ = 0, descent_ = 0;
    std::vector<Glyph> table_;  // by character code, below 0x0590
};

class ISOListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The icon's pixmap at `size` (its actual size may be smaller), made once per icon, size,
    // pixel ratio and mode.
    QPixmap IconPixmap(const QIcon& icon, const QSize& size, qreal ratio, QIcon::Mode mode) const;
    void DrawText(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text,
                  Qt::Alignment alignment) const;

    mutable PlainGlyphs glyphs_;
    struct CachedPixmap {
        qint64 icon;
        QSize size;
        qreal ratio;
        QIcon::Mode mode;
        QPixmap pixmap;
    };
    mutable std::vector<CachedPixmap> pixmaps_;  // a folder shows a few kinds of icon
    mutable std::vector<quint32> runGlyphs_;
    mutable std::vector<qreal> runAdvances_;
};

}  // namespace quarn
