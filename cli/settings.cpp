// vtsp settings and capabilities: the device-information objects, reached late
// bound by the property names of the public record layouts, so that every object
// whose layout is listed there appears here without code of its own.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdlib>
#include <memory>
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "foundation/result_codes.h"
#include "plugins/include/vtsp_vdi_records.h"

namespace vtsp {
namespace {

using vdi::Field;
using vdi::FieldKind;
using vdi::RecordLayout;

// One device-information object: its layout and the interface pointer the hub
// returned for it. The object is aggregated, so this exact pointer is the one
// that answers Invoke (its IDispatch through QueryInterface would be the outer
// object's).
struct VdiObject {
  const RecordLayout* layout = nullptr;
  std::string interfaceName;
  com_ptr<IDispatch> dispatch;
};

bool IsVersionSuffix(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The object's interfaces, "IVTSP" + objectName first, then its later versions.
std::vector<const vt::com::interface_entry*> InterfacesOf(const RecordLayout& layout) {
  const std::string base = std::string("IVTSP") + layout.objectName;
  std::vector<const vt::com::interface_entry*> found;
  for (const auto& entry : vt::idl::vtadsp_interfaces) {
    const std::string_view name = entry.name;
    if (name.substr(0, base.size()) == base && IsVersionSuffix(name.substr(base.size()))) found.push_back(&entry);
  }
  return found;
}

// Whether the pointer knows a name through its own IDispatch.
bool Knows(IDispatch* object, const char* name) {
  VtString wide = VtFromUtf8(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = 0;
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
}

bool HasProperty(const Field& f);

// Whether the pointer knows every property of the layout.
bool KnowsAll(IDispatch* object, const RecordLayout& layout) {
  for (const Field& f : layout)
    if (HasProperty(f) && !vdi::SameName(f.name, "dwVersion") && !Knows(object, f.name)) return false;
  return true;
}

// The object of that layout from the hub. The layout's first interface is asked
// for; when a later version offers properties the first one lacks (the record's
// fields are not in interface order everywhere), the first version that knows them
// all is used instead.
HRESULT OpenObject(IVTSPVeltraDeviceInfo* hub, const RecordLayout& layout, VdiObject& out) {
  out.layout = &layout;
  const auto interfaces = InterfacesOf(layout);
  if (interfaces.empty()) return E_NOINTERFACE;
  HRESULT first = E_NOINTERFACE;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    com_ptr<IDispatch> object;
    const HRESULT hr = hub->QueryVDIInterface(*interfaces[i]->iid, object.put_void());
    if (i == 0) first = FAILED(hr) ? hr : (object ? S_OK : E_NOINTERFACE);
    if (FAILED(hr) || !object) {
      if (i == 0) return first;  // the object is absent
      continue;
    }
    out.dispatch = object;
    out.interfaceName = interfaces[i]->name;
    if (KnowsAll(object.get(), layout)) break;
  }
  return out.dispatch ? S_OK : first;
}

// A property's name in the object model: the field name, "Version" for the header's dwVersion.
const char* PropertyName(const Field& f) { return vdi::SameName(f.name, "dwVersion") ? "Version" : f.name; }

bool HasProperty(const Field& f) {
  return !(f.flags & vdi::kNoProperty) && f.kind != FieldKind::Reserved && f.kind != FieldKind::Pointer;
}

HRESULT Call(IDispatch* object, const char* name, WORD flags, std::vector<VARIANT>& args, VARIANT* result) {
  VtString wide = VtFromUtf8(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.empty() ? nullptr : args.data(), (flags & DISPATCH_PROPERTYPUT) ? &named : nullptr,
                    static_cast<UINT>(args.size()), (flags & DISPATCH_PROPERTYPUT) ? 1u : 0u};
  EXCEPINFO info{};
  UINT argError = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argError);
}

// What a property read gave beside its value.
struct ReadNotes {
  bool failed = false;         // some read failed
  Json unsupported = Json::array();  // properties that hold the recorder's not-supported marker
  Json errors = Json::object();      // property -> result text of its failed read
};

// The property's value as JSON: a number or a text; null for the recorder's
// not-supported marker (the property is then listed in notes->unsupported) and
// for a failed read (listed in notes->errors with the result).
// With an entry number, the property of that entry (the entries of a table, a list or
// scenes): `name` is then the indexed property's.
Json GetValue(IDispatch* object, const Field& f, ReadNotes* notes, int entry = -1, const char* name = nullptr) {
  bool unsupported = false;
  std::string error;
  if (name == nullptr) name = PropertyName(f);
  auto one = [&](std::vector<VARIANT>& args) -> Json {
    if (entry >= 0) {
      VARIANT number;
      VariantInit(&number);
      number.vt = VT_I4;
      number.lVal = entry;
      args.insert(args.end(), number);  // the entry number is the first argument (the last in the array)
    }
    vt::unique_variant v;
    const HRESULT hr = Call(object, name, DISPATCH_PROPERTYGET, args, &v);
    Json out;
    if (hr == S_FALSE || hr == E_DEVICE_NOT_SUPPORTED || hr == E_FUNCTION_NOT_SUPPORTED) {
      // the object has no value: this recorder lacks the setting (or, for the skip
      // intervals and skip modes of a scene, has the other kind)
      unsupported = true;
    } else if (FAILED(hr)) {
      notes->failed = true;
      if (error.empty()) error = ResultText(hr);
    } else if (v.vt == VT_DATE) {
      SYSTEMTIME t{};
      char text[64];
      if (VariantTimeToSystemTime(v.date, &t)) {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                      t.wMinute, t.wSecond);
        out = text;
      }
    } else if (v.vt == VT_BSTR) {
      out = Utf8(v.bstrVal);
    } else {
      vt::unique_variant n;
      if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_UI4))) {
        const uint32_t value = n.ulVal;
        const uint32_t marker = vdi::NotSupportedMarker(f);
        if (marker != 0 && value == marker)
          unsupported = true;
        else
          out = value;
      } else if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4))) {
        out = static_cast<int32_t>(n.lVal);
      } else {
        out = "(a value of type " + std::to_string(v.vt) + ")";
      }
    }
    return out;
  };
  if (f.kind == FieldKind::Bytes) {  // an indexed property: one value per byte
    Json list = Json::array();
    for (uint16_t i = 0; i < f.width; ++i) {
      std::vector<VARIANT> args(1);
      VariantInit(&args[0]);
      args[0].vt = VT_I4;
      args[0].lVal = i;
      list.push_back(one(args));
    }
    if (unsupported) notes->unsupported.push_back(name);
    if (!error.empty()) notes->errors[name] = error;
    return list;
  }
  std::vector<VARIANT> none;
  Json value = one(none);
  if (unsupported) notes->unsupported.push_back(name);
  if (!error.empty()) notes->errors[name] = error;
  return value;
}

