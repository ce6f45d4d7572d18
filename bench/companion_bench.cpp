// The tag list under load: 10,000 distinct tags, then reads at 200 a second
// (virtual time, 5 ms apart) for 60 s, one in fifty of a new tag. Measured: the cost of one read taken
// by the list (median, 99th percentile), with the window closed and with it
// open, sorted by reads (every read moves rows) and by rate (every refresh
// re-sorts); and the window's refresh (re-sort, greying, rates) plus a full
// repaint, every 500 ms as the open window does it, against the 16 ms of a
// frame.
#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

#include "bench/bench_util.h"
#include "shell/tag_list.h"

using namespace kestrin;
using namespace kestrin::bench;

namespace {

struct NullStore : SettingsStore {
  void LoadSettings(SharedState&) override {}
  bool SaveScanSettings(const SharedState&) override { return true; }
  void SaveLanguage(const SharedState&) override {}
};

// CPU time of this thread, in ms: the work itself, without the time other
// programs on the machine took the processor away.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string TagOf(int n) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08X", n * 2654435761u);
  return tag;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTextStream out(stdout);
  constexpr int kTags = 10000, kRate = 200, kSeconds = 60;

  // -1: the window closed; else the column the open window is sorted by.
  for (const int sortedBy : {-1, int(TagListModel::Reads), int(TagListModel::Rate)}) {
    const bool open = sortedBy >= 0;
    int64_t now = 1772366400000;
    TagListModel model([&now] { return now; });
    NullStore store;
    TagListWindow window(model, store);
    for (int i = 0; i < kTags; ++i) model.tagRead(TagOf(i));
    if (open) {
      window.show();
      window.table()->sortByColumn(sortedBy, Qt::DescendingOrder);
      app.processEvents();
    }
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, kTags - 1);
    std::vector<double> reads, refreshes, refreshCpu;
    for (int i = 0; i < kRate * kSeconds; ++i) {
      now += 1000 / kRate;
      // One read in fifty is of a tag not seen before: a row is inserted.
      const std::string tag = TagOf(i % 50 == 0 ? kTags + i : pick(random));
      const auto t0 = Wall::now();
      model.tagRead(tag);
      reads.push_back(Ms(Wall::now() - t0) * 1000.0);
      if (open && i % (kRate / 2) == kRate / 2 - 1) {
        const auto r0 = Wall::now();
        const double c0 = ThreadCpuMs();
        model.refresh();
        window.table()->viewport()->repaint();
        window.table()->horizontalHeader()->viewport()->repaint();
        refreshCpu.push_back(ThreadCpuMs() - c0);
        refreshes.push_back(Ms(Wall::now() - r0));
      }
    }
    const char* mode = !open ? "window closed"
                       : sortedBy == TagListModel::Rate ? "window open, sorted by rate"
                                                        : "window open, sorted by reads";
    out << mode << ": one read (us) median "
        << Median(reads) << ", p99 " << Percentile(reads, 0.99) << ", max " << Percentile(reads, 1.0) << "\n";
    if (open)
      out << "  refresh + repaint every 500 ms (ms): median " << Median(refreshes) << ", p99 "
          << Percentile(refreshes, 0.99) << ", max " << Percentile(refreshes, 1.0) << " over "
          << refreshes.size() << "; its CPU time: median " << Median(refreshCpu) << ", max "
          << Percentile(refreshCpu, 1.0) << (Percentile(refreshCpu, 1.0) <= 16 ? " (within" : " (beyond")
          << " a 16 ms frame)\n";
  }
  return 0;
}
