// Deleting keys and mapping a predefined root elsewhere: deletion goes bottom up and only in
// the hive that takes the root's writes; a mapped root reads and writes where it points.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RegistryTestDir.h"
#include "platform/dshow/FilterSetup.h"
#include "platform/win32/Registry.h"

namespace fs = std::filesystem;

namespace {

// Missing keys along the path are created too. On success the caller owns the handle in key and
// must close it.
LONG Create(HKEY root, const std::string& path, HKEY* key) {
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                         nullptr);
}

// The value is stored with its terminating zero, so "deep" takes 5 bytes. A null name sets the
// key's default value, and the handle is closed whether or not the write succeeds.
LONG SetText(HKEY root, const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG rc = Create(root, path, &key);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return rc;
}

// Failures come back as marker texts, so a single EXPECT_EQ tells a missing key from a missing
// value. The buffer holds 256 bytes, and a longer text would also read as "<no value>".
std::string GetText(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[256] = {};
  DWORD size = sizeof text;
  const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(text) : "<no value>";
}

// Any failure to open counts as absent, not just ERROR_FILE_NOT_FOUND.
bool Exists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The running test's name is the last path component, which keeps tests under the same area apart.
// Call it from inside a test body, because current_test_info() is null when no test is running.
std::string TestKey(const char* area) {
  return std::string(area) + "\\" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(RegistryDelete, AKeyWithSubkeysIsRefusedAndBottomUpDeletionRemovesAll) {
  const std::string base = TestKey("SOFTWARE\\DeleteTests");
  // This one write creates base, Child and Grandchild, which gives the three levels that the
  // deletions below take apart.
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, base + "\\Child\\Grandchild", "Name", "deep"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, base, "Kept", "value"), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, base.c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (base + "\\Child").c_str()), ERROR_ACCESS_DENIED);
  // The two refused calls must not have removed anything on the way, so the deepest value is still
  // read back.
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, base + "\\Child\\Grandchild", "Name"), "deep");

  // The spelling differs from the one used at creation, so this also shows that deletion matches
  // names without regard to case.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (base + "\\child\\GRANDCHILD").c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base + "\\Child\\Grandchild"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (base + "\\Child\\Grandchild").c_str()), ERROR_FILE_NOT_FOUND);
  // Relative to an open key, as a recursive walk deletes.
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, base.c_str(), 0, KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_SUCCESS);
  RegCloseKey(parent);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, base.c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base));
  // The values went with the key: a new key of that name starts empty.
  ASSERT_EQ(SetText(HKEY_CURRENT_USER, base, "Other", "x"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(HKEY_CURRENT_USER, base, "Kept"), "<no value>");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, base.c_str()), ERROR_SUCCESS);

  // With an empty or null subkey the call names the root itself, and that is refused.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(reinterpret_cast<HKEY>(uintptr_t{0x77}), "x"), ERROR_INVALID_HANDLE);
  // The literal holds two separators in a row, so the path has an empty component between a and b.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "a\\\\b"), ERROR_INVALID_PARAMETER);
}

TEST(RegistryDelete, ClassesAreDeletedFromTheUsersClassesOnly) {
  const std::string clsid = TestKey("CLSID");
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid, nullptr, "machine"), ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, clsid, nullptr, "user"), ERROR_SUCCESS);
  // Both hives now hold the class, and a read through HKEY_CLASSES_ROOT prefers the user's entry.
  EXPECT_EQ(GetText(HKEY_CLASSES_ROOT, clsid, nullptr), "user");

  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_SUCCESS);
  // The machine-wide entry shows through again, and a delete does not reach it.
  EXPECT_EQ(GetText(HKEY_CLASSES_ROOT, clsid, nullptr), "machine");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid, nullptr), "machine");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\" + clsid).c_str()), ERROR_SUCCESS);
}

TEST(RegistryDelete, AnUnwritableHiveRefusesTheDeletionAndKeepsTheKey) {
  const std::string base = TestKey("SOFTWARE\\DeleteTests");
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, base, "Name", "kept"), ERROR_SUCCESS);
  const fs::path hive = fs::path(TestRegistryDir()) / "machine.hive";
  fs::permissions(hive, fs::perms::owner_read);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, base.c_str()), ERROR_ACCESS_DENIED);
  // Write permission has to return before the last deletion, which would otherwise be refused like
  // the one above.
  fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, base, "Name"), "kept");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, base.c_str()), ERROR_SUCCESS);
}

TEST(RegistryDelete, ATreeIsDeletedBottomUpAndASubkeyItCannotReachFailsInsteadOfLooping) {
  const std::string base = TestKey("SOFTWARE\\DeleteTests");
  // Each suffix is both path and value text. The three writes create A, A1, A2, Deep and B, so the
  // walk meets siblings as well as nested keys.
  for (const char* sub : {"\\A\\A1", "\\A\\A2\\Deep", "\\B"}) {
    ASSERT_EQ(SetText(HKEY_CURRENT_USER, base + sub, "Name", sub), ERROR_SUCCESS);
  }
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, base.c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, base));
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, base.c_str()), ERROR_FILE_NOT_FOUND);

  // A class whose subkey is in both the user's and the machine's classes: deleting the user's
  // copy leaves the machine's listed, and the walk stops with a failure.
  const std::string clsid = TestKey("CLSID");
  ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid + "\\InprocServer32", nullptr, "m"),
            ERROR_SUCCESS);
  ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32", nullptr, "u"), ERROR_SUCCESS);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_ACCESS_DENIED);
  // Reading "m" shows both halves of the result: the user's "u" was deleted and the machine's copy
  // was left alone.
  EXPECT_EQ(GetText(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32", nullptr), "m");
  EXPECT_EQ(DeleteKeyTree(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\" + clsid).c_str()), ERROR_SUCCESS);
  // With the machine's subkey gone, the user's class key that the failed walk left behind has
  // nothing listed below it, so the same call now succeeds.
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, clsid));
}

TEST(RegistryOverride, AMappedClassesRootReadsAndWritesTheMachineClasses) {
  const std::string clsid = TestKey("CLSID");
  ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, clsid, nullptr, "user"), ERROR_SUCCESS);
  HKEY machineClasses = nullptr;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", &machineClasses), ERROR_SUCCESS);
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, machineClasses), ERROR_SUCCESS);
  RegCloseKey(machineClasses);  // the mapping outlives the handle

  // The user's classes are out of sight; writes land in the machine hive.
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, clsid));
  ASSERT_EQ(SetText(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32", nullptr, "/lib/m.so"), ERROR_SUCCESS);
  EXPECT_EQ(GetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid + "\\InprocServer32", nullptr), "/lib/m.so");
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, (clsid + "\\InprocServer32").c_str()), ERROR_SUCCESS);
  // The write above created this parent key implicitly. It is deleted after its subkey, since a
  // key with subkeys is refused.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_SUCCESS);

  // A null key removes the mapping. Without this step the checks below, and later tests in this
  // process, would still see the machine's classes through HKEY_CLASSES_ROOT.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  // The user's entry was hidden by the mapping and not changed by the deletions made through it.
  EXPECT_EQ(GetText(HKEY_CLASSES_ROOT, clsid, nullptr), "user");
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, clsid.c_str()), ERROR_SUCCESS);

  // The first call passes something that is not a predefined root, the second a target that is not
  // an open key. Both report an invalid handle.
  EXPECT_EQ(RegOverridePredefKey(reinterpret_cast<HKEY>(uintptr_t{0x1234}), nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, reinterpret_cast<HKEY>(uintptr_t{0x77})), ERROR_INVALID_HANDLE);
}

}  // namespace
