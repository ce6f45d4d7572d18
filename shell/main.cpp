#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrin Tools"));
  QLabel label(QStringLiteral("Kestrin Tools"));
  label.setFixedSize(659, 505);
  label.show();
  app.exec();
  return 0;
}
