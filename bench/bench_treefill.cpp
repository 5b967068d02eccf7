// Opening a server folder of many entries in the remote tree: from the tree's mouse
// notification on the selected folder node (connected beforehand) until the folder's
// entries are in the tree and the tree has been repainted, beside a plain LIST of the
// same folder by the curl command line, interleaved, against one local pyftpdlib server.
//
//   bench_treefill [ENTRIES=10000] [ROUNDS=7]

#include "benchutil.h"
#include "formharness.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    QApplication app(argc, argv);

    FormHarness h;
    // Mostly files, some folders, as a camera's archive folder would hold.
    for (int i = 0; i < entries; ++i) {
        const QString name = QStringLiteral("big/%1").arg(i, 5, 10, QLatin1Char('0'));
        const bool ok = i % 100 == 0 ? h.server.makeDir(name) : h.server.writeFile(name + QStringLiteral(".jpg"), "x");
        if (!ok) {
            std::fprintf(stderr, "could not fill the server folder\n");
            return 1;
        }
    }
    if (!h.start())
        return 1;
    FTPformTestAccess& f = h.f();
    f.click(f.cmdConnect);
    const QString key = h.serverName() + QStringLiteral("/big");
    QTreeWidgetItem* node = f.TreeView1->node(key);
    if (!f.connected() || !node) {
        std::fprintf(stderr, "not connected, or no node %s\n", qPrintable(key));
        return 1;
    }
    f.TreeView1->setCurrentItem(node);

    const std::string curl =
        "curl -s -S --noproxy '*' 'ftp://user:secret@127.0.0.1:" + std::to_string(h.server.port()) +
        "/big/' >/dev/null";
    std::vector<double> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        auto a = bench::Clock::now();
        emit f.TreeView1->mouseNotification();
        f.settle();                        // the listing, on the session's thread
        QCoreApplication::processEvents(); // layout and paint of the new rows
        ours.push_back(bench::seconds(a, bench::Clock::now()));
        const int shown = node->childCount();
        if (shown != entries || !h.platform.messages.isEmpty()) {
            std::fprintf(stderr, "the tree shows %d of %d entries (%lld messages)\n", shown, entries,
                         static_cast<long long>(h.platform.messages.size()));
            return 1;
        }
        emit f.TreeView1->mouseNotification(); // closes the folder again for the next round
        f.settle();
        QCoreApplication::processEvents();

        a = bench::Clock::now();
        if (std::system(curl.c_str()) != 0)
            return 1;
        theirs.push_back(bench::seconds(a, bench::Clock::now()));
    }
    const bench::Stats o = bench::summarise(ours), t = bench::summarise(theirs);
    std::printf("tree fill, %d entries, %d rounds   median      min      max (ms)\n", entries, rounds);
    std::printf("  skylark (click to painted)  %8.2f %8.2f %8.2f\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
    std::printf("  curl LIST                   %8.2f %8.2f %8.2f\n", t.median * 1e3, t.min * 1e3, t.max * 1e3);
    std::printf("  ratio skylark/curl          %8.3f   (target <= 2)\n", o.median / t.median);
    std::printf("RESULT treefill %.6f %.6f\n", o.median, t.median);
    return 0;
}
