// The import/export page in a property frame on a real filter: export and import through the
// file dialogs (answered with paths in a temporary folder), the other pages taking an import
// over, and failed imports and exports that change nothing and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PageFrameSupport.h"
#include "RegistryTestDir.h"
#include "SettingsCompare.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/TempFolder.h"
#include "platform/win32/FileApi.h"

namespace {

using namespace pagetest;

const std::string kTopic = "TEVO Video Deinterlace Filter (2.0)";

// Passes every call on to the recording host; the atomic writer of the thread that chose a
// name then fails once at the given step (the page's export runs on that thread).
class CFaultAfterChoice final : public IUserInterfaceHost {
 public:
  CFaultAfterChoice(IUserInterfaceHost& inner, AtomicWriteFault fault)
      : m_oInner(inner), m_eFault(fault), m_pPrevious(SetUserInterfaceHost(this)) {}
  ~CFaultAfterChoice() { SetUserInterfaceHost(m_pPrevious); }
  CFaultAfterChoice(const CFaultAfterChoice&) = delete;
  CFaultAfterChoice& operator=(const CFaultAfterChoice&) = delete;

  int MessageBox(HWND owner, const char* text, const char* caption, UINT type) override {
    return m_oInner.MessageBox(owner, text, caption, type);
  }
  FileNameAnswer ChooseFileName(const FileNameRequest& request) override {
    FileNameAnswer answer = m_oInner.ChooseFileName(request);
    SetAtomicWriteFaultForTesting(m_eFault);
    return answer;
  }

 private:
  IUserInterfaceHost& m_oInner;
  AtomicWriteFault m_eFault;
  IUserInterfaceHost* m_pPrevious;
};

class ImportExportPage : public FilterPagesTest {
 protected:
  // Settings that differ from the defaults in many fields.
  void StoreDistinctSettings(ITMVDeinterlace* c, LONG left) {
    ASSERT_EQ(c->put_EnableROI(-1), S_OK);
    c->put_ROIRight(600);
    c->put_ROIBottom(500);
    c->put_ROILeft(left);
    c->put_ROITop(30);
    c->put_EnableProtectedArea(-1);
    c->SetProtectedAreaParams(5, 100, 6, 200);
    c->put_AutoDeinterlaceSensitivity(2.5);
    c->put_AutoDeinterlace(0);
    c->SetGlobalPattern(3, 4, 5, 0);
  }
  DeinterlaceSettings Snapshot() { return filter->Settings().Snapshot(); }
  VARIANT_BOOL Flag(bool roi) {
    VARIANT_BOOL v = 7;
    if (roi) {
      control->get_ROISettingsImportState(&v);
    } else {
      control->get_DeinterlaceSettingsImportState(&v);
    }
    return v;
  }
  std::string Hive() const { return TestRegistryDir() + "/user.hive"; }

  CTempFolder m_oFolder;
};

const std::vector<CLSID> kIoPage = {CLSID_DeinterlaceIOProperties};

TEST_F(ImportExportPage, AnExportIsWhatASecondFilterImports) {
  StoreDistinctSettings(control.Get(), 10);
  Open(kIoPage);
  const std::string path = m_oFolder / "settings.xml";
  Host().AnswerFileName(path);
  ASSERT_TRUE(Driver().Click(kExportButton));
  Settle();
  const std::vector<UiCall> calls = Host().Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().Describe(), "SaveFile||ini|1");
  EXPECT_EQ(calls.back().request.filters,
            (std::vector<std::pair<std::string, std::string>>{{"Settings Files(*.ini)", "*.ini"},
                                                              {"All Files (*.*)", "*.*"}}));
  const std::optional<std::string> bytes = ReadBytes(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->rfind("<", 0), 0u) << "XML";
  Close();

  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> second(new CDeinterlaceFilter(nullptr, &hr));
  ComPtr<ITMMCommon> secondCommon;
  ASSERT_EQ(second.As(&secondCommon), S_OK);
  CScopedBstr name(path);
  ASSERT_EQ(secondCommon->ImportSettings(name.Get()), S_OK);
  EXPECT_TRUE(SameSettings(second->Settings().Snapshot(), Snapshot()));
}

