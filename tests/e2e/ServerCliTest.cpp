// deinterlace register / unregister / info --filters with the hives in this test's folder:
// what another process can activate, what the mapper lists, and that unregistering gives
// back every hive as it was (but for the empty parents of the settings key that a filter's
// construction makes), on empty and on seeded hives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "CliSupport.h"

namespace fs = std::filesystem;

namespace {

// Appears in the expected listing and in the HKLM dump search, and names the class key whose
// InprocServer32 entry one test overwrites.
constexpr const char* kFilterClsid = "{3084F965-6F99-4E1C-8DD8-C72586BAC9A4}";
constexpr const char* kVideoProcessors = "{F483B0B3-29C5-40FF-BD73-E51E15BF26E5}";
constexpr const char* kDefaultCategory = "{083863F1-70DE-11D0-BD40-00A0C911CE86}";

class ServerCli : public CTempFolderTest {
 protected:
  ServerCli() : CTempFolderTest("server") {}
  void SetUp() override {
    CTempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    m_hives = m_dir / "hives";
  }

  // The paths travel as environment variables, so commands can say "$DEINTERLACE" whatever
  // characters the paths hold. The extra text is appended as it stands, which means the caller
  // quotes any value in it that needs quoting.
  Outcome Shell(const std::string& command, const std::string& extra = "") const {
    return ShellIn(m_dir,
                   "TMV_REGISTRY_DIR=" + Quote(m_hives.string()) + " DEINTERLACE=" + Quote(DEINTERLACE_EXE) +
                       " WRITER=" + Quote(REGISTRY_WRITER) + " CLIENT=" + Quote(ACTIVATION_CLIENT) + " " + extra,
                   command, 120);
  }

  // Every hive, as the host dumps it.
  std::string Dumps() const {
    // The three dumps are joined in a fixed order, so two states can be compared as plain strings.
    // A failed dump is recorded without stopping the test.
    std::string all;
    for (const char* root : {"HKCU", "HKLM", "HKCR"}) {
      const Outcome o = Shell(std::string("\"$DEINTERLACE\" registry dump ") + root);
      EXPECT_EQ(o.status, 0) << o.err;
      all += o.out;
    }
    return all;
  }

  // The assertion returns from this helper alone: after a failed write the test is marked as
  // failed, but the caller goes on.
  void Write(const std::string& root, const std::string& key, const std::string& name, const std::string& text) const {
    const Outcome o = Shell("\"$WRITER\" set " + root + " " + Quote(key) + " " + Quote(name) + " " + Quote(text));
    ASSERT_EQ(o.out, "result 0\n") << o.err;
  }

  fs::path m_hives;
};

// The dump without the empty keys above the settings key that were not there before.
std::string WithoutNewSettingsParents(const std::string& after, const std::string& before) {
  std::string out = after;
  // The closing bracket and the blank line are part of the match, so a block is found just when
  // the key has no values. For example, "[HKEY_CURRENT_USER\SOFTWARE]" followed by a blank line
  // matches, while the same header followed by a value line does not.
  for (const char* parent :
       {"\\SOFTWARE\\Tevolar\\DShow\\Filters]", "\\SOFTWARE\\Tevolar\\DShow]", "\\SOFTWARE\\Tevolar]", "\\SOFTWARE]"}) {
    const std::string block = std::string("[HKEY_CURRENT_USER") + parent + "\n\n";
    // An empty parent that was there before stays in the text, so the comparison still covers it.
    if (before.find(block) == std::string::npos) {
      const size_t at = out.find(block);
      if (at != std::string::npos) out.erase(at, block.size());
    }
  }
  return out;
}

TEST_F(ServerCli, ARegisteredFilterIsCreatedByAnotherProcessAndUnregisteringRestoresEveryHive) {
  for (bool seeded : {false, true}) {
    SCOPED_TRACE(seeded ? "seeded hives" : "empty hives");
    // The second round must not inherit the empty parent keys that the first may have left, or
    // they would count as part of the seeded state.
    fs::remove_all(m_hives);
    if (seeded) {
      // A neighbouring class that has nothing to do with the filter: the final comparison fails if
      // unregistering touches it.
      Write("HKCR", "CLSID\\{0D0E0F10-1112-1314-1516-1718191A1B1C}\\InprocServer32", "ThreadingModel", "Both");
      // Another filter in the video-processor category, which therefore is registered already.
      Write("HKCR", std::string("CLSID\\") + kVideoProcessors + "\\Instance\\{0D0E0F10-1112-1314-1516-1718191A1B1C}",
            "FriendlyName", "Another filter");
      // With the category's own entry in place beforehand, unregistering has to leave it behind,
      // although in the empty round the same entry has to go.
      const std::string category =
          std::string("CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\") + kVideoProcessors;
      Write("HKCR", category, "CLSID", kVideoProcessors);
      Write("HKCR", category, "FriendlyName", "VXMM Video Processors");
      // Write stores text through the writer's "set" word, so the numeric Merit needs a command of
      // its own.
      const Outcome merit = Shell("\"$WRITER\" setdword HKCR " + Quote(category) + " Merit 0x200000");
      ASSERT_EQ(merit.out, "result 0\n") << merit.err;
      // A sibling below Filters means the parent keys hold something that must outlive the
      // filter's own settings.
      Write("HKCU", "SOFTWARE\\Tevolar\\DShow\\Filters\\Other", "Kept", "yes");
    }
    // Taken before the Deinterlace2 settings are written. The last comparison therefore demands
    // that unregistering deletes those settings too, with their Segments\0 subkey, while Other
    // stays.
    const std::string before = Dumps();
    if (seeded) {
      Write("HKCU", "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2", "Enabled", "1");
      Write("HKCU", "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2\\Segments\\0", "Mode", "2");
    }

    // Shows that activation fails beforehand, so the later success can come from nothing but the
    // registration.
    Outcome o = Shell("\"$CLIENT\"");
    EXPECT_EQ(o.out, "result REGDB_E_CLASSNOTREG\n");
    o = Shell("\"$DEINTERLACE\" register");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out).size(), 1u) << o.out;
    const std::string registered = Dumps();
    // A repeated registration must succeed and add nothing: the dumps are compared as whole text,
    // so even one extra value would show.
    o = Shell("\"$DEINTERLACE\" register");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Dumps(), registered) << "registering twice differs from once";

