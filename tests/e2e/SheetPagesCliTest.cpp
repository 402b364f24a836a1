// deinterlace ui on the filter's own four pages: the settings page as its model draws it, each
// page changed and applied (what a second process then reads from the same hives), the boxes
// of a refused apply and of help, the preview, and a screenshot of the sheet.
#include <fstream>

#include "SheetSupport.h"

namespace sheet {
namespace {

// These numbers are the "id" values in the server's view and the data-id attributes in the page,
// so Model() and Control() take the same constant. Two scripts below spell out 1166 and 1197
// instead of using kTimeFormat and kMergeFields; a changed number must be changed there too.
enum {
  kEnable = 1075,
  kAuto = 1196,
  kSensitivity = 2095,
  kDoubleRate = 1089,
  kGlobalEnable = 1186,
  kGlobalPreamble = 1139,
  kGlobalIgnore = 1102,
  kGlobalDeinterlace = 1142,
  kTimeFormat = 1166,
  kSegments = 1172,
  kAddSegment = 1173,
  kDescription = 1013,
  kRoiEnable = 1080,
  kMergeFields = 1197,
  kRoiRight = 1078,
  kRoiLeft = 2085,
  kRoiTop = 1077,
  kRoiBottom = 1079,
  kExport = 1194,
  kImport = 1193,
};
// The tests use these from whichever page is shown. kApply doubles as a signal: its enabled state
// in the model tells whether changes are still waiting to be applied.
enum { kOk = 1, kCancel = 2, kApply = 0x3021, kTabs = 0x3020 };

// Helpers that pair the two sides of the ui. Model() asks the server what a control holds, while
// Control() and Script() look at what the browser draws. The page follows the model with a delay,
// so a test waits on the side it is about to use.
class SheetPages : public SheetTest {
 public:
  ::testing::AssertionResult Open(std::vector<std::string> args = {}) {
    // StartUi puts "ui" in front, so Open({"test:..."}) runs "ui --no-open test:...". The false
    // leaves DEINTERLACE_MODULE out of the environment, which keeps the filter's own pages in the
    // sheet.
    args.insert(args.begin(), "--no-open");
    const auto started = StartUi(args, false);
    if (!started) return started;
    return StartBrowser();
  }
  // The shown control of the model with the identifier.
  json Model(int id) {
    // Each call fetches a fresh view, so two calls in a row can see different states.
    const json view = View();
    for (const json& c : view["view"]["controls"])
      if (c["id"].get<int>() == id && c["visible"].get<bool>()) return c;
    // Empty braces give a null json, which WaitForModel tells apart from a control that was found.
    return {};
  }
  ::testing::AssertionResult WaitForModel(int id, const std::function<bool(const json&)>& holds,
                                          const std::string& what) {
    // A control that is not shown counts as "not yet" rather than as a failure, so the predicate
    // may read its fields without checking for null.
    return WaitFor(what, [&] {
      const json c = Model(id);
      return !c.is_null() && holds(c);
    });
  }
  // Types the whole text into an edit as a user does (select all, type, Tab).
  // Waits until the sheet draws the control enabled, as the model has it by then.
  ::testing::AssertionResult Enabled(int id) {
    // A missing element yields "false" as well, so this also waits for a control that the page has
    // still to draw after a tab change.
    return WaitFor("control " + std::to_string(id) + " enabled in the sheet", [&] {
      return Script("const e = document.querySelector('.ctl[data-id=\"" + std::to_string(id) +
                    "\"]:not(.hidden)'); return String(!!e && !e.classList.contains('disabled'))") == "true";
    });
  }
  ::testing::AssertionResult Type(int id, const std::string& text) {
    // The element is looked up only after this wait, since the sheet may still draw the control
    // disabled for a moment after the model has enabled it.
    if (auto ready = Enabled(id); !ready) return ready;
    const std::string el = Control(id);
    if (el.empty()) return ::testing::AssertionFailure() << "no edit " << id;
    if (!m_driver->Click(el)) return ::testing::AssertionFailure() << m_driver->LastError();
    // With the old text selected, the typed keys replace it. Without this, typing "5000" into an
    // edit holding "720" would add to the number instead of setting it.
    Script("document.querySelector('.ctl[data-id=\"" + std::to_string(id) + "\"]:not(.hidden)').select()");
    // The Tab moves the focus away, which makes the browser fire the edit's change event. The
    // model may still hold the old text when this returns, so callers wait for the new text before
    // relying on it.
    if (!m_driver->SendKeys(el, text + CWebDriver::kTab)) return ::testing::AssertionFailure() << m_driver->LastError();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult ShowTab(int index) {
    // The index counts from 0 and must be below 4, because it goes into the list of buttons
    // without a further check. ShowTab(1) is "ROI Settings" and ShowTab(2) is "Import / Export
    // Settings".
    const auto tabs = m_driver->FindAll(".tabs button");
    if (tabs.size() != 4) return ::testing::AssertionFailure() << tabs.size() << " tabs";
    m_driver->Click(tabs[static_cast<size_t>(index)]);
    // Success means that the model has switched page. The page's own controls may be drawn later,
    // which is why the ROI tests then wait for Control(kRoiEnable).
    return WaitForModel(
        kTabs, [&](const json& c) { return c["selection"] == index; }, "tab " + std::to_string(index));
  }
  ::testing::AssertionResult Click(int id) {
    // Returns once the click is delivered, not once the model has reacted; the caller waits for
    // the effect.
    if (auto ready = Enabled(id); !ready) return ready;
    const std::string el = Control(id);
    if (el.empty() || !m_driver->Click(el)) return ::testing::AssertionFailure() << "cannot click " << id;
    return ::testing::AssertionSuccess();
  }
  // Runs a second process on the same hives, so it sees what was committed and not what the open
  // sheet still holds. Output that does not parse gives a discarded value instead of an exception,
  // which is why a caller can test is_object().
  json SettingsJson() {
    const Outcome o = Shell("\"$DEINTERLACE\" settings --json", false);
    EXPECT_EQ(o.status, 0) << o.err;
    return json::parse(o.out, nullptr, false);
  }
  // A picture of the preview as the server gives it.
  std::string Picture(const std::string& which, int frame, int index = 0) {
    httplib::Client c("127.0.0.1", m_lPort);
    c.set_read_timeout(30, 0);
    // The path reads like /api/picture/after/12/0. The request goes straight to the server, past
    // the browser, and needs the session's token in its header.
    auto r = c.Get(("/api/picture/" + which + "/" + std::to_string(frame) + "/" + std::to_string(index)).c_str(),
                   {{"X-Sheet-Token", m_token}});
    // A failed request and a refused one both give an empty string, so check for that before
    // handing the result to Pixels().
    return r && r->status == 200 ? r->body : std::string();
  }
  int Rendered() {
    // Until the page has set the attribute this yields "0", so "Rendered() > 0" means that a first
    // preview has been drawn.
    const std::string r = Script("return document.body.dataset.rendered || '0'");
    return std::atoi(r.c_str());
  }
  ::testing::AssertionResult WaitForRender(int after) {
    // Read Rendered() before the action that causes the redraw. Read afterwards, it could already
    // include the new preview, and this would wait for one that does not come.
    return WaitFor(
        "a new preview", [&] { return Rendered() > after; }, std::chrono::seconds(60));
  }
  // The pixels of a PNG, through ffmpeg.
  std::string Pixels(const std::string& png, const std::string& name) {
    // Tests compare decoded pixels because two PNG files can hold the same picture in different
    // bytes. The result is three bytes a pixel, row after row, with no header. The name must be
    // unique in the folder among files still needed, as the file is written anew each time.
    WriteFile(m_dir / name, png);
    const Outcome o = Shell("ffmpeg -v error -i " + name + " -f rawvideo -pix_fmt rgb24 -", false);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }
};

TEST_F(SheetPages, SettingsPageAsTheModelSays) {
  ASSERT_TRUE(Open());
  std::vector<std::string> titles;
  for (const std::string& tab : m_driver->FindAll(".tabs button")) titles.push_back(m_driver->Text(tab));
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Deinterlace Settings", "ROI Settings", "Import / Export Settings", "About"}));
  // Labels exactly as the model holds them, at its rectangles.
  const json view = View()["view"];
  // Model rectangles are relative to the surface and browser rectangles to the page. With the
  // surface at x 200, a control whose model x is 10 must be drawn between 209 and 211.
  const ElementRect surface = m_driver->Rect(m_driver->Find("#surface"));
  for (const json& c : view["controls"]) {
    // Entries of depth 0 are left out, and so are hidden controls, which have no rectangle worth
    // comparing.
    if (c["depth"] == 0 || !c["visible"].get<bool>()) continue;
    // The handle picks the very element that belongs to this model entry; a lookup by identifier
    // has to filter out hidden elements first.
    const std::string el = m_driver->Find(".ctl[data-handle=\"" + c["handle"].get<std::string>() + "\"]");
    ASSERT_FALSE(el.empty()) << c.dump();
    const ElementRect r = m_driver->Rect(el);
    EXPECT_NEAR(r.x - surface.x, c["rect"][0].get<double>(), 1) << c.dump();
    EXPECT_NEAR(r.y - surface.y, c["rect"][1].get<double>(), 1) << c.dump();
    // Only kinds whose label is their element's text are compared. "&Apply" is the one label
    // expected without its ampersand; any other text must match character for character.
    if (c["kind"] == "checkbox" || c["kind"] == "radio" || c["kind"] == "groupbox" || c["kind"] == "button")
      EXPECT_EQ(Script("return document.querySelector('.ctl[data-handle=\"" + c["handle"].get<std::string>() +
                       "\"]').textContent"),
                c["text"].get<std::string>() == "&Apply" ? "Apply" : c["text"].get<std::string>());
  }
  EXPECT_EQ(m_driver->Text(Control(kEnable)), "Enable Deinterlace");
  // The description line follows the mouse, its double space kept.
  ASSERT_TRUE(m_driver->Hover(Control(kEnable)));
  // The expected text has two spaces, so a sheet that folded white space into one would never
  // satisfy this wait.
  ASSERT_TRUE(WaitFor("the description",
                      [&] { return m_driver->Text(Control(kDescription)) == "Check to enable  deinterlacing."; }));
  // Unchecking disables what the page's rules say, and the sheet shows the model's states.
  ASSERT_TRUE(Click(kEnable));
  // One control is waited for as the sign that the click has reached the model. The others are
  // then read once each, without waiting.
  ASSERT_TRUE(WaitForModel(
      kAuto, [](const json& c) { return !c["enabled"].get<bool>(); }, "Auto Deinterlace off"));
  for (int id : {kAuto, kDoubleRate, kGlobalEnable, kTimeFormat, kSegments, kAddSegment})
    EXPECT_FALSE(Model(id)["enabled"].get<bool>()) << id;
  ASSERT_TRUE(WaitFor("the sheet to follow", [&] {
    // The view is read again on each look, so the page is compared with the model's present state
    // and not with one from before the click.
    const json v = View()["view"];
    for (const json& c : v["controls"]) {
      if (!c["visible"].get<bool>() || c["depth"] == 0) continue;
      if (c["kind"] != "checkbox" && c["kind"] != "edit" && c["kind"] != "button") continue;
      const std::string h = c["handle"];
      const std::string disabled = Script("const e = document.querySelector('.ctl[data-handle=\"" + h +
                                          "\"]'); return String(e.classList.contains('disabled'))");
      // One value says disabled and the other enabled, so equal values are a contradiction: a
      // control drawn disabled ("true") while the model has it enabled (true) sends the wait round
      // again.
      if ((disabled == "true") == c["enabled"].get<bool>()) return false;
    }
    return true;
  }));
}

// Changes several controls of the settings page, applies them once and reads the result through a
// second process. Each group of changes is seen in the model before the next step depends on it.
TEST_F(SheetPages, SettingsChangedAppliedAndCommitted) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Click(kAuto));
  // The sensitivity edit becoming enabled proves that the first click was handled, so the second
  // click below really toggles the box back.
  ASSERT_TRUE(WaitForModel(
      kSensitivity, [](const json& c) { return c["enabled"].get<bool>(); }, "the sensitivity"));
  ASSERT_TRUE(Click(kAuto));  // and off again
  ASSERT_TRUE(Click(kGlobalEnable));
  // The three pattern edits take input only after the global pattern is ticked.
  ASSERT_TRUE(WaitForModel(
      kGlobalPreamble, [](const json& c) { return c["enabled"].get<bool>(); }, "the pattern"));
  ASSERT_TRUE(Type(kGlobalPreamble, "3"));
  ASSERT_TRUE(Type(kGlobalIgnore, "4"));
  ASSERT_TRUE(Type(kGlobalDeinterlace, "5"));
  ASSERT_TRUE(Click(kAddSegment));
  ASSERT_TRUE(Click(kAddSegment));
  // The list holds one item more than there are segments: two clicks give 3 items here, while the
  // settings read back below count 2 segments.
  ASSERT_TRUE(WaitForModel(
      kSegments, [](const json& c) { return c["items"].size() == 3; }, "two segments"));
  const std::string format = Control(kTimeFormat);
  // Setting selectedIndex from a script fires no event, so the change event is sent by hand;
  // without it the model would not hear of the choice.
  Script(
      "const s = document.querySelector('.ctl[data-id=\"1166\"]:not(.hidden)'); s.selectedIndex = 1;"
      "s.dispatchEvent(new Event('change'))");
  ASSERT_TRUE(WaitForModel(
      kTimeFormat, [](const json& c) { return c["selection"] == 1; }, "frame format"));
  // The last of the three typed numbers must be in the model before Apply is clicked, or the hives
  // could get the old one.
  ASSERT_TRUE(WaitForModel(
      kGlobalDeinterlace, [](const json& c) { return c["text"] == "5"; }, "the pattern's 5"));
  ASSERT_TRUE(Click(kApply));
  // Apply turning disabled shows that the commit is done. Reading the hives before that could
  // return the earlier settings.
  ASSERT_TRUE(WaitForModel(
      kApply, [](const json& c) { return !c["enabled"].get<bool>(); }, "the apply"));
  const json s = SettingsJson();
  ASSERT_TRUE(s.is_object());
  // The first box was ticked and unticked again, so false is the value that must be stored.
  EXPECT_EQ(s["properties"]["AutoDeinterlace"], false) << s.dump();
  EXPECT_EQ(s["properties"]["EnableGlobalPattern"], true) << s.dump();
  EXPECT_EQ(s["segments"].size(), 2u) << s.dump();
  EXPECT_EQ(s["globalPattern"].dump().find("3"), s["globalPattern"].dump().find("3")) << s.dump();
  const std::string pattern = s["globalPattern"].dump();
  // The digits are looked for in the dumped text, which keeps the check independent of how the
  // pattern's fields are named.
  for (const char* n : {"3", "4", "5"}) EXPECT_NE(pattern.find(n), std::string::npos) << pattern;
  // Leaving through OK ends the process with status 0; Cancel ends it with 1, as the test of the
  // boxes checks.
  ASSERT_TRUE(Click(kOk));
  EXPECT_EQ(m_ui->Finish(), 0) << m_ui->Err();
}

TEST_F(SheetPages, RoiEdgeClampsToTheFrame) {
  // The frame's size comes from this input, and its width of 720 is the limit that the right edge
  // is held to.
  ASSERT_TRUE(Open({"test:size=720x576,frames=30"}));
  ASSERT_TRUE(ShowTab(1));
  ASSERT_TRUE(WaitFor("the ROI page", [&] { return !Control(kRoiEnable).empty(); }));
  ASSERT_TRUE(Click(kRoiEnable));
  ASSERT_TRUE(WaitForModel(
      kRoiRight, [](const json& c) { return c["enabled"].get<bool>(); }, "the edges"));
  // 5000 lies beyond the frame, so the model has to answer with 720. The page must then replace
  // the text the user typed, which is checked separately below.
  ASSERT_TRUE(Type(kRoiRight, "5000"));
  ASSERT_TRUE(WaitForModel(
      kRoiRight, [](const json& c) { return c["text"] == "720"; }, "the right edge at 720"));
  EXPECT_TRUE(WaitFor("the sheet to show 720",
                      [&] { return m_driver->Property(Control(kRoiRight), "value") == "720"; }));
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForModel(
      kApply, [](const json& c) { return !c["enabled"].get<bool>(); }, "the apply"));
  const json s = SettingsJson();
  EXPECT_EQ(s["properties"]["EnableROI"], true) << s.dump();
  // The stored value is the clamped number, not the typed one.
  EXPECT_EQ(s["properties"]["ROIRight"], 720) << s.dump();
}

