// One tag read as the command line gives it out: the one place where the
// records of `read` are made, for every output format and for any other sink
// of tag reads.
#pragma once

#include <QJsonObject>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::cli {

struct TagRead {
  int64_t wallMs = 0;  // when it was read, milliseconds since the Unix epoch
  std::optional<int> port;  // COMn; none for a device given by its path
  std::string tag;     // the eight characters of the verified reply, as sent
  int count = 0;       // how many times this tag has been read in this run
};

enum class TagFormat { Text, Csv, Jsonl };

// Turns the tag reads of one run into records: each gets the time, the port
// and how often its tag has been read so far. Every sink of the reads (the
// output formats, a bridge to elsewhere) takes its records from here.
class TagRecorder {
 public:
  explicit TagRecorder(std::optional<int> port) : port_(port) {}
  // The record of one read, counted.
  TagRead record(const std::string& tag);
  long long reads() const { return reads_; }
  size_t tags() const { return counts_.size(); }
  std::optional<int> port() const { return port_; }

 private:
  std::optional<int> port_;
  long long reads_ = 0;
  std::map<std::string, int> counts_;
};

// The number printed on the tag: the eight hexadecimal characters as an
// unsigned 32-bit value (the window's panel shows the signed form).
uint32_t TagNumber(const std::string& tag);

// {"time":"2026-12-12T10:15:30.123Z","port":3,"tag":"0012D687","id":1234567,"count":1}
// ("port":null for a device given by its path; in CSV an empty field)
QJsonObject TagJson(const TagRead& read);

// The header line of the CSV form.
inline constexpr const char* kTagCsvHeader = "time,port,tag,id,count";

// One record in a format, without the line end. Text is the window's TAG ID
// caption after the time; every byte of the tag is printable in each format.
std::string FormatTag(TagFormat format, const TagRead& read);

// One visit event of `read --events`: an arrive or a leave of a tag.
struct TagEvent {
  bool leave = false;
  int64_t wallMs = 0;  // when it was decided, milliseconds since the Unix epoch
  std::optional<int> port;
  std::string tag;
  int64_t firstWallMs = 0;  // the first read of the visit
  int64_t lastWallMs = 0;   // the last read of the visit (a leave)
  uint64_t reads = 0;       // the reads of the visit (an arrive: those that made it)
};

// The fields of an event, in the order of every format. An arrive has no
// last and no dwell_s (empty in CSV, absent in JSON and text).
inline constexpr std::array<std::string_view, 9> kEventFields = {"event", "time",    "port",  "tag", "id",
                                                                 "first", "last", "dwell_s", "reads"};
inline constexpr const char* kEventCsvHeader = "event,time,port,tag,id,first,last,dwell_s,reads";

namespace detail {
constexpr bool IsCsvOf(std::string_view header, const std::array<std::string_view, 9>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (header.substr(0, fields[i].size()) != fields[i]) return false;
    header.remove_prefix(fields[i].size());
    if (i + 1 < fields.size()) {
      if (header.empty() || header[0] != ',') return false;
      header.remove_prefix(1);
    }
  }
  return header.empty();
}
}  // namespace detail
static_assert(detail::IsCsvOf(kEventCsvHeader, kEventFields), "the CSV header names the event fields in order");

// {"event":"leave","time":"...","port":3,"tag":"0012D687","id":1234567,
//  "first":"...","last":"...","dwell_s":12.345,"reads":110}
QJsonObject EventJson(const TagEvent& event);
// One event in a format, without the line end; text:
//   TIME  arrive  0012D687  id 1234567  first TIME  reads 1
//   TIME  leave   0012D687  id 1234567  first TIME  last TIME  dwell 12.345 s  reads 110
std::string FormatEvent(TagFormat format, const TagEvent& event);

}  // namespace kestrin::cli
