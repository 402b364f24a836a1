// The filter names its four property pages to a property frame.
#include <gtest/gtest.h>

#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "platform/com/ComPtr.h"
#include "platform/com/PropertyPage.h"
#include "platform/com/TaskMemory.h"

namespace {

TEST(FilterPropertyPages, GetPagesNamesTheFourPagesInOrderInTaskMemory) {
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  ASSERT_EQ(hr, S_OK);
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(specify.GetAddressOf())), S_OK);
  // The count starts at 99 so that a call that does not set it fails the next checks.
  CAUUID pages = {99, nullptr};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  // Fatal, since the lines below index four elements.
  ASSERT_EQ(pages.cElems, 4u);
  ASSERT_NE(pages.pElems, nullptr);
  EXPECT_EQ(pages.pElems[0], CLSID_DeinterlaceProperties);
  EXPECT_EQ(pages.pElems[1], CLSID_DeinterlaceROIProperties);
  EXPECT_EQ(pages.pElems[2], CLSID_DeinterlaceIOProperties);
  EXPECT_EQ(pages.pElems[3], CLSID_AboutProperties);
  // The array belongs to the caller and has to go back to the task allocator it came from.
  CoTaskMemFree(pages.pElems);
  EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);
}

TEST(FilterPropertyPages, GetPagesAnswersOutOfMemoryWhenTheTaskAllocatorFails) {
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  ASSERT_EQ(hr, S_OK);
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(specify.GetAddressOf())), S_OK);
  // A non-null start value shows whether the failing call clears the pointer. It is the
  // structure's own address and is never followed.
  CAUUID pages = {99, reinterpret_cast<GUID*>(&pages)};
  // Armed after the filter and its interface exist, so the failure falls on the allocation inside
  // GetPages.
  FailNextTaskMemAllocForTesting();
  EXPECT_EQ(specify->GetPages(&pages), E_OUTOFMEMORY);
  // Both members are cleared, so a caller that frees the array after a failure does no harm.
  EXPECT_EQ(pages.cElems, 0u);
  EXPECT_EQ(pages.pElems, nullptr);
  // One-shot: the next call has its block again.
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  EXPECT_EQ(pages.cElems, 4u);
  CoTaskMemFree(pages.pElems);
}

}  // namespace
