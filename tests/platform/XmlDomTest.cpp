/*
 * Checks an XML document model through its COM interfaces: parsing, building trees, reading and
 * replacing text, saving, and refusing bad input. The helpers at the top wrap the interface calls
 * and turn BSTRs and node lists into UTF-8 strings and vectors, so that tests compare plain
 * values. Helpers for steps that should succeed check the HRESULT themselves, while LoadXml,
 * LoadFile, PutText and Save return it because tests also expect refusals from them. A parse
 * refusal is S_FALSE, which SUCCEEDED would accept, so results are compared with exact codes. File
 * tests work in a temporary folder, and the harder cases add a small stack, a FIFO, injected write
 * faults or several threads.
 */
#include "platform/xml/XmlDom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ScopedBstr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

// Packs a path as the VT_BSTR variant that load and save take. The variant only borrows the string
// from m_oText, so it must not be passed to VariantClear and is usable only while this object
// lives.
struct CVariantPath {
  explicit CVariantPath(const std::string& path) : m_oText(path) {
    VariantInit(&m_v);
    m_v.vt = VT_BSTR;
    m_v.bstrVal = m_oText.Get();
  }
  CScopedBstr m_oText;
  VARIANT m_v;
};

// createNode takes the node type as a variant; this is its integer form. A test changes lVal on
// the returned copy to ask for another type.
VARIANT ElementType() {
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = NODE_ELEMENT;
  return type;
}

// Creates an empty document with validation, external resolution and whitespace keeping switched
// off. If creation fails, the failure is recorded, the setters are skipped and the caller gets an
// empty pointer.
ComPtr<IXMLDOMDocument> NewDocument() {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             reinterpret_cast<void**>(document.GetAddressOf())),
            S_OK);
  if (document) {
    EXPECT_EQ(document->put_validateOnParse(VARIANT_FALSE), S_OK);
    EXPECT_EQ(document->put_resolveExternals(VARIANT_FALSE), S_OK);
    EXPECT_EQ(document->put_preserveWhiteSpace(VARIANT_FALSE), S_OK);
  }
  return document;
}

HRESULT LoadXml(IXMLDOMDocument* document, const std::string& text) {
  CScopedBstr xml(text);
  // Starts as true so that a refused load has to write VARIANT_FALSE itself; an untouched flag
  // would fail the check below.
  VARIANT_BOOL ok = VARIANT_TRUE;
  const HRESULT hr = document->loadXML(xml.Get(), &ok);
  EXPECT_EQ(ok, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
  return hr;
}

HRESULT LoadFile(IXMLDOMDocument* document, const std::string& path) {
  // A named object keeps the path's string alive during the load.
  CVariantPath source(path);
  VARIANT_BOOL ok = VARIANT_TRUE;
  const HRESULT hr = document->load(source.m_v, &ok);
  EXPECT_EQ(ok, hr == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
  return hr;
}

// The temporary lives until the end of the full expression, so its string outlasts the save call.
HRESULT Save(IXMLDOMDocument* document, const std::string& path) { return document->save(CVariantPath(path).m_v); }

std::string NameOf(IXMLDOMNode* node) {
  CScopedBstr name;
  EXPECT_EQ(node->get_nodeName(name.Out()), S_OK);
  return name.Utf8();
}

std::string TextOf(IXMLDOMNode* node) {
  CScopedBstr text;
  EXPECT_EQ(node->get_text(text.Out()), S_OK);
  return text.Utf8();
}

// Copies a list into a vector and checks its end on the way. With four items, indexes 0 to 3 give
// S_OK, and index 4 must give S_FALSE and a null pointer rather than an error.
std::vector<ComPtr<IXMLDOMNode>> Items(IXMLDOMNodeList* list) {
  // Starting at -1 means a get_length that writes nothing leaves the loop without a round.
  LONG length = -1;
  EXPECT_EQ(list->get_length(&length), S_OK);
  std::vector<ComPtr<IXMLDOMNode>> items;
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> item;
    EXPECT_EQ(list->get_item(i, item.GetAddressOf()), S_OK);
    items.push_back(item);
  }
  ComPtr<IXMLDOMNode> past;
  EXPECT_EQ(list->get_item(length, past.GetAddressOf()), S_FALSE);
  EXPECT_EQ(past.Get(), nullptr);
  return items;
}

std::vector<ComPtr<IXMLDOMNode>> ElementsNamed(IXMLDOMDocument* document, const std::string& name) {
  ComPtr<IXMLDOMNodeList> list;
  CScopedBstr tag(name);
  EXPECT_EQ(document->getElementsByTagName(tag.Get(), list.GetAddressOf()), S_OK);
  return list ? Items(list.Get()) : std::vector<ComPtr<IXMLDOMNode>>{};
}

std::vector<ComPtr<IXMLDOMNode>> ChildrenOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(node->get_childNodes(list.GetAddressOf()), S_OK);
  return list ? Items(list.Get()) : std::vector<ComPtr<IXMLDOMNode>>{};
}

