/*
 * Checks IniDocument, the config layer built on it, and the text filter for values. Parsing keeps
 * every line, so Set and CommentOut change only the lines they touch, and Text writes all lines
 * with "\n" endings. Section and key lookups ignore case. ParseConfig turns a document into a
 * Config, filling in defaults, and throws errors that name the file, section and key.
 * ConfigDocument, StoreConfigField and SetConfigText write values back. Round-trip tests check
 * that every Config field is carried by exactly one key of machine.ini, and that changing one
 * field rewrites only that field's line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "machine/config.h"
#include "machine/error.h"
#include "machine/ini.h"
#include "values.h"

namespace machine {
namespace {

using machine::IniDocument;

// Lookups ignore case ("CDROM", "Extensions"). Set rewrites a found line as key=value with the
// trailing spaces gone and keeps comments and unknown keys. A new key goes at the end of its
// section, before the blank line. A new section goes at the end of the text, after a blank line.
// CRLF line ends come out as LF.
TEST(Ini, SetRewritesOnlyItsLineAndKeepsEverythingElse) {
  std::string error;
  std::optional<IniDocument> ini = IniDocument::Parse(
      "; my machine\r\n[cdrom]\r\nextensions = yes   \r\n# a note the user wrote\r\nmystery=42\r\n"
      "\r\n[Drive D]\r\nmodel=VN-UMBA\r\n",
      &error);
  ASSERT_TRUE(ini) << error;
  EXPECT_EQ(ini->Get("CDROM", "Extensions"), "yes");
  ini->Set("cdrom", "extensions", "no");
  ini->Set("drive d", "image", "discs/x.iso");
  ini->Set("new", "key", "v");
  EXPECT_EQ(ini->Text(),
            "; my machine\n[cdrom]\nextensions=no\n# a note the user wrote\nmystery=42\n\n[Drive D]\nmodel=VN-UMBA\n"
            "image=discs/x.iso\n\n[new]\nkey=v\n");
}

TEST(Ini, WhatIsWrittenReadsBackAsTheSameText) {
  // A "\r" at the very end of the text ends the last line. A "\r" followed by more text on the
  // same line stays in the value.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"[a]\r\nk=v\r\n", "[a]\nk=v\n"},
      // Line ends doubled by a second text-mode copy are still line ends.
      {"[a]\r\r\nk=v\r\r\r\n; note\r\r\n\r\r\n", "[a]\nk=v\n; note\n\n"},
      {"[a]\nk=v\r", "[a]\nk=v\n"},
      {"[a]\nk=x\ry\n", "[a]\nk=x\ry\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each input must come out as its written text, and that text must parse back to itself
    // unchanged.
    std::optional<IniDocument> ini = IniDocument::Parse(c.text, &error);
    ASSERT_TRUE(ini) << error;
    EXPECT_EQ(ini->Text(), c.written) << c.text;
    std::optional<IniDocument> again = IniDocument::Parse(ini->Text(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->Text(), c.written) << c.text;
  }
}

// Keys added to an earlier section move the lines after it; every later lookup and change still
// finds its own line. A section written twice takes new keys after its last part, and the first
// of two equal keys is the one read and set.
TEST(Ini, LookupsFollowLinesMovedByAddedKeys) {
  std::string error;
  // "[A]" and "[a]" are one section written in two parts, and section b holds both y and Y.
  std::optional<IniDocument> ini = IniDocument::Parse("[A]\nx=1\n[b]\ny=2\nY=3\n[a]\nz=4\n; end\n[c]\nw=5\n", &error);
  ASSERT_TRUE(ini) << error;
  ini->Set("a", "new", "n");  // after a's last part
  ini->Set("B", "more", "m");
  ini->Set("c", "w", "6");
  ini->Set("b", "y", "7");
  ini->Set("a", "x", "8");
  // The new key of a lands after z, in the section's second part. Lines after it shift, yet the
  // later Set calls on c, b and a still hit their own lines. The first of y and Y is the one
  // changed.
  EXPECT_EQ(ini->Text(), "[A]\nx=8\n[b]\ny=7\nY=3\nmore=m\n[a]\nz=4\nnew=n\n; end\n[c]\nw=6\n");
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {{"a", "z", "4"}, {"A", "NEW", "n"},        {"b", "more", "m"},      {"c", "w", "6"},
               {"b", "y", "7"}, {"a", "y", std::nullopt}, {"d", "w", std::nullopt}};
  // y belongs only to b, and there is no section d, so both lookups give nullopt.
  for (const Case& c : cases) EXPECT_EQ(ini->Get(c.section, c.key), c.value) << c.section << "/" << c.key;
  EXPECT_TRUE(ini->HasSection("C"));
  EXPECT_FALSE(ini->HasSection("d"));
  // A key turned into a comment is gone; its section stays until the whole section goes.
  EXPECT_TRUE(ini->CommentOut("b", "y", ";"));
  // Once the line is commented out, the lookup by either case gives nothing.
  EXPECT_EQ(ini->Get("b", "Y"), std::nullopt);
  // An empty key comments out the whole section. Set then starts a new [c] at the end, after the
  // commented-out ";w=6" line.
  EXPECT_TRUE(ini->CommentOut("c", "", ";"));
  EXPECT_FALSE(ini->HasSection("c"));
  ini->Set("c", "w", "9");
  EXPECT_EQ(ini->Get("c", "w"), "9");
  EXPECT_TRUE(ini->Text().ends_with("\n;w=6\n[c]\nw=9\n")) << ini->Text();
}

// Lines are counted from 1. A key before any section header and an unclosed header are both
// errors.
TEST(Ini, MalformedLinesAreReportedWithTheirNumber) {
  std::string error;
  EXPECT_FALSE(IniDocument::Parse("[a]\nkey=1\nnot a key line\n", &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_FALSE(IniDocument::Parse("key=1\n", &error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  EXPECT_FALSE(IniDocument::Parse("[a]\n[unclosed\n", &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

// Drives keep the order of the file (F before E), and a section name with a colon, "[drive E:]",
// is accepted. Missing keys take defaults: 640 KB of conventional memory and C:\WINDOWS.
TEST(Config, ReadsDrivesInOrderWithDefaults) {
  std::string error;
  IniDocument ini = *IniDocument::Parse(
      "[cdrom]\nextensions=no\nmaker_driver_version=1.63\n[drive F]\ndriver=foreign\nscsi_id=5\nimage=x.iso\n"
      "[drive E:]\nmodel=VN-KAMO\nrevision=0.9\n",
      &error);
  machine::Config c = machine::ParseConfig(ini, "m.ini");
  EXPECT_FALSE(c.extensions);
  EXPECT_EQ(c.maker.version, "1.63");
  ASSERT_EQ(c.drives.size(), 2u);
  EXPECT_EQ(c.drives[0].letter, 'F');
  EXPECT_EQ(c.drives[0].driver, cdrom::DriverKind::kForeign);
  EXPECT_EQ(c.drives[0].scsi_id, 5);
  EXPECT_EQ(c.drives[0].image, "x.iso");
  EXPECT_EQ(c.drives[1].letter, 'E');
  EXPECT_EQ(c.drives[1].model, "VN-KAMO");
  EXPECT_EQ(c.conventional_kb, 640);
  EXPECT_EQ(c.windows_directory, "C:\\WINDOWS");
}

TEST(Config, DosEnvironmentReadsBackAsWritten) {
  machine::Config written;
  // The fields are the major and minor version, then the windows, desqview and loadhigh flags.
  // os2() comes from version 20.30 alone.
  written.dos = {20, 30, true, true, true};
  machine::Config c = machine::ParseConfig(machine::ConfigDocument(written), "m.ini");
  EXPECT_EQ(c.dos.version_major, 20);
  EXPECT_EQ(c.dos.version_minor, 30);
  EXPECT_TRUE(c.dos.os2());
  EXPECT_TRUE(c.dos.windows);
  EXPECT_TRUE(c.dos.desqview);
  EXPECT_TRUE(c.dos.loadhigh);
  // Without a [dos] section: DOS 6.22 on its own.
  std::string error;
  machine::Config plain = machine::ParseConfig(*IniDocument::Parse("[memory]\n", &error), "m.ini");
  EXPECT_EQ(machine::DosVersionText(plain.dos), "6.22");
  EXPECT_FALSE(plain.dos.os2() || plain.dos.windows || plain.dos.desqview || plain.dos.loadhigh);
}

// Two drives as a new configuration describes them.
machine::Config Configured() {
  machine::Config c;
  c.drives = {machine::DriveConfig{.letter = 'F'}, machine::DriveConfig{.letter = 'E'}};
  return c;
}

// Every key of machine.ini away from its default (and the drives from each other).
machine::Config ChangedEverywhere() {
  // Only the drive letters differ from the defaults, so this is the baseline every key is compared
  // against.
  machine::Config c = Configured();
  c.conventional_kb = 512;
  c.xms_kb = 4096;
  c.upper_memory_kb = 64;
  c.windows_directory = "C:\\WIN31";
  c.extensions = false;
  c.maker = {false, "1.63"};
  c.foreign = {false, "3.00"};
  c.aspi_manager = false;
  c.dos = {20, 30, true, true, true};
  uint8_t n = 0;
  // n is 1 for F and 2 for E, which gives SCSI ids 5 and 6, models ending in 1 and 2, caches of 64
  // and 128 KB, and images discs/1.iso and discs/2.iso.
  for (machine::DriveConfig& d : c.drives) {
    ++n;
    d.driver = cdrom::DriverKind::kForeign;
    d.scsi_id = static_cast<uint8_t>(4 + n);
    d.host_adapter = n;
    d.model = "VN-KAMO" + std::to_string(n);
    d.revision = "0.9" + std::to_string(n);
    d.cache_kb = static_cast<uint16_t>(64 * n);
    d.host_adapter_suits_acceleration = false;
    d.image = "discs/" + std::to_string(n) + ".iso";
  }
  return c;
}

std::string Written(const machine::Config& c) { return machine::ConfigDocument(c).Text(); }

// The path passed here is the one error messages must name.
machine::Config Read(const std::string& text) {
  std::string error;
  std::optional<IniDocument> ini = IniDocument::Parse(text, &error);
  EXPECT_TRUE(ini) << error;
  return machine::ParseConfig(*ini, "/m/machine.ini");
}

TEST(Config, EveryKeyReadsBackAsWritten) {
  const machine::Config original = ChangedEverywhere();
  // Comparing the written texts first makes a key read under the wrong name show up by its name.
  // The comparison with == then catches a field that no key writes.
  const machine::Config loaded = Read(Written(original));
  EXPECT_EQ(Written(loaded), Written(original));  // a key read under another name shows here by name
  EXPECT_TRUE(loaded == original) << "a field that no key of machine.ini carries";

  // Keeps the round trip honest: a key the changed configuration left at its default would come
  // back right even when nothing reads it.
  std::string error;
  // Every key the default configuration writes must hold a different value in the changed one.
  // Otherwise reading that key back could not be told apart from never reading it.
  IniDocument defaults = *IniDocument::Parse(Written(Configured()), &error);
  IniDocument changed = *IniDocument::Parse(Written(original), &error);
  for (const std::string& section : defaults.Sections()) {
    for (const std::string& key : defaults.Keys(section)) {
      EXPECT_NE(defaults.Get(section, key), changed.Get(section, key)) << "[" << section << "] " << key;
    }
  }
}

TEST(Config, AChangedFieldRewritesOnlyItsOwnLine) {
  const machine::Config changed = ChangedEverywhere();
  const machine::DriveConfig& e = *changed.FindDrive('E');
  struct Case {
    const void* field;
    const char* section;
    const char* line;
  } cases[] = {
      {&changed.maker.loaded, "[cdrom]", "maker_driver=no"},
      {&changed.maker.version, "[cdrom]", "maker_driver_version=1.63"},
      {&changed.extensions, "[cdrom]", "extensions=no"},
      {&changed.aspi_manager, "[cdrom]", "aspi_manager=no"},
      {&changed.dos.version_major, "[dos]", "version=20.30"},
      {&changed.dos.loadhigh, "[dos]", "loadhigh=yes"},
      {&e.image, "[drive E]", "image=discs/2.iso"},
  };
  // A comment line before the text and a user section after it must both come through unchanged.
  const std::string before = "; kept\n" + Written(Configured()) + "[mine]\nx = 1\n";
  for (const Case& c : cases) {
    std::string error;
    IniDocument ini = *IniDocument::Parse(before, &error);
    // StoreConfigField uses the field's address within `changed` to pick the one key to write, and
    // takes the value from `changed`.
    machine::StoreConfigField(changed, c.field, ini);
    // The lines that differ, each with the section it stands in: the same number of lines, as
    // the key was there already.
    std::vector<std::string> is;
    std::istringstream a(before);
    const std::string after = ini.Text();
    std::istringstream b(after);
    std::string section;
    // Both texts have the same line count, so pairing their lines covers every line. The current
    // section is tracked from the original's headers.
    for (std::string x, y; std::getline(a, x) && std::getline(b, y);) {
      if (!x.empty() && x[0] == '[') section = x;
      if (x != y) is.push_back(section + " " + y);
    }
    EXPECT_EQ(is, std::vector<std::string>{std::string(c.section) + " " + c.line});
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));
  }
  IniDocument ini;
  // The drive list is a whole set of sections, not one key, so naming it throws logic_error, both
  // directly and through a selector.
  EXPECT_THROW(machine::StoreConfigField(changed, &changed.drives, ini), std::logic_error);
  EXPECT_THROW(machine::SetConfigText(
                   ini, [](const machine::Config& c) -> const void* { return &c.drives; }, "yes"),
               std::logic_error);
  // The text goes in as given: the configuration checks it when it reads the file.
  machine::SetConfigText(
      ini, [](const machine::Config& c) -> const void* { return &c.dos.desqview; }, "yes");
  machine::SetConfigText(
      ini, [](const machine::Config& c) -> const void* { return &c.dos.version_major; }, "7.1");
  EXPECT_EQ(ini.Text(), "[dos]\ndesqview=yes\nversion=7.1\n");
}

// Each bad value must throw a MachineError whose text names /m/machine.ini and contains the
// expected phrase.
TEST(Config, WrongValuesNameFileSectionAndKey) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[drive D]\nscsi_id=9\n", "[drive D] scsi_id: expected a number from 0 to 7, found \"9\""},
      {"[drive D]\ndriver=other\n", "[drive D] driver: expected maker or foreign"},
      {"[drive C]\n", "CD-ROM drives take the letters D to Z"},
      {"[drive D]\n[drive d:]\n", "drive D: is described twice"},
      {"[drive DE]\n", "a drive section is named [drive X]"},
      {"[cdrom]\nextensions=maybe\n", "[cdrom] extensions: expected yes or no"},
      {"[windows]\ndirectory=D:\\WIN\n", "expected a directory on drive C:"},
      {"[memory]\nconventional_kb=1024\n", "[memory] conventional_kb: expected a number from 0 to 640"},
      {"[drive D]\nmodel=ABCDEFGHIJKLMN\n", "[drive D] model: expected 1 to 13 characters"},
      {"[dos]\nversion=six\n", "[dos] version: expected a DOS version such as 6.22"},
      {"[dos]\nversion=6.\n", "[dos] version: expected a DOS version"},
      {"[dos]\nversion=1.25\n", "[dos] version: expected a DOS version"},
      {"[dos]\nversion=6.220\n", "[dos] version: expected a DOS version"},
      {"[dos]\nwindows=maybe\n", "[dos] windows: expected yes or no"},
      {"[windows]\ndirectory=C:\\..\\..\\OUT\n", "[windows] directory: expected a directory of plain names"},
      {"[windows]\ndirectory=C:\\WIN\\.\n", "[windows] directory: expected a directory of plain names"},
      {"[drive D]\nimage=discs/../../x.iso\n",
       "[drive D] image: an image named relative to the machine folder must lie inside it"},
  };
  for (const Case& c : cases) {
    std::string error;
    IniDocument ini = *IniDocument::Parse(c.text, &error);
    try {
      machine::ParseConfig(ini, "/m/machine.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const machine::MachineError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("/m/machine.ini"), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

TEST(Values, TextsShownOrLoggedKeepToOneHarmlessLine) {
  // A newline becomes "\n" and other control bytes become "\x" with two uppercase hex digits.
  // Bytes of 0x80 and above, such as 0xE9, pass through unchanged.
  EXPECT_EQ(machine::values::Printable("SETUP.EXE /Q"), "SETUP.EXE /Q");
  EXPECT_EQ(machine::values::Printable("A\nWinExec FAKE"), "A\\nWinExec FAKE");
  EXPECT_EQ(machine::values::Printable("\x1b[2J\r\x7f\xe9"), "\\x1B[2J\\x0D\\x7F\xe9");
}

}  // namespace
}  // namespace machine
