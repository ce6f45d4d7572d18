#include "core/small_file.h"

#include <QFile>
#include <filesystem>

namespace kestrin {

namespace {

std::string Size(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

std::string TooLarge(int64_t maxBytes) { return "larger than " + Size(maxBytes); }

}  // namespace

std::optional<std::string> SmallFileProblem(const std::string& path, int64_t maxBytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows links, opens nothing
  if (ec) return ec.message();
  if (status.type() != fs::file_type::regular) return std::string("not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return ec.message();
  if (size > static_cast<std::uintmax_t>(maxBytes)) return TooLarge(maxBytes);
  return std::nullopt;
}

std::optional<QByteArray> ReadSmallFile(const std::string& path, std::string* error, int64_t maxBytes) {
  if (std::optional<std::string> problem = SmallFileProblem(path, maxBytes)) {
    *error = *problem;
    return std::nullopt;
  }
  QFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::ReadOnly)) {
    *error = file.errorString().toStdString();
    return std::nullopt;
  }
  // It may have grown since it was looked at.
  QByteArray bytes = file.read(maxBytes + 1);
  if (file.error() != QFileDevice::NoError) {
    *error = file.errorString().toStdString();
    return std::nullopt;
  }
  if (bytes.size() > maxBytes) {
    *error = TooLarge(maxBytes);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace kestrin
