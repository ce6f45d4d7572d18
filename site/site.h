// kestrin site: the site console. One more consumer of the broker: it
// follows every reader's bridge under a topic prefix, keeps the visits in a
// history, and serves the page, its JSON API, the live events and the
// metrics over HTTP.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kestrin::site {

// The exit codes of kestrin site, as the command line's.
inline constexpr int kSiteDone = 0;
inline constexpr int kSiteUsage = 2;
inline constexpr int kSiteCannotStart = 3;  // the broker refused the login, a folder refused, the port taken

struct SiteOptions {
  QString mqttUrl;           // --mqtt
  QString mqttCa;            // --mqtt-ca
  QString mqttPasswordFile;  // --mqtt-password-file
  QString http = QStringLiteral("127.0.0.1:8080");  // --http ADDRESS:PORT
  QString passwordFile;      // --password-file: the console's login
  QString tagNames;          // --tag-names FILE
  QString readers;           // --readers FILE: READER ZONE lines
  QString stateDir;          // --state-dir; empty: the default
  int retentionDays = 30;    // --retention-days
  int requestTimeoutS = 10;  // --request-timeout
  bool publish = false;      // --publish
  QString discoveryPrefix;   // --mqtt-discovery[=PREFIX]; null: none
};

// The default state folder: $STATE_DIRECTORY (systemd's StateDirectory=),
// else $XDG_STATE_HOME/kestrin/site (~/.local/state/kestrin/site).
QString DefaultStateDir();

// Runs until SIGINT or SIGTERM; messages go to `note` (standard error).
// Returns the exit code.
int Run(const SiteOptions& options, const std::function<void(const QString&)>& note);

}  // namespace kestrin::site
