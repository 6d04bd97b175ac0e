#pragma once
// What every dialog of the program gets without asking, including those Qt
// makes itself (file, print, colour dialogs, message boxes):
// - Russian for the few texts Qt's own Russian translation lacks ("Folder",
//   "Drive") and for the file dialog's sizes and dates, which Qt writes in
//   the system's locale (English units such as "MiB" even under a Russian
//   one);
// - a size within the screen it opens on, so that on a small screen (1366×768
//   at scale 2 leaves 683×384) its buttons stay in reach.

#include <QIdentityProxyModel>
#include <QObject>
#include <QTranslator>

class QApplication;
class QWidget;

// Installs the translations and the watch over dialogs for the application's
// life. Call after Qt's own translation is installed.
void InstallDialogManners(QApplication& application);

// A file size as the program writes it: "0 байт", "512 байт", "1,5 КБ",
// "2,86 МБ", "4,2 ГБ" (binary multiples, up to three significant digits).
QString FileSizeText(qint64 bytes);

// Shrinks a window that is larger than the available area of its screen and
// moves it inside that area; one that fits is left alone.
void FitToScreen(QWidget* window);

// The texts of Qt's own windows that its Russian translation lacks.
class TQtTextSupplement : public QTranslator
{
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return false; }
};

// Between a file dialog and its file system model: sizes, types of folders
// and dates in Russian.
class TFileDialogTexts : public QIdentityProxyModel
{
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;
};
