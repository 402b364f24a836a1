// The About page: the component's name, the link built from it, the link opened by a press
// and release on it (through the host), the hand cursor over it, and no link at all without
// a vendor address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PageFrameSupport.h"
#include "TestSink.h"
#include "pages/RoiIoAboutIds.h"

namespace {

using namespace pagetest;

const std::string kVendor = "https://vendor.example/tevo";
// The display name as it appears in the query: "(2.0)" is gone and the spaces are hyphens. The
// same text serves as campaign and as origin.
const std::string kQuery =
    "?utm_source=VXSDK&utm_medium=about_dialog&utm_campaign=TEVO-Video-Deinterlace-Filter&SrcOrigin=TEVO-Video-"
    "Deinterlace-Filter";

// In the second row the slash, dot and spaces turn into hyphens and the square brackets into round
// ones; what is still special is then percent-encoded, so "[x]" ends as %28x%29, "&" as %26 and
// "=" as %3D. The third row shows a name of 120 characters cut to 99. An empty vendor gives an
// empty address, not a bare query.
TEST(AboutLink, TheComponentNameIsCleanedAndEncodedIntoTheQuery) {
  const struct {
    std::string name;
    std::string vendor;
    std::string address;
  } rows[] = {
      {"TEVO Video Deinterlace Filter (2.0)", kVendor, kVendor + kQuery},
      {"A/B.C [x] & y=z", "https://v.example/",
       "https://v.example/?utm_source=VXSDK&utm_medium=about_dialog&utm_campaign=A-B-C-%28x%29-%26-y%3Dz&SrcOrigin=A-B-"
       "C-%28x%29-%26-y%3Dz"},
      {std::string(120, 'n'), "https://v.example/",
       "https://v.example/?utm_source=VXSDK&utm_medium=about_dialog&utm_campaign=" + std::string(99, 'n') +
           "&SrcOrigin=" + std::string(99, 'n')},
      {"TEVO Video Deinterlace Filter (2.0)", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(AboutLinkAddress(r.name, r.vendor), r.address) << r.name;
  EXPECT_EQ(DefaultVendorAddress(), "") << "this build has no vendor address";
}

// The sink has no name until a graph gives it one, so the default comes first and the graph's name
// after AddFilter, with its ampersand untouched. The deinterlace filter is in no graph and still
// has its display name. A null filter gets the default.
TEST(AboutName, AFilterWithoutTheDisplayNameIsNamedByItsGraphOrTheDefault) {
  ComPtr<CTestSink> sink(new CTestSink());
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CreateFilterGraph(graph.GetAddressOf()), S_OK);
  EXPECT_EQ(ComponentName(static_cast<IBaseFilter*>(sink.Get())), kDefaultComponentName) << "no name yet";
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"Grabber & Co"), S_OK);
  EXPECT_EQ(ComponentName(static_cast<IBaseFilter*>(sink.Get())), "Grabber & Co");
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  EXPECT_EQ(ComponentName(static_cast<IBaseFilter*>(filter.Get())), "TEVO Video Deinterlace Filter (2.0)");
  EXPECT_EQ(ComponentName(nullptr), kDefaultComponentName);
  ASSERT_EQ(graph->RemoveFilter(sink.Get()), S_OK);
}

// Adds nothing to the base fixture; it only groups these tests under their own name.
class AboutPage : public FilterPagesTest {};

TEST_F(AboutPage, ShowsTheFiltersNameIconNoticeAndLink) {
  // Set before the page is opened, so that the page has an address to show.
  AboutVendorAddress() = kVendor;
  Open({CLSID_AboutProperties});
  EXPECT_EQ(Driver().Text(kAboutName), "TEVO Video Deinterlace Filter (2.0)");
  EXPECT_EQ(Driver().Describe(kAboutIconControl).iconId, kAboutIcon);
  EXPECT_FALSE(Driver().Text(kAboutNotice).empty());
  const ControlView link = Driver().Describe(kAboutLink);
  EXPECT_TRUE(link.visible);
  // The page shows the plain vendor address; the query is part of what gets opened, not of the
  // text.
  EXPECT_EQ(link.text, kVendor);
  EXPECT_EQ(link.textColor, kDescriptionLineColour);
}

TEST_F(AboutPage, APressAndReleaseOnTheLinkOpensItOnce) {
  AboutVendorAddress() = kVendor;
  Open({CLSID_AboutProperties});
  // Calls made while the page opened are counted first, so the checks below see only what the
  // mouse caused.
  const size_t opened = Host().Calls().size();
  // Pressed elsewhere and released on it, or pressed on it and released elsewhere: nothing.
  ASSERT_TRUE(Driver().PressMouse(kAboutName));
  ASSERT_TRUE(Driver().ReleaseMouse(kAboutLink));
  ASSERT_TRUE(Driver().PressMouse(kAboutLink));
  ASSERT_TRUE(Driver().ReleaseMouse(kAboutName));
  EXPECT_EQ(Host().Calls().size(), opened);
  // The host's answer must be in place before the release that opens the link.
  Host().AnswerShellOpen(kShellOpenSucceeded);
  ASSERT_TRUE(Driver().PressMouse(kAboutLink));
  ASSERT_TRUE(Driver().ReleaseMouse(kAboutLink));
  Settle();
  const std::vector<std::string> calls = Host().Described();
  ASSERT_EQ(calls.size(), opened + 1);
  EXPECT_EQ(calls.back(), "ShellOpen|" + kVendor + kQuery);
}

// The host answers that no program is associated with the address. The page must then show one
// message box, titled with the component's name, giving the full address with its query and owned
// by a window.
TEST_F(AboutPage, ALinkThatDoesNotOpenIsSaid) {
  AboutVendorAddress() = kVendor;
  Open({CLSID_AboutProperties});
  Host().AnswerShellOpen(SE_ERR_NOASSOC);
  Host().AnswerMessageBox(IDOK);
  ASSERT_TRUE(Driver().PressMouse(kAboutLink));
  ASSERT_TRUE(Driver().ReleaseMouse(kAboutLink));
  Settle();
  EXPECT_EQ(Host().MessageBoxes(),
            std::vector<std::string>{"TEVO Video Deinterlace Filter (2.0)|The link could not be opened: " + kVendor +
                                     kQuery + ".|0|owned"});
}

TEST_F(AboutPage, TheHandIsShownOverTheLinkAndThePreviousCursorAfterIt) {
  AboutVendorAddress() = kVendor;
  Open({CLSID_AboutProperties});
  // Starts away from the link, to learn which cursor the page shows otherwise.
  ASSERT_TRUE(Driver().Hover(0));
  const std::string before = Driver().View().cursorName;
  ASSERT_TRUE(Driver().Hover(kAboutLink));
  EXPECT_EQ(Driver().View().cursorName, "hand");
  ASSERT_TRUE(Driver().Hover(kAboutName));
  EXPECT_EQ(Driver().View().cursorName, before);
  // If the ordinary cursor were a hand too, the comparisons above would prove nothing.
  EXPECT_NE(before, "hand");
}

// The address is left unset here, and the rest of the page must still work: the name is shown as
// usual.
TEST_F(AboutPage, WithoutAVendorAddressThereIsNoLink) {
  Open({CLSID_AboutProperties});
  EXPECT_FALSE(Driver().Describe(kAboutLink).visible);
  EXPECT_FALSE(Driver().Click(kAboutLink)) << "a hidden link takes no click";
  EXPECT_EQ(Driver().Text(kAboutName), "TEVO Video Deinterlace Filter (2.0)");
}

}  // namespace