// The new node belongs to the document but hangs nowhere in its tree until appendChild places it.
ComPtr<IXMLDOMNode> CreateElement(IXMLDOMDocument* document, const std::string& name) {
  ComPtr<IXMLDOMNode> node;
  CScopedBstr tag(name);
  EXPECT_EQ(document->createNode(ElementType(), tag.Get(), nullptr, node.GetAddressOf()), S_OK) << name;
  return node;
}

// Expects a root to be there, as a document without one answers S_FALSE. The element interface
// derives from the node interface, so the pointer converts without a query.
ComPtr<IXMLDOMNode> RootOf(IXMLDOMDocument* document) {
  ComPtr<IXMLDOMElement> root;
  EXPECT_EQ(document->get_documentElement(root.GetAddressOf()), S_OK);
  return ComPtr<IXMLDOMNode>(root.Get());
}

// A view carries its length, so text with an embedded zero or a lone surrogate reaches put_text
// whole instead of being cut at the zero.
HRESULT PutText(IXMLDOMNode* node, std::u16string_view text) {
  CScopedBstr value(text);
  return node->put_text(value.Get());
}

// The element names and texts of every element, in document order.
std::vector<std::pair<std::string, std::string>> Outline(IXMLDOMDocument* document) {
  std::vector<std::pair<std::string, std::string>> outline;
  std::vector<ComPtr<IXMLDOMNode>> pending = ChildrenOf(document);
  // The vector serves as a stack that is popped from the back, so the first node has to be last.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    ComPtr<IXMLDOMNode> node = pending.back();
    pending.pop_back();
    const std::string name = NameOf(node.Get());
    // Names such as #text and #cdata-section mark nodes that are not elements; their text still
    // shows up in the entry of the element around them.
    if (name[0] == '#') continue;
    outline.emplace_back(name, TextOf(node.Get()));
    std::vector<ComPtr<IXMLDOMNode>> children = ChildrenOf(node.Get());
    // Children are pushed in reverse to come off in order. For <r><a/><b/></r>, popping r pushes b
    // and then a, so a is visited next, along with whatever lies below it, before b.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return outline;
}

// Runs body on a thread with a small stack, so that recursion over a deep tree overflows it.
void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // 1 << 20 bytes is a stack of 1 MiB.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1u << 20), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create wants, so
  // the body travels through the void pointer argument.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The cast removes const only to fit the void pointer parameter; the thread turns it back into a
  // const pointer before the call.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  // The thread uses the caller's body by address, so this function must not return before the
  // thread is done.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(XmlDom, ServedWithoutRegistrationAndKeepsWhitespaceOff) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_TRUE(document);
  // Asking for whitespace to be kept is answered with E_NOTIMPL, while switching it off, as
  // NewDocument does, succeeds.
  EXPECT_EQ(document->put_preserveWhiteSpace(VARIANT_TRUE), E_NOTIMPL);
  ComPtr<IXMLDOMNode> asNode;
  EXPECT_EQ(document.As(&asNode), S_OK);
  EXPECT_EQ(NameOf(asNode.Get()), "#document");
  ComPtr<IXMLDOMElement> none;
  // A missing root is not an error: the call returns S_FALSE and leaves a null pointer.
  EXPECT_EQ(document->get_documentElement(none.GetAddressOf()), S_FALSE);
  EXPECT_EQ(none.Get(), nullptr);
}

