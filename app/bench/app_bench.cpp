// quarniso-bench: the desktop program's window measured from the inside (bench/app_open.sh).
//   quarniso-bench empty        shows the main window with its empty image, paints it, ends
//   quarniso-bench open IMG     the same, then opens IMG as the command line does and paints the
//                               tree and the list; prints the milliseconds of the open
//   quarniso-bench sort IMG     opens IMG, shows its first folder (expected to hold many
//                               entries), sorts it by each column and scrolls it end to end,
//                               printing the milliseconds of each (to the end and back at once,
//                               and page by page with every page painted)
//   quarniso-bench search IMG RUNS PATTERN [TEXT]
//                               opens IMG and runs a search window from the root RUNS times with
//                               the name pattern (and text); prints the median milliseconds from
//                               Start until the results are shown and painted
//   quarniso-bench extract IMG RUNS OUT
//                               opens IMG and extracts all of it into OUT (emptied before each run)
//                               through the extract command with the destination dialog answered;
//                               prints the median milliseconds
// The process ends right after its last measurement (what follows — freeing the tree — is not
// what a user waits for).
#include "app/extract_form.h"
#include "app/main_window.h"
#include "app/search_form.h"
#include "app/models/iso_list_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

using namespace quarn;

namespace {

void Paint(TISOMakerForm& w) {
    QApplication::processEvents();
    w.repaint();  // every child view paints its visible rows now
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString image = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (mode != QLatin1String("empty") && image.isEmpty()) {
        std::fprintf(stderr, "usage: quarniso-bench empty | open IMG | sort IMG | search IMG RUNS PATTERN [TEXT] | extract IMG RUNS OUT\n");
        return 2;
    }
    auto* w = new TISOMakerForm;  // never destroyed: the process ends after measuring
    w->show();
    Paint(*w);
    if (mode == QLatin1String("empty")) std::_Exit(0);

    QElapsedTimer timer;
    timer.start();
    w->HandleCommandLine({image});
    Paint(*w);
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    if (w->Image()->imagePath.empty()) {
        std::fprintf(stderr, "quarniso-bench: %s did not open\n", qPrintable(image));
        std::_Exit(1);
    }
    if (mode == QLatin1String("open")) {
        std::printf("open %.1f ms\n", openMs);
        std::fflush(stdout);
        std::_Exit(0);
    }

    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    if (mode == QLatin1String("search") && argc > 4) {
        TISOMakerSearch* s = w->OpenSearchWindow(w->Image()->root.get());
        s->NameEdit->setText(QString::fromLocal8Bit(argv[4]));
        s->TextEdit->setText(argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString());
        QApplication::processEvents();
        std::vector<double> times;
        int found = 0;
        for (int r = 0; r < runs; ++r) {
            QEventLoop loop;
            QObject::connect(s, &TISOMakerSearch::SearchFinished, &loop, &QEventLoop::quit);
            timer.restart();
            s->StartBtn->click();
            if (s->IsRunning()) loop.exec();
            s->repaint();  // the visible result rows with their icons and types
            QApplication::processEvents();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            found = s->Results()->rowCount();
        }
        std::printf("search %.1f ms (median of %d), %d found\n", median(times), runs, found);
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (mode == QLatin1String("extract") && argc > 4) {
        const std::string out = argv[4];
        ExtractDialogHook = [&out](TISOExtractForm&) {
            return ExtractChoice{true, QString::fromLocal8Bit(out.c_str()), true, false, true};
        };
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            ::sync();  // as the peers get it: no dirty pages of the previous run
            timer.restart();
            const Status status = RunExtractCommand(w, w->Image(), {}, false);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (status != kOk) {
                std::fprintf(stderr, "quarniso-bench: extraction failed with status %d\n", int(status));
                std::_Exit(1);
            }
        }
        std::printf("extract %.1f ms (median of %d)\n", median(times), runs);
        std::fflush(stdout);
        std::_Exit(0);
    }

    // sort: the first folder of the root is the large one.
    QuarnISONodeTree* folder = nullptr;
    for (auto& child : w->Image()->root->children)
        if (child->IsFolder()) folder = static_cast<QuarnISONodeTree*>(child.get());
    if (folder == nullptr) std::_Exit(1);
    w->ShowDirectory(folder);
    Paint(*w);
    std::printf("folder of %zu entries\n", folder->children.size());
    auto* list = w->findChild<QTreeView*>(QStringLiteral("ISOListView"));
    const char* names[] = {"Name", "Size", "Type", "Time"};
    for (int column : {1, 2, 3, 0}) {
        timer.restart();
        w->ListHeaderClick(column);
        Paint(*w);
        std::printf("sort by %-4s %7.1f ms\n", names[column], double(timer.nsecsElapsed()) / 1e6);
    }
    for (int column : {0}) {
        timer.restart();
        w->ListHeaderClick(column);  // the same column again: descending
        Paint(*w);
        std::printf("sort by %-4s descending %7.1f ms\n", names[column], double(timer.nsecsElapsed()) / 1e6);
    }
    QScrollBar* bar = list->verticalScrollBar();
    // To the last row and back, as dragging the scroll bar's handle does.
    timer.restart();
    list->scrollToBottom();
    list->viewport()->repaint();
    list->scrollToTop();
    list->viewport()->repaint();
    std::printf("scroll to the end and back %7.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
    // Every page painted on the way.
    timer.restart();
    int pages = 0;
    for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        list->viewport()->repaint();
        ++pages;
    }
    std::printf("scroll page by page end to end (%d pages) %7.1f ms\n", pages, double(timer.nsecsElapsed()) / 1e6);
    std::fflush(stdout);
    std::_Exit(0);
}