TEST_F(SheetPages, RefusedSensitivityAndMissingHelpAreBoxes) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Click(kAuto));
  ASSERT_TRUE(WaitForModel(
      kSensitivity, [](const json& c) { return c["enabled"].get<bool>(); }, "the sensitivity"));
  // The comma makes the text unreadable as a value between 0.001 and 8.0. The model keeps it as
  // typed, and the refusal comes with Apply.
  ASSERT_TRUE(Type(kSensitivity, "1,5"));
  ASSERT_TRUE(WaitForModel(
      kSensitivity, [](const json& c) { return c["text"] == "1,5"; }, "the text"));
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitFor("the box", [&] { return !m_driver->Find("#overlay .box").empty(); }));
  EXPECT_EQ(Script("return document.querySelector('#overlay .text').textContent"),
            "The value you have entered is invalid. Please enter a value between 0.001 and 8.0");
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay button")));
  // The first box has to be gone before F1 is pressed, or the wait for the help box would be met
  // by the old one.
  ASSERT_TRUE(WaitFor("the box gone",
                      [&] { return Script("return String(document.getElementById('overlay').hidden)") == "true"; }));
  EXPECT_TRUE(Model(kApply)["enabled"].get<bool>());  // still dirty

  // F1 without a help path in the machine hive.
  ASSERT_TRUE(m_driver->PressKey(CWebDriver::kF1));
  ASSERT_TRUE(WaitFor("the help box", [&] { return !m_driver->Find("#overlay .box").empty(); }));
  EXPECT_EQ(Script("return document.querySelector('#overlay .text').textContent"), "Can't find help file.");
  EXPECT_EQ(Script("return document.querySelector('#overlay .title').textContent"),
            "TEVO Video Deinterlace Filter (2.0)");
  ASSERT_TRUE(m_driver->Click(m_driver->Find("#overlay button")));
  ASSERT_TRUE(Click(kCancel));
  // Cancel gives status 1 even though a change was still pending.
  EXPECT_EQ(m_ui->Finish(), 1);
}