// What a settings export does, then what an import reads back.
TEST(XmlDom, BuildsSavesAndReadsBackASettingsDocument) {
  CTempFolder folder;
  const std::string file = folder / "settings.xml";
  {
    // The inner scope releases this document before the file is read back.
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), "<?xml version='1.0'?>\n<doc title='Filter (2.0)'>\n</doc>\n"), S_OK);
    EXPECT_TRUE(ElementsNamed(document.Get(), "PARAMETERS").empty());
    ComPtr<IXMLDOMNode> root = RootOf(document.Get());
    ASSERT_TRUE(root);
    EXPECT_EQ(NameOf(root.Get()), "doc");
    EXPECT_TRUE(ChildrenOf(root.Get()).empty()) << "whitespace-only text is dropped";

    ComPtr<IXMLDOMNode> parameters = CreateElement(document.Get(), "PARAMETERS");
    ComPtr<IXMLDOMNode> appended;
    ASSERT_EQ(root->appendChild(parameters.Get(), appended.GetAddressOf()), S_OK);
    EXPECT_EQ(appended.Get(), parameters.Get());
    // The first pair is spelled out to fix the list's element type for the others. The values
    // cover plain text, text with a line break, and empty text.
    for (const auto& [name, text] : {std::pair<std::string, std::u16string>{"Enable", u"1"},
                                     {"AutoDeinterlaceSensitivity", u"0.5"},
                                     {"Seg_0", u"QUJD\nREVG=="},
                                     {"Empty", u""}}) {
      ComPtr<IXMLDOMNode> value = CreateElement(document.Get(), name);
      // The element is attached first and filled afterwards, and a null out pointer is accepted
      // when the caller does not need the appended node.
      ASSERT_EQ(parameters->appendChild(value.Get(), nullptr), S_OK);
      ASSERT_EQ(PutText(value.Get(), text), S_OK);
    }
    ASSERT_EQ(Save(document.Get(), file), S_OK);
  }
  const std::string bytes = ReadBytes(file).value_or("");
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The attribute was parsed from single quotes and is written with double ones.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc title=\"Filter (2.0)\">", 0), 0u) << bytes;

  // A fresh document makes sure that the values compared below come from the file and not from the
  // tree built above.
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadFile(document.Get(), file), S_OK);
  std::vector<ComPtr<IXMLDOMNode>> found = ElementsNamed(document.Get(), "PARAMETERS");
  ASSERT_EQ(found.size(), 1u);
  std::vector<std::pair<std::string, std::string>> values;
  for (const ComPtr<IXMLDOMNode>& child : ChildrenOf(found[0].Get())) {
    values.emplace_back(NameOf(child.Get()), TextOf(child.Get()));
  }
  // The order of appending is kept, and the empty element comes back with empty text instead of
  // disappearing.
  const std::vector<std::pair<std::string, std::string>> expected = {{"Enable", "1"},
                                                                     {"AutoDeinterlaceSensitivity", "0.5"},
                                                                     {"Seg_0", "QUJD\nREVG=="},
                                                                     {"Empty", ""}};
  EXPECT_EQ(values, expected);
}

TEST(XmlDom, ElementsByNameAreAnOrderedSnapshot) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), "<r><a>1</a><b><a>2<a>3</a></a><A>x</A></b><a>4</a></r>"), S_OK);
  ComPtr<IXMLDOMNodeList> list;
  CScopedBstr tag(std::string("a"));
  ASSERT_EQ(document->getElementsByTagName(tag.Get(), list.GetAddressOf()), S_OK);
  std::vector<std::string> texts;
  for (const ComPtr<IXMLDOMNode>& node : Items(list.Get())) texts.push_back(TextOf(node.Get()));
  // Four elements match, in document order with an outer one before those inside it. The second
  // holds 2 and a nested 3, so its text is "23", and the nested element then follows on its own as
  // "3". The upper-case A does not match.
  EXPECT_EQ(texts, (std::vector<std::string>{"1", "23", "3", "4"}));

  // After this append the old list still counts 4, while a new search finds 5.
  ASSERT_EQ(RootOf(document.Get())->appendChild(CreateElement(document.Get(), "a").Get(), nullptr), S_OK);
  LONG length = 0;
  EXPECT_EQ(list->get_length(&length), S_OK);
  EXPECT_EQ(length, 4) << "the list was taken before the append";
  EXPECT_EQ(ElementsNamed(document.Get(), "a").size(), 5u);
  ComPtr<IXMLDOMNode> item;
  // A negative index gets the same S_FALSE as one past the end.
  EXPECT_EQ(list->get_item(-1, item.GetAddressOf()), S_FALSE);
}

TEST(XmlDom, TextJoinsTextAndCdataTrimmedAndDecodesOnlyPredefinedReferences) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // In the first case the pieces "  x ", "y", " <z> " and "  " are joined first and trimmed once
  // at both ends, which gives "x y <z>" with the inner spaces kept. In the third the whitespace
  // between the elements is dropped at load, so the one space in "1 2" comes from the text of c.
  const Case cases[] = {
      {"<a>  x <b>y</b><![CDATA[ <z> ]]>  </a>", "x y <z>"},
      {"<a>&lt;&amp;&gt;&apos;&quot;&#65;&#x42;&#xe9;</a>", "<&>'\"AB\xC3\xA9"},
      {"<a>\n  <b>1</b>\n  <c> 2 </c>\n</a>", "1 2"},
      {"<a>x\r\ny</a>", "x\ny"},
      {"\xEF\xBB\xBF<a>bom</a>", "bom"},
      {"<a><!-- note --><?pi data?>kept</a>", "kept"},
  };
  for (const Case& c : cases) {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), c.xml), S_OK) << c.xml;
    EXPECT_EQ(TextOf(RootOf(document.Get()).Get()), c.text) << c.xml;
  }
  ComPtr<IXMLDOMDocument> document = NewDocument();
  // The whitespace between b and the CDATA section makes no node, so there are two children, and
  // the section keeps its own node type instead of merging into text.
  ASSERT_EQ(LoadXml(document.Get(), "<a>\n  <b>1</b>\n  <![CDATA[c]]></a>"), S_OK);
  std::vector<std::string> names;
  for (const ComPtr<IXMLDOMNode>& child : ChildrenOf(RootOf(document.Get()).Get()))
    names.push_back(NameOf(child.Get()));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "#cdata-section"}));
}