TEST_F(ImportExportPage, AnImportIsShownByTheRegionPageAtItsNextActivationAndOkSavesIt) {
  const std::string path = m_oFolder / "imported.xml";
  StoreDistinctSettings(control.Get(), 10);
  CScopedBstr name(path);
  ASSERT_EQ(common->ExportSettings(name.Get()), S_OK);
  DeinterlaceSettings imported = Snapshot();
  imported.DeinterlaceSettingsImportState = -1;  // what the page adds to the import
  imported.ROISettingsImportState = -1;
  StoreDistinctSettings(control.Get(), 400);  // changed after the export
  ASSERT_EQ(common->CommitSettings(), S_OK);

  Open({CLSID_DeinterlaceROIProperties, CLSID_DeinterlaceIOProperties});
  EXPECT_EQ(Driver().Text(kRoiLeftEdit), "400");
  ASSERT_TRUE(Driver().Tab(1));
  Host().AnswerFileName(path);
  ASSERT_TRUE(Driver().Click(kImportButton));
  Settle();
  EXPECT_TRUE(SameSettings(Snapshot(), imported));
  EXPECT_EQ(Flag(true), -1);
  EXPECT_EQ(Flag(false), -1);
  EXPECT_TRUE(Driver().Enabled(ID_APPLY_NOW)) << "an import is a change to save";
  ASSERT_TRUE(Driver().Tab(0));
  EXPECT_EQ(Driver().Text(kRoiLeftEdit), "10");
  EXPECT_EQ(Flag(true), 0) << "the region page took the import over";
  ASSERT_TRUE(Driver().Ok());
  Close();
  LONG left = 0;
  ControlOfRegistry()->get_ROILeft(&left);
  EXPECT_EQ(left, 10);
}

TEST_F(ImportExportPage, OkRightAfterAnImportSavesTheImportedSettings) {
  const std::string path = m_oFolder / "imported.xml";
  StoreDistinctSettings(control.Get(), 10);
  CScopedBstr name(path);
  ASSERT_EQ(common->ExportSettings(name.Get()), S_OK);
  StoreDistinctSettings(control.Get(), 400);
  ASSERT_EQ(common->CommitSettings(), S_OK);

  // The region page is never shown: its import flag alone makes it apply.
  Open({CLSID_DeinterlaceIOProperties, CLSID_DeinterlaceROIProperties});
  Host().AnswerFileName(path);
  ASSERT_TRUE(Driver().Click(kImportButton));
  Settle();
  ASSERT_TRUE(Driver().Ok());
  Close();
  LONG left = 0;
  ControlOfRegistry()->get_ROILeft(&left);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(Flag(true), 0);
}

TEST_F(ImportExportPage, DialogsThatEndWithoutANameChangeNothing) {
  const std::string existing = m_oFolder / "existing.xml";
  WriteBytes(existing, "old bytes");
  const struct {
    const char* what;
    WORD button;
    std::vector<std::optional<std::string>> names;
    std::vector<int> boxes;
    std::vector<std::string> calls;  // the kinds, in order
  } rows[] = {
      {"import cancelled", kImportButton, {std::nullopt}, {}, {"OpenFile"}},
      {"export cancelled", kExportButton, {std::nullopt}, {}, {"SaveFile"}},
      {"a missing file to import is asked for again",
       kImportButton,
       {m_oFolder / "missing.xml", std::nullopt},
       {IDOK},
       {"OpenFile", "MessageBox", "OpenFile"}},
      {"an existing file not replaced",
       kExportButton,
       {existing, std::nullopt},
       {IDNO},
       {"SaveFile", "MessageBox", "SaveFile"}},
  };
  StoreDistinctSettings(control.Get(), 10);
  const DeinterlaceSettings before = Snapshot();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Open(kIoPage);
    // Calls come in the order of the rows' kinds: a name, then the box, then the name again.
    size_t name = 0, box = 0;
    for (const std::string& kind : r.calls) {
      if (kind == "MessageBox") {
        Host().AnswerMessageBox(r.boxes[box++]);
      } else {
        Host().AnswerFileName(r.names[name++]);
      }
    }
    const size_t seen = Host().Calls().size();
    ASSERT_TRUE(Driver().Click(r.button));
    Settle();
    const std::vector<UiCall> calls = Host().Calls();
    ASSERT_EQ(calls.size(), seen + r.calls.size());
    for (size_t i = 0; i < r.calls.size(); ++i) {
      EXPECT_EQ(calls[seen + i].Describe().substr(0, r.calls[i].size()), r.calls[i]);
    }
    EXPECT_TRUE(SameSettings(Snapshot(), before));
    EXPECT_EQ(Flag(true), 0);
    EXPECT_EQ(Flag(false), 0);
    EXPECT_EQ(ReadBytes(existing), "old bytes");
    EXPECT_EQ(m_oFolder.Names(), std::vector<std::string>{"existing.xml"});
    Close();
  }
}