// The after picture follows an Apply, the before one does not; the slider moves both; with the
// detector off the after picture is the run's own snapshot. The screenshot is taken on the
// way, of the settings page beside the first preview.
TEST_F(SheetPages, PreviewFollowsTheAppliedSettings) {
  const std::string input = "test:size=320x240,frames=24";
  ASSERT_TRUE(Open({input}));
  ASSERT_TRUE(WaitFor(
      "the first preview", [&] { return Rendered() > 0; }, std::chrono::seconds(60)));
  // The sheet chooses the frame it shows first, so the number is read from the slider and reused
  // for the pictures and the run below.
  const int frame = std::atoi(Script("return document.getElementById('slider').value").c_str());
  const std::string before = Picture("before", frame), after = Picture("after", frame);
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  // The settings of fresh hives already change the picture; if they did not, the later comparisons
  // with the filter off would prove nothing.
  EXPECT_NE(Pixels(before, "b.png"), Pixels(after, "a.png"));
  // The screenshot of the sheet on the settings page with its preview.
  const std::string png = m_driver->Screenshot();
  ASSERT_GT(png.size(), 8u);
  // The screenshot goes to the build's output folder and not to the test's own folder, while the
  // copy to be decoded is written to m_dir by Pixels().
  const fs::path out = fs::path(TEST_OUTPUT_DIR) / "ui-sheet.png";
  fs::create_directories(out.parent_path());
  WriteFile(out, png);
  std::printf("screenshot: %s\n", out.c_str());
  const std::string pixels = Pixels(png, "shot.png");
  ASSERT_FALSE(pixels.empty());
  EXPECT_NE(pixels.find_first_not_of(pixels[0]), std::string::npos) << "one colour";

  // What the run makes of the same frame with the same settings (the field order the ui leaves
  // alone given the same way to both).
  const Outcome run = Shell("\"$DEINTERLACE\" run --set Even=false --set StartWithEvenFrame=false --snapshot " +
                                std::to_string(frame) + ":snap " + Quote(input) + " null",
                            false);
  ASSERT_EQ(run.status, 0) << run.err;
  // The run names its files by frame number. For frame 12 they are snap/frame-12-in.png and
  // snap/frame-12-out.png: the input must equal the before picture and the output the after
  // picture.
  const std::string n = std::to_string(frame);
  EXPECT_EQ(Pixels(ReadFile(m_dir / "snap" / ("frame-" + n + "-in.png")), "rin.png"), Pixels(before, "b.png"));
  EXPECT_EQ(Pixels(ReadFile(m_dir / "snap" / ("frame-" + n + "-out.png")), "rout.png"), Pixels(after, "a.png"));

  // Unchecking Enable: after Apply the after picture is the before one.
  int rendered = Rendered();
  ASSERT_TRUE(Click(kEnable));
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForRender(rendered));
  const std::string before2 = Picture("before", frame), after2 = Picture("after", frame);
  EXPECT_EQ(Pixels(before2, "b2.png"), Pixels(before, "b.png"));
  EXPECT_NE(Pixels(after2, "a2.png"), Pixels(after, "a.png"));
  // With the filter off its output equals its input. The line above shows that the picture really
  // changed and is not the earlier one served again.
  EXPECT_EQ(Pixels(after2, "a2.png"), Pixels(before, "b.png"));

  // The slider: both pictures move to the other frame.
  rendered = Rendered();
  // As with the list above, a value set by script needs its change event sent by hand before the
  // page moves to frame 3.
  Script("const s = document.getElementById('slider'); s.value = 3; s.dispatchEvent(new Event('change'))");
  ASSERT_TRUE(WaitForRender(rendered));
  EXPECT_NE(Pixels(Picture("before", 3), "b3.png"), Pixels(before, "b.png"));
  EXPECT_NE(Pixels(Picture("after", 3), "a3.png"), Pixels(after2, "a2.png"));
}

