/*
 * Turns the simulator's command line into SimOptions. ParseOptions walks the arguments, accepts
 * only known options and hands each option with its value to TakeOption. Only then does it check
 * how the options combine and check the reader settings with ValidateConfig. The file also holds
 * the --help text and the escaping of command text for log lines.
 */
#include "sim/options.h"

#include <fstream>
#include <sstream>

#include "text/text.h"

namespace kestrin::sim {

// The usage text printed by --help, before the scene and fault syntax. The command field of the
// log it describes is made by LogText below.
const char* const kUsage =
    "Usage: kestrin-sim --link PATH [options]\n"
    "\n"
    "A simulated Kestrin active-tag reader on a pseudo-terminal. It creates a\n"
    "pseudo-terminal pair, keeps the device side open itself (raw, so that the\n"
    "line stays up between the tool's opens), puts a symbolic link at PATH to\n"
    "the device and prints the device's path as its first line of output. It\n"
    "answers the tool's command frames until SIGINT or SIGTERM, then removes its\n"
    "link and exits with status 0. Exit status 2: a bad command line; 1: the\n"
    "pseudo-terminal or the link could not be made.\n"
    "\n"
    "Options:\n"
    "  --link PATH      symbolic link to the device (a stale link is replaced;\n"
    "                   anything else at PATH is left alone and is an error)\n"
    "  --serial TEXT    serial number, 8 printable characters (default KT000001)\n"
    "  --id NN          reader ID, two decimal digits (default 01)\n"
    "  --version TEXT   firmware version, 8 printable characters (default 01.85-01)\n"
    "  --speed INDEX    speed index 0-11 (default 5): 0,1 4800; 2,3 9600;\n"
    "                   4,5 19200; 6,7 38400; 8,9 57600; 10,11 115200 baud\n"
    "                   (even index: no parity, odd index: even parity)\n"
    "  --tags LIST      tag IDs, 8 hexadecimal characters each, separated by\n"
    "                   commas, read in turn (default 0012D687,FFFFFFFF,7FFFFFFF;\n"
    "                   an empty LIST: the reader sees no tag)\n"
    "  --scene FILE     play a scene of tags entering and leaving the field in\n"
    "                   place of --tags (format below)\n"
    "  --seed N         seed of the scene's read losses, 0 to 2^64-1 (default 1)\n"
    "  --fault SPEC     a fault (below); may be repeated\n"
    "  --log FILE       log file (default: standard error)\n"
    "  --help           this text\n"
    "\n"
    "Speed: the reader hears a frame only when the baud rate that the tool set\n"
    "on the device is its own. The Linux pseudo-terminal driver clears the\n"
    "parity flag, so parity cannot be seen and is not compared: \"19200,n,8,1\"\n"
    "and \"19200,e,8,1\" both reach a reader at index 5. A set-speed command is\n"
    "acknowledged at the old speed; the reader then listens at the new one.\n"
    "\n"
    "Commands and replies (reply positions count from 1, the LF):\n"
    "  A00B             16 bytes: reader ID at 3-4, serial number at 6-13\n"
    "  A00V             16 bytes: version at 6-13\n"
    "  A00C<SN><ID>     ack, new reader ID; only with the reader's own serial\n"
    "                   number SN, else no answer\n"
    "  A00E<D>          ack at the old speed, then speed index D (0-9, A, B)\n"
    "  A00HR            ack (a restart: tags start again at the first)\n"
    "  A00X5A           ack, then factory settings: ID 01, speed index 5,\n"
    "                   address 49, frequency 59, channel 0, gain C7, RSSI 0,\n"
    "                   exciter IDs 0000 and 0000\n"
    "  A00F             17 bytes: tag ID at 7-14, the tags in turn; no answer\n"
    "                   without tags (with --scene: the scene's answer)\n"
    "  A00W<RR>01<VV>   ack; register RR (06 address, 0F frequency, 0B channel,\n"
    "                   1C gain) := VV\n"
    "  A00O<VV> / A00O  ack / 10 bytes: RSSI level at 6-7\n"
    "  A00P<ID1><ID2> / A00P  ack / 16 bytes: exciter IDs at 6-9 and 10-13\n"
    "The ack is the 8-byte frame LF 'A00' <command letter> <checksum> CR. A\n"
    "frame with a wrong checksum, an unknown command or a malformed argument\n"
    "gets no answer. Hexadecimal arguments are upper case.\n"
    "\n"
    "Log, one line per frame received, fields separated by one space:\n"
    "  <ms since start> RX <command> <ok|badsum> <baud> <answered|silent|speed-mismatch> [faults=KIND,...]\n"
    "<baud> is the speed the tool set on the device; the command is escaped as\n"
    "the tool shows bytes (\\t, \\n, \\r, \\\\, \\xhh for any other byte that is\n"
    "not printable ASCII), a space as \\x20 (an empty command as \\x).\n"
    "Other lines:\n"
    "  <ms> START <device> <speed index>\n"
    "  <ms> SCENE <lines> <seed>     with --scene: its tag lines and the seed\n"
    "  <ms> SPEED <speed index>      after a set-speed or factory default\n"
    "  <ms> UNPLUG                   the device goes away (unplug fault)\n"
    "  <ms> STOP                     on SIGINT or SIGTERM\n"
    "\n";

namespace {

// Splits at every comma: "" gives no item, "a,,b" gives three items with an empty middle one, and
// a trailing comma gives a trailing empty item. ValidateConfig later refuses an empty item as a
// tag that is not 8 hexadecimal characters.
std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    // With npos as the length, substr takes the rest of the string.
    out.push_back(s.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

namespace {

// Every command-line mistake has kind Malformed.
Error Wrong(std::string why) { return {Error::Kind::Malformed, std::move(why)}; }

// One option and its value into `o`; the error when the value is wrong.
Result<void> TakeOption(const std::string& a, const std::string& v, SimOptions& o) {
  if (a == "--link") {
    o.link = v;
  } else if (a == "--serial") {
    o.reader.serial = v;
  } else if (a == "--id") {
    o.reader.id = v;
  } else if (a == "--version") {
    o.reader.version = v;
  } else if (a == "--speed") {
    // Only one or two digits are checked here, so "05" gives 5 and "99" passes. ValidateConfig
    // refuses an index outside the speed range after all options are read.
    if (v.size() < 1 || v.size() > 2 || v.find_first_not_of("0123456789") != std::string::npos)
      return Wrong("--speed needs an index 0 to 11");
    o.reader.speed = std::stoi(v);
  } else if (a == "--tags") {
    o.reader.tags = SplitCommas(v);
  } else if (a == "--scene") {
    // The whole file is read in binary and parsed at once. A file that cannot be opened and a
    // scene that does not parse are both Malformed, with the path shown through Printable.
    std::ifstream in(v, std::ios::binary);
    if (!in) return Wrong("--scene: cannot read " + Printable(v));
    std::ostringstream text;
    text << in.rdbuf();
    Result<Scene> scene = ParseScene(text.str());
    if (!scene) return Wrong("--scene " + Printable(v) + ": " + scene.error().message);
    o.reader.scene = std::move(*scene);
  } else if (a == "--seed") {
    // A 20-digit value is compared as text with 2^64-1. This is correct because both strings have
    // the same length, so "18446744073709551616" is refused here and stoull never gets a value too
    // large for it.
    if (v.empty() || v.size() > 20 || v.find_first_not_of("0123456789") != std::string::npos ||
        (v.size() == 20 && v > "18446744073709551615"))
      return Wrong("--seed needs a whole number from 0 to 18446744073709551615");
    o.reader.seed = std::stoull(v);
  } else if (a == "--fault") {
    const Result<Fault> f = ParseFault(v);
    // ParseFault's own error is returned as it is, with no option name added.
    if (!f) return f.error();
    o.faults.push_back(*f);
  } else {
    // Only --log reaches this branch, because ParseOptions passes only the names in kWithValue.
    o.log = v;
  }
  return {};
}

}  // namespace

// A repeated option keeps its last value, except --fault, which adds one more fault each time.
Result<SimOptions> ParseOptions(const std::vector<std::string>& args) {
  SimOptions o;
  bool tagsGiven = false, sceneGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    // Each listed option takes the next argument as its value, even when that argument starts with
    // "--". An unknown option stops parsing at once, even after --help, so "--help --bogus" is an
    // error.
    static const char* const kWithValue[] = {"--link", "--serial", "--id",    "--version",
                                             "--speed", "--tags",  "--fault", "--log",
                                             "--scene", "--seed"};
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) return Wrong("unknown option \"" + Printable(a) + "\"");
    if (i + 1 >= args.size()) return Wrong(a + " needs a value");
    if (Result<void> taken = TakeOption(a, args[++i], o); !taken) return taken.error();
    tagsGiven = tagsGiven || a == "--tags";
    sceneGiven = sceneGiven || a == "--scene";
  }
  // With --help no further check is made: neither --link nor valid reader settings are needed.
  if (o.help) return o;
  // The flags are tracked over the whole loop because either option may come first or be repeated.
  if (tagsGiven && sceneGiven) return Wrong("--tags and --scene exclude each other");
  if (o.link.empty()) return Wrong("--link PATH is required");
  // The reader settings are checked only after every option is read. Defaults and given values
  // therefore pass the same check.
  if (Result<void> usable = ValidateConfig(o.reader); !usable) return usable.error();
  return o;
}

// An empty command becomes "\x" so that the log line keeps its field count. A space that Printable
// leaves becomes \x20 so that the command stays one space-separated field: "A00 F" is logged as
// A00\x20F.
std::string LogText(std::string_view text) {
  if (text.empty()) return "\\x";  // keeps the field count of an empty command
  std::string out;
  for (const char c : Printable(text)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

}  // namespace kestrin::sim