// The text of a text entry, as a text field of the entry buffer's size.
constexpr Field kEntryText{"text", 0, vdi::kVdiTextUnits, FieldKind::Text, 0};

// The properties an entry has: the text property, or each field of the entry record.
std::vector<std::pair<std::string, const Field*>> EntryProperties(const vdi::EntryList& list) {
  std::vector<std::pair<std::string, const Field*>> out;
  if (list.textProperty != nullptr) {
    out.emplace_back(list.textProperty, &kEntryText);
    return out;
  }
  for (const Field& f : *list.entryLayout)
    if (HasProperty(f)) out.emplace_back(f.name, &f);
  return out;
}

// The entries of an object whose record heads a table: [{"entry": N, PROPERTY: VALUE, ...}].
Json Entries(const VdiObject& o, ReadNotes* notes) {
  Json rows = Json::array();
  const vdi::EntryList* list = vdi::FindEntryList(*o.layout);
  if (list == nullptr) return rows;
  ReadNotes countNotes;
  const Json slots = GetValue(o.dispatch.get(), *vdi::FindField(*o.layout, list->slotsField), &countNotes);
  if (!slots.is_number_unsigned()) return rows;
  const auto properties = EntryProperties(*list);
  for (uint32_t i = 0; i < slots.get<uint32_t>() && !properties.empty(); ++i) {
    const int entry = static_cast<int>(list->firstEntry + i);
    // An entry the object refuses by its number (a comment beyond the entries in
    // use) is no row.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = entry;
    std::vector<VARIANT> args{number};
    vt::unique_variant probe;
    if (Call(o.dispatch.get(), properties.front().first.c_str(), DISPATCH_PROPERTYGET, args, &probe) == E_INVALIDARG)
      continue;
    Json row{{"entry", entry}};
    ReadNotes entryNotes;
    for (const auto& [name, field] : properties)
      row[name] = GetValue(o.dispatch.get(), *field, &entryNotes, entry, name.c_str());
    if (!entryNotes.errors.empty()) row["errors"] = entryNotes.errors;
    notes->failed |= entryNotes.failed;
    rows.push_back(row);
  }
  return rows;
}

// {"interface", "properties", "unsupported", "errors"[, "entries"]} of one object.
Json Properties(const VdiObject& o, ReadNotes* notes) {
  Json props = Json::object();
  for (const Field& f : *o.layout)
    if (HasProperty(f)) props[PropertyName(f)] = GetValue(o.dispatch.get(), f, notes);
  Json doc{{"interface", o.interfaceName},
           {"properties", props},
           {"unsupported", notes->unsupported},
           {"errors", notes->errors}};
  if (vdi::FindEntryList(*o.layout) != nullptr) doc["entries"] = Entries(o, notes);
  return doc;
}

