// quarniso-screenshots: renders the program's windows into PNG files for the manual
// (scripts/screenshots.sh runs it under Xvfb, once per language).
//   quarniso-screenshots OUTDIR SUFFIX LANGUAGE [IMAGE]
// writes OUTDIR/<window>-SUFFIX.png for the main window (with IMAGE open when given), the help
// window, the image properties, the extract window and About.
#include "app/about_form.h"
#include "app/extract_form.h"
#include "app/help_form.h"
#include "app/image_properties_form.h"
#include "app/main_window.h"

#include <QApplication>
#include <QPixmap>

#include <cstdio>

using namespace quarn;

namespace {

bool Save(QWidget& window, const QString& dir, const QString& name, const QString& suffix) {
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = dir + u'/' + name + u'-' + suffix + QStringLiteral(".png");
    if (window.grab().save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: quarniso-screenshots OUTDIR SUFFIX LANGUAGE [IMAGE]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString suffix = QString::fromLocal8Bit(argv[2]);
    const QString language = QString::fromLocal8Bit(argv[3]);
    bool ok = true;
    TISOMakerForm main;
    main.resize(820, 560);
    if (!main.LoadLanguageByName(language)) {
        std::fprintf(stderr, "no language %s\n", qPrintable(language));
        return 1;
    }
    if (argc > 4 && !main.HandleCommandLine({QString::fromLocal8Bit(argv[4])})) return 1;
    ok &= Save(main, dir, QStringLiteral("main"), suffix);
    {
        THelpForm help(&main, ManualFolder());
        help.FindInPage(QStringLiteral("Adding, renaming, deleting"));
        ok &= Save(help, dir, QStringLiteral("help"), suffix);
    }
    {
        TQuarnPropertyForm properties(&main, main.Image());
        ok &= Save(properties, dir, QStringLiteral("properties"), suffix);
    }
    {
        TISOExtractForm extract(&main, true);
        ok &= Save(extract, dir, QStringLiteral("extract"), suffix);
    }
    {
        TAboutForm about(&main);
        ok &= Save(about, dir, QStringLiteral("about"), suffix);
    }
    return ok ? 0 : 1;
}
