// vtsp settings and capabilities: the device-information objects, reached late
// bound by the property names of the public record layouts, so that every object
// whose layout is listed there appears here without code of its own. An object's
// entries (kEntryLists: tables, lists, scenes, setups, with a second index where a
// group of fields repeats) and its properties beyond its record's fields
// (kObjectProperties) are rows of the same tables.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdlib>
#include <memory>
#include <optional>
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

bool ReadSecret(const char* prompt, std::string* out);

// One object the command line shows: its own record (null: none, as for the folder
// properties, which the core record counts), its entries (null: none).
struct ObjectType {
  const char* name;        // as printed and in settings files: the record's name, or the object's
  const char* objectName;  // "IVTSP" + objectName is its first interface
  const RecordLayout* record;
  const vdi::EntryList* entries;
  bool writable;
};

const std::vector<ObjectType>& ObjectTypes() {
  static const std::vector<ObjectType> all = [] {
    std::vector<ObjectType> v;
    for (const RecordLayout* r : vdi::kRecordLayouts)
      if (r->objectName) v.push_back({r->name, r->objectName, r, vdi::FindEntryList(*r), r->writable});
    for (const vdi::EntryList& e : vdi::kEntryLists)
      if (e.objectName) v.push_back({e.objectName, e.objectName, nullptr, &e, e.entryLayout->writable});
    return v;
  }();
  return all;
}

const ObjectType& TypeOf(const RecordLayout& layout) {
  for (const ObjectType& t : ObjectTypes())
    if (t.record == &layout) return t;
  std::abort();  // every layout with an object is a type
}

// Where a property is: the object's own, each entry's, or each group's of an entry.
enum class Level { Object, Entry, Item };

struct Property {
  std::string name;  // in the object model
  const Field* field;
  Level level;
};

