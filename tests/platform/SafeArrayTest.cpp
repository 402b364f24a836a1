/*
 * Checks the one-dimensional byte arrays that SafeArrayCreateVector makes, from creation through
 * locked access to destruction, and then as the content of a VARIANT. Access and unaccess work as
 * a lock count, and both SafeArrayDestroy and VariantClear refuse an array until that count is
 * back at zero. The tests share no state.
 */
#include "platform/com/SafeArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(SafeArray, AByteVectorHasItsBoundsAndZeroedData) {
  // The upper bound is lower + count - 1, so the empty vector at 0 reports -1. In the INT32_MAX
  // row the upper bound itself fits, but lower + count taken first would overflow a LONG.
  struct Case {
    LONG lower;
    ULONG count;
    LONG upper;
  } cases[] = {{0, 5, 4}, {1, 3, 3}, {-2, 1, -2}, {0, 0, -1}, {INT32_MAX, 1, INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 1u);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    // No row has 7 as a bound, so a call that returns S_OK without writing its output fails the
    // comparisons below.
    LONG lower = 7, upper = 7;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 0, &upper), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    for (ULONG i = 0; i < c.count; ++i) EXPECT_EQ(static_cast<unsigned char*>(data)[i], 0);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
}

TEST(SafeArray, RefusesWhatItCannotHold) {
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, INT32_MAX, 2), nullptr) << "the upper bound would not fit";
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, UINT32_MAX), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  // Starts non-null to show that a failed access sets the output to null.
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(data, nullptr);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
}

// Access locks the array: it is not freed under a reader, and every unaccess needs an access.
TEST(SafeArray, AccessLocksTheArray) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa, &first), S_OK);
  ASSERT_EQ(SafeArrayAccessData(psa, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // Two accesses need two unaccesses: after the first one the count is still 1, so the array stays
  // locked.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

// A variant owns its byte array: a copy is deep, and clearing frees it (the sanitizers see leaks).
TEST(SafeArray, AVariantOwnsItsArray) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(v.parray, nullptr);
  std::memcpy(v.parray->pvData, "abc", 3);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  ASSERT_EQ(copy.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(copy.parray, v.parray);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, "abc", 3), 0);
  VARIANT number;
  VariantInit(&number);
  EXPECT_TRUE(FAILED(VariantChangeType(&number, &v, 0, VT_I4)));
  // The failed conversion leaves the destination empty.
  EXPECT_EQ(number.vt, VT_EMPTY);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  // The refusal keeps both vt and the array in place, so the variant still owns it and the later
  // clear can free it.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED) << "a locked array stays";
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(SafeArrayUnaccessData(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

}  // namespace