// Chooses a file in the in-page chooser: the folder typed, the name typed, then Save or Open.
::testing::AssertionResult ChooseFile(SheetPages& t, const fs::path& file) {
  if (auto open = t.WaitFor("the chooser", [&] { return !t.m_driver->Find("#overlay .chooser").empty(); }); !open)
    return open;
  // SendKeys adds to what a field holds, so both are emptied first. Otherwise the path would be
  // appended to the folder that the chooser starts with.
  t.Script(
      "document.querySelector('#overlay .folder').value = ''; document.querySelector('#overlay .name').value = ''");
  // Enter makes the chooser go to the typed folder. The name below is sent without it, since the
  // button finishes the choice.
  t.m_driver->SendKeys(t.m_driver->Find("#overlay .folder"), file.parent_path().string() + CWebDriver::kEnter);
  t.m_driver->SendKeys(t.m_driver->Find("#overlay .name"), file.filename().string());
  if (auto listed = t.WaitFor("the folder listed",
                              [&] {
                                return t.Script("return document.querySelector('#overlay .folder').value") ==
                                       file.parent_path().string();
                              });
      !listed)
    return listed;
  t.m_driver->Click(t.m_driver->Find("#overlay .choose"));
  return t.WaitFor("the chooser closed", [&] { return t.m_driver->Find("#overlay .chooser").empty(); });
}

