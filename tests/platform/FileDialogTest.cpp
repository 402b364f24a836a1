// The open and save dialogs' rules, with the name picked by a recording host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordingUiHost.h"
#include "platform/TempFolder.h"
#include "platform/win32/FileDialog.h"

namespace {

// Pairs of label and pattern, each ended by a zero byte. The last written \0 and the one the
// compiler appends together form the empty string that ends the list.
const char kFilter[] = "Settings Files(*.ini)\0*.ini\0All Files (*.*)\0*.*\0";
constexpr DWORD kPageFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
constexpr UINT kWarning = MB_OK | MB_ICONWARNING;

// A filled-in dialog record with its own name buffer. lpstrFile points into m_vFile, so the vector
// must not be resized, and a copied record would still write to the original's buffer. The buffer
// starts zeroed, which means no initial name.
struct CDialogRecord {
  explicit CDialogRecord(DWORD size = 500) : m_vFile(size, '\0') {
    m_oOfn.lStructSize = sizeof(OPENFILENAMEA);
    m_oOfn.lpstrFilter = kFilter;
    m_oOfn.nFilterIndex = 1;
    m_oOfn.lpstrFile = m_vFile.data();
    m_oOfn.nMaxFile = size;
    m_oOfn.Flags = kPageFlags;
    m_oOfn.lpstrDefExt = "ini";
  }
  std::string File() const { return m_oOfn.lpstrFile; }
  std::vector<char> m_vFile;
  OPENFILENAMEA m_oOfn = {};
};

TEST(FileDialog, OpenRefusesAMissingFileAndAsksAgain) {
  CTempFolder folder;
  const std::string existing = folder / "settings.ini";
  WriteBytes(existing, "[x]\n");
  const std::string missing = folder / "missing.ini";
  CRecordingUiHost host;
  // Answers are used in the order they are scripted: a name, the button of the message box, then a
  // second name.
  host.AnswerFileName(missing);
  host.AnswerMessageBox(IDOK);
  host.AnswerFileName(existing);
  CDialogRecord record;
  ASSERT_TRUE(GetOpenFileNameA(&record.m_oOfn));
  EXPECT_EQ(record.File(), existing);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A described call shows the initial name, default extension and filter index. The second dialog
  // starts from the refused name, so the user can correct it.
  EXPECT_EQ(host.Described(), (std::vector<std::string>{"OpenFile||ini|1",
                                                        "MessageBox|Open|" + missing +
                                                            "\nFile not found.\nCheck the file name and try again.|" +
                                                            std::to_string(kWarning),
                                                        "OpenFile|" + missing + "|ini|1"}));
  const UiCall first = host.Calls().front();
  EXPECT_EQ(first.request.filters, (std::vector<std::pair<std::string, std::string>>{{"Settings Files(*.ini)", "*.ini"},
                                                                                     {"All Files (*.*)", "*.*"}}));
  EXPECT_FALSE(first.request.save);
}

TEST(FileDialog, SaveAsksBeforeReplacingAndNoAsksAgain) {
  CTempFolder folder;
  const std::string existing = folder / "settings.ini";
  WriteBytes(existing, "old");
  CRecordingUiHost host;
  // Answering No brings the dialog back, and picking the same name again must raise the question
  // again.
  host.AnswerFileName(existing);
  host.AnswerMessageBox(IDNO);
  host.AnswerFileName(existing);
  host.AnswerMessageBox(IDYES);
  CDialogRecord record;
  ASSERT_TRUE(GetSaveFileNameA(&record.m_oOfn));
  EXPECT_EQ(record.File(), existing);
  const std::string question = "MessageBox|Confirm Save As|" + existing +
                               " already exists.\nDo you want to replace it?|" +
                               std::to_string(MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(host.Described(),
            (std::vector<std::string>{"SaveFile||ini|1", question, "SaveFile|" + existing + "|ini|1", question}));
  // A new name needs no question, and a missing file is no reason to refuse a save.
  CRecordingUiHost quiet;
  quiet.AnswerFileName(folder / "new.ini");
  ASSERT_TRUE(GetSaveFileNameA(&record.m_oOfn));
  EXPECT_EQ(record.File(), folder / "new.ini");
}

TEST(FileDialog, ANameWithoutExtensionGetsTheDefaultOneAndTheOffsetsLocateIt) {
  CTempFolder folder;
  // The dot in this folder's name must not count as an extension: "dir.d/export" still gets ".ini"
  // appended.
  std::filesystem::create_directory(folder / "dir.d");
  const struct {
    std::string answer;
    std::string chosen;
  } cases[] = {
      {folder / "export", folder / "export.ini"},
      {folder / "export.txt", folder / "export.txt"},
      {folder / "dir.d/export", folder / "dir.d/export.ini"},
  };
  for (const auto& c : cases) {
    CRecordingUiHost host;
    host.AnswerFileName(c.answer);
    CDialogRecord record;
    ASSERT_TRUE(GetSaveFileNameA(&record.m_oOfn)) << c.answer;
    EXPECT_EQ(record.File(), c.chosen);
    const std::string name = c.chosen.substr(c.chosen.rfind('/') + 1);
    // The offsets index the whole path. For "/t/export.ini" the name starts at 3 and the
    // extension, without its dot, at 10.
    EXPECT_EQ(record.File().substr(record.m_oOfn.nFileOffset), name);
    EXPECT_EQ(record.File().substr(record.m_oOfn.nFileExtension), name.substr(name.rfind('.') + 1));
  }
}

TEST(FileDialog, AMissingFolderIsSaidAndTheHostAskedAgain) {
  CTempFolder folder;
  const std::string nowhere = folder / "no/such/settings.ini";
  CRecordingUiHost host;
  host.AnswerFileName(nowhere);
  host.AnswerMessageBox(IDOK);
  // No name stands for a cancel, which ends the loop of asking; the three calls are dialog,
  // message, dialog.
  host.AnswerFileName(std::nullopt);
  CDialogRecord record;
  EXPECT_FALSE(GetSaveFileNameA(&record.m_oOfn));
  EXPECT_EQ(CommDlgExtendedError(), 0u) << "the user cancelled in the end";
  ASSERT_EQ(host.Calls().size(), 3u);
  EXPECT_EQ(host.Calls()[1].text, nowhere + "\nThe path does not exist.\nCheck the path and try again.");
}

TEST(FileDialog, ANameBeyondTheBufferFailsWithTheSizeItNeeds) {
  CTempFolder folder;
  const std::string name = folder / "a-rather-long-settings-name.ini";
  CRecordingUiHost host;
  host.AnswerFileName(name);
  CDialogRecord record(10);
  EXPECT_FALSE(GetSaveFileNameA(&record.m_oOfn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The required size, terminator included, comes back in the buffer's first two bytes, low byte
  // first: 0x2C and 0x01 give 44 + 256 = 300. The casts keep bytes above 127 from turning
  // negative.
  const unsigned needed =
      static_cast<unsigned char>(record.m_vFile[0]) | (static_cast<unsigned char>(record.m_vFile[1]) << 8);
  EXPECT_EQ(needed, name.size() + 1);
}

TEST(FileDialog, AWrongStructureSizeFailsBeforeAnyoneIsAsked) {
  CRecordingUiHost host;  // nothing scripted: a call would fail the test
  CDialogRecord record;
  // The size has to match exactly: one that is too large fails just as 0 does. A null record
  // reports the same code below.
  for (DWORD size : {DWORD{88}, DWORD{76}, static_cast<DWORD>(sizeof(OPENFILENAMEA) + 4), DWORD{0}}) {
    record.m_oOfn.lStructSize = size;
    EXPECT_FALSE(GetOpenFileNameA(&record.m_oOfn)) << size;
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE) << size;
  }
  EXPECT_FALSE(GetSaveFileNameA(nullptr));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST(FileDialog, ACancelLeavesTheErrorAtZero) {
  CRecordingUiHost host;
  host.AnswerFileName(std::nullopt);
  CDialogRecord record;
  // Fails once on purpose, so that the zero after the cancel must have been written by the second
  // call and is not merely the initial value.
  record.m_oOfn.lStructSize = 88;
  EXPECT_FALSE(GetOpenFileNameA(&record.m_oOfn));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
  record.m_oOfn.lStructSize = sizeof(OPENFILENAMEA);
  EXPECT_FALSE(GetOpenFileNameA(&record.m_oOfn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(record.File(), "");
}

}  // namespace