// A value in the text form: a missing one as the recorder's "not supported" or as
// the read's failure.
std::string Shown(const Json& v, const std::string& error) {
  if (v.is_null()) return error.empty() ? "not supported" : error;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string s;
    for (const auto& e : v) s += (s.empty() ? "" : " ") + Shown(e, error);
    return s;
  }
  return v.dump();
}

const RecordLayout* LayoutOfObject(const std::string& name) {
  const RecordLayout* r = vdi::FindLayout(name);
  if (!r && name.substr(0, 5) == "IVTSP") r = vdi::FindLayout(name.substr(5));
  return r && r->objectName ? r : nullptr;
}

std::string ObjectList(bool writable) {
  std::string s;
  for (const RecordLayout* r : vdi::kRecordLayouts)
    if (r->objectName && r->writable == writable) s += std::string(s.empty() ? "" : ", ") + r->name;
  return s;
}

// The root and the device stay alive while the hub is used: releasing the last
// root ends the plug-in's session, and the objects then reach no device.
struct Session {
  com_ptr<IVTServiceProvider> root;
  com_ptr<IVTSPDevice> device;
  com_ptr<IVTSPVeltraDeviceInfo> hub;
};

int OpenSession(const std::string& name, Session& session) {
  if (const int rc = vtsp::OpenDevice(name, session.root, session.device); rc != kOk) return rc;
  com_ptr<IVTSPVeltraDeviceInfo>& hub = session.hub;
  const HRESULT hr = OpenHub(session.device.get(), hub);
  if (FAILED(hr) || !hub) return Fail("opening the device information of " + Cut(name), FAILED(hr) ? hr : E_NOINTERFACE);
  return kOk;
}

// Prints the objects of the layouts that pass `pick`; a named object that is absent fails.
int PrintObjects(const Options& o, const std::vector<const RecordLayout*>& layouts, bool named) {
  Session session;
  if (int rc = OpenSession(o.args[0], session); rc != kOk) return rc;
  IVTSPVeltraDeviceInfo* hub = session.hub.get();
  bool failed = false;
  Json all = Json::object();
  std::vector<std::string> absent;
  for (const RecordLayout* layout : layouts) {
    VdiObject object;
    const HRESULT hr = OpenObject(hub, *layout, object);
    if (FAILED(hr)) {
      if (named) return Fail(std::string("opening ") + layout->name, hr);
      absent.push_back(layout->name);
      continue;
    }
    ReadNotes notes;
    all[layout->name] = Properties(object, &notes);
    failed |= notes.failed;
  }
  if (o.json) {
    Json doc{{"objects", all}};
    if (!named) doc["absent"] = absent;
    std::printf("%s\n", doc.dump(2).c_str());
    return failed ? kCallFailed : kOk;
  }
  bool first = true;
  for (const auto& [name, object] : all.items()) {
    std::printf("%s%s (%s)\n", first ? "" : "\n", name.c_str(), object["interface"].get<std::string>().c_str());
    first = false;
    for (const auto& [property, value] : object["properties"].items()) {
      const Json& error = object["errors"].contains(property) ? object["errors"][property] : Json();
      std::printf("  %-30s %s\n", property.c_str(), Shown(value, error.is_string() ? error.get<std::string>() : "").c_str());
    }
    if (!object.contains("entries")) continue;
    // One row per entry: its number, then each property (a text entry: the text alone).
    for (const Json& row : object["entries"]) {
      std::string line;
      for (const auto& [property, value] : row.items()) {
        if (property == "entry" || property == "errors") continue;
        const Json& error = row.contains("errors") && row["errors"].contains(property) ? row["errors"][property] : Json();
        const std::string shown = Shown(value, error.is_string() ? error.get<std::string>() : "");
        line += (line.empty() ? "" : "  ") + (row.size() <= (row.contains("errors") ? 3u : 2u) ? shown : property + "=" + shown);
      }
      std::printf("  [%d] %s\n", row["entry"].get<int>(), line.c_str());
    }
  }
  if (!absent.empty()) {
    std::string list;
    for (const auto& a : absent) list += (list.empty() ? "" : ", ") + a;
    std::printf("%sabsent: %s\n", all.empty() ? "" : "\n", list.c_str());
  }
  return failed ? kCallFailed : kOk;
}

std::vector<const RecordLayout*> ObjectLayouts(bool writable) {
  std::vector<const RecordLayout*> out;
  for (const RecordLayout* r : vdi::kRecordLayouts)
    if (r->objectName && r->writable == writable) out.push_back(r);
  return out;
}

struct Put {
  std::string text;  // OBJECT.PROPERTY=VALUE (OBJECT[ENTRY].PROPERTY=VALUE) as given
  const RecordLayout* layout;
  const Field* field;
  std::string value;
  std::string property;  // the property's name in the object model
  int entry = -1;        // an entry's property: its entry number
};