TEST(XmlDom, RefusesWhatIsNotAWellFormedDocumentWithoutTypeDeclaration) {
  // The cases cover broken structure, type declarations, undefined entities, references to code
  // points that XML does not allow, and bad bytes: a cut sequence (C3), an overlong one (C0 AF)
  // and an encoded surrogate (ED A0 80). The case with a zero byte passes its length, 3 + 1 + 4 =
  // 8, because the string would otherwise end at the zero.
  const std::string cases[] = {
      "",
      "<a>",
      "<a></b>",
      "<a/><b/>",
      "<a/>tail",
      "text<a/>",
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
      "<a>&e;</a>",
      "<a>&#0;</a>",
      "<a>&#x110000;</a>",
      "<a>&#xFFFE;</a>",
      "<a>&amp</a>",
      "<a>]]></a>",
      "<a b='<'/>",
      "<a b='1' b='2'/>",
      "<a>\x01</a>",
      "<a>\xC3</a>",
      "<a>\xC0\xAF</a>",
      "<a>\xED\xA0\x80</a>",
      std::string("<a>\0</a>", 8),
      "<a\xC3\x97/>",
  };
  for (const std::string& xml : cases) {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    // The document holds a tree before the bad load, so the check for a missing root proves that
    // the failed load cleared it.
    ASSERT_EQ(LoadXml(document.Get(), "<old/>"), S_OK);
    // Bytes that are not UTF-8 go through a file, where they arrive unchanged.
    CTempFolder folder;
    WriteBytes(folder / "case.xml", xml);
    EXPECT_EQ(LoadFile(document.Get(), folder / "case.xml"), S_FALSE) << xml;
    ComPtr<IXMLDOMElement> root;
    EXPECT_EQ(document->get_documentElement(root.GetAddressOf()), S_FALSE) << "a failed load leaves it empty";
  }
}

TEST(XmlDom, LoadReadsUtf16WithItsByteOrderMark) {
  CTempFolder folder;
  const std::u16string text = u"<a>\u00e9\U0001F600</a>";
  std::string bytes = "\xFF\xFE";
  // Writes the low byte first, to match the FF FE mark. U+00E9 becomes E9 00, and U+1F600 takes
  // two units, D83D and DE00, written as 3D D8 00 DE.
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  WriteBytes(folder / "wide.xml", bytes);
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadFile(document.Get(), folder / "wide.xml"), S_OK);
  // The surrogate pair must come out as one four-byte UTF-8 sequence, after the two bytes of
  // U+00E9.
  EXPECT_EQ(TextOf(RootOf(document.Get()).Get()), "\xC3\xA9\xF0\x9F\x98\x80");
}

// Opening a FIFO for reading blocks until a writer comes: a load that finishes never opened it.
// Should one open it, the watchdog opens the writing end so that the test fails instead of hanging.
void ExpectRefusedWithoutOpening(const std::string& file, const std::string& fifo) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  // The load runs on its own thread, so this one can watch the time even if the load is stuck in
  // an open.
  auto loading = std::async(std::launch::async, [&] { return LoadFile(document.Get(), file); });
  if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the load opened " << fifo;
    // A writer that comes and goes ends the open (and the read after it) for as long as
    // the load still waits, within a bound.
    for (int i = 0; i < 1000 && loading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i) {
      // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open for
      // reading, so the watchdog cannot get stuck itself; it tries again in the next round.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  // S_FALSE says the input was refused as a document; get also waits for the loading thread to
  // finish.
  EXPECT_EQ(loading.get(), S_FALSE);
}