// Stores Merge fields as on, exports it, stores it as off and imports the file. The value goes 1,
// 0, 1, so the last one can come only from the file.
TEST_F(SheetPages, ExportChangeImportThroughTheChooser) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Click(kMergeFields));
  ASSERT_TRUE(WaitForModel(
      kMergeFields, [](const json& c) { return c["checked"] == 1; }, "Merge fields on"));
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForModel(
      kApply, [](const json& c) { return !c["enabled"].get<bool>(); }, "the apply"));
  const fs::path file = m_dir / "home" / "exported.xml";
  ASSERT_TRUE(ShowTab(2));
  ASSERT_TRUE(Click(kExport));
  ASSERT_TRUE(ChooseFile(*this, file));
  // The chooser can close before the file is complete, so the wait asks for a file that exists and
  // is not empty.
  ASSERT_TRUE(WaitFor("the exported file", [&] { return fs::exists(file) && fs::file_size(file) > 0; }));
  EXPECT_NE(ReadFile(file).find("MergeFields"), std::string::npos);

  ASSERT_TRUE(ShowTab(0));
  ASSERT_TRUE(Click(kMergeFields));
  ASSERT_TRUE(WaitForModel(
      kMergeFields, [](const json& c) { return c["checked"] == 0; }, "Merge fields off"));
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForModel(
      kApply, [](const json& c) { return !c["enabled"].get<bool>(); }, "the apply"));
  // Confirms that the hives hold false before the import; without this step the final true could
  // be left over from the first Apply.
  EXPECT_EQ(SettingsJson()["properties"]["MergeFields"], false);

  ASSERT_TRUE(ShowTab(2));
  ASSERT_TRUE(Click(kImport));
  ASSERT_TRUE(ChooseFile(*this, file));
  // Model() finds only shown controls, so the settings page has to be in front again before Merge
  // fields can be read.
  ASSERT_TRUE(ShowTab(0));
  ASSERT_TRUE(WaitForModel(
      kMergeFields, [](const json& c) { return c["checked"] == 1; }, "the imported Merge fields"));
  ASSERT_TRUE(WaitFor("the sheet to show it", [&] {
    // Reads the live checked property, which follows the current state; the HTML attribute gives
    // only the initial one.
    return Script("return String(document.querySelector('.ctl[data-id=\"1197\"]:not(.hidden) input').checked)") ==
           "true";
  }));
  ASSERT_TRUE(Click(kOk));
  EXPECT_EQ(m_ui->Finish(), 0) << m_ui->Err();
  // No Apply was clicked after the import, so this shows that OK commits the imported value. It is
  // read after the ui has ended.
  EXPECT_EQ(SettingsJson()["properties"]["MergeFields"], true);
}