// The value as the variant a put passes: a number for integer fields, a text otherwise.
bool ToVariant(const Put& p, VARIANT& v, std::string* why) {
  VariantInit(&v);
  if (p.field->kind == FieldKind::Text) {
    v.vt = VT_BSTR;
    const VtString wide = VtFromUtf8(p.value);
    v.bstrVal = SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
    return true;
  }
  if (!vdi::IsInteger(*p.field)) {
    *why = "this property takes no value from the command line";
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(p.value.c_str(), &end, 0);
  if (p.value.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > UINT32_MAX) {
    *why = "expected a whole number (decimal or 0x hexadecimal)";
    return false;
  }
  if (n > INT32_MAX) {
    v.vt = VT_UI4;
    v.ulVal = static_cast<ULONG>(n);
  } else {
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(n);
  }
  return true;
}

// Whether a property of a writable object takes a value from a command or a file.
bool Settable(const Field& f) { return HasProperty(f) && !(f.flags & vdi::kReadOnly); }

// "NAME[N]": NAME and N; -1 when there is no index, -2 when it is no entry number.
int SplitEntry(std::string& name) {
  const size_t open = name.find('[');
  if (open == std::string::npos || name.back() != ']') return -1;
  const std::string digits = name.substr(open + 1, name.size() - open - 2);
  name.resize(open);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -2;
  const long n = std::strtol(digits.c_str(), nullptr, 10);
  return n > 0xFFFF ? -2 : static_cast<int>(n);
}

// OBJECT[N].PROPERTY=VALUE (or OBJECT.PROPERTY[N]=VALUE, as export writes it): the
// property of entry N.
bool ParseEntryPut(const RecordLayout& layout, const std::string& property, int entry, const std::string& value,
                   Put* out, std::string* why) {
  const vdi::EntryList* list = vdi::FindEntryList(layout);
  if (list == nullptr) {
    *why = std::string(layout.name) + " has no entries";
    return false;
  }
  for (const auto& [name, field] : EntryProperties(*list)) {
    if (name != property || !Settable(*field)) continue;
    *out = Put{std::string(layout.name) + "[" + std::to_string(entry) + "]." + property + "=" + value, &layout, field,
               value, property, entry};
    return true;
  }
  std::string names;
  for (const auto& [name, field] : EntryProperties(*list))
    if (Settable(*field)) names += (names.empty() ? "" : ", ") + name;
  *why = std::string("the entries of ") + layout.name + " have no property '" + Cut(property) + "' that can be set (" +
         names + ")";
  return false;
}

// One OBJECT.PROPERTY=VALUE, checked against the layouts; false and *why on a fault.
bool ParsePut(const std::string& objectText, const std::string& propertyText, const std::string& value, Put* out,
              std::string* why) {
  std::string object = objectText, property = propertyText;
  int entry = SplitEntry(object);
  if (entry == -1) entry = SplitEntry(property);
  if (entry == -2) {
    *why = "an entry number is a whole number from 0 to 65535: '" + Cut(objectText + "." + propertyText) + "'";
    return false;
  }
  const RecordLayout* layout = LayoutOfObject(object);
  if (!layout) {
    *why = "no device-information object '" + Cut(object) + "' (objects: " + ObjectList(true) + ")";
    return false;
  }
  if (!layout->writable) {
    *why = std::string(layout->name) + " cannot be changed";
    return false;
  }
  if (entry >= 0) return ParseEntryPut(*layout, property, entry, value, out, why);
  const Field* field = vdi::FindField(*layout, property);
  if (!field || !Settable(*field)) {
    *why = std::string(layout->name) + " has no property '" + Cut(property) + "' that can be set";
    return false;
  }
  *out = Put{std::string(layout->name) + "." + property + "=" + value, layout, field, value, property};
  return true;
}

// Puts every value on one device's objects; when all succeed and `write`, one Flush
// per object changed. Nothing is written when any put fails. The report of the
// device goes to *report (the --json document's entry; built only with --json).
int ApplyPuts(const Options& o, const std::string& deviceName, const std::vector<Put>& puts, bool write,
              bool nameDevice, Json* report, const Session* opened = nullptr) {
  const std::string prefix = nameDevice ? deviceName + ": " : "";
  Session session;
  if (opened) session = *opened;  // a device of a root the caller holds
  else if (int rc = OpenSession(deviceName, session); rc != kOk) return rc;
  IVTSPVeltraDeviceInfo* hub = session.hub.get();
  std::vector<VdiObject> objects;  // in the order of their first put
  auto objectOf = [&](const RecordLayout* layout, HRESULT* hr) -> VdiObject* {
    for (auto& obj : objects)
      if (obj.layout == layout) return &obj;
    VdiObject obj;
    *hr = OpenObject(hub, *layout, obj);
    if (FAILED(*hr)) return nullptr;
    objects.push_back(obj);
    return &objects.back();
  };
  Json results = Json::array();
  bool anyFailed = false;
  for (const Put& p : puts) {
    HRESULT hr = S_OK;
    VdiObject* object = objectOf(p.layout, &hr);
    std::string why;
    vt::unique_variant v;
    if (!object) {
      why = "the recorder has no such object";
    } else if (!ToVariant(p, v, &why)) {
      hr = E_INVALIDARG;
    } else {
      std::vector<VARIANT> args{v};  // v keeps ownership of the value
      if (p.entry >= 0) {  // the entry number is the first argument, the value the last
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_I4;
        number.lVal = p.entry;
        args.push_back(number);
      }
      hr = Call(object->dispatch.get(), p.property.c_str(), DISPATCH_PROPERTYPUT, args, nullptr);
    }
    if (o.json) {  // the report is built only for a reader of it: a fleet's is thousands of puts
      Json r{{"put", p.text}, {"object", p.layout->name}, {"property", p.property}, {"value", p.value},
             {"result", ResultText(hr)}};
      if (p.entry >= 0) r["entry"] = p.entry;
      if (!why.empty()) r["error"] = why;
      results.push_back(std::move(r));
    }
    if (FAILED(hr)) {
      anyFailed = true;
      if (!o.json)
        std::fprintf(stderr, "vtsp: %s%s=%s: %s%s%s\n", prefix.c_str(), p.text.substr(0, p.text.find('=')).c_str(),
                     Cut(p.value).c_str(), ResultText(hr).c_str(), why.empty() ? "" : ": ", why.c_str());
    }
  }
  // A command is applied whole or not at all: after a failed put nothing is
  // written, and the successful puts stay pending in this process only.
  Json written = Json::array();
  bool writeFailed = false;
  if (!anyFailed && write) {
    for (const VdiObject& obj : objects) {
      std::vector<VARIANT> none;
      vt::unique_variant result;
      const char* method = "Flush";
      const HRESULT hr = Call(obj.dispatch.get(), method, DISPATCH_METHOD, none, &result);
      if (o.json) written.push_back(Json{{"object", obj.layout->name}, {"call", method}, {"result", ResultText(hr)}});
      if (FAILED(hr)) {
        writeFailed = true;
        if (!o.json)
          std::fprintf(stderr, "vtsp: %s%s %s: %s\n", prefix.c_str(), obj.layout->name, method,
                       ResultText(hr).c_str());
      } else if (!o.json) {
        std::printf("%s%s: %s done\n", prefix.c_str(), obj.layout->name, method);
      }
    }
  } else if (!o.json && anyFailed) {
    std::fprintf(stderr, "vtsp: %snothing written: %s\n", prefix.c_str(),
                 write ? "a put of this command failed" : "a value would be refused");
  } else if (!o.json) {
    std::printf("%s: every value would be accepted (%zu in %zu objects); nothing written\n", deviceName.c_str(),
                puts.size(), objects.size());
  }
  *report = Json{{"device", deviceName}, {"puts", results}, {"applied", write && !anyFailed && !writeFailed},
                 {"accepted", !anyFailed}, {"writes", written}};
  return anyFailed || writeFailed ? kCallFailed : kOk;
}

int ApplySettings(const Options& o, const char* usage) {
  std::vector<Put> puts;
  for (size_t i = 2; i < o.args.size(); ++i) {
    const std::string& a = o.args[i];
    if (a == "--flush") continue;  // the one way of writing, named for scripts that say so
    if (a == "--set")
      return UsageError("--set is not offered: a value staged with Set lives only as long as the process that "
                        "staged it, and vtsp ends with the command; settings set writes with Flush",
                        usage);
    const size_t dot = a.find('.'), eq = a.find('=');
    if (dot == std::string::npos || eq == std::string::npos || eq < dot)
      return UsageError("expected OBJECT.PROPERTY=VALUE, found '" + Cut(a) + "'", usage);
    Put p;
    std::string why;
    if (!ParsePut(a.substr(0, dot), a.substr(dot + 1, eq - dot - 1), a.substr(eq + 1), &p, &why))
      return UsageError(why, usage);
    puts.push_back(p);
  }
  if (puts.empty()) return UsageError("settings set needs OBJECT.PROPERTY=VALUE", usage);
  Json report;
  const int rc = ApplyPuts(o, o.args[0], puts, true, false, &report);
  if (o.json) std::printf("%s\n", report.dump(2).c_str());
  return rc;
}

// ---- settings files ------------------------------------------------------------------------

constexpr int kSettingsFileFormat = 1;

// Whether an export carries the property: a value a file can give back (a number or a
// text; no clock, which would be stale when applied, and no secret).
bool Exported(const Field& f) {
  return Settable(f) && (vdi::IsInteger(f) || f.kind == FieldKind::Text);
}

// settings DEVICE export [FILE]: every writable setting the recorder has, as one
// JSON document.
int ExportSettings(const Options& o, const char* usage) {
  if (o.args.size() > 3) return UsageError("settings export takes at most one FILE", usage);
  Session session;
  if (int rc = OpenSession(o.args[0], session); rc != kOk) return rc;
  Json settings = Json::object();
  for (const RecordLayout* layout : ObjectLayouts(true)) {
    VdiObject object;
    if (FAILED(OpenObject(session.hub.get(), *layout, object))) continue;  // the recorder has no such object
    Json values = Json::object();
    for (const Field& f : *layout) {
      if (!Exported(f)) continue;
      ReadNotes notes;
      const Json v = GetValue(object.dispatch.get(), f, &notes);
      if (v.is_null()) continue;  // a setting the recorder lacks is left out
      // ...and so is one it would not take back (a put of the value it holds is only
      // pending here: nothing is written)
      Put p;
      std::string why;
      vt::unique_variant value;
      if (!ParsePut(layout->name, PropertyName(f), v.is_string() ? v.get<std::string>() : v.dump(), &p, &why) ||
          !ToVariant(p, value, &why))
        continue;
      std::vector<VARIANT> args{value};
      if (FAILED(Call(object.dispatch.get(), PropertyName(f), DISPATCH_PROPERTYPUT, args, nullptr))) continue;
      values[PropertyName(f)] = v;
    }
    // The entries, as PROPERTY[N] (the same check: what the object would take back).
    ReadNotes notes;
    for (const Json& row : Entries(object, &notes)) {
      const int entry = row["entry"].get<int>();
      for (const auto& [name, v] : row.items()) {
        if (name == "entry" || name == "errors" || v.is_null()) continue;
        const std::string property = name + "[" + std::to_string(entry) + "]";
        Put p;
        std::string why;
        vt::unique_variant value;
        if (!ParsePut(layout->name, property, v.is_string() ? v.get<std::string>() : v.dump(), &p, &why) ||
            !ToVariant(p, value, &why))
          continue;
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_I4;
        number.lVal = entry;
        std::vector<VARIANT> args{value, number};
        if (FAILED(Call(object.dispatch.get(), p.property.c_str(), DISPATCH_PROPERTYPUT, args, nullptr))) continue;
        values[property] = v;
      }
    }
    if (!values.empty()) settings[layout->name] = values;
  }
  const Json doc{{"format", kSettingsFileFormat},
                 {"device", SerialOf(session.device.get())},
                 {"settings", settings}};
  const std::string text = doc.dump(2) + "\n";
  if (o.args.size() < 3) {
    std::fputs(text.c_str(), stdout);
    return kOk;
  }
  const std::string& file = o.args[2];
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return FailWriting("the settings file " + Cut(file) + " (" + std::strerror(errno) + ")", E_FAIL);
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !ok) return FailWriting("the settings file " + Cut(file), E_FAIL);
  if (!o.json) std::fprintf(stderr, "vtsp: %zu objects written to %s\n", settings.size(), file.c_str());
  return kOk;
}