TEST(XmlDom, BillionLaughsAndExternalEntitiesAreRefusedUnopened) {
  CTempFolder folder;
  const std::string fifo = folder / "watched";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  // Each level refers ten times to the one below, so expanding lol9 would yield 10^9 copies of
  // "lol" from a file of a few hundred bytes.
  for (int level = 1; level <= 9; ++level) {
    laughs += " <!ENTITY lol" + std::to_string(level) + " \"";
    // The lowest entity has no number: level 1 refers to lol, level 2 to lol1, and so on.
    for (int i = 0; i < 10; ++i) laughs += "&lol" + (level == 1 ? std::string() : std::to_string(level - 1)) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  WriteBytes(folder / "laughs.xml", laughs);
  ExpectRefusedWithoutOpening(folder / "laughs.xml", fifo);

  // Here the FIFO is named by an entity that the content uses. The next file names it as the
  // external subset instead, which a parser could open without any reference in the content.
  WriteBytes(folder / "external.xml",
             "<?xml version=\"1.0\"?>\n<!DOCTYPE doc [<!ENTITY ext SYSTEM \"" + fifo + "\">]>\n<doc>&ext;</doc>\n");
  ExpectRefusedWithoutOpening(folder / "external.xml", fifo);
  WriteBytes(folder / "dtd.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE doc SYSTEM \"" + fifo + "\">\n<doc/>\n");
  ExpectRefusedWithoutOpening(folder / "dtd.xml", fifo);
  // The file itself is read only when it is a regular file.
  ExpectRefusedWithoutOpening(fifo, fifo);
}

TEST(XmlDom, TextsAndTitlesWithMarkupCharactersRoundTrip) {
  CTempFolder folder;
  // The title goes into the skeleton text unescaped, which does not parse, as the storage expects.
  ComPtr<IXMLDOMDocument> skeleton = NewDocument();
  // The apostrophe in the title ends the single-quoted attribute early, so the rest of the tag is
  // not well-formed.
  EXPECT_EQ(LoadXml(skeleton.Get(), "<?xml version='1.0'?>\n<doc title='It's <a> & b'>\n</doc>\n"), S_FALSE);

  // Tab, line feed and carriage return are given as references because a parser turns such
  // characters into spaces when they stand literally in an attribute.
  const std::string escaped = "<doc title='It&apos;s &lt;a&gt; &amp; b&#9;&#10;&#13;&quot;'><v/></doc>";
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), escaped), S_OK);
  // Contains what a writer can easily lose: markup characters, "]]>", and a carriage return, which
  // the next load would turn into a line feed unless it is written as a reference.
  const std::u16string text = u"it's <a> & b ]]> \"q\" tab\tCR\rLF\n\u00e9\U0001F600";
  ComPtr<IXMLDOMNode> value = ElementsNamed(document.Get(), "v").at(0);
  ASSERT_EQ(PutText(value.Get(), text), S_OK);
  ASSERT_EQ(Save(document.Get(), folder / "first.xml"), S_OK);

  ComPtr<IXMLDOMDocument> reloaded = NewDocument();
  ASSERT_EQ(LoadFile(reloaded.Get(), folder / "first.xml"), S_OK);
  EXPECT_EQ(TextOf(ElementsNamed(reloaded.Get(), "v").at(0).Get()), Utf16ToUtf8(text));
  // Saving the reloaded tree again must give the same bytes, so nothing is escaped twice or
  // dropped on the way.
  ASSERT_EQ(Save(reloaded.Get(), folder / "second.xml"), S_OK);
  const std::string first = ReadBytes(folder / "first.xml").value_or("");
  // An apostrophe needs no escape between double quotes, but a double quote does.
  EXPECT_NE(first.find("title=\"It's &lt;a&gt; &amp; b&#9;&#10;&#13;&quot;\""), std::string::npos) << first;
  EXPECT_EQ(ReadBytes(folder / "second.xml"), first) << "the attribute and the text came back unchanged";
}

// Attributes set through the model are escaped by the writer, whatever they hold.
TEST(XmlDom, AttributesSetThroughTheModelRoundTripEscaped) {
  CTempFolder folder;
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), "<doc/>"), S_OK);
  // setAttribute and getAttribute belong to the element interface, so the root is taken as an
  // element here rather than through RootOf.
  ComPtr<IXMLDOMElement> root;
  ASSERT_EQ(document->get_documentElement(root.GetAddressOf()), S_OK);
  CScopedBstr title(std::string("title"));
  VARIANT value;
  VariantInit(&value);
  CScopedBstr text(std::string("It's <a> & \"b\""));
  value.vt = VT_BSTR;
  // The variant borrows the string that text owns, which is why value is never cleared.
  value.bstrVal = text.Get();
  ASSERT_EQ(root->setAttribute(title.Get(), value), S_OK);
  ASSERT_EQ(Save(document.Get(), folder / "a.xml"), S_OK);

  ComPtr<IXMLDOMDocument> reloaded = NewDocument();
  ASSERT_EQ(LoadFile(reloaded.Get(), folder / "a.xml"), S_OK);
  ComPtr<IXMLDOMElement> back;
  ASSERT_EQ(reloaded->get_documentElement(back.GetAddressOf()), S_OK);
  VARIANT got;
  ASSERT_EQ(back->getAttribute(title.Get(), &got), S_OK);
  ASSERT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(Utf8FromBstr(got.bstrVal), "It's <a> & \"b\"");
  // Unlike value, got received its own string from getAttribute, so the caller has to free it.
  VariantClear(&got);
  CScopedBstr missing(std::string("none"));
  // An attribute that is not there gives S_FALSE and a VT_NULL variant, which tells it apart from
  // an empty one.
  EXPECT_EQ(back->getAttribute(missing.Get(), &got), S_FALSE);
  EXPECT_EQ(got.vt, VT_NULL);

  // A name may not begin with a digit, and U+0001 cannot occur in an XML document.
  CScopedBstr badName(std::string("1x")), control(std::u16string(u"a\u0001"));
  EXPECT_EQ(root->setAttribute(badName.Get(), value), E_INVALIDARG);
  value.bstrVal = control.Get();
  EXPECT_EQ(root->setAttribute(title.Get(), value), E_INVALIDARG);
  // Only the type tag changes here, and the call is refused: numbers are not converted to text.
  value.vt = VT_I4;
  EXPECT_EQ(root->setAttribute(title.Get(), value), E_INVALIDARG);
}

