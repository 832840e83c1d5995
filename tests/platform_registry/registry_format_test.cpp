// The .reg reader and writer on damaged input: random changes to a valid file
// never crash the reader, whatever it reads is written back in a form it reads
// again without a problem and to the same content.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/linux/registry_store.h"

namespace {

using vtreg::Key;

// Each root name is paired with its path inside the tree. HKEY_LOCAL_MACHINE is the root itself
// and HKEY_CLASSES_ROOT lands under Software\Classes, so both names fill one tree.
const std::vector<vtreg::RootName> kRoots = {{u"HKEY_LOCAL_MACHINE", {}},
                                             {u"HKEY_CLASSES_ROOT", {u"Software", u"Classes"}}};

// A valid text that mixes escaped strings, a dword, hex data over a continued line, typed hex,
// removal of a value and of a key, and a comment, so that random edits reach many branches of the
// reader.
const std::string kSeed =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Veltra]\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\a\\\\b \\\"q\\\"\"\r\n"
    "\"Level\"=dword:0000000a\r\n"
    "\"Blob\"=hex:00,01,02,\\\r\n"
    "  03,04\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
    "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Old\"=-\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{x}\\InprocServer32]\r\n"
    "@=\"/opt/m.so\"\r\n"
    "\"ThreadingModel\"=\"both\"\r\n"
    "\r\n"
    "; a comment\r\n"
    "[-HKEY_LOCAL_MACHINE\\Software\\Gone]\r\n";

// Compares position by position and with exact spelling, so the same content in another order or
// another case counts as different.
bool SameTree(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data)
      return false;
  }
  for (size_t i = 0; i < a.subkeys.size(); ++i)
    if (!SameTree(*a.subkeys[i], *b.subkeys[i])) return false;
  return true;
}

TEST(RegistryFormat, DamagedFilesNeverCrashAndWhatIsReadIsWrittenFaithfully) {
  const vtreg::ParseResult seed = vtreg::ParseRegFile(kSeed, kRoots);
  ASSERT_TRUE(seed.problems.empty()) << seed.problems.front().message;
  ASSERT_EQ(seed.root->subkeys.size(), 1u);  // Software, holding Veltra and Classes
  EXPECT_EQ(seed.root->subkeys[0]->subkeys.size(), 2u);

  // The fixed seed gives the same edits in each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  const std::string alphabet = "[]\\\"@=-:,()\r\n \t;xX09afAFhexdwordHKEY_\xC3\xA9\xFF\xFE";
  int clean = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = kSeed;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal text.size(). Inserting there appends, but erasing or overwriting
      // needs an existing byte, hence the checks in the other two cases.
      const size_t at = random() % (text.size() + 1);
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1 + random() % 3);
          break;
        default:
          if (at < text.size()) text[at] = alphabet[random() % alphabet.size()];
          break;
      }
    }
    const vtreg::ParseResult first = vtreg::ParseRegFile(text, kRoots);
    // A root must come back even when problems were found; that partial tree is what gets written
    // and compared below.
    ASSERT_TRUE(first.root);
    if (first.problems.empty()) ++clean;
    for (const auto& p : first.problems) ASSERT_GT(p.line, 0) << text;

    // Keys read under HKEY_CLASSES_ROOT are written below HKEY_LOCAL_MACHINE here, and must still
    // come back as the same tree.
    const std::string written = vtreg::SerializeRegFile(*first.root, u"HKEY_LOCAL_MACHINE");
    const vtreg::ParseResult second = vtreg::ParseRegFile(written, kRoots);
    ASSERT_TRUE(second.problems.empty()) << second.problems.front().message << " at line "
                                         << second.problems.front().line << "\n"
                                         << written;
    ASSERT_TRUE(SameTree(*first.root, *second.root)) << text << "\n---\n" << written;
  }
  EXPECT_GT(clean, 0);  // some changes leave a valid file (comments, names)
}

TEST(RegistryFormat, DeepKeyPathsAreRefused) {
  std::string deep = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  deep += "]\n\"v\"=\"x\"\n[HKEY_LOCAL_MACHINE\\ok]\n\"v\"=\"y\"\n";
  const vtreg::ParseResult parsed = vtreg::ParseRegFile(deep, kRoots);
  ASSERT_EQ(parsed.problems.size(), 1u);
  EXPECT_EQ(parsed.problems[0].line, 3);
  // Only "ok" is there, so no level of the refused path was created.
  ASSERT_EQ(parsed.root->subkeys.size(), 1u);
  EXPECT_EQ(parsed.root->subkeys[0]->name, u"ok");
}

}  // namespace

namespace {

std::vector<std::u16string> Names(const Key& key) {
  std::vector<std::u16string> names;
  for (const auto& sub : key.subkeys) names.push_back(sub->name);
  return names;
}

}  // namespace

// A key with many subkeys (as CLSID has) finds them through its index: by any
// case, after removals and re-additions, and not after it was emptied; the
// order stays the order of creation either way.
TEST(RegistryKey, SubkeysAreFoundByNameAcrossTheIndexThreshold) {
  Key key;
  std::vector<std::u16string> expected;
  // Checks each earlier name again after every addition, so lookups are tested below, at and above
  // kIndexFrom subkeys.
  for (size_t i = 0; i < 3 * Key::kIndexFrom; ++i) {
    // One letter for each key: i = 0 gives SubA, i = 2 gives SubC. The names stay within the
    // letters up to 26 keys.
    const std::u16string name = u"Sub" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    bool created = false;
    Key* added = key.AddSubkey(name, &created);
    ASSERT_TRUE(created);
    expected.push_back(name);
    for (const std::u16string& n : expected) {
      std::u16string lower = n;
      for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
      ASSERT_NE(key.FindSubkey(lower), nullptr) << i;
      EXPECT_EQ(key.FindSubkey(lower)->name, n);
    }
    EXPECT_EQ(key.FindSubkey(name), added);
    // substr(3) drops "Sub", so SubA is asked for as SUBA.
    EXPECT_EQ(key.AddSubkey(u"SUB" + name.substr(3), &created), added);  // the existing one
    EXPECT_FALSE(created);
    EXPECT_EQ(key.FindSubkey(u"Missing"), nullptr);
  }
  EXPECT_EQ(Names(key), expected);

  ASSERT_TRUE(key.RemoveSubkey(u"subc"));
  EXPECT_FALSE(key.RemoveSubkey(u"SubC"));
  EXPECT_EQ(key.FindSubkey(u"SubC"), nullptr);
  key.AddSubkey(u"SubC");
  // SubC was third, at index 2. Added again, it goes to the end and not back to its old place.
  expected.erase(expected.begin() + 2);
  expected.push_back(u"SubC");
  EXPECT_EQ(Names(key), expected);
  EXPECT_EQ(key.FindSubkey(u"SUBC"), key.subkeys.back().get());

  key.ClearSubkeys();
  EXPECT_TRUE(key.subkeys.empty());
  // Stale index entries would still lead to the destroyed subkeys here.
  EXPECT_EQ(key.FindSubkey(u"SubA"), nullptr);
  key.AddSubkey(u"SubA");
  EXPECT_EQ(key.FindSubkey(u"suba"), key.subkeys.front().get());
}
