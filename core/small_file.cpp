/*
 * Reads a file that a person names, whole, but only after checking without opening it that it is a
 * regular file no larger than the bound. ReadSmallFile runs SmallFileProblem first and then reads
 * one byte past the bound, so a file that grew between the check and the read is still refused.
 * Failures come back as Error values: filesystem codes through FromErrno, open failures as Denied
 * or System, and sizes as TooLarge.
 */
#include "core/small_file.h"

#include <QFile>
#include <filesystem>

namespace kestrin {

namespace {

// Picks the largest unit that divides the bound evenly: 1048576 gives "1 MB", 2048 gives "2 KB"
// and 1500 gives "1500 bytes".
std::string Size(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

Error TooLarge(int64_t maxBytes) { return {Error::Kind::TooLarge, "larger than " + Size(maxBytes)}; }

Error FromCode(const std::error_code& ec) { return Error::FromErrno(ec.value(), ec.message()); }

}  // namespace

Error SmallFileProblem(const std::string& path, int64_t maxBytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows links, opens nothing
  if (ec) return FromCode(ec);
  if (status.type() != fs::file_type::regular) return {Error::Kind::Malformed, "not a regular file"};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return FromCode(ec);
  if (size > static_cast<std::uintmax_t>(maxBytes)) return TooLarge(maxBytes);
  return {};
}

Result<QByteArray> ReadSmallFile(const std::string& path, int64_t maxBytes) {
  if (Error problem = SmallFileProblem(path, maxBytes)) return problem;
  QFile file(QFile::decodeName(path.c_str()));
  if (!file.open(QIODevice::ReadOnly))
    return Error(file.error() == QFileDevice::PermissionsError ? Error::Kind::Denied : Error::Kind::System,
                 file.errorString().toStdString());
  // It may have grown since it was looked at.
  QByteArray bytes = file.read(maxBytes + 1);
  if (file.error() != QFileDevice::NoError) return Error(Error::Kind::System, file.errorString().toStdString());
  if (bytes.size() > maxBytes) return TooLarge(maxBytes);
  return bytes;
}

}  // namespace kestrin