// The puts of a settings file; false and *why when the file is not one.
bool ReadSettingsFile(const std::string& file, std::vector<Put>* puts, std::string* why) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) {
    *why = "cannot open " + Cut(file) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
  std::fclose(in);
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    *why = Cut(file) + " is not a JSON document (write one with 'vtsp settings DEVICE export FILE')";
    return false;
  }
  if (!doc.is_object() || !doc.contains("format") || doc["format"] != kSettingsFileFormat || !doc.contains("settings") ||
      !doc["settings"].is_object()) {
    *why = Cut(file) + " is not a settings file of format " + std::to_string(kSettingsFileFormat) +
           " (it needs \"format\": 1 and a \"settings\" object)";
    return false;
  }
  for (const auto& [object, values] : doc["settings"].items()) {
    if (!values.is_object()) {
      *why = "settings." + Cut(object) + " is not an object of PROPERTY: VALUE";
      return false;
    }
    for (const auto& [property, value] : values.items()) {
      std::string shown;
      if (value.is_string()) shown = value.get<std::string>();
      else if (value.is_number_integer()) shown = value.dump();
      else {
        *why = "settings." + Cut(object) + "." + Cut(property) + " is not a whole number or a text";
        return false;
      }
      Put p;
      if (!ParsePut(object, property, shown, &p, why)) {
        *why = "settings." + Cut(object) + "." + Cut(property) + ": " + *why;
        return false;
      }
      puts->push_back(p);
    }
  }
  return true;
}

