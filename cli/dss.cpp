// vtsp dss: DSS dictation files on the PC, through our file-access library's DSS
// module: make one (from a WAV file or a test tone), show its header, change fields.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "standins/vtcfasv/dss/dss_file.h"

namespace vtsp {
namespace {

namespace dss = vtcf::dss;
namespace fs = std::filesystem;

const char kDssUsage[] =
    "usage: vtsp dss create OUT.dss [--from FILE.wav | --seconds N] [--force] [--FIELD VALUE ...]\n"
    "       vtsp dss info FILE [--json]\n"
    "       vtsp dss set FILE FIELD=VALUE ...\n"
    "  create makes a DSS file (G.723.1 audio, 8000 Hz) from a 16-bit PCM WAV file or a test\n"
    "  tone of N seconds (default 3); --force replaces an existing OUT.dss.\n"
    "  FIELD: author, typist, worktype, notes (text); jobNumber, priority, objectWord, processWord,\n"
    "  statusWord, attributeFlag, dssStatus, priorityStatus, playbackPosition, length (numbers;\n"
    "  times in ms); recordEnd (and recordStart for create) as YYYY-MM-DDThh:mm:ss; indexMarks as\n"
    "  MS,MS,...; verbalComments as START-END,...; optionItems as NAME:ID,... (an empty value\n"
    "  empties a list). set replaces the header atomically: the old header or the new one, never a mix.\n";

// Writes the form that ParseDateText reads. Six values of up to five digits, five separators and
// the terminator come to 36 bytes, within the 48.
std::string FormatDate(const dss::DateTime& d) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

// sscanf returns 6 just when all the numbers were read and nothing follows: the final %c catches a
// trailing character, so a "Z" at the end makes it 7 and the text is refused. *d is filled before
// the validity check, so after false it may hold a refused date.
bool ParseDateText(const std::string& text, dss::DateTime* d) {
  unsigned v[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
    return false;
  *d = {static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
        static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5])};
  return dss::IsValidDate(*d);
}

// The digit test comes first because strtoull itself accepts blanks and signs, and would turn "-1"
// into a huge number. *out is written on success alone. With most = 255, "255" passes and "256" is
// refused.
bool ParseNumber(const std::string& text, uint64_t most, uint64_t* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would
  // otherwise look like an error.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v > most) return false;
  *out = v;
  return true;
}

// Empty text gives no parts at all, which is how an empty value clears a list. Empty parts inside
// a text are kept: "5," gives "5" and "", and the number parser then refuses the second.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    // For the last part `comma` is npos; npos - at is still at least the remaining length, and
    // substr stops at the end of the text.
    parts.push_back(text.substr(at, comma - at));
    if (comma == std::string::npos) return parts;
    at = comma + 1;
  }
}

// One row per header field: its JSON member, its value for people and JSON, and how
// a text sets it (empty: read only). A setter returns "" or why the value is refused.
struct DssField {
  // Compared with what the user types and used as the JSON key, so a change here alters both the
  // options and the output.
  const char* name;
  std::function<Json(const dss::Header&)> get;
  // Changes the header in memory and nothing on disk; writing is up to Set and Create.
  std::function<std::string(dss::Header&, const std::string&)> set;
  // True for a field that Apply accepts from create but refuses from set.
  bool onlyAtCreation = false;
};

// T is deduced from the header member, so the accepted range follows the member's own type: a
// uint16_t field takes 65535 and refuses 65536, and the message names that limit.
template <class T>
DssField NumberField(const char* name, T dss::Header::*member) {
  return {name, [member](const dss::Header& h) { return Json(h.*member); },
          [member](dss::Header& h, const std::string& v) -> std::string {
            uint64_t n = 0;
            if (!ParseNumber(v, std::numeric_limits<T>::max(), &n))
              return "a number from 0 to " + std::to_string(std::numeric_limits<T>::max()) + " is expected";
            // Loses nothing, as ParseNumber has already held n to the range of T.
            h.*member = static_cast<T>(n);
            return "";
          }};
}

// Takes any text, the empty one included, and never refuses; no length is checked at this point.
DssField TextField(const char* name, std::string dss::Header::*member) {
  return {name, [member](const dss::Header& h) { return Json(h.*member); },
          [member](dss::Header& h, const std::string& v) -> std::string {
            h.*member = v;
            return "";
          }};
}

