// quarniso-bench: the desktop program's window measured from the inside (bench/app_open.sh).
//   quarniso-bench empty        shows the main window with its empty image, paints it, ends
//   quarniso-bench open IMG     the same, then opens IMG as the command line does and paints the
//                               tree and the list; prints the milliseconds of the open
//   quarniso-bench sort IMG     opens IMG, shows its first folder (expected to hold many
//                               entries), sorts it by each column and scrolls it end to end,
//                               printing the milliseconds of each (to the end and back at once,
//                               and page by page with every page painted); each figure is the
//                               wall time and, after it, the processor time of the process
//                               (the one to trust on a loaded machine)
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
#include <ctime>
#include <filesystem>
#include <vector>

#include <unistd.h>

using namespace quarn;

namespace {

// Wall and processor time since Start().
class Stopwatch {
public:
    void Start() {
        wall_.start();
        cpu_ = CpuNs();
    }
    // "  123.4 ms  (cpu  120.1 ms)"
    const char* Text() {
        std::snprintf(text_, sizeof text_, "%8.1f ms  (cpu %8.1f ms)", double(wall_.nsecsElapsed()) / 1e6,
                      double(CpuNs() - cpu_) / 1e6);
        return text_;
    }

private:
    static long long CpuNs() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    QElapsedTimer wall_;
    long long cpu_ = 0;
    char text_[64] = {};
};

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
    Stopwatch watch;
    for (int column : {1, 2, 3, 0}) {
        watch.Start();
        w->ListHeaderClick(column);
        Paint(*w);
        std::printf("sort by %-4s            %s\n", names[column], watch.Text());
    }
    watch.Start();
    w->ListHeaderClick(0);  // the same column again: descending
    Paint(*w);
    std::printf("sort by Name descending %s\n", watch.Text());
    QScrollBar* bar = list->verticalScrollBar();
    // To the last row and back, as dragging the scroll bar's handle does.
    watch.Start();
    list->scrollToBottom();
    list->viewport()->repaint();
    list->scrollToTop();
    list->viewport()->repaint();
    std::printf("scroll to the end and back %s\n", watch.Text());
    // Every page painted on the way.
    watch.Start();
    int pages = 0;
    for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep())) {
        bar->setValue(v);
        list->viewport()->repaint();
        ++pages;
    }
    const char* total = watch.Text();
    std::printf("scroll page by page end to end (%d pages of %d rows) %s\n", pages, bar->pageStep(), total);
    std::fflush(stdout);
    std::_Exit(0);
}