// settings DEVICE|--all apply FILE [--dry-run]
int ApplySettingsFile(const Options& o, const char* usage) {
  bool dryRun = false;
  std::vector<std::string> rest;
  for (size_t i = 2; i < o.args.size(); ++i) {
    if (o.args[i] == "--dry-run") dryRun = true;
    else rest.push_back(o.args[i]);
  }
  if (rest.size() != 1) return UsageError("settings apply takes one FILE", usage);
  std::vector<Put> puts;
  std::string why;
  if (!ReadSettingsFile(rest[0], &puts, &why)) return UsageError(why, usage);

  std::vector<std::string> devices;
  // --all: every recorder of one root. (A root per recorder would start the plug-in
  // and build every recorder's objects again for each one.)
  std::vector<Session> sessions;
  if (o.args[0] == "--all") {
    com_ptr<IVTServiceProvider> root;
    if (HRESULT hr = CreateRoot(root); FAILED(hr)) return FailCreatingRoot(hr);
    std::vector<com_ptr<IVTSPDevice>> all;
    if (HRESULT hr = AllDevices(root.get(), all); FAILED(hr)) return Fail("listing the devices", hr);
    for (auto& d : all) {
      com_ptr<IVTSPVeltraDeviceInfo> hub;
      if (SUCCEEDED(OpenHub(d.get(), hub)) && hub) {
        devices.push_back("serial:" + SerialOf(d.get()));
        sessions.push_back(Session{root, d, hub});
      }
    }
    if (devices.empty()) {
      std::fprintf(stderr, "vtsp: no connected recorder has settings (see 'vtsp list')\n");
      return kCallFailed;
    }
  } else {
    devices.push_back(o.args[0]);
  }
  int rc = kOk;
  Json reports = Json::array();
  for (size_t i = 0; i < devices.size(); ++i) {
    Json report;
    const Session* opened = i < sessions.size() ? &sessions[i] : nullptr;
    if (int r = ApplyPuts(o, devices[i], puts, !dryRun, true, &report, opened); r != kOk) rc = r;
    reports.push_back(report);
  }
  if (o.json) std::printf("%s\n", Json{{"dryRun", dryRun}, {"devices", reports}}.dump(2).c_str());
  return rc;
}