    o = Shell("\"$CLIENT\"");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "name TEVO Video Deinterlace Filter (2.0)\n");

    o = Shell("\"$DEINTERLACE\" unregister");
    ASSERT_EQ(o.status, 0) << o.err;
    o = Shell("\"$CLIENT\"");
    EXPECT_EQ(o.out, "result REGDB_E_CLASSNOTREG\n");
    EXPECT_EQ(WithoutNewSettingsParents(Dumps(), before), before);
  }
}

TEST_F(ServerCli, InfoListsTheRegisteredFilterAndSkipsFilterDataThatCannotBeRead) {
  Outcome o = Shell("\"$DEINTERLACE\" info --filters");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "no filters registered\n");
  ASSERT_EQ(Shell("\"$DEINTERLACE\" register").status, 0);
  // Entries whose FilterData is cut short or claims a thousand pins.
  for (const auto& [clsid, hex] :
       {std::pair<std::string, std::string>{"{0000000A-0000-0000-0000-000000000001}", "544d4631"},
        {"{0000000B-0000-0000-0000-000000000001}",
         "544d463101000000000020"
         "00e8030000"}}) {
    // The damaged entries sit beside the good one in the default category, so the listing meets
    // them while it walks the same instances.
    const std::string key = std::string("CLSID\\") + kDefaultCategory + "\\Instance\\" + clsid;
    Write("HKCR", key, "CLSID", clsid);
    Write("HKCR", key, "FriendlyName", "Broken filter");
    o = Shell("\"$WRITER\" setbin HKCR " + Quote(key) + " FilterData " + hex);
    ASSERT_EQ(o.out, "result 0\n") << o.err;
  }
  // Unreadable entries are passed over without failing the command: the status stays 0 and their
  // friendly name does not appear.
  o = Shell("\"$DEINTERLACE\" info --filters");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.find("Broken filter"), std::string::npos) << o.out;
  const std::string expected = std::string("TEVO Video Deinterlace Filter (2.0)\n") + "  clsid:     " + kFilterClsid +
                               "\n" + "  merit:     0x00200000\n" + "  category:  " + kDefaultCategory +
                               " default filter category\n" + "  category:  " + kVideoProcessors +
                               " VXMM Video Processors\n" + "  pin:       Input (input): video/any\n" +
                               "  pin:       Output (output): video/any\n";
  // Just the start is compared literally, because the module line that follows depends on where
  // the build lies. The pattern below asks for an absolute path ending in TMVDeitr2.so.
  EXPECT_EQ(o.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(std::regex_search(o.out, std::regex("  module:    /.*/TMVDeitr2\\.so\n$"))) << o.out;
}

