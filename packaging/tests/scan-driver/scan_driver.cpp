// Preloaded into an installed kestrin-tools (LD_PRELOAD) by the install test:
// once the main window is shown, it clicks the window's own "Scan Reader"
// button, which runs the whole scan inside the click, then its "Exit" button.
// Whether the scan found the reader is seen from outside, in the settings
// file the scan writes. Nothing of this is in a package.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

QAbstractButton* Button(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* b = top->findChild<QAbstractButton*>(QString::fromLatin1(name))) return b;
  return nullptr;
}

void Drive() {
  auto* poll = new QTimer(QCoreApplication::instance());
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, poll, [poll] {
    QAbstractButton* scan = Button("btnScan");
    if (!scan || !scan->window()->isVisible()) return;
    poll->stop();
    std::fprintf(stderr, "scan-driver: Scan Reader\n");
    scan->click();
    std::fprintf(stderr, "scan-driver: the scan is over, Exit\n");
    if (QAbstractButton* exit = Button("btnExit"))
      exit->click();
    else
      QCoreApplication::exit(3);
  });
  poll->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