#ifdef _WIN32
bool vt_stdin_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
// Switches the terminal's echo; true when it was on before.
bool vt_set_stdin_echo(bool on) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return false;
  SetConsoleMode(in, on ? (mode | ENABLE_ECHO_INPUT) : (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)));
  return (mode & ENABLE_ECHO_INPUT) != 0;
}
#else
bool vt_stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }
bool vt_set_stdin_echo(bool on) {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return false;
  const bool was = (t.c_lflag & ECHO) != 0;
  if (on) t.c_lflag |= ECHO;
  else t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
  return was;
}
#endif

// Reads one line; with a terminal, without echo.
bool ReadSecret(const char* prompt, std::string* out) {
  const bool terminal = vt_stdin_is_terminal();
  if (terminal) std::fprintf(stderr, "%s", prompt);
  const bool echoWasOn = terminal && vt_set_stdin_echo(false);
  std::getline(std::cin, *out);
  if (echoWasOn) vt_set_stdin_echo(true);
  if (terminal) std::fprintf(stderr, "\n");
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return static_cast<bool>(std::cin) || !out->empty();
}

// settings DEVICE pin change: the old and new PIN from the terminal (without echo)
// or from two lines of standard input; never from the command line.
int ChangePin(const Options& o, const char* usage) {
  if (o.args.size() != 3 || o.args[2] != "change") return UsageError("expected 'settings DEVICE pin change'", usage);
  std::string oldPin, newPin;
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      std::fill(a.begin(), a.end(), '\0');
      std::fill(b.begin(), b.end(), '\0');
    }
  } wipe{oldPin, newPin};
  if (!ReadSecret("old PIN: ", &oldPin) || !ReadSecret("new PIN (4 digits): ", &newPin))
    return UsageError("expected the old PIN and the new PIN, one per line, on standard input", usage);
  Session session;
  if (int rc = OpenSession(o.args[0], session); rc != kOk) return rc;
  VdiObject security;
  if (HRESULT hr = OpenObject(session.hub.get(), vdi::kSecuritySetting, security); FAILED(hr))
    return Fail("opening the security settings (the recorder may have no PIN)", hr);
  vt::unique_variant args[2];  // in reverse order: NewPIN, OldPIN
  for (int i = 0; i < 2; ++i) {
    const VtString wide = VtFromUtf8(i == 0 ? newPin : oldPin);
    args[i].vt = VT_BSTR;
    args[i].bstrVal = SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
  }
  std::vector<VARIANT> list{args[0], args[1]};
  HRESULT hr = Call(security.dispatch.get(), "ChangePINCode", DISPATCH_METHOD, list, nullptr);
  if (hr == E_BAD_ID) return Fail("changing the PIN: the old PIN is not the recorder's", hr);
  if (hr == E_INVALIDARG) return Fail("changing the PIN: the new PIN must be exactly 4 digits", hr);
  if (FAILED(hr)) return Fail("changing the PIN", hr);
  std::vector<VARIANT> none;
  vt::unique_variant result;
  hr = Call(security.dispatch.get(), "Flush", DISPATCH_METHOD, none, &result);
  if (FAILED(hr)) return FailWriting("the new PIN to the recorder", hr);
  if (!o.json) std::printf("%s: PIN changed\n", o.args[0].c_str());
  return kOk;
}

}  // namespace