// The page as first written wiped the settings to level 1 on a failed import, set both
// flags, and the next apply saved the wiped settings.
TEST_F(ImportExportPage, AFailedImportChangesNothingAndSaysWhy) {
  const std::string fifo = m_oFolder / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string truncated = m_oFolder / "truncated.xml";
  WriteBytes(truncated, "<?xml version=\"1.0\"?>\n<TEVO><Deinterlace EnableDeinterlace=\"1\" Auto");
  const std::string neither = m_oFolder / "neither.ini";
  WriteBytes(neither, "just some words\nwith no section at all\n");
  const struct {
    const char* what;
    std::string path;
    const char* code;
  } rows[] = {
      {"a FIFO", fifo, "E_ACCESSDENIED (0x80070005)"},
      {"a truncated XML file", truncated, "E_FAIL (0x80004005)"},
      {"a file in neither format", neither, "E_FAIL (0x80004005)"},
  };
  StoreDistinctSettings(control.Get(), 10);
  ASSERT_EQ(common->CommitSettings(), S_OK);
  const DeinterlaceSettings before = Snapshot();
  const std::optional<std::string> hive = ReadBytes(Hive());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Open({CLSID_DeinterlaceIOProperties, CLSID_DeinterlaceROIProperties});
    Host().AnswerFileName(r.path);
    Host().AnswerMessageBox(IDOK);
    ASSERT_TRUE(Driver().Click(kImportButton));
    Settle();
    EXPECT_EQ(Host().MessageBoxes(),
              std::vector<std::string>{kTopic + "|The settings could not be imported from " + r.path +
                                       ": ImportSettings failed: " + r.code + ".|16|owned"});
    EXPECT_TRUE(SameSettings(Snapshot(), before));
    EXPECT_EQ(Flag(true), 0);
    EXPECT_EQ(Flag(false), 0);
    EXPECT_FALSE(Driver().Enabled(ID_APPLY_NOW)) << "nothing to save";
    ASSERT_TRUE(Driver().Ok());
    Close();
    EXPECT_EQ(ReadBytes(Hive()), hive);
  }
}

TEST_F(ImportExportPage, AFailedExportIsSaidAndLeavesNoFileAndAnOldOneAsItWas) {
  const std::string readOnly = m_oFolder / "readonly.xml";
  WriteBytes(readOnly, "old bytes");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const struct {
    const char* what;
    std::string path;
    AtomicWriteFault fault;
    bool replaceAsked;
    const char* code;
  } rows[] = {
      {"the writer fails", m_oFolder / "new.xml", AtomicWriteFault::Write, false,
       "HRESULT_FROM_WIN32(ERROR_DISK_FULL) (0x80070070)"},
      {"over a read-only file", readOnly, AtomicWriteFault::None, true, "E_ACCESSDENIED (0x80070005)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Open(kIoPage);
    Host().AnswerFileName(r.path);
    if (r.replaceAsked) Host().AnswerMessageBox(IDYES);
    Host().AnswerMessageBox(IDOK);
    {
      CFaultAfterChoice faulting(Host(), r.fault);
      ASSERT_TRUE(Driver().Click(kExportButton));
      Settle();
    }
    const std::vector<std::string> boxes = Host().MessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), kTopic + "|The settings could not be exported to " + r.path +
                                ": ExportSettings failed: " + r.code + ".|16|owned");
    EXPECT_EQ(m_oFolder.Names(), std::vector<std::string>{"readonly.xml"}) << "no new file, no temporary";
    EXPECT_EQ(ReadBytes(readOnly), "old bytes");
    Close();
  }
}

}  // namespace