// Ties a date to its validity flag: while the flag is false the getter gives JSON null, whatever
// the date member holds.
DssField DateField(const char* name, dss::DateTime dss::Header::*member, bool dss::Header::*valid, bool creationOnly) {
  return {name,
          [member, valid](const dss::Header& h) { return h.*valid ? Json(FormatDate(h.*member)) : Json(nullptr); },
          [member, valid](dss::Header& h, const std::string& v) -> std::string {
            // The text is parsed straight into the header, so a refused date may leave the member
            // changed. Callers then drop the header; the flag is raised after a good parse.
            if (!ParseDateText(v, &(h.*member))) return "a date YYYY-MM-DDThh:mm:ss from 2000 to 2099 is expected";
            h.*valid = true;
            return "";
          },
          creationOnly};
}

// The nullptr becomes an empty std::function, which Apply tests for before it calls a setter.
DssField ReadOnly(const char* name, std::function<Json(const dss::Header&)> get) { return {name, std::move(get), nullptr}; }

// The one table behind info, set and create: a row added here appears in all of them. It is built
// on the first call and never changed, so the pointers FindField gives out stay valid for the rest
// of the run.
const std::vector<DssField>& Fields() {
  static const std::vector<DssField> fields = {
      ReadOnly("version", [](const dss::Header& h) { return Json(h.version); }),
      ReadOnly("codec", [](const dss::Header& h) { return Json(h.codec == dss::kCodecG7231 ? "G.723.1" : "DSS SP"); }),
      TextField("author", &dss::Header::author),
      TextField("typist", &dss::Header::typist),
      NumberField("jobNumber", &dss::Header::jobNumber),
      TextField("worktype", &dss::Header::workType),
      NumberField("priority", &dss::Header::priorityLevel),
      DateField("recordStart", &dss::Header::recordStart, &dss::Header::recordStartValid, true),
      DateField("recordEnd", &dss::Header::recordEnd, &dss::Header::recordEndValid, false),
      NumberField("length", &dss::Header::lengthMs),
      TextField("notes", &dss::Header::notes),
      NumberField("objectWord", &dss::Header::objectWord),
      NumberField("processWord", &dss::Header::processWord),
      NumberField("statusWord", &dss::Header::statusWord),
      NumberField("attributeFlag", &dss::Header::attributeFlag),
      NumberField("dssStatus", &dss::Header::dssStatus),
      NumberField("priorityStatus", &dss::Header::priorityStatus),
      NumberField("playbackPosition", &dss::Header::playbackPosition),
      ReadOnly("encryptStatus", [](const dss::Header& h) { return Json(h.encryptStatus); }),
      ReadOnly("licenseId", [](const dss::Header& h) { return Json(h.licenseId); }),
      ReadOnly("quality", [](const dss::Header& h) { return Json(dss::Quality(h)); }),
      {"indexMarks", [](const dss::Header& h) { return Json(h.indexMarks); },
       [](dss::Header& h, const std::string& v) -> std::string {
         // Collected aside, so a bad part leaves the marks in the header as they were.
         std::vector<uint32_t> marks;
         for (const std::string& part : SplitList(v)) {
           uint64_t n = 0;
           if (!ParseNumber(part, UINT32_MAX, &n)) return "positions in ms, separated by commas, are expected";
           marks.push_back(static_cast<uint32_t>(n));
         }
         // Stored in ascending order however they were typed: "300,100" becomes 100, 300.
         // Duplicates stay.
         std::sort(marks.begin(), marks.end());
         h.indexMarks = marks;
         return "";
       }},
      {"verbalComments",
       [](const dss::Header& h) {
         Json list = Json::array();
         for (const auto& c : h.verbalComments) list.push_back({{"start", c.start}, {"end", c.end}});
         return list;
       },
       [](dss::Header& h, const std::string& v) -> std::string {
         std::vector<dss::VerbalComment> ranges;
         for (const std::string& part : SplitList(v)) {
           // Cut at the first dash; both sides must then be plain digits. "-5" fails on its empty
           // start and "1-2-3" on its end, "2-3".
           const size_t dash = part.find('-');
           uint64_t s = 0, e = 0;
           if (dash == std::string::npos || !ParseNumber(part.substr(0, dash), UINT32_MAX, &s) ||
               !ParseNumber(part.substr(dash + 1), UINT32_MAX, &e))
             return "START-END ranges in ms, separated by commas, are expected";
           ranges.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(e)});
         }
         // Ordered by start alone; ranges with the same start come in no promised order.
         std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
         h.verbalComments = ranges;
         return "";
       }},
      {"optionItems",
       [](const dss::Header& h) {
         Json list = Json::array();
         for (const auto& item : h.optionItems) list.push_back({{"name", item.name}, {"id", item.id}});
         return list;
       },
       [](dss::Header& h, const std::string& v) -> std::string {
         std::vector<dss::OptionItem> items;
         for (const std::string& part : SplitList(v)) {
           // The first colon divides name and ID, so an ID may contain more of them: "A:1:2" is
           // name "A" with ID "1:2". Neither may contain a comma, since SplitList has already cut
           // there.
           const size_t colon = part.find(':');
           if (colon == std::string::npos) return "NAME:ID pairs, separated by commas, are expected";
           items.push_back({part.substr(0, colon), part.substr(colon + 1)});
         }
         // Kept in the order given, unlike index marks and verbal comments.
         h.optionItems = items;
         return "";
       }},
      ReadOnly("capacities", [](const dss::Header& h) {
        return Json{{"indexMarks", dss::Capacity(h, dss::List::IndexMarks)},
                    {"verbalComments", dss::Capacity(h, dss::List::VerbalComments)},
                    {"optionItems", dss::Capacity(h, dss::List::OptionItems)}};
      }),
  };
  return fields;
}