HRESULT OpenHub(IVTSPDevice* device, com_ptr<IVTSPVeltraDeviceInfo>& hub) {
  com_ptr<IVTSPDVRConfiguration> config;
  HRESULT hr = device->QueryFunctionInterface(IID_IVTSPDVRConfiguration, config.put_void());
  if (FAILED(hr)) return hr;
  if (!config) return E_NOINTERFACE;
  return config->QueryVeltraDeviceInfo(hub.put());
}

int CmdSettings(const Options& o) {
  static const std::string usage =
      "usage: vtsp settings DEVICE [OBJECT] [--json]\n"
      "       vtsp settings DEVICE set OBJECT.PROPERTY=VALUE|OBJECT[ENTRY].PROPERTY=VALUE ... [--flush] [--json]\n"
      "       vtsp settings DEVICE export [FILE]\n"
      "       vtsp settings DEVICE|--all apply FILE [--dry-run] [--json]\n"
      "       vtsp settings DEVICE pin change\n"
      "  prints every property of the device's setting objects (or of OBJECT) with its\n"
      "  value; \"not supported\" marks a setting the recorder lacks (250, 64250).\n"
      "  --json: {\"objects\": {NAME: {\"interface\", \"properties\": {PROPERTY: VALUE},\n"
      "  \"unsupported\": [PROPERTY], \"errors\": {PROPERTY: RESULT}}}, \"absent\": [NAME]};\n"
      "  the VALUE of a setting the recorder lacks, or of a failed read, is null.\n"
      "  An object with entries (ID and text tables, lists, scenes) shows them as rows\n"
      "  [ENTRY] (--json: \"entries\": [{\"entry\": N, PROPERTY: VALUE}]); OBJECT[ENTRY].PROPERTY\n"
      "  sets one entry, export and apply carry them as PROPERTY[ENTRY].\n"
      "  set: puts each value, then writes each object changed with Flush (written and\n"
      "  read back; --flush says so). A put that fails is printed with its result\n"
      "  code, and then NOTHING is written: not even the puts of the same command\n"
      "  that succeeded.\n"
      "  export [FILE]: every writable setting the recorder has (clock and PIN left out)\n"
      "  as one JSON document {\"format\": 1, \"device\", \"settings\": {OBJECT: {PROPERTY:\n"
      "  VALUE}}}, to FILE or standard output.\n"
      "  DEVICE|--all apply FILE [--dry-run]: puts every value of a settings file on the\n"
      "  device (--all: on every connected recorder); a refused value is reported by\n"
      "  object, property, value and reason and then nothing is written to that\n"
      "  device; else one Flush per object. --dry-run checks every value and writes\n"
      "  nothing.\n"
      "  pin change: reads the old and the new PIN (4 digits) from the terminal without\n"
      "  echo, or as two lines of standard input, changes the PIN and writes it.\n"
      "  objects: " + ObjectList(true) + "\n";
  if (o.help) return std::printf("%s", usage.c_str()), kOk;
  if (o.args.empty()) return UsageError("settings needs a DEVICE", usage.c_str());
  if (o.args.size() >= 2 && o.args[1] == "set") return ApplySettings(o, usage.c_str());
  if (o.args.size() >= 2 && o.args[1] == "export") return ExportSettings(o, usage.c_str());
  if (o.args.size() >= 2 && o.args[1] == "apply") return ApplySettingsFile(o, usage.c_str());
  if (o.args.size() >= 2 && o.args[1] == "pin") return ChangePin(o, usage.c_str());
  if (o.args[0] == "--all") return UsageError("--all goes with apply only", usage.c_str());
  if (o.args.size() > 2) return UsageError("settings takes DEVICE and at most one OBJECT", usage.c_str());
  if (o.args.size() == 2) {
    const RecordLayout* layout = LayoutOfObject(o.args[1]);
    if (!layout)
      return UsageError("no device-information object '" + Cut(o.args[1]) + "' (objects: " + ObjectList(true) + ", " +
                            ObjectList(false) + ")",
                        usage.c_str());
    return PrintObjects(o, {layout}, true);
  }
  return PrintObjects(o, ObjectLayouts(true), false);
}

int CmdCapabilities(const Options& o) {
  static const std::string usage =
      "usage: vtsp capabilities DEVICE [--json]\n"
      "  prints every property of the device's capability descriptors with its value;\n"
      "  --json gives the document `vtsp settings --help` describes\n"
      "  descriptors: " + ObjectList(false) + "\n";
  if (o.help) return std::printf("%s", usage.c_str()), kOk;
  if (o.args.size() != 1) return UsageError("capabilities takes one DEVICE", usage.c_str());
  return PrintObjects(o, ObjectLayouts(false), false);
}

}  // namespace vtsp
