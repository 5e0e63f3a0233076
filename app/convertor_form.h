// The convertor dialog (TISOConvertorForm, "Convertor"): asks for the source and the destination
// file of one format conversion. Convert is enabled only while both paths are given. The
// conversion commands of the main window (main_window_convert.cpp) build it with the title,
// filters and default extensions of their conversion and run the conversion in the progress
// window (convert_progress_form.h) when it is accepted.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quarn {

// What one conversion shows in the dialog.
struct ConvertorSetup {
    QString title;
    QStringList sourceFilters;  // name filters of the source's open dialog
    QString sourceSuffix;       // default extension of a source chosen there (empty: none)
    QStringList destinationFilters;
    QString destinationSuffix;
};

class TISOConvertorForm : public QDialog {
    Q_OBJECT
public:
    TISOConvertorForm(QWidget* owner, const ConvertorSetup& setup);

    // The paths as typed or chosen.
    QString SourcePath() const;
    QString DestinationPath() const;

    QGroupBox* GroupBox1;
    QLineEdit* SrcFileEdit;
    QToolButton* SpeedButton1;
    QFileDialog* SrcOpenDialog;
    QGroupBox* GroupBox2;
    QComboBox* DstFileEdit;
    QToolButton* SpeedButton2;
    QFileDialog* DstSaveDialog;
    QPushButton* ConvertBitBtn;
    QPushButton* CancelBitBtn;

private:
    void UpdateConvertButton();
    void BrowseSource();
    void BrowseDestination();
};

}  // namespace quarn