// An exact, case-sensitive match; an unknown name gives nullptr, which Apply reports.
const DssField* FindField(const std::string& name) {
  for (const DssField& f : Fields())
    if (name == f.name) return &f;
  return nullptr;
}

// "VTCF code (0x...)" and the module's reason.
int FailDss(const std::string& what, int32_t r, const std::string& why) {
  // The cast prints a negative code as its 32-bit pattern: -1 reads 0xffffffff.
  std::fprintf(stderr, "vtsp: %s failed: 0x%08x%s%s\n", what.c_str(), static_cast<unsigned>(r),
               why.empty() ? "" : ": ", Cut(why, 200).c_str());
  return kCallFailed;
}

// Applies FIELD=VALUE; false (and a message) for an unknown field or a bad value.
bool Apply(dss::Header& h, const std::string& name, const std::string& value, bool creating) {
  const DssField* f = FindField(name);
  // Three cases share one message: no such field, a field without a setter, and a creation field
  // used with set. The order matters, as f must be known to be non-null before it is used.
  if (f == nullptr || !f->set || (f->onlyAtCreation && !creating)) {
    std::fprintf(stderr, "vtsp: '%s' is no field that %s sets\n%s", Cut(name).c_str(),
                 creating ? "dss create" : "dss set", kDssUsage);
    return false;
  }
  // An empty string means the setter took the value; otherwise it is the reason shown to the user.
  const std::string why = f->set(h, value);
  if (!why.empty()) {
    std::fprintf(stderr, "vtsp: %s='%s': %s\n", name.c_str(), Cut(value).c_str(), why.c_str());
    return false;
  }
  return true;
}