TEST(XmlDom, PutTextRefusesWhatXmlCannotHold) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), "<a>kept</a>"), S_OK);
  ComPtr<IXMLDOMNode> root = RootOf(document.Get());
  // The embedded zero needs an explicit length, and the lone surrogates are built from single
  // units because a string literal cannot spell them.
  const std::u16string refused[] = {u"\x01",
                                    u"a\x1F",
                                    std::u16string(u"a\0b", 3),
                                    u"\xFFFE",
                                    u"\xFFFF",
                                    std::u16string(1, char16_t(0xD800)),
                                    std::u16string(1, char16_t(0xDC00)) + u"x"};
  for (const std::u16string& text : refused) {
    EXPECT_EQ(PutText(root.Get(), text), E_INVALIDARG);
    // A refusal must come before any change, so the old text is checked after every attempt.
    EXPECT_EQ(TextOf(root.Get()), "kept");
  }
  // The document node itself takes no text, and its code, E_FAIL, differs from the one for bad
  // characters.
  EXPECT_EQ(PutText(ComPtr<IXMLDOMNode>(document.Get()).Get(), u"x"), E_FAIL);

  // New text replaces the element's content; nodes that stood for the old content stay usable.
  ASSERT_EQ(LoadXml(document.Get(), "<a>x<b>y</b><c/></a>"), S_OK);
  // The load replaced the tree, so the root has to be fetched again; the old pointer still stands
  // for the former element.
  root = RootOf(document.Get());
  // The children are the text x, then b, then c, so old.at(0) is a text node and old.at(1) is an
  // element.
  std::vector<ComPtr<IXMLDOMNode>> old = ChildrenOf(root.Get());
  ASSERT_EQ(PutText(root.Get(), u"new"), S_OK);
  EXPECT_EQ(TextOf(root.Get()), "new");
  EXPECT_EQ(ChildrenOf(root.Get()).size(), 1u);
  EXPECT_EQ(TextOf(old.at(1).Get()), "y");
  ASSERT_EQ(PutText(old.at(0).Get(), u"text node"), S_OK);
  EXPECT_EQ(TextOf(old.at(0).Get()), "text node");
  // Empty text leaves the element with no child at all, not with an empty text node.
  ASSERT_EQ(PutText(root.Get(), u""), S_OK);
  EXPECT_TRUE(ChildrenOf(root.Get()).empty());
}

TEST(XmlDom, CreateNodeTakesOnlyXmlNamesOfElements) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  for (const char16_t* name : {u"Seg_0", u"a.b-c", u"_x", u"\u00e9t\u00e9", u"ns:local", u"a\u00b7b"}) {
    ComPtr<IXMLDOMNode> node;
    CScopedBstr tag(name);
    EXPECT_EQ(document->createNode(ElementType(), tag.Get(), nullptr, node.GetAddressOf()), S_OK);
    if (node) {
      EXPECT_EQ(NameOf(node.Get()), Utf16ToUtf8(name));
    }
  }
  for (const std::u16string& name :
       std::vector<std::u16string>{u"", u"1a", u"-a", u"a b", u"a<b", u"a>", u"a&b", u"\u00d7", u"a\u00d7", u"\u00b7a",
                                   std::u16string(u"a\0b", 3), std::u16string(1, char16_t(0xD800))}) {
    ComPtr<IXMLDOMNode> node;
    CScopedBstr tag(name);
    EXPECT_EQ(document->createNode(ElementType(), tag.Get(), nullptr, node.GetAddressOf()), E_INVALIDARG)
        << Utf16ToUtf8(name);
    // The pointer is fresh in each round, so null shows that the refused call handed out no node.
    EXPECT_EQ(node.Get(), nullptr);
  }
  VARIANT text = ElementType();
  text.lVal = NODE_TEXT;
  ComPtr<IXMLDOMNode> node;
  CScopedBstr tag(std::string("a"));
  // Other node types and, below, namespace URIs are answered with E_NOTIMPL, not E_INVALIDARG: the
  // request is understood but not offered.
  EXPECT_EQ(document->createNode(text, tag.Get(), nullptr, node.GetAddressOf()), E_NOTIMPL);
  CScopedBstr ns(std::string("urn:x"));
  EXPECT_EQ(document->createNode(ElementType(), tag.Get(), ns.Get(), node.GetAddressOf()), E_NOTIMPL);
  CScopedBstr element(std::string("element"));
  // The node type may also be given as the string "element" instead of the number.
  VARIANT byName;
  VariantInit(&byName);
  byName.vt = VT_BSTR;
  byName.bstrVal = element.Get();
  EXPECT_EQ(document->createNode(byName, tag.Get(), nullptr, node.GetAddressOf()), S_OK);
}

