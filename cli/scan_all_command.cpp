/*
 * Searches every port that the port map gives for a reader, stores a single find in the settings
 * file, writes an option file per found reader into the --write-conf folder, and reports.
 * RunScanAll keeps a fixed order: the folder is checked before any port is probed, so a bad folder
 * ends the command early; the finds then pass through StoreTheFind, WriteConfs, TellConfs,
 * PrintFinds and Summarize. The Written map, keyed by port, is shared by writing, telling and
 * printing, so each port's record can carry its file path or error. Messages go to standard error
 * through Err; the result goes through WriteResult.
 */
#include "cli/scan_all_command.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/scan_all.h"
#include "cli/output.h"
#include "cli/service_conf.h"
#include "cli/text.h"
#include "cli/trace.h"
#include "core/ini_settings_store.h"
#include "core/error.h"
#include "core/own_folder.h"
#include "link/port_details.h"
#include "link/port_map.h"

namespace kestrin::cli {

namespace {


// Each message gets the 'kestrin: ' prefix and a newline, and is handed to a single fwrite call.
void Err(const std::string& text) {
  const std::string line = "kestrin: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A probed port is named by its kind; only NotProbed falls through to its reason, where None,
// Other and any unlisted reason give "failed".
const char* StateWord(const app::PortFind& f) {
  switch (f.kind) {
    case app::PortFind::Found: return "found";
    case app::PortFind::NoVersion: return "no version";
    case app::PortFind::NoReader: return "no reader";
    case app::PortFind::NotProbed: break;
  }
  switch (f.reason) {
    case app::PortFind::Busy: return "busy";
    case app::PortFind::Denied: return "denied";
    case app::PortFind::Missing: return "missing";
    case app::PortFind::SameDevice: return "same device";
    case app::PortFind::NulInPath: return "nul in path";
    case app::PortFind::None:
    case app::PortFind::Other: break;
  }
  return "failed";
}

// Writes a new file in folder, never over one that is there (Error::Kind::
// Exists) nor through a link.
Error WriteNewFile(const OwnFolder& folder, const std::string& name, const std::string& text) {
  // O_EXCL makes the open fail when the name already exists, which is turned into the Exists kind
  // below; mode 0640 gives other users no access.
  const OwnFolder::File file = folder.openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0640);
  if (file.fd < 0) {
    if (file.error.kind == Error::Kind::Exists) return {Error::Kind::Exists, "the file exists and is left as it is"};
    return file.error;
  }
  const int fd = file.fd;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at done; EINTR retries, while a
  // zero or failing write ends the loop with done short.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A short write keeps the errno left by the loop, or EIO when errno is zero.
  const int writeErr = done == text.size() ? 0 : (errno ? errno : EIO);
  const bool closed = ::close(fd) == 0;
  // The write error wins over a close error, and close runs in every case so the descriptor is
  // given back.
  const int err = writeErr ? writeErr : closed ? 0 : errno;
  if (err == 0) return {};
  ::unlinkat(folder.fd(), name.c_str(), 0);
  return Error::FromErrno(err);
}

// Outcome of one port's option file: path is empty when ServiceConfFor refused the reader, and
// instance is set only when it did not.
struct Written {
  std::string path;  // the file, when one was meant
  Error error;       // none: written
  std::string instance;
};

// --write-conf: the folder, trusted, with a '/' at its end. Returns the exit
// code when the command cannot go on.
std::optional<int> OpenConfFolder(const Request& r, OwnFolder* folder, std::string* dir) {
  // Without --write-conf, dir stays empty, which WriteConfs and Summarize take as no option files.
  if (r.writeConf.empty()) return std::nullopt;
  if (!QFileInfo(QString::fromStdString(r.writeConf)).isDir()) {
    Err("--write-conf " + PrintableText(r.writeConf) + ": no such folder");
    return kUsage;
  }
  // Files go only where no other user could have put a link in their place.
  *folder = OwnFolder::Open(r.writeConf, OwnFolder::Access::Shared, false);
  // A refused folder stops the command with kPortClosed before any port is probed.
  if (!folder->ok()) {
    Err("--write-conf: refusing the folder: " + PrintableText(folder->error().message));
    return kPortClosed;
  }
  *dir = r.writeConf;
  // The trailing '/' lets file names be appended as they are: "/tmp/x" becomes "/tmp/x/", so
  // "read-INSTANCE.conf" gives "/tmp/x/read-INSTANCE.conf".
  if (dir->back() != '/') *dir += '/';
  return std::nullopt;
}

// One reader: stored as the scan stores its find (nothing when it stands
// where the settings already say). Returns what the summary says of it.
std::string StoreTheFind(const Request& r, IniSettingsStore& file, SharedState& state,
                         const std::vector<app::PortFind>& finds) {
  // only ends on the last Found entry; it is used only when found is exactly 1.
  const app::PortFind* only = nullptr;
  int found = 0;
  for (const app::PortFind& f : finds)
    if (f.kind == app::PortFind::Found) {
      ++found;
      only = &f;
    }
  // Two or more readers give no single place to store, so the settings stay as loaded.
  if (found > 1) return "; nothing stored (more than one reader)";
  // No reader found, or --no-save given: the summary adds nothing.
  if (found == 0 || r.noSave) return {};
  // Only port and speed index are compared; a match means no write at all.
  if (state.ScanCommNo == only->port && state.ScanBaudRateNo == only->index) return "; the settings already say so";
  state.ScanCommNo = only->port;
  state.ScanBaudRateNo = only->index;
  state.ScanBaudRate = only->speed;
  // The state was already changed in memory; the return value only tells whether the file took it.
  if (file.SaveScanSettings(state)) return "; stored where it was found";
  return "; not stored: the settings file " + PrintableText(file.path()) + " cannot be written";
}

// The option files of the readers found, by port.
std::map<int, Written> WriteConfs(const Request& r, const OwnFolder& folder, const std::string& dir,
                                  const std::vector<app::PortFind>& finds) {
  std::map<int, Written> written;
  // An empty dir gives an empty map, so every later lookup by port finds nothing.
  if (dir.empty()) return written;
  for (const app::PortFind& f : finds) {
    // Only Found readers get a file; NoVersion ones do not.
    if (f.kind != app::PortFind::Found) continue;
    const ServiceConf conf = ServiceConfFor(f, r.confMqttUrl);
    // The entry exists before any outcome, so a refused conf is still told with its error.
    Written& w = written[f.port];
    if (conf.error) {
      w.error = conf.error;
      continue;
    }
    w.path = dir + conf.fileName;
    w.instance = conf.instance;
    w.error = WriteNewFile(folder, conf.fileName, conf.text);
  }
  return written;
}

// One port's find: its JSON object and its line.
void Describe(const app::PortFind& f, const Written* w, QJsonObject* o, std::string* line) {
  *o = {{"port", f.port},
        {"device", QString::fromStdString(PrintableText(f.device))},
        {"state", QString::fromLatin1(StateWord(f))}};
  *line = "COM" + std::to_string(f.port) + "\t" + PrintableText(f.device) + "\t" + StateWord(f);
  // Speed, id and serial are given for Found and NoVersion alike; version only for Found.
  if (f.kind == app::PortFind::Found || f.kind == app::PortFind::NoVersion) {
    (*o)["speed"] = QString::fromStdString(f.speed);
    (*o)["speed_index"] = f.index;
    (*o)["id"] = QString::fromStdString(Printable(f.id));
    (*o)["serial"] = QString::fromStdString(Printable(f.serial));
    *line += "\tspeed " + f.speed + "\tid " + Printable(f.id) + "\tserial " + Printable(f.serial);
  }
  if (f.kind == app::PortFind::Found) {
    (*o)["version"] = QString::fromStdString(Printable(f.version));
    *line += "\tversion " + Printable(f.version);
  }
  if (!f.byId.empty()) {
    (*o)["by_id"] = QString::fromStdString(PrintableText(f.byId));
    *line += "\t" + PrintableText(f.byId);
  }
  // In JSON, reason is set for every NotProbed port even when empty, while the text line leaves an
  // empty one out.
  if (f.kind == app::PortFind::NotProbed) {
    (*o)["reason"] = QString::fromStdString(PrintableText(f.systemText));
    if (!f.systemText.empty()) *line += "\t" + PrintableText(f.systemText);
    // The dialout hint goes only into the text line, not the JSON object.
    if (f.reason == app::PortFind::Denied) *line += std::string("\t(") + link::kDialoutHint + ")";
  }
  // w is null for a port with no Written entry: every port without --write-conf, and any port
  // whose reader was not Found.
  if (w) {
    if (!w->path.empty()) (*o)["conf"] = QString::fromStdString(PrintableText(w->path));
    if (w->error) (*o)["conf_error"] = QString::fromStdString(PrintableText(w->error.message));
  }
}

// What became of each option file; returns the service lines of those
// written now.
std::string TellConfs(const Request& r, const std::map<int, Written>& written) {
  std::string enable;
  // std::map iterates by ascending port, so the messages and the enable lines come out in port
  // order.
  for (const auto& [port, w] : written) {
    if (w.error.ok()) {
      if (!r.quiet) Err("wrote " + PrintableText(w.path));
      enable += "systemctl enable --now kestrin-read@" + w.instance + "\n";
    } else if (w.error.kind == Error::Kind::Exists) {
      Err("skipped " + PrintableText(w.path) + ": " + w.error.message);
    } else {
      Err("COM" + std::to_string(port) + ": no option file" + (w.path.empty() ? "" : " " + PrintableText(w.path)) +
          ": " + PrintableText(w.error.message));
    }
  }
  return enable;
}

// The result on standard output; kDone or kFailed.
int PrintFinds(const Request& r, const std::vector<app::PortFind>& finds, const std::map<int, Written>& written,
               const std::string& enable) {
  QJsonArray array;
  std::string text;
  for (const app::PortFind& f : finds) {
    QJsonObject o;
    std::string line;
    const auto w = written.find(f.port);
    Describe(f, w == written.end() ? nullptr : &w->second, &o, &line);
    array.append(o);
    text += line + "\n";
  }
  // In text the enable lines follow the table on standard output; in JSON they go to standard
  // error so standard output stays one JSON array.
  if (!r.json) return WriteResult(text + enable);
  const int printed = WriteResult(QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString() + "\n");
  if (!enable.empty() && !r.quiet) Err("to start the services:\n" + enable);
  return printed;
}

void Summarize(const Request& r, size_t ports, int found, double seconds, const std::string& stored,
               const std::string& confDir, bool enabled) {
  // --quiet suppresses the whole summary, hints included.
  if (r.quiet) return;
  char took[32];
  // One decimal place: 2.36 seconds prints as "2.4".
  std::snprintf(took, sizeof took, "%.1f", seconds);
  Err(std::to_string(found) + (found == 1 ? " reader" : " readers") + " found on " + std::to_string(ports) +
      (ports == 1 ? " port" : " ports") + " in " + took + " s" + stored);
  // The copy and URL hints are given only when an option file was written in this run.
  if (confDir.empty() || !enabled) return;
  // canonicalFilePath resolves links and "..", so any spelling that leads to /etc/kestrin counts
  // as the service's folder.
  const QString canonical = QFileInfo(QString::fromStdString(confDir)).canonicalFilePath();
  if (canonical != QStringLiteral("/etc/kestrin")) Err("the service reads /etc/kestrin/read-SERIAL.conf: copy the files there");
  if (r.confMqttUrl.empty()) Err("no --mqtt URL: set KESTRIN_MQTT_URL in each file first");
}

}  // namespace

int RunScanAll(const Request& r) {
  std::string confDir;
  OwnFolder confFolder;
  if (const std::optional<int> code = OpenConfFolder(r, &confFolder, &confDir)) return *code;

  IniSettingsStore file(r.config);
  SharedState state;
  file.LoadSettings(state);
  link::SystemPortMap map([&file] { return file.LoadPorts(); });
  app::ScanAllRequest request;
  const auto mapped = map.all();
  // value_or({}) makes a failed map give no ports; numbers outside kFirstPort..kLastPort are
  // dropped.
  for (const auto& [number, device] : mapped.value_or({}))
    if (number >= link::kFirstPort && number <= link::kLastPort) request.ports[number] = device;
  // A failed map is reported here, and since it gave no ports it then ends in the no-port exit
  // below.
  if (!mapped) Err(PrintableText(mapped.error().message));
  if (request.ports.empty()) {
    Err("no port to search: the port map gives none (see 'kestrin ports')");
    // In JSON mode an empty array keeps standard output parseable.
    if (r.json) WriteResult("[]\n");
    return kPortClosed;
  }
  // --speed gives the starting index and sets onlyFirst; without it the stored ScanBaudRateNo is
  // the start.
  request.firstIndex = r.speed.value_or(state.ScanBaudRateNo);
  request.onlyFirst = r.speed.has_value();
  std::unique_ptr<TracePrinter> trace;
  // trace must outlive the scan because request.traffic holds only its raw pointer; it stays null
  // without --trace.
  if (r.trace) trace = std::make_unique<TracePrinter>(stderr, WallMsNow());
  request.traffic = trace.get();

  // steady_clock is used so a change of the wall clock during the scan cannot distort the time.
  const auto begun = std::chrono::steady_clock::now();
  const std::vector<app::PortFind> finds = app::ScanAllPorts(request);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  // Storing comes first so its note can go into the summary; the order of these calls is also the
  // order of their messages.
  const std::string stored = StoreTheFind(r, file, state, finds);
  const std::map<int, Written> written = WriteConfs(r, confFolder, confDir, finds);
  const std::string enable = TellConfs(r, written);
  const int printed = PrintFinds(r, finds, written, enable);

  // opened counts every port that was probed, whether or not a reader answered.
  int found = 0, opened = 0;
  for (const app::PortFind& f : finds) {
    if (f.kind != app::PortFind::NotProbed) ++opened;
    if (f.kind == app::PortFind::Found) ++found;
  }
  Summarize(r, finds.size(), found, seconds, stored, confDir, !enable.empty());
  bool writeFailed = false;
  for (const auto& [port, w] : written)
    if (w.error && w.error.kind != Error::Kind::Exists) writeFailed = true;
  // An Exists error is a skip, not a failure. Example: two readers found, one file written and one
  // already present, gives printed's code; one write refused by the system gives kFailed.
  if (found > 0) return writeFailed ? kFailed : printed;
  // No reader: kPortClosed when no port was probed at all, else kNotFound.
  return opened == 0 ? kPortClosed : kNotFound;
}

}  // namespace kestrin::cli