// Where the filter comes from, for each command that makes one: the module beside the host,
// the file DEINTERLACE_MODULE names, only a registration, none at all, and paths that must
// not be loaded. A host without a module beside it is a copy of the executable in a tree of
// its own whose lib folder holds the runtime and the media library alone. Every command
// gives the same answer, and the planted module (which marks any load) is never loaded.
TEST_F(ServerCli, EveryCommandTakesItsFilterFromTheSameModuleOrFailsAlike) {
  const fs::path built = fs::path(DEINTERLACE_EXE).parent_path().parent_path();
  const fs::path bare = m_dir / "host";
  fs::create_directories(bare / "bin");
  fs::create_directories(bare / "lib");
  fs::copy_file(DEINTERLACE_EXE, bare / "bin" / "deinterlace");
  for (const char* lib : {"libtmvplatform.so", "libdeinterlace-media.so"})
    fs::create_symlink(fs::canonical(built / "lib" / lib), bare / "lib" / lib);
  const std::string module = fs::canonical(built / "lib" / "TMVDeitr2.so").string();
  // Planted copies: one in the working directory (named relatively), one in a folder
  // anyone may write.
  fs::copy_file(PLANTED_MODULE, m_dir / "TMVDeitr2.so");
  fs::create_directories(m_dir / "open");
  fs::copy_file(PLANTED_MODULE, m_dir / "open" / "TMVDeitr2.so");
  fs::permissions(m_dir / "open", fs::perms::all);
  const std::string planted = (m_dir / "open" / "TMVDeitr2.so").string();
  const std::string mark = (m_dir / "planted-was-loaded").string();
  const std::string server = std::string("CLSID\\") + kFilterClsid + "\\InprocServer32";

  const Outcome reference = Shell("\"$DEINTERLACE\" settings");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Outcome referenceJson = Shell("\"$DEINTERLACE\" settings --json");
  ASSERT_EQ(referenceJson.status, 0) << referenceJson.err;

  const struct {
    const char* what;
    bool besideHost;
    std::string variable;    // DEINTERLACE_MODULE; empty: unset
    std::string registered;  // the filter's InprocServer32; empty: not registered
    int status;
    std::string line;  // in the error
  } cases[] = {
      {"beside the host", true, "", "", 0, ""},
      {"beside the host, a planted one registered", true, "", planted, 0, ""},
      {"named by DEINTERLACE_MODULE", false, module, "", 0, ""},
      {"only registered", false, "", module, 0, ""},
      {"missing", false, "", "", 1,
       "no module at " + (bare / "bin/../lib/TMVDeitr2.so").string() + " and no registered one: REGDB_E_CLASSNOTREG"},
      {"DEINTERLACE_MODULE naming a missing file", true, (m_dir / "gone.so").string(), module, 1,
       "module " + (m_dir / "gone.so").string() + " does not exist"},
      {"DEINTERLACE_MODULE relative", true, "TMVDeitr2.so", module, 1, "module TMVDeitr2.so is not an absolute path"},
      {"DEINTERLACE_MODULE planted", true, planted, module, 1,
       "folder " + (m_dir / "open").string() + " has mode 0777: writable by others than its owner and root"},
      {"only a planted one registered", false, "", planted, 1,
       "the registered one is refused: module " + planted + " is not loaded: folder " + (m_dir / "open").string() +
           " has mode 0777"},
      {"only a relative one registered", false, "", "TMVDeitr2.so", 1,
       "the registered one is refused: module TMVDeitr2.so is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_hives);
    if (!c.registered.empty()) Write("HKCR", server, "", c.registered);
    const std::string host = c.besideHost ? std::string(DEINTERLACE_EXE) : (bare / "bin" / "deinterlace").string();
    const std::string environment = "HOST=" + Quote(host) + " PLANTED_MARK=" + Quote(mark) +
                                    (c.variable.empty() ? "" : " DEINTERLACE_MODULE=" + Quote(c.variable));
    std::string firstErr;
    for (const char* command : {"run test:frames=5 null", "settings", "settings --json"}) {
      SCOPED_TRACE(command);
      const Outcome o = Shell(std::string("\"$HOST\" ") + command, environment);
      EXPECT_EQ(o.status, c.status) << o.err;
      if (c.status == 0) {
        if (std::string(command) == "settings") EXPECT_EQ(o.out, reference.out);
        if (std::string(command) == "settings --json") EXPECT_EQ(o.out, referenceJson.out);
        continue;
      }
      EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
      EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
      if (firstErr.empty()) firstErr = o.err;
      EXPECT_EQ(o.err, firstErr) << "the commands disagree";
    }
    EXPECT_FALSE(fs::exists(mark)) << "the planted module was loaded";
  }
}

// Neither a module others can change nor one named relatively is registered.
TEST_F(ServerCli, AModuleOthersCanChangeIsNotRegistered) {
  const std::string planted = (m_dir / "open" / "TMVDeitr2.so").string();
  fs::create_directories(m_dir / "open");
  fs::copy_file(PLANTED_MODULE, planted);
  fs::permissions(m_dir / "open", fs::perms::all);
  const std::string mark = (m_dir / "planted-was-loaded").string();
  const std::string before = Dumps();
  const Outcome o = Shell("\"$DEINTERLACE\" register " + Quote(planted), "PLANTED_MARK=" + Quote(mark));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  EXPECT_NE(o.err.find("folder " + (m_dir / "open").string() + " has mode 0777"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(mark)) << "the planted module was loaded";
  EXPECT_EQ(Dumps(), before);
}

TEST_F(ServerCli, AServerNamedRelativeToTheWorkingDirectoryIsNeverLoaded) {
  // A copy of the real module planted in the working directory, and a class entry naming it.
  fs::copy_file(fs::path(DEINTERLACE_EXE).parent_path() / "../lib/TMVDeitr2.so", m_dir / "TMVDeitr2.so");
  // A real registration comes first, so the overwritten path is the one thing that differs from a
  // working entry.
  ASSERT_EQ(Shell("\"$DEINTERLACE\" register").status, 0);
  Write("HKCR", std::string("CLSID\\") + kFilterClsid + "\\InprocServer32", "", "TMVDeitr2.so");
  // The client runs in m_dir, right beside the copy, so a lookup relative to the working directory
  // would find a loadable module and print the filter's name instead.
  const Outcome o = Shell("\"$CLIENT\"");
  EXPECT_EQ(o.out, "result 0x8007007E\n");  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
  EXPECT_EQ(o.status, 1);
}

TEST_F(ServerCli, UnwritableHivesFailWithOneLineAndChangeNothing) {
  // A full cycle first leaves hive files behind. fs::permissions throws on a missing file, and the
  // dump taken next then describes a settled state.
  ASSERT_EQ(Shell("\"$DEINTERLACE\" register").status, 0);
  ASSERT_EQ(Shell("\"$DEINTERLACE\" unregister").status, 0);
  const std::string before = Dumps();
  fs::permissions(m_hives / "user-classes.hive", fs::perms::owner_read);
  Outcome o = Shell("\"$DEINTERLACE\" register");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  EXPECT_NE(o.err.find("E_ACCESSDENIED"), std::string::npos) << o.err;
  // Write access returns before the next step, which needs the hives for its own setup.
  fs::permissions(m_hives / "user-classes.hive", fs::perms::owner_read | fs::perms::owner_write);

  // The machine-wide classes without write access: one line, the per-user hive as it was.
  Write("HKLM", "SOFTWARE\\Classes\\Marker", "", "x");
  const std::string withMarker = Dumps();
  fs::permissions(m_hives / "machine.hive", fs::perms::owner_read);
  o = Shell("\"$DEINTERLACE\" register --machine");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  EXPECT_NE(o.err.find("E_ACCESSDENIED"), std::string::npos) << o.err;
  fs::permissions(m_hives / "machine.hive", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Dumps(), withMarker);
  // Proves that the dump shows machine-wide values. Without this the equality above could hold
  // even if the machine hive had changed.
  EXPECT_NE(withMarker, before);

  // With write access the machine-wide classes take it, and the user's stay untouched.
  o = Shell("\"$DEINTERLACE\" register --machine");
  ASSERT_EQ(o.status, 0) << o.err;
  // Confirms that the entry really went into the machine hive, so the unregistering that follows
  // has something to remove.
  EXPECT_NE(Shell("\"$DEINTERLACE\" registry dump HKLM").out.find(kFilterClsid), std::string::npos);
  o = Shell("\"$DEINTERLACE\" unregister --machine");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(WithoutNewSettingsParents(Dumps(), withMarker), withMarker);
}

TEST_F(ServerCli, OnlyAFilterModuleIsRegistered) {
  WriteFile(m_dir / "plain.so", "not a module");
  // A text file, a missing path and a directory: three ways in which a path can fail to be a
  // module.
  for (const char* module : {"plain.so", "/nonexistent/TMVDeitr2.so", "."}) {
    SCOPED_TRACE(module);
    const Outcome o = Shell(std::string("\"$DEINTERLACE\" register ") + module);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  }
  // The bare root header and a blank line are what an empty root dumps as, so none of the refused
  // attempts left a key.
  EXPECT_EQ(Shell("\"$DEINTERLACE\" registry dump HKCR").out, "[HKEY_CLASSES_ROOT]\n\n");
  const Outcome usage = Shell("\"$DEINTERLACE\" unregister --bogus");
  EXPECT_NE(usage.status, 0);
}

}  // namespace