int Info(const std::string& file, bool json) {
  dss::Header h;
  std::string why;
  // The header is read in full before anything is printed, so a failure leaves stdout empty.
  if (int32_t r = dss::ReadHeaderFile(PathOf(file), &h, &why); r != 0) return FailDss("reading " + file, r, why);
  Json out = Json::object();
  for (const DssField& f : Fields()) out[f.name] = f.get(h);
  if (json) {
    std::printf("%s\n", out.dump(2).c_str());
    return kOk;
  }
  // Strings are printed without quotes and the rest as JSON, so a date that is not set appears as
  // "null" and a list in brackets.
  for (const auto& [name, value] : out.items())
    std::printf("%s: %s\n", name.c_str(), value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
  return kOk;
}

// Reads the header once, applies all assignments in memory and writes once at the end. A mistake
// in the last assignment therefore leaves the file as it was, even if earlier ones were good.
int Set(const std::string& file, const std::vector<std::string>& assignments) {
  if (assignments.empty()) return UsageError("dss set takes FILE FIELD=VALUE ...", kDssUsage);
  dss::Header h;
  std::string why;
  if (int32_t r = dss::ReadHeaderFile(PathOf(file), &h, &why); r != 0) return FailDss("reading " + file, r, why);
  for (const std::string& a : assignments) {
    // Just the first "=" divides, so a value may contain others: "notes=a=b" sets notes to "a=b".
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return UsageError("'" + Cut(a) + "' is no FIELD=VALUE", kDssUsage);
    if (!Apply(h, a.substr(0, eq), a.substr(eq + 1), false)) return kBadUsage;
  }
  if (int32_t r = dss::WriteHeaderFile(PathOf(file), h, &why); r != 0) return FailDss("writing " + file, r, why);
  return kOk;
}

// args[0] is the verb and args[1] the output, so options start at index 2. Fields go into a fresh
// header in the order given, and a repeated option overrides the earlier one.
int Create(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError("dss create takes OUT.dss", kDssUsage);
  const std::string out = args[1];
  std::string from;
  double seconds = 3;
  bool force = false, haveSeconds = false;
  dss::Header h = dss::NewHeader();
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option at the very end has no value, matches none of the branches that need one and ends
    // up in the final error.
    const bool hasValue = i + 1 < args.size();
    if (a == "--force") {
      force = true;
    } else if (a == "--from" && hasValue) {
      from = args[++i];
    } else if (a == "--seconds" && hasValue) {
      char* end = nullptr;
      seconds = std::strtod(args[++i].c_str(), &end);
      // `*end` refuses leftovers such as "3s". The negated comparison also refuses NaN, for which
      // seconds <= 0 would be false, and an empty text, which strtod reads as 0.
      if (end == nullptr || *end != 0 || !(seconds > 0)) return UsageError("--seconds takes a positive number", kDssUsage);
      haveSeconds = true;
    } else if (a.rfind("--", 0) == 0 && hasValue) {
      // Any other option is a field name without its two dashes: "--author X" sets author to "X".
      // The options above have to be tested first, or they would be looked up as fields. The final
      // true allows recordStart.
      if (!Apply(h, a.substr(2), args[++i], true)) return kBadUsage;
    } else {
      return UsageError("unknown or incomplete option '" + Cut(a) + "'", kDssUsage);
    }
  }
  if (!from.empty() && haveSeconds) return UsageError("--from and --seconds exclude each other", kDssUsage);
  // Without --recordEnd the end is the start plus the recording's length.
  if (std::find(args.begin(), args.end(), "--recordEnd") == args.end()) h.recordEnd = h.recordStart;
  std::string why;
  // --force is passed on negated, so the argument is true when an existing file has to stay.
  const int32_t r = from.empty() ? dss::CreateFromTone(PathOf(out), seconds, h, !force, &why)
                                 : dss::CreateFromWav(PathOf(out), PathOf(from), h, !force, &why);
  if (r != 0) return FailDss("creating " + out, r, why);
  return kOk;
}

}  // namespace

// dss_convert.cpp: convert, and info on a recorder's file.
extern const char kDssConvertUsage[];
int DssConvert(const std::vector<std::string>& args);
// A negative result means that arg does not name a file on a recorder; see its use in CmdDss.
int DssDeviceInfo(const std::string& arg, bool json);

int CmdDss(const Options& o) {
  if (o.help) return std::printf("%s%s", kDssUsage, kDssConvertUsage), kOk;
  const std::vector<std::string>& args = o.args;
  if (args.empty()) return UsageError("dss takes create, info, set or convert", kDssUsage);
  const std::string& verb = args[0];
  if (verb == "create") return Create(args);
  // The verb stays in args[0] here and for create; both start reading behind it.
  if (verb == "convert") return DssConvert(args);
  // The recorder form is tried first. A result of 0 or more is final, even a failure; a negative
  // one falls through to Info, which reads the argument as a file on the PC.
  if (verb == "info" && args.size() == 2)
    if (const int rc = DssDeviceInfo(args[1], o.json); rc >= 0) return rc;
  if (verb == "info") return args.size() == 2 ? Info(args[1], o.json) : UsageError("dss info takes FILE", kDssUsage);
  if (verb == "set") {
    // Without this check begin() + 2 would lie beyond the end of args.
    if (args.size() < 2) return UsageError("dss set takes FILE FIELD=VALUE ...", kDssUsage);
    return Set(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  return UsageError("unknown dss command '" + Cut(verb) + "'", kDssUsage);
}

}  // namespace vtsp