// With a help folder in the machine hive, F1 opens the filter's help file in a new tab whose
// address holds no token.
TEST_F(SheetPages, HelpOpensInANewTabWithoutTheToken) {
  const fs::path help = m_dir / "help";
  fs::create_directories(help / "Filters");
  WriteFile(help / "Filters" / "TEVOVideoDeinterlaceFilter2.0.htm",
            "<html><body><h1 id=topic>Deinterlace help</h1></body></html>");
  // The help folder is written to the hives before the ui starts. The writer's exact output is
  // checked, so a failed write shows here and not as a missing tab later.
  const Outcome w = Shell("\"$WRITER\" set HKLM 'SOFTWARE\\Tevolar\\DShow\\Help' Path " + Quote(help.string()), false);
  ASSERT_EQ(w.out, "result 0\n") << w.err;
  ASSERT_TRUE(Open());
  // Only the sheet's window exists at this point; its name is kept to tell the help tab from it.
  const std::string sheetWindow = m_driver->Windows().at(0);
  ASSERT_TRUE(m_driver->PressKey(CWebDriver::kF1));
  ASSERT_TRUE(WaitFor("a second tab", [&] { return m_driver->Windows().size() == 2; }));
  // A new tab does not become the driver's current window by itself. Without the switch, the
  // lookups below would still search the sheet.
  for (const std::string& window : m_driver->Windows())
    if (window != sheetWindow) ASSERT_TRUE(m_driver->SwitchTo(window));
  ASSERT_TRUE(WaitFor("the help page", [&] { return !m_driver->Find("#topic").empty(); }));
  EXPECT_EQ(m_driver->Text(m_driver->Find("#topic")), "Deinterlace help");
  const std::string url = m_driver->CurrentUrl();
  // Both the token's value and the word "token" must be absent, so an empty parameter would fail
  // too.
  EXPECT_EQ(url.find(m_token), std::string::npos) << url;
  EXPECT_EQ(url.find("token"), std::string::npos) << url;
}

