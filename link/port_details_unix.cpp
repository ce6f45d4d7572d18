#include <QDir>
#include <QFileInfo>
#include <string>

namespace kestrin::link {

std::string ByIdName(const std::string& canonicalDevice) {
  const QDir dir(QStringLiteral("/dev/serial/by-id"));
  for (const QFileInfo& entry : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    if (entry.canonicalFilePath().toStdString() == canonicalDevice) return entry.fileName().toStdString();
  }
  return {};
}

}  // namespace kestrin::link
