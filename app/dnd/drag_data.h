// The data object of one drag that leaves a view of this program (an image or a floppy image):
// files leave by delayed rendering. Nothing is written while the pointer moves or when the drag is
// cancelled; only a file-list request that comes after the drop makes a fresh temporary folder
// (QuarnISO_%08X%08X under the temporary directory), lets the view extract the dragged entries
// into it once, and answers their paths.
//
// Formats offered (see dnd_formats.h): text/uri-list, application/x-quarniso-files and
// application/x-quarniso-internal.
//  - internal: this run's identity, answered at any time;
//  - uri-list: the extracted entries; the folder is handed to `keeper` (the program removes it
//    at its exit) because the target copies from it after the data object is gone;
//  - files: the folder first, then the entries; the receiving copy takes the folder over.
// A folder never handed out is removed with the data object. A request that arrives while the
// entries are being extracted (a target asking twice, from the nested event loop of the progress
// window) gets nothing rather than a second extraction.
#pragma once
#include <QMimeData>
#include <QStringList>

#include <functional>

namespace quarn::dnd {

class DragData : public QMimeData {
    Q_OBJECT
public:
    // Extracts the dragged entries into `folder` (which exists); returns the top-level names
    // written there. Called at most once.
    using Renderer = std::function<QStringList(const QString& folder)>;
    // Takes a rendered folder into the program's list of folders removed at exit.
    using Keeper = std::function<void(const QString& folder)>;

    DragData(Renderer render, Keeper keeper, QObject* parent = nullptr);
    ~DragData() override;

    // Set by the drag's source once the pointer button went up over a target (or the drag loop
    // ended); before that no file list is handed out.
    void SetDropped(bool dropped) { dropped_ = dropped; }
    bool Dropped() const { return dropped_; }

    bool Rendered() const { return rendered_; }
    bool KeepFolder() const { return keep_; }
    QString TemporaryFolder() const { return folder_; }
    QStringList Names() const { return names_; }
    int RenderCount() const { return renderCount_; }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    bool EnsureRendered() const;
    QStringList RenderedPaths() const;

    Renderer render_;
    Keeper keeper_;
    bool dropped_ = false;
    mutable bool rendered_ = false;
    mutable bool rendering_ = false;
    mutable bool keep_ = false;
    mutable bool handedToKeeper_ = false;
    mutable int renderCount_ = 0;
    mutable QString folder_;
    mutable QStringList names_;
};

}  // namespace quarn::dnd