TEST(XmlDom, AppendChildMovesNodesAndRefusesImpossibleTrees) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ComPtr<IXMLDOMDocument> other = NewDocument();
  // The same object seen as a node, so that the document can be used as parent and as child below.
  ComPtr<IXMLDOMNode> documentNode(document.Get());
  ComPtr<IXMLDOMNode> root = CreateElement(document.Get(), "root");
  ComPtr<IXMLDOMNode> first = CreateElement(document.Get(), "first");
  ComPtr<IXMLDOMNode> second = CreateElement(document.Get(), "second");
  ASSERT_EQ(documentNode->appendChild(root.Get(), nullptr), S_OK);
  ASSERT_EQ(root->appendChild(first.Get(), nullptr), S_OK);
  ASSERT_EQ(root->appendChild(second.Get(), nullptr), S_OK);
  ASSERT_EQ(PutText(second.Get(), u"t"), S_OK);

  // A document holds one root element. A second one fails with E_FAIL, while appending the present
  // root again is accepted.
  EXPECT_EQ(documentNode->appendChild(CreateElement(document.Get(), "again").Get(), nullptr), E_FAIL);
  EXPECT_EQ(documentNode->appendChild(root.Get(), nullptr), S_OK) << "the element it already has";
  // Putting root under its own child, or a node under itself, would close a cycle and cut the
  // branch off from the document.
  EXPECT_EQ(first->appendChild(root.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(first->appendChild(first.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(CreateElement(other.Get(), "foreign").Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(documentNode.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(root->appendChild(nullptr, nullptr), E_INVALIDARG);
  ComPtr<IXMLDOMNode> text = ChildrenOf(second.Get()).at(0);
  // A text node can have no children, and in the next check text cannot stand directly under the
  // document.
  EXPECT_EQ(text->appendChild(CreateElement(document.Get(), "x").Get(), nullptr), E_FAIL);
  EXPECT_EQ(documentNode->appendChild(text.Get(), nullptr), E_INVALIDARG);

  // Appending a node that has a parent moves it to the end.
  ASSERT_EQ(root->appendChild(first.Get(), nullptr), S_OK);
  std::vector<std::string> names;
  for (const ComPtr<IXMLDOMNode>& child : ChildrenOf(root.Get())) names.push_back(NameOf(child.Get()));
  EXPECT_EQ(names, (std::vector<std::string>{"second", "first"}));
  // Now first sits under second, behind the text t. The outline therefore lists root, second and
  // first in that order, and root's text is the "t" from below.
  ASSERT_EQ(second->appendChild(first.Get(), nullptr), S_OK);
  EXPECT_EQ(Outline(document.Get()),
            (std::vector<std::pair<std::string, std::string>>{{"root", "t"}, {"second", "t"}, {"first", ""}}));

  // Nodes of the tree before a load stay usable but do not mix with the new one.
  ASSERT_EQ(LoadXml(document.Get(), "<fresh/>"), S_OK);
  EXPECT_EQ(TextOf(root.Get()), "t");
  // After the load, first belongs to a tree that is no longer the document's, so it is refused
  // even though the document object is the same.
  EXPECT_EQ(RootOf(document.Get())->appendChild(first.Get(), nullptr), E_INVALIDARG);
}

TEST(XmlDom, NodesKeepTheirDocumentAlive) {
  // Both are declared outside the block, so they outlive the last direct pointer to the document.
  ComPtr<IXMLDOMNode> value;
  ComPtr<IXMLDOMNodeList> list;
  {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ASSERT_EQ(LoadXml(document.Get(), "<doc><PARAMETERS><Enable>1</Enable></PARAMETERS></doc>"), S_OK);
    value = ElementsNamed(document.Get(), "Enable").at(0);
    CScopedBstr tag(std::string("PARAMETERS"));
    ASSERT_EQ(document->getElementsByTagName(tag.Get(), list.GetAddressOf()), S_OK);
  }
  EXPECT_EQ(NameOf(value.Get()), "Enable");
  EXPECT_EQ(TextOf(value.Get()), "1");
  ASSERT_EQ(PutText(value.Get(), u"0"), S_OK);
  // The list fixes which nodes it holds, not what they contain, so the text put through value
  // shows up here too.
  std::vector<ComPtr<IXMLDOMNode>> items = Items(list.Get());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(TextOf(items[0].Get()), "0");
  ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(value.As(&element), S_OK);
  ComPtr<IXMLDOMElement> notElement;
  // A text node does not offer the element interface, so the query fails instead of returning a
  // wrong view of it.
  EXPECT_EQ(ChildrenOf(value.Get()).at(0).As(&notElement), E_NOINTERFACE);
}

TEST(XmlDom, DeepDocumentsNeedNoDeepStack) {
  CTempFolder folder;
  // With 1 MiB of stack for 100000 levels there are about 10 bytes per level, far less than a call
  // frame, so one recursive walk would overflow.
  constexpr int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<e>";
  deep += "core";
  for (int i = 0; i < kDepth; ++i) deep += "</e>";
  WriteBytes(folder / "deep.xml", deep);
  // Both documents are local to this body, so releasing their deep trees happens on the small
  // stack as well, not only loading, searching and saving.
  OnSmallStack([&] {
    ComPtr<IXMLDOMDocument> document = NewDocument();
    ASSERT_EQ(LoadFile(document.Get(), folder / "deep.xml"), S_OK);
    ComPtr<IXMLDOMNode> root = RootOf(document.Get());
    EXPECT_EQ(TextOf(root.Get()), "core");
    EXPECT_EQ(ElementsNamed(document.Get(), "e").size(), static_cast<size_t>(kDepth));
    ASSERT_EQ(Save(document.Get(), folder / "saved.xml"), S_OK);
    ComPtr<IXMLDOMDocument> reloaded = NewDocument();
    ASSERT_EQ(LoadFile(reloaded.Get(), folder / "saved.xml"), S_OK);
    EXPECT_EQ(TextOf(RootOf(reloaded.Get()).Get()), "core");
    EXPECT_EQ(ElementsNamed(reloaded.Get(), "e").size(), static_cast<size_t>(kDepth));
    // Replacing the content keeps the deep subtree among the orphans; it goes with the document.
    ASSERT_EQ(PutText(root.Get(), u"flat"), S_OK);
    EXPECT_EQ(TextOf(root.Get()), "flat");
  });
}

TEST(XmlDom, AFailedSaveIsReportedAndLeavesTheOldFile) {
  CTempFolder folder;
  const std::string file = folder / "settings.xml";
  WriteBytes(file, "<old/>");
  ComPtr<IXMLDOMDocument> document = NewDocument();
  // A document without a root cannot be saved, and the attempt leaves the file alone.
  EXPECT_EQ(Save(document.Get(), file), E_FAIL) << "nothing to save";
  ASSERT_EQ(LoadXml(document.Get(), "<new>value</new>"), S_OK);
  // The save is made to fail at three different steps. Each time the old bytes must still be there
  // and the folder must hold no other name, so no temporary file is left behind.
  for (AtomicWriteFault fault : {AtomicWriteFault::Write, AtomicWriteFault::Sync, AtomicWriteFault::Rename}) {
    SetAtomicWriteFaultForTesting(fault);
    const HRESULT hr = Save(document.Get(), file);
    EXPECT_TRUE(FAILED(hr));
    // HRESULT_FROM_WIN32 puts 0x8007 in the upper half and the error code in the lower, so access
    // denied, code 5, becomes 0x80070005.
    EXPECT_EQ(static_cast<uint32_t>(hr) >> 16, 0x8007u) << "a platform error code: " << std::hex << hr;
    EXPECT_EQ(ReadBytes(file), "<old/>");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"settings.xml"});
  }
  // The folder of the target does not exist; in the next check the target is itself a folder. The
  // two give different codes.
  EXPECT_EQ(Save(document.Get(), folder / "missing/settings.xml"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Save(document.Get(), folder.Path()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  VARIANT notAPath;
  // An empty variant is not a path, so it is refused as an argument and not as a file error.
  VariantInit(&notAPath);
  EXPECT_EQ(document->save(notAPath), E_INVALIDARG);
  // No fault is reset after the loop, yet this save must succeed, so an injected fault may not
  // last beyond the save it was set for.
  ASSERT_EQ(Save(document.Get(), file), S_OK);
  EXPECT_EQ(ReadBytes(file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<new>value</new>\n");
}

TEST(XmlDom, ThreadsShareOneDocument) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  ASSERT_EQ(LoadXml(document.Get(), "<doc/>"), S_OK);
  ComPtr<IXMLDOMNode> root = RootOf(document.Get());
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the threads run; the other names are
    // shared by reference and outlive the threads through the join.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread uses its own element name, so its share can be counted afterwards even
        // though the appends interleave in no fixed order.
        ComPtr<IXMLDOMNode> value = CreateElement(document.Get(), "v" + std::to_string(t));
        EXPECT_EQ(root->appendChild(value.Get(), nullptr), S_OK);
        EXPECT_EQ(PutText(value.Get(), u"x"), S_OK);
        (void)TextOf(root.Get());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every element holds the same letter, so the result does not depend on the order of the
  // threads: 4 * 200 = 800 of them, and a lost append or text would make it shorter.
  EXPECT_EQ(TextOf(root.Get()), std::string(kThreads * kEach, 'x'));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ElementsNamed(document.Get(), "v" + std::to_string(t)).size(), 200u);
}

}  // namespace