// A drag of the region's body hands its four new edges to the ROI page; once applied, the
// after picture differs from the before one only inside the new region.
TEST_F(SheetPages, RegionDraggedOverThePreview) {
  constexpr int kWidth = 320, kHeight = 240;
  ASSERT_TRUE(Open({"test:size=320x240,frames=24"}));
  ASSERT_TRUE(WaitFor(
      "the first preview", [&] { return Rendered() > 0; }, std::chrono::seconds(60)));
  ASSERT_TRUE(ShowTab(1));
  ASSERT_TRUE(WaitFor("the ROI page", [&] { return !Control(kRoiEnable).empty(); }));
  ASSERT_TRUE(Click(kRoiEnable));
  const struct {
    int id;
    const char* text;
  } edges[] = {{kRoiRight, "120"}, {kRoiLeft, "40"}, {kRoiBottom, "120"}, {kRoiTop, "40"}};
  // Gives a square region from 40 to 120 in both directions. Each edge is seen in the model before
  // the next is typed, so none is lost or applied half-way.
  for (const auto& e : edges) {
    ASSERT_TRUE(Type(e.id, e.text));
    ASSERT_TRUE(WaitForModel(
        e.id, [&](const json& c) { return c["text"] == e.text; }, e.text));
  }
  int rendered = Rendered();
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForRender(rendered));
  // Back to the settings page: the drag shows the ROI page again.
  ASSERT_TRUE(ShowTab(0));
  // The region over the after picture is drawn by the page, so the test waits until it has a width
  // that can be measured and grabbed.
  ASSERT_TRUE(WaitFor("the drawn region", [&] {
    return Script(
               "const d = document.querySelector('.region.roi[data-box=\"after-box\"]');"
               "return String(!!d && !d.hidden && d.getBoundingClientRect().width > 0)") == "true";
  }));
  const ElementRect region = m_driver->Rect(m_driver->Find(".region.roi[data-box=\"after-box\"]"));
  const ElementRect picture = m_driver->Rect(m_driver->Find("#after"));
  // Screen pixels for one picture pixel. If the 320-pixel picture is drawn 640 wide, k is 2 and a
  // move of 40 picture pixels needs a drag of 80.
  const double k = picture.width / kWidth;
  // The drag starts at the middle of the region, well away from its edges, so that it moves the
  // region instead of resizing it.
  const int x = static_cast<int>(region.x + region.width / 2), y = static_cast<int>(region.y + region.height / 2);
  ASSERT_TRUE(m_driver->Drag(x, y, x + static_cast<int>(40 * k), y + static_cast<int>(20 * k)));
  // The drag is 40 to the right and 20 down: left 40 becomes 80, right 120 becomes 160, top 40
  // becomes 60 and bottom 120 becomes 140. The size stays 80 by 80.
  const struct {
    int id;
    int value;
  } moved[] = {{kRoiLeft, 80}, {kRoiTop, 60}, {kRoiRight, 160}, {kRoiBottom, 140}};
  for (const auto& m : moved)
    ASSERT_TRUE(WaitForModel(
        m.id, [&](const json& c) { return c["text"] == std::to_string(m.value); },
        "edge " + std::to_string(m.id) + " at " + std::to_string(m.value)));
  rendered = Rendered();
  ASSERT_TRUE(Click(kApply));
  ASSERT_TRUE(WaitForRender(rendered));
  const int frame = std::atoi(Script("return document.getElementById('slider').value").c_str());
  const std::string before = Pixels(Picture("before", frame), "rb.png"),
                    after = Pixels(Picture("after", frame), "ra.png");
  // 320 x 240 x 3 is 230400 bytes. This has to hold before the loop indexes into both strings.
  ASSERT_EQ(before.size(), static_cast<size_t>(kWidth * kHeight * 3));
  ASSERT_EQ(after.size(), before.size());
  int inside = 0, outside = 0;
  for (int row = 0; row < kHeight; ++row)
    for (int col = 0; col < kWidth; ++col) {
      // Byte offset of the pixel: row 1, column 2 gives (320 + 2) * 3 = 966.
      const size_t at = (static_cast<size_t>(row) * kWidth + col) * 3;
      const bool differs = before.compare(at, 3, after, at, 3) != 0;
      // Right and bottom are exclusive, so columns 80 to 159 and rows 60 to 139 belong to the
      // region. One changed pixel at column 160 would make the test fail.
      const bool in = col >= 80 && col < 160 && row >= 60 && row < 140;
      (in ? inside : outside) += differs ? 1 : 0;
    }
  // At least one pixel inside must differ, or a filter that did nothing would pass as well.
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace sheet