bool IsVersionSuffix(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The object's interfaces, "IVTSP" + objectName first, then its later versions.
std::vector<const vt::com::interface_entry*> InterfacesOf(const ObjectType& type) {
  const std::string base = std::string("IVTSP") + type.objectName;
  std::vector<const vt::com::interface_entry*> found;
  for (const auto& entry : vt::idl::vtadsp_interfaces) {
    const std::string_view name = entry.name;
    if (name.substr(0, base.size()) == base && IsVersionSuffix(name.substr(base.size()))) found.push_back(&entry);
  }
  return found;
}

// A property's name in the object model: the field name, "Version" for the header's dwVersion.
const char* PropertyName(const Field& f) { return vdi::SameName(f.name, "dwVersion") ? "Version" : f.name; }

bool HasProperty(const Field& f) {
  return !(f.flags & vdi::kNoProperty) && f.kind != FieldKind::Reserved && f.kind != FieldKind::Pointer;
}
// Whether a property of a writable object takes a value from a command or a file.
bool Settable(const Field& f) { return HasProperty(f) && !(f.flags & vdi::kReadOnly); }
// Whether a property is ever read (a password is only written).
bool Readable(const Field& f) { return HasProperty(f) && !(f.flags & vdi::kWriteOnly); }

// The text of a text entry, as a text field of the entry buffer's size.
constexpr Field kEntryText{"text", 0, vdi::kVdiTextUnits, FieldKind::Text, 0};

// The properties of one level of an object: its record's fields and its own
// properties beyond them; an entry's fields (not the header's dwVersion of an entry
// record, nor a group's) and its properties beyond them; the fields of a group, named
// as group 0's without the 0.
std::vector<Property> PropertiesOf(const ObjectType& type, Level level) {
  std::vector<Property> out;
  const vdi::EntryList* list = type.entries;
  if (level == Level::Object && type.record != nullptr) {
    for (const Field& f : *type.record)
      if (HasProperty(f)) out.push_back({PropertyName(f), &f, level});
  } else if (level == Level::Entry && list != nullptr && list->textProperty != nullptr) {
    out.push_back({list->textProperty, &kEntryText, level});
  } else if (level != Level::Object && list != nullptr && list->entryLayout != nullptr) {
    for (const Field& f : *list->entryLayout) {
      if (!HasProperty(f) || vdi::SameName(f.name, "dwVersion")) continue;
      if (level == Level::Entry && !vdi::IsGroupField(*list, f)) out.push_back({f.name, &f, level});
      if (level == Level::Item && vdi::IsFirstGroupField(*list, f)) {
        const std::string_view name(f.name);
        out.push_back({std::string(name.substr(0, name.size() - 1)), &f, level});
      }
    }
  }
  if (level == Level::Item) return out;
  for (const vdi::ObjectProperty& p : vdi::kObjectProperties)
    if (vdi::SameName(type.objectName, p.objectName) && p.perEntry == (level == Level::Entry))
      out.push_back({p.property.name, &p.property, level});
  return out;
}

// Whether the pointer knows a name through its own IDispatch.
bool Knows(IDispatch* object, const char* name) {
  VtString wide = VtFromUtf8(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
  DISPID id = 0;
  return SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
}

// Whether the pointer knows every property of the object, at every level.
bool KnowsAll(IDispatch* object, const ObjectType& type) {
  for (Level level : {Level::Object, Level::Entry, Level::Item})
    for (const Property& p : PropertiesOf(type, level))
      if (p.name != "Version" && !Knows(object, p.name.c_str())) return false;
  return true;
}

// One device-information object: its type and the interface pointer the hub
// returned for it. The object is aggregated, so this exact pointer is the one
// that answers Invoke (its IDispatch through QueryInterface would be the outer
// object's).
struct VdiObject {
  const ObjectType* type = nullptr;
  std::string interfaceName;
  com_ptr<IDispatch> dispatch;
  std::optional<uint32_t> slots;  // an object with entries: how many there are, when that reads
};

VARIANT Index(int n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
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
// With indices (an entry number, then a group number), the indexed property of that
// entry: `name` is then the indexed property's.
Json GetValue(IDispatch* object, const Field& f, ReadNotes* notes, const std::vector<int>& indices = {},
              const char* name = nullptr) {
  bool unsupported = false;
  std::string error;
  if (name == nullptr) name = PropertyName(f);
  auto one = [&](std::vector<VARIANT>& args) -> Json {
    // the entry number is the first argument (the last in the array)
    for (auto i = indices.rbegin(); i != indices.rend(); ++i) args.push_back(Index(*i));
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
  Json value;
  if (f.kind == FieldKind::Bytes) {  // an indexed property: one value per byte
    value = Json::array();
    for (uint16_t i = 0; i < f.width; ++i) {
      std::vector<VARIANT> args{Index(i)};
      value.push_back(one(args));
    }
  } else {
    std::vector<VARIANT> none;
    value = one(none);
  }
  if (unsupported) notes->unsupported.push_back(name);
  if (!error.empty()) notes->errors[name] = error;
  return value;
}

// The object of that type from the hub. The type's first interface is asked for;
// when a later version offers properties the first one lacks (the record's fields
// are not in interface order everywhere), the first version that knows them all is
// used instead. An object with entries learns how many there are: from its own
// record, or from the object of the record that counts them.
HRESULT OpenObject(IVTSPVeltraDeviceInfo* hub, const ObjectType& type, VdiObject& out) {
  out.type = &type;
  const auto interfaces = InterfacesOf(type);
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
    if (KnowsAll(object.get(), type)) break;
  }
  if (!out.dispatch) return first;
  if (const vdi::EntryList* list = type.entries) {
    const Field& slots = *vdi::FindField(*list->header, list->slotsField);
    ReadNotes notes;
    Json count;
    if (list->objectName == nullptr) {
      count = GetValue(out.dispatch.get(), slots, &notes);
    } else {
      VdiObject counter;
      if (SUCCEEDED(OpenObject(hub, TypeOf(*list->header), counter)))
        count = GetValue(counter.dispatch.get(), slots, &notes);
    }
    if (count.is_number_unsigned()) out.slots = count.get<uint32_t>();
  }
  return S_OK;
}

// The entries of an object with entries: [{"entry": N, PROPERTY: VALUE, ...[, GROUP:
// [{"item": M, PROPERTY: VALUE}]]}]. Write-only properties are never read.
Json Entries(const VdiObject& o, ReadNotes* notes) {
  Json rows = Json::array();
  const vdi::EntryList* list = o.type->entries;
  if (list == nullptr || !o.slots) return rows;
  std::vector<Property> properties, items;
  for (const Property& p : PropertiesOf(*o.type, Level::Entry))
    if (Readable(*p.field)) properties.push_back(p);
  for (const Property& p : PropertiesOf(*o.type, Level::Item))
    if (Readable(*p.field)) items.push_back(p);
  for (uint32_t i = 0; i < *o.slots && !properties.empty(); ++i) {
    const int entry = static_cast<int>(list->firstEntry + i);
    // An entry the object refuses by its number (a comment beyond the entries in
    // use) is no row.
    std::vector<VARIANT> args{Index(entry)};
    vt::unique_variant probe;
    if (Call(o.dispatch.get(), properties.front().name.c_str(), DISPATCH_PROPERTYGET, args, &probe) == E_INVALIDARG)
      continue;
    Json row{{"entry", entry}};
    ReadNotes entryNotes;
    for (const Property& p : properties) row[p.name] = GetValue(o.dispatch.get(), *p.field, &entryNotes, {entry}, p.name.c_str());
    if (!items.empty()) {
      Json group = Json::array();
      for (int m = 0; m < list->group.count; ++m) {
        Json item{{"item", m}};
        ReadNotes itemNotes;
        for (const Property& p : items)
          item[p.name] = GetValue(o.dispatch.get(), *p.field, &itemNotes, {entry, m}, p.name.c_str());
        if (!itemNotes.errors.empty()) item["errors"] = itemNotes.errors;
        entryNotes.failed |= itemNotes.failed;
        group.push_back(item);
      }
      row[list->group.name] = group;
    }
    if (!entryNotes.errors.empty()) row["errors"] = entryNotes.errors;
    notes->failed |= entryNotes.failed;
    rows.push_back(row);
  }
  return rows;
}

// The write-only properties of an object, at every level: PROPERTY, PROPERTY[ENTRY]
// or PROPERTY[ENTRY][ITEM].
std::vector<std::string> WriteOnly(const ObjectType& type) {
  std::vector<std::string> out;
  for (Level level : {Level::Object, Level::Entry, Level::Item})
    for (const Property& p : PropertiesOf(type, level))
      if (HasProperty(*p.field) && !Readable(*p.field))
        out.push_back(p.name + (level == Level::Object ? "" : level == Level::Entry ? "[ENTRY]" : "[ENTRY][ITEM]"));
  return out;
}

// {"interface", "properties", "unsupported", "errors"[, "entries"][, "writeOnly"]} of one object.
Json Properties(const VdiObject& o, ReadNotes* notes) {
  Json props = Json::object();
  for (const Property& p : PropertiesOf(*o.type, Level::Object))
    if (Readable(*p.field)) props[p.name] = GetValue(o.dispatch.get(), *p.field, notes, {}, p.name.c_str());
  Json doc{{"interface", o.interfaceName},
           {"properties", props},
           {"unsupported", notes->unsupported},
           {"errors", notes->errors}};
  if (o.type->entries != nullptr) doc["entries"] = Entries(o, notes);
  if (const auto hidden = WriteOnly(*o.type); !hidden.empty()) doc["writeOnly"] = hidden;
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

// PROPERTY=VALUE of a row (an entry's or a group's), "  "-separated; a row of one
// property alone (a text entry) is its value.
std::string RowText(const Json& row, const char* skip) {
  std::string line;
  size_t shownCount = 0;
  for (const auto& [property, value] : row.items())
    if (property != "entry" && property != "item" && property != "errors" && (skip == nullptr || property != skip))
      ++shownCount;
  for (const auto& [property, value] : row.items()) {
    if (property == "entry" || property == "item" || property == "errors" || (skip != nullptr && property == skip))
      continue;
    const Json& error = row.contains("errors") && row["errors"].contains(property) ? row["errors"][property] : Json();
    const std::string shown = Shown(value, error.is_string() ? error.get<std::string>() : "");
    line += (line.empty() ? "" : "  ") + (shownCount == 1 ? shown : property + "=" + shown);
  }
  return line;
}

const ObjectType* TypeOfObject(const std::string& text) {
  std::string_view name = text;
  for (int pass = 0; pass < 2; ++pass) {
    for (const ObjectType& t : ObjectTypes())
      if (name == t.name || name == t.objectName) return &t;
    if (const RecordLayout* r = vdi::FindLayout(name); r && r->objectName) return &TypeOf(*r);
    if (name.substr(0, 5) != "IVTSP") break;
    name.remove_prefix(5);
  }
  return nullptr;
}

std::string ObjectList(bool writable) {
  std::string s;
  for (const ObjectType& t : ObjectTypes())
    if (t.writable == writable) s += std::string(s.empty() ? "" : ", ") + t.name;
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

// Prints the objects of the given types; a named object that is absent fails.
int PrintObjects(const Options& o, const std::vector<const ObjectType*>& types, bool named) {
  Session session;
  if (int rc = OpenSession(o.args[0], session); rc != kOk) return rc;
  IVTSPVeltraDeviceInfo* hub = session.hub.get();
  bool failed = false;
  Json all = Json::object();
  std::vector<std::string> absent;
  for (const ObjectType* type : types) {
    VdiObject object;
    const HRESULT hr = OpenObject(hub, *type, object);
    if (FAILED(hr)) {
      if (named) return Fail(std::string("opening ") + type->name, hr);
      absent.push_back(type->name);
      continue;
    }
    ReadNotes notes;
    all[type->name] = Properties(object, &notes);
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
    if (object.contains("writeOnly"))
      for (const Json& property : object["writeOnly"])
        std::printf("  %-30s not readable (write-only: it can be set, never shown)\n",
                    property.get<std::string>().c_str());
    if (!object.contains("entries")) continue;
    // One row per entry: its number, then each property (a text entry: the text
    // alone); then a row per group of the entry.
    const vdi::EntryList* list = TypeOfObject(name)->entries;
    const char* group = list->group.name;
    for (const Json& row : object["entries"]) {
      const int entry = row["entry"].get<int>();
      std::printf("  [%d] %s\n", entry, RowText(row, group).c_str());
      if (group == nullptr || !row.contains(group)) continue;
      for (const Json& item : row[group])
        std::printf("  [%d].%s[%d] %s\n", entry, group, item["item"].get<int>(), RowText(item, nullptr).c_str());
    }
  }
  if (!absent.empty()) {
    std::string list;
    for (const auto& a : absent) list += (list.empty() ? "" : ", ") + a;
    std::printf("%sabsent: %s\n", all.empty() ? "" : "\n", list.c_str());
  }
  return failed ? kCallFailed : kOk;
}

std::vector<const ObjectType*> TypesOf(bool writable) {
  std::vector<const ObjectType*> out;
  for (const ObjectType& t : ObjectTypes())
    if (t.writable == writable) out.push_back(&t);
  return out;
}

struct Put {
  std::string text;  // OBJECT.PROPERTY=VALUE, OBJECT[ENTRY].PROPERTY[ITEM]=VALUE (a secret's value hidden)
  const ObjectType* type;
  const Field* field;
  std::string value;
  std::string property;  // the property's name in the object model
  int entry = -1;        // an entry's property: its entry number
  int item = -1;         // a group's property: the group's number in the entry
  bool secret = false;   // the value is never shown
};

// The value of a put as messages and reports show it.
std::string ShownValue(const Put& p) { return p.secret ? "(hidden)" : Cut(p.value); }

// "YYYY-MM-DD HH:MM[:SS]" (or with T between date and time) as a DATE; false and
// *why when it is no such text or no date of the calendar.
bool ParseDate(const std::string& text, DATE* out, std::string* why) {
  SYSTEMTIME t{};
  switch (ParseDateTime(text, true, &t)) {
    case DateText::NotTheForm:
      *why = "expected a date and time as YYYY-MM-DD HH:MM[:SS], such as 2027-03-01 08:30";
      return false;
    case DateText::NoSuchDate:
      *why = "'" + Cut(text) + "' is no date and time of the calendar (years 100 to 9999, month 1-12, a day of "
             "that month, hour 0-23, minute and second 0-59)";
      return false;
    case DateText::Ok:
      break;
  }
  if (!SystemTimeToVariantTime(&t, out)) {
    *why = "'" + Cut(text) + "' is no date an automation DATE holds";
    return false;
  }
  return true;
}

// The value as the variant a put passes: a number for integer fields, a text, a DATE.
bool ToVariant(const Put& p, VARIANT& v, std::string* why) {
  VariantInit(&v);
  if (p.field->kind == FieldKind::Text) {
    v.vt = VT_BSTR;
    const VtString wide = VtFromUtf8(p.value);
    v.bstrVal = SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
    return true;
  }
  if (p.field->kind == FieldKind::Date) {
    DATE date = 0;
    if (!ParseDate(p.value, &date, why)) return false;
    v.vt = VT_DATE;
    v.date = date;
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

// Puts the value through the put's property: the value last, the entry number first.
HRESULT PutValue(IDispatch* object, const Put& p, const VARIANT& value) {
  std::vector<VARIANT> args{value};  // the caller keeps ownership of the value
  if (p.item >= 0) args.push_back(Index(p.item));
  if (p.entry >= 0) args.push_back(Index(p.entry));
  return Call(object, p.property.c_str(), DISPATCH_PROPERTYPUT, args, nullptr);
}

// "NAME[N][M]...": NAME, and each number appended to *numbers; false when a bracket
// holds no number from 0 to 65535 or something follows the brackets.
bool SplitIndices(std::string& name, std::vector<int>* numbers) {
  const size_t open = name.find('[');
  if (open == std::string::npos) return true;
  std::string rest = name.substr(open);
  name.resize(open);
  while (!rest.empty()) {
    const size_t close = rest.find(']');
    if (rest[0] != '[' || close == std::string::npos) return false;
    const std::string digits = rest.substr(1, close - 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::strtol(digits.c_str(), nullptr, 10);
    if (n > 0xFFFF) return false;
    numbers->push_back(static_cast<int>(n));
    rest.erase(0, close + 1);
  }
  return true;
}

std::string SettableNames(const ObjectType& type, Level level) {
  std::string names;
  for (const Property& p : PropertiesOf(type, level))
    if (Settable(*p.field)) names += (names.empty() ? "" : ", ") + p.name;
  return names;
}

// OBJECT[N].PROPERTY=VALUE (or OBJECT.PROPERTY[N]=VALUE, as export writes it): the
// property of entry N; OBJECT[N].PROPERTY[M] (OBJECT.PROPERTY[N][M]): of group M of
// entry N.
bool ParseEntryPut(const ObjectType& type, const std::string& property, int entry, int item, const std::string& value,
                   Put* out, std::string* why) {
  const vdi::EntryList* list = type.entries;
  if (list == nullptr) {
    *why = std::string(type.name) + " has no entries";
    return false;
  }
  const char* group = list->group.name;
  for (Level level : {Level::Entry, Level::Item}) {
    for (const Property& p : PropertiesOf(type, level)) {
      if (p.name != property || !Settable(*p.field)) continue;
      const std::string where = std::string(type.name) + "[" + std::to_string(entry) + "]." + property;
      if (level == Level::Entry && item >= 0) {
        *why = property + " is a property of each entry of " + type.name + (group ? std::string(", not of each ") + group : "") +
               ": give one number, " + type.name + "[ENTRY]." + property + "=VALUE";
        return false;
      }
      if (level == Level::Item && item < 0) {
        *why = property + " is a property of each " + group + " of an entry: give its number too, " + type.name +
               "[ENTRY]." + property + "[" + group + "]=VALUE (" + group + " 0 to " +
               std::to_string(list->group.count - 1) + ")";
        return false;
      }
      const bool secret = (p.field->flags & vdi::kSecret) != 0;
      *out = Put{where + (item >= 0 ? "[" + std::to_string(item) + "]" : "") + "=" + (secret ? "(hidden)" : value),
                 &type, p.field, value, property, entry, item, secret};
      return true;
    }
  }
  std::string names = SettableNames(type, Level::Entry);
  if (group != nullptr) names += "; of each " + std::string(group) + ": " + SettableNames(type, Level::Item);
  *why = std::string("the entries of ") + type.name + " have no property '" + Cut(property) + "' that can be set (" +
         names + ")";
  return false;
}

// One OBJECT.PROPERTY=VALUE, checked against the tables; false and *why on a fault.
bool ParsePut(const std::string& objectText, const std::string& propertyText, const std::string& value, Put* out,
              std::string* why) {
  std::string object = objectText, property = propertyText;
  std::vector<int> numbers;
  if (!SplitIndices(object, &numbers) || !SplitIndices(property, &numbers) || numbers.size() > 2) {
    *why = "an entry (and a group) number is a whole number from 0 to 65535, in brackets: '" +
           Cut(objectText + "." + propertyText) + "' (OBJECT[ENTRY].PROPERTY or OBJECT[ENTRY].PROPERTY[ITEM])";
    return false;
  }
  const ObjectType* type = TypeOfObject(object);
  if (!type) {
    *why = "no device-information object '" + Cut(object) + "' (objects: " + ObjectList(true) + ")";
    return false;
  }
  if (!type->writable) {
    *why = std::string(type->name) + " cannot be changed";
    return false;
  }
  if (!numbers.empty())
    return ParseEntryPut(*type, property, numbers[0], numbers.size() > 1 ? numbers[1] : -1, value, out, why);
  for (const Property& p : PropertiesOf(*type, Level::Object)) {
    if (p.name != property || !Settable(*p.field)) continue;
    const bool secret = (p.field->flags & vdi::kSecret) != 0;
    *out = Put{std::string(type->name) + "." + property + "=" + (secret ? "(hidden)" : value), type, p.field, value,
               property, -1, -1, secret};
    return true;
  }
  *why = std::string(type->name) + " has no property '" + Cut(property) + "' that can be set";
  if (type->entries != nullptr) *why += " (an entry's property takes its number: " + std::string(type->name) + "[ENTRY]." + Cut(property) + ")";
  return false;
}

// Why an object refused an indexed put, where the numbers say it: an entry number
// outside the entries, a group number outside the groups. Empty otherwise.
std::string IndexHint(const VdiObject& o, const Put& p) {
  const vdi::EntryList* list = o.type->entries;
  if (list == nullptr || p.entry < 0 || !o.slots) return {};
  const int first = static_cast<int>(list->firstEntry), count = static_cast<int>(*o.slots);
  if (p.entry < first || p.entry >= first + count)
    return "entry " + std::to_string(p.entry) + " is out of range: " + o.type->name +
           (count == 0 ? " has no entries on this recorder"
                       : " has entries " + std::to_string(first) + " to " + std::to_string(first + count - 1));
  if (p.item >= list->group.count)
    return std::string(list->group.name) + " " + std::to_string(p.item) + " is out of range: each entry has " +
           list->group.name + " 0 to " + std::to_string(list->group.count - 1);
  return {};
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
  auto objectOf = [&](const ObjectType* type, HRESULT* hr) -> VdiObject* {
    for (auto& obj : objects)
      if (obj.type == type) return &obj;
    VdiObject obj;
    *hr = OpenObject(hub, *type, obj);
    if (FAILED(*hr)) return nullptr;
    objects.push_back(obj);
    return &objects.back();
  };
  Json results = Json::array();
  bool anyFailed = false;
  for (const Put& p : puts) {
    HRESULT hr = S_OK;
    VdiObject* object = objectOf(p.type, &hr);
    std::string why;
    vt::unique_variant v;
    if (!object) {
      why = "the recorder has no such object";
    } else if (!ToVariant(p, v, &why)) {
      hr = E_INVALIDARG;
    } else {
      hr = PutValue(object->dispatch.get(), p, v);
      if (FAILED(hr)) why = IndexHint(*object, p);
    }
    if (o.json) {  // the report is built only for a reader of it: a fleet's is thousands of puts
      Json r{{"put", p.text}, {"object", p.type->name}, {"property", p.property}, {"value", ShownValue(p)},
             {"result", ResultText(hr)}};
      if (p.entry >= 0) r["entry"] = p.entry;
      if (p.item >= 0) r["item"] = p.item;
      if (!why.empty()) r["error"] = why;
      results.push_back(std::move(r));
    }
    if (FAILED(hr)) {
      anyFailed = true;
      if (!o.json)
        std::fprintf(stderr, "vtsp: %s%s=%s: %s%s%s\n", prefix.c_str(), p.text.substr(0, p.text.find('=')).c_str(),
                     ShownValue(p).c_str(), ResultText(hr).c_str(), why.empty() ? "" : ": ", why.c_str());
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
      if (o.json) written.push_back(Json{{"object", obj.type->name}, {"call", method}, {"result", ResultText(hr)}});
      if (FAILED(hr)) {
        writeFailed = true;
        if (!o.json)
          std::fprintf(stderr, "vtsp: %s%s %s: %s\n", prefix.c_str(), obj.type->name, method,
                       ResultText(hr).c_str());
      } else if (!o.json) {
        std::printf("%s%s: %s done\n", prefix.c_str(), obj.type->name, method);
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
    if (dot == std::string::npos || eq == std::string::npos || eq < dot)  // (what follows '=' may be a secret)
      return UsageError("expected OBJECT.PROPERTY=VALUE, found '" + Cut(a.substr(0, eq)) +
                            (eq == std::string::npos ? "'" : "=...'"),
                        usage);
    Put p;
    std::string why;
    if (!ParsePut(a.substr(0, dot), a.substr(dot + 1, eq - dot - 1), a.substr(eq + 1), &p, &why))
      return UsageError(why, usage);
    // A secret given as "-" is read from standard input (without echo at a terminal),
    // which keeps it out of the command line.
    if (p.secret && p.value == "-" &&
        !ReadSecret((p.text.substr(0, p.text.find('=')) + ": ").c_str(), &p.value))
      return UsageError("expected the value of " + p.text.substr(0, p.text.find('=')) + " on standard input", usage);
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

// Whether an export carries the property: a value a file can give back (a number, a
// text or a setup's date; no clock, which would be stale when applied, and no secret).
bool Exported(const Field& f) {
  return Settable(f) && Readable(f) && !(f.flags & vdi::kSecret) &&
         (vdi::IsInteger(f) || f.kind == FieldKind::Text || f.kind == FieldKind::Date);
}

// settings DEVICE export [FILE]: every writable setting the recorder has, as one
// JSON document.
int ExportSettings(const Options& o, const char* usage) {
  if (o.args.size() > 3) return UsageError("settings export takes at most one FILE", usage);
  Session session;
  if (int rc = OpenSession(o.args[0], session); rc != kOk) return rc;
  Json settings = Json::object();
  for (const ObjectType* type : TypesOf(true)) {
    VdiObject object;
    if (FAILED(OpenObject(session.hub.get(), *type, object))) continue;  // the recorder has no such object
    Json values = Json::object();
    // A value the object would take back (a put of the value it holds is only pending
    // here: nothing is written); a setting the recorder lacks is left out.
    auto carry = [&](const std::string& property, const Json& v) {
      if (v.is_null()) return;
      Put p;
      std::string why;
      vt::unique_variant value;
      if (!ParsePut(type->name, property, v.is_string() ? v.get<std::string>() : v.dump(), &p, &why) ||
          !Exported(*p.field) || !ToVariant(p, value, &why) || FAILED(PutValue(object.dispatch.get(), p, value)))
        return;
      values[property] = v;
    };
    for (const Property& p : PropertiesOf(*type, Level::Object)) {
      if (!Exported(*p.field)) continue;
      ReadNotes notes;
      carry(p.name, GetValue(object.dispatch.get(), *p.field, &notes, {}, p.name.c_str()));
    }
    // The entries, as PROPERTY[N], and their groups' properties as PROPERTY[N][M].
    const char* group = type->entries != nullptr ? type->entries->group.name : nullptr;
    ReadNotes notes;
    for (const Json& row : Entries(object, &notes)) {
      const std::string entry = "[" + std::to_string(row["entry"].get<int>()) + "]";
      for (const auto& [name, v] : row.items()) {
        if (name == "entry" || name == "errors") continue;
        if (group == nullptr || name != group) {
          carry(name + entry, v);
          continue;
        }
        for (const Json& item : v)
          for (const auto& [itemName, iv] : item.items())
            if (itemName != "item" && itemName != "errors")
              carry(itemName + entry + "[" + std::to_string(item["item"].get<int>()) + "]", iv);
      }
    }
    if (!values.empty()) settings[type->name] = values;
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
      if (p.secret) {  // (the value is not repeated)
        *why = "settings." + Cut(object) + "." + Cut(property) + ": a secret is not taken from a settings file, where "
               "it would lie in the clear; remove it from the file and set it with 'vtsp settings DEVICE set " +
               p.text.substr(0, p.text.find('=')) + "=-', which reads it from standard input";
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
  if (HRESULT hr = OpenObject(session.hub.get(), TypeOf(vdi::kSecuritySetting), security); FAILED(hr))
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

// Why `vtsp settings DEVICE TEXT` shows nothing: no such object, or one property of
// an object asked for (a write-only one can never be shown).
std::string NoObject(const std::string& text) {
  const std::string objects = " (objects: " + ObjectList(true) + ", " + ObjectList(false) + ")";
  const size_t dot = text.find('.');
  std::string object = text.substr(0, dot), property = dot == std::string::npos ? "" : text.substr(dot + 1);
  std::vector<int> numbers;
  const ObjectType* type = nullptr;
  if (dot != std::string::npos && SplitIndices(object, &numbers) && SplitIndices(property, &numbers))
    type = TypeOfObject(object);
  if (type == nullptr) return "no device-information object '" + Cut(text) + "'" + objects;
  for (Level level : {Level::Object, Level::Entry, Level::Item})
    for (const Property& p : PropertiesOf(*type, level))
      if (p.name == property && HasProperty(*p.field) && !Readable(*p.field))
        return property + " of " + type->name + " is write-only: it is not readable, and no command shows it (set "
               "it with 'vtsp settings DEVICE set " + type->name + (level == Level::Object ? "" : "[ENTRY]") + "." +
               property + "=-', which reads it from standard input)";
  return std::string("settings shows whole objects: 'vtsp settings DEVICE ") + type->name +
         "' (--json for a program to pick '" + Cut(property) + "' from)";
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
      "       vtsp settings DEVICE set OBJECT.PROPERTY=VALUE|OBJECT[ENTRY].PROPERTY[ITEM]=VALUE ... [--flush] [--json]\n"
      "       vtsp settings DEVICE export [FILE]\n"
      "       vtsp settings DEVICE|--all apply FILE [--dry-run] [--json]\n"
      "       vtsp settings DEVICE pin change\n"
      "  prints every property of the device's setting objects (or of OBJECT) with its\n"
      "  value; \"not supported\" marks a setting the recorder lacks (250, 64250).\n"
      "  --json: {\"objects\": {NAME: {\"interface\", \"properties\": {PROPERTY: VALUE},\n"
      "  \"unsupported\": [PROPERTY], \"errors\": {PROPERTY: RESULT}}}, \"absent\": [NAME]};\n"
      "  the VALUE of a setting the recorder lacks, or of a failed read, is null.\n"
      "  An object with entries (ID and text tables, lists, folder properties, scenes,\n"
      "  alarm and timer setups) shows them as rows [ENTRY] (--json: \"entries\": [{\"entry\":\n"
      "  N, PROPERTY: VALUE}]); OBJECT[ENTRY].PROPERTY sets one entry, export and apply\n"
      "  carry them as PROPERTY[ENTRY]. The option items of a worktype (WorktypeList) are\n"
      "  rows [ENTRY].OptionItem[ITEM] (--json: \"OptionItem\": [{\"item\": M, PROPERTY:\n"
      "  VALUE}] in the entry); WorktypeList[ENTRY].PROPERTY[ITEM] sets one, files carry\n"
      "  PROPERTY[ENTRY][ITEM]. Dates (AlarmSetupDate, RecordStartTime, RecordStopTime)\n"
      "  read and take YYYY-MM-DD HH:MM[:SS]; the setups keep day, month, hour and minute.\n"
      "  A folder's EncryptionPassward is write-only: it is not readable, so it is never\n"
      "  shown (listed as \"not readable\"; --json: \"writeOnly\"), exported or taken\n"
      "  from a settings file. Set it with FolderPropertyList[ENTRY].EncryptionPassward=-,\n"
      "  which reads it from standard input (without echo at a terminal), rather than\n"
      "  on the command line, where other users' process lists can see it.\n"
      "  A number out of range (an entry, an option item) is refused by the object:\n"
      "  nothing is written, and the message says which numbers there are.\n"
      "  set: puts each value, then writes each object changed with Flush (written and\n"
      "  read back; --flush says so). A put that fails is printed with its result\n"
      "  code, and then NOTHING is written: not even the puts of the same command\n"
      "  that succeeded.\n"
      "  export [FILE]: every writable setting the recorder has (no clock, PIN, password)\n"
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
    const ObjectType* type = TypeOfObject(o.args[1]);
    if (!type) return UsageError(NoObject(o.args[1]), usage.c_str());
    return PrintObjects(o, {type}, true);
  }
  return PrintObjects(o, TypesOf(true), false);
}

int CmdCapabilities(const Options& o) {
  static const std::string usage =
      "usage: vtsp capabilities DEVICE [--json]\n"
      "  prints every property of the device's capability descriptors with its value;\n"
      "  --json gives the document `vtsp settings --help` describes\n"
      "  descriptors: " + ObjectList(false) + "\n";
  if (o.help) return std::printf("%s", usage.c_str()), kOk;
  if (o.args.size() != 1) return UsageError("capabilities takes one DEVICE", usage.c_str());
  return PrintObjects(o, TypesOf(false), false);
}

}  // namespace vtsp
