/*
 * Reads, edits and writes XML documents behind COM interfaces, with pugixml holding the nodes.
 * Loading turns a file or a string into a fresh tree, checks it strictly and swaps it in; saving
 * walks the tree back into text. Document and node objects share one core, whose lock guards work
 * on the nodes and whose pointer names the current tree. Node and list objects also hold the tree
 * they came from, so they stay usable after a later load, but nodes of different trees cannot be
 * joined.
 */
#include "platform/xml/XmlDom.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

// ---- Characters and names of XML 1.0 -------------------------------------------------------

bool IsXmlChar(char32_t c) {
  // The gaps matter: surrogates (D800 to DFFF), FFFE, FFFF and the control characters other than
  // tab, LF and CR are refused, zero among them.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A colon counts as an ordinary name character, so a prefixed name such as "a:b" is one name and
// prefixes are not resolved.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Empty text passes. A zero character fails, which the setters rely on: they hand the text to
// pugixml as a C string, which would end at a zero.
bool IsXmlText(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (!NextUtf8(text, pos, c) || !IsXmlChar(c)) return false;
  }
  return true;
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t pos = 0; pos < name.size();) {
    // Noted before NextUtf8 moves pos past the character; digits, "-" and "." are allowed from the
    // second character on.
    const bool first = pos == 0;
    char32_t c;
    if (!NextUtf8(name, pos, c) || !(first ? IsNameStartChar(c) : IsNameChar(c))) return false;
  }
  return true;
}

// Raw text or attribute value as it stands in the file, with the predefined entities and
// character references decoded; false for any other reference, a character XML does not allow,
// and what the grammar forbids there ("<" in a value, "]]>" in text).
bool DecodeReferences(std::string_view raw, bool attribute, std::string& out) {
  out.clear();
  if (attribute ? raw.find('<') != std::string_view::npos : raw.find("]]>") != std::string_view::npos) return false;
  // Decoding never lengthens the text: even the shortest reference, such as "&#9;", has more bytes
  // than the character it stands for.
  out.reserve(raw.size());
  for (size_t pos = 0; pos < raw.size();) {
    if (raw[pos] != '&') {
      const size_t start = pos;
      char32_t c;
      if (!NextUtf8(raw, pos, c) || !IsXmlChar(c)) return false;
      // Copies the whole UTF-8 sequence, from its first byte up to where NextUtf8 left pos.
      out.append(raw.substr(start, pos - start));
      continue;
    }
    // For "&#65;" the name is "#65", and pos then goes on behind the semicolon. An ampersand with
    // no semicolon after it refuses the text.
    const size_t end = raw.find(';', pos);
    if (end == std::string_view::npos) return false;
    const std::string_view name = raw.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() >= 2 && name[0] == '#') {
      // Only a lower-case x marks a hexadecimal reference; in "&#X41;" the X is taken as a digit
      // and refused below.
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits at most keep the sum within 32 bits: FFFFFFFF in hexadecimal just fits, and
      // 99999999 in decimal is smaller. Leading zeros count towards the eight.
      if (digits.empty() || digits.size() > 8) return false;
      char32_t c = 0;
      for (char d : digits) {
        int value;
        if (d >= '0' && d <= '9') {
          value = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          value = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          value = d - 'A' + 10;
        } else {
          return false;
        }
        // For "&#x41;" this gives 4, then 4 * 16 + 1 = 65, the letter A.
        c = c * (hex ? 16 : 10) + static_cast<char32_t>(value);
      }
      // A reference gets no more freedom than a plain character, so "&#0;" is refused here.
      if (!IsXmlChar(c)) return false;
      AppendUtf8(out, c);
    } else {
      return false;
    }
  }
  return true;
}

// ---- The tree -------------------------------------------------------------------------------

// One parsed or built document. The document's own children live under content; orphans holds
// nodes that are not (or no longer) in the document: new elements, and children an element's
// new text replaced. Nodes are never destroyed before the tree, so every node object stays valid
// whatever happens to the document (destroying a subtree would also recurse over its depth).
struct CTree {
  pugi::xml_document doc;
  // Both containers are handles into doc and mean nothing once doc is gone; whoever keeps a node
  // must therefore keep the tree.
  pugi::xml_node content;
  pugi::xml_node orphans;

  // False when pugixml cannot allocate a container. In a parsed tree the containers stand beside
  // the parsed element until ParseTree moves it under content.
  bool AddContainers() {
    content = doc.append_child("content");
    orphans = doc.append_child("orphans");
    return content && orphans;
  }
};

// What a document and all its nodes share: one lock, and the tree the document holds now.
struct CCore {
  // Also covers trees that a load has replaced, since their node objects still lock through this
  // core. It is not recursive: a method holding it must not call another that takes it.
  std::mutex lock;
  std::shared_ptr<CTree> tree;
};

// Null when the containers cannot be added; a failing make_shared throws instead, which the
// callers turn into an error through Guarded.
std::shared_ptr<CTree> NewEmptyTree() {
  auto tree = std::make_shared<CTree>();
  if (!tree->AddContainers()) return nullptr;
  return tree;
}

// The next node of the subtree under root in document order, or null after its last.
pugi::xml_node NextInSubtree(pugi::xml_node node, pugi::xml_node root) {
  // Goes down first, then sideways, then climbs until an ancestor has a next sibling. In a(b(c),
  // d) the order from a is b, c, d. Parent links replace recursion, so depth costs no stack. The
  // node must be root or lie under it, because only meeting root ends the climb.
  if (node.first_child()) return node.first_child();
  while (node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return pugi::xml_node();
}

bool IsText(pugi::xml_node node) { return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata; }

// Runs once on a freshly parsed tree whose references are still as written; a second run would
// decode a value such as "&amp;lt;" twice.
bool CheckAndDecode(pugi::xml_node root) {
  std::string decoded;
  // Holds views into the tree's own name storage. That is sound because the walk changes values
  // only, never names, and the set is emptied for each element.
  std::unordered_set<std::string_view> names;
  for (pugi::xml_node node = root.first_child(); node; node = NextInSubtree(node, root)) {
    switch (node.type()) {
      case pugi::node_element: {
        if (!IsXmlName(node.name())) return false;
        names.clear();
        for (pugi::xml_attribute attribute : node.attributes()) {
          if (!IsXmlName(attribute.name()) || !names.insert(attribute.name()).second) return false;
          const std::string_view raw = attribute.value();
          if (!DecodeReferences(raw, true, decoded)) return false;
          // Writes back only when decoding changed something, so values without references keep
          // the storage the parser gave them.
          if (decoded != raw && !attribute.set_value(decoded.c_str())) return false;
        }
        break;
      }
      case pugi::node_pcdata: {
        const std::string_view raw = node.value();
        if (!DecodeReferences(raw, false, decoded)) return false;
        if (decoded != raw && !node.set_value(decoded.c_str())) return false;
        break;
      }
      case pugi::node_cdata:
        // References have no meaning in a CDATA section, so its text is checked but not decoded.
        if (!IsXmlText(node.value())) return false;
        break;
      default: return false;  // a type declaration, or anything the parse options should have skipped
    }
  }
  return true;
}

// The document in text (UTF-8), or null when it is not well-formed XML this reader accepts.
std::shared_ptr<CTree> ParseTree(std::string text) {
  // A UTF-16 byte order mark selects the conversion below. Text without one is taken as UTF-8,
  // whatever encoding its declaration names.
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    if (text.size() % 2 != 0) return nullptr;
    const bool little = text[0] == '\xFF';
    // One unit less than the byte count suggests, for the mark. The bytes FF FE 41 00 give one
    // unit, with lo 41 and hi 00, the letter A; after FE FF the two bytes swap roles.
    std::u16string wide(text.size() / 2 - 1, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      const auto lo = static_cast<unsigned char>(text[2 + 2 * i + (little ? 0 : 1)]);
      const auto hi = static_cast<unsigned char>(text[2 + 2 * i + (little ? 1 : 0)]);
      wide[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    // A lone surrogate refuses the whole document rather than being replaced.
    if (!Utf16ToUtf8(wide, text, Malformed::Refuse)) return nullptr;
  } else if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  // The parser would take a zero as the end of the text; XML allows none.
  if (text.find('\0') != std::string::npos) return nullptr;

  auto tree = std::make_shared<CTree>();
  // The parser keeps escapes as written (they are decoded and checked above) and reports a
  // type declaration as a node, so that its presence refuses the document.
  const unsigned options = (pugi::parse_default | pugi::parse_doctype | pugi::parse_fragment) & ~pugi::parse_escapes;
  // The fragment option lets text outside the element, or a missing element, through the parser;
  // the loop and the count below refuse them. load_buffer works on its own copy, so the tree does
  // not depend on text.
  const pugi::xml_parse_result result = tree->doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) return nullptr;

  // The handles are collected first, because moving a node while stepping through its siblings
  // would lose the way to the next one.
  std::vector<pugi::xml_node> top;
  size_t elements = 0;
  for (pugi::xml_node node : tree->doc.children()) {
    if (node.type() != pugi::node_element) return nullptr;  // text or a type declaration outside the element
    ++elements;
    top.push_back(node);
  }
  if (elements != 1 || !CheckAndDecode(tree->doc)) return nullptr;
  if (!tree->AddContainers()) return nullptr;
  for (pugi::xml_node node : top) {
    // The move relinks the node inside the same pugixml document, so handles to it and to its
    // descendants stay valid.
    if (!tree->content.append_move(node)) return nullptr;
  }
  return tree;
}

// ---- Writing --------------------------------------------------------------------------------

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  // The value a"b<c becomes a&quot;b&lt;c in an attribute and a"b&lt;c in text. Escaping ">"
  // everywhere also keeps "]]>" from appearing in text, which DecodeReferences would refuse on
  // reading.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A reader turns a CR into LF, and in a value blanks into spaces, unless they are written
      // as references.
      case '\r': out += "&#13;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out += c;
    }
  }
}

// Element content is indented only where it holds no text, so indenting never changes a text
// (whitespace-only text is dropped when read). The indentation stops growing at a fixed depth,
// so the output stays linear in the document; a deep document whose indented form would not
// load again within the file cap is written without it.
bool HasTextChild(pugi::xml_node node) {
  // Looks at direct children only; text deeper down does not stop this level from being indented.
  for (pugi::xml_node child : node.children()) {
    if (IsText(child)) return true;
  }
  return false;
}

void AppendIndent(std::string& out, size_t depth, bool indent) {
  if (!indent) return;
  out += '\n';
  // At depth 3 this writes a line break and three tabs; from depth 8 on it stays at eight tabs.
  out.append(std::min<size_t>(depth, 8), '\t');
}

void AppendOpenTag(std::string& out, pugi::xml_node node) {
  out += '<';
  out += node.name();
  for (pugi::xml_attribute attribute : node.attributes()) {
    out += ' ';
    out += attribute.name();
    out += "=\"";
    AppendEscaped(out, attribute.value(), true);
    out += '"';
  }
  // An element without children is closed right here, so Serialize must write an end tag only for
  // elements it has descended into.
  out += node.first_child() ? ">" : "/>";
}

void AppendNode(std::string& out, pugi::xml_node node) {
  if (node.type() == pugi::node_pcdata) {
    AppendEscaped(out, node.value(), false);
  } else if (node.type() == pugi::node_cdata) {
    out += "<![CDATA[";
    // Written without escaping, which holds because no section can contain "]]>": the parser ends
    // a section there and PutText refuses it.
    out += node.value();
    out += "]]>";
  } else {
    AppendOpenTag(out, node);
  }
}

// Walks the tree in a loop, so a deep document needs no deep stack; depth is the level of the
// current node, 0 for the top element. With indent, a(b, c) gives the opening tag of a, b and c on
// lines of their own with one tab each, then the end tag of a at the margin.
std::string Serialize(pugi::xml_node content, bool indent) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (pugi::xml_node top : content.children()) {
    size_t depth = 0;
    pugi::xml_node node = top;
    while (node) {
      AppendNode(out, node);
      if (node.first_child()) {
        if (!HasTextChild(node)) AppendIndent(out, depth + 1, indent);
        ++depth;
        node = node.first_child();
        continue;
      }
      // Close every element this node ends, then go on with the next sibling.
      while (node) {
        pugi::xml_node parent = node.parent();
        // Must come before the sibling and parent steps: climbing past the top element would write
        // an end tag for the content container.
        if (node == top) {
          node = pugi::xml_node();
          break;
        }
        const bool indented = !HasTextChild(parent);
        if (node.next_sibling()) {
          if (indented) AppendIndent(out, depth, indent);
          node = node.next_sibling();
          break;
        }
        // Leaving the last child brings depth back to the parent's level, so the end tag lines up
        // with its opening tag. The loop then treats the parent as finished and may close further
        // ancestors.
        --depth;
        if (indented) AppendIndent(out, depth, indent);
        out += "</";
        out += parent.name();
        out += '>';
        node = parent;
      }
    }
    out += '\n';
  }
  return out;
}

// Joins the text of all descendants in document order and strips blanks only at the two ends of
// the result. An element holding " x", then a child holding "y ", reads as "xy"; the tree itself
// keeps its blanks.
std::string TextOf(pugi::xml_node root) {
  std::string text;
  if (IsText(root)) {
    text = root.value();
  } else {
    for (pugi::xml_node node = root.first_child(); node; node = NextInSubtree(node, root)) {
      if (IsText(node)) text += node.value();
    }
  }
  size_t first = 0, last = text.size();
  while (first < last && IsXmlSpace(text[first])) ++first;
  while (last > first && IsXmlSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Runs a method's body and keeps memory exhaustion from crossing the COM boundary as an exception.
// Unwinding releases a lock taken in the body before the error is returned. Other exceptions pass
// through.
template <class Body>
HRESULT Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// On success the caller owns the string; a null result is reported as lack of memory.
HRESULT NewBstr(std::string_view utf8, BSTR* out) {
  *out = BstrFromUtf8(utf8);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- Objects --------------------------------------------------------------------------------

class CXmlNodeList;

// What document and node objects share: they operate on one node of a tree under the
// document's lock.
class CXmlNodeBase {
 public:
  virtual ~CXmlNodeBase() = default;

  // Also serves as identity: two objects belong to the same document exactly when their cores are
  // the same.
  const std::shared_ptr<CCore>& Core() const { return m_pCore; }
  // The tree and node this object stands for; called with the lock held.
  virtual std::shared_ptr<CTree> Tree() const = 0;
  virtual pugi::xml_node Node() const = 0;
  virtual bool IsDocument() const = 0;
  // The document object's IUnknown, which every node object holds.
  virtual IUnknown* DocumentUnknown() = 0;

 protected:
  explicit CXmlNodeBase(std::shared_ptr<CCore> core) : m_pCore(std::move(core)) {}

  // The shared bodies behind the interface methods of both classes. Each takes the lock itself
  // where it needs the tree, so they must be called without it.
  HRESULT NodeName(BSTR* name);
  HRESULT Text(BSTR* text);
  HRESULT PutText(BSTR text);
  HRESULT ChildNodes(IXMLDOMNodeList** children);
  HRESULT AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild);

  std::shared_ptr<CCore> m_pCore;
};

// Stands for one node by handle and copies none of its content, so changes made through another
// object for the same node show here too.
class CXmlNode final : public CUnknown, public IXMLDOMElement, public CXmlNodeBase {
 public:
  CXmlNode(std::shared_ptr<CCore> core, IUnknown* document, std::shared_ptr<CTree> tree, pugi::xml_node node)
      : CUnknown("XML DOM node", nullptr),
        CXmlNodeBase(std::move(core)),
        m_pDocument(document),
        m_pTree(std::move(tree)),
        m_oNode(node) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IXMLDOMNode) return GetInterface(static_cast<IXMLDOMNode*>(this), ppv);
    // Text and CDATA nodes share this class but do not answer to the element interface.
    if (riid == IID_IXMLDOMElement && m_oNode.type() == pugi::node_element) {
      return GetInterface(static_cast<IXMLDOMElement*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT get_nodeName(BSTR* name) override { return NodeName(name); }
  HRESULT get_text(BSTR* text) override { return Text(text); }
  HRESULT put_text(BSTR text) override { return PutText(text); }
  HRESULT get_childNodes(IXMLDOMNodeList** children) override { return ChildNodes(children); }
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    return AppendChild(newChild, outNewChild);
  }

  HRESULT getAttribute(BSTR name, VARIANT* value) override {
    if (!value) return E_POINTER;
    // Sets the variant to empty without releasing earlier contents, so it is treated as pure
    // output. Errors after this leave it empty.
    VariantInit(value);
    return Guarded([&] {
      const std::string key = Utf8FromBstr(name);
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      const pugi::xml_attribute attribute = m_oNode.attribute(key.c_str());
      // A missing attribute is no error: it gives VT_NULL and S_FALSE, while one that exists with
      // an empty value gives a string and S_OK.
      if (m_oNode.type() != pugi::node_element || !attribute) {
        value->vt = VT_NULL;
        return S_FALSE;
      }
      const HRESULT hr = NewBstr(attribute.value(), &value->bstrVal);
      // The type is set only once the string exists, so a failed allocation never leaves a variant
      // claiming to hold one.
      if (SUCCEEDED(hr)) value->vt = VT_BSTR;
      return hr;
    });
  }

  HRESULT setAttribute(BSTR name, VARIANT value) override {
    if (value.vt != VT_BSTR) return E_INVALIDARG;
    return Guarded([&] {
      std::string key, text;
      // Both strings are converted and checked before the lock is taken, so bad input leaves the
      // node untouched. Malformed UTF-16 is refused, not repaired.
      if (!Utf16ToUtf8(BstrView(name), key, Malformed::Refuse) || !IsXmlName(key)) return E_INVALIDARG;
      if (!Utf16ToUtf8(BstrView(value.bstrVal), text, Malformed::Refuse) || !IsXmlText(text)) return E_INVALIDARG;
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      if (m_oNode.type() != pugi::node_element) return E_FAIL;
      pugi::xml_attribute attribute = m_oNode.attribute(key.c_str());
      // Looking the name up before appending keeps attribute names unique within an element, as
      // reading also demands.
      if (!attribute) attribute = m_oNode.append_attribute(key.c_str());
      return attribute && attribute.set_value(text.c_str()) ? S_OK : E_OUTOFMEMORY;
    });
  }

  // Stays the tree the node was made in, even after the document has loaded another.
  std::shared_ptr<CTree> Tree() const override { return m_pTree; }
  pugi::xml_node Node() const override { return m_oNode; }
  bool IsDocument() const override { return false; }
  IUnknown* DocumentUnknown() override { return m_pDocument.Get(); }

 private:
  ComPtr<IUnknown> m_pDocument;
  // Keeps the storage behind m_oNode alive; the handle alone owns nothing.
  std::shared_ptr<CTree> m_pTree;
  pugi::xml_node m_oNode;
};

// A node object of the given interface for node.
template <class I>
HRESULT MakeNode(const std::shared_ptr<CCore>& core, IUnknown* document, const std::shared_ptr<CTree>& tree,
                 pugi::xml_node node, I** out) {
  // Makes a new object on each call, so two objects may stand for one node and comparing interface
  // pointers does not compare nodes.
  auto* object = new (std::nothrow) CXmlNode(core, document, tree, node);
  if (!object) return E_OUTOFMEMORY;
  // Holds the object while its interface is asked for; if that is refused, letting go of hold
  // leaves no object behind.
  ComPtr<IUnknown> hold(object->GetInner());
  return hold->QueryInterface(IID_of<I>, reinterpret_cast<void**>(out));
}

// A fixed snapshot, not a live view: nodes added or moved after the list was made do not change
// its length or order.
class CXmlNodeList final : public CUnknown, public IXMLDOMNodeList {
 public:
  CXmlNodeList(std::shared_ptr<CCore> core, IUnknown* document, std::shared_ptr<CTree> tree,
               std::vector<pugi::xml_node> nodes)
      : CUnknown("XML DOM node list", nullptr),
        m_pCore(std::move(core)),
        m_pDocument(document),
        m_pTree(std::move(tree)),
        m_vNodes(std::move(nodes)) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IXMLDOMNodeList) return GetInterface(static_cast<IXMLDOMNodeList*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT get_item(LONG index, IXMLDOMNode** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    // An index outside the list yields null and S_FALSE rather than an error, so a caller can step
    // through items until none comes.
    if (index < 0 || static_cast<size_t>(index) >= m_vNodes.size()) return S_FALSE;
    return MakeNode(m_pCore, m_pDocument.Get(), m_pTree, m_vNodes[static_cast<size_t>(index)], item);
  }
  HRESULT get_length(LONG* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<LONG>(m_vNodes.size());
    return S_OK;
  }

 private:
  std::shared_ptr<CCore> m_pCore;
  ComPtr<IUnknown> m_pDocument;
  std::shared_ptr<CTree> m_pTree;
  std::vector<pugi::xml_node> m_vNodes;  // the snapshot; its nodes live as long as the tree
};

HRESULT MakeList(const std::shared_ptr<CCore>& core, IUnknown* document, const std::shared_ptr<CTree>& tree,
                 std::vector<pugi::xml_node> nodes, IXMLDOMNodeList** out) {
  // get_length reports the count as a 32-bit signed LONG, so a longer list is refused here and the
  // cast there cannot overflow.
  if (nodes.size() > static_cast<size_t>(0x7FFFFFFF)) return E_OUTOFMEMORY;
  auto* object = new (std::nothrow) CXmlNodeList(core, document, tree, std::move(nodes));
  if (!object) return E_OUTOFMEMORY;
  ComPtr<IUnknown> hold(object->GetInner());
  return hold->QueryInterface(IID_IXMLDOMNodeList, reinterpret_cast<void**>(out));
}

HRESULT CXmlNodeBase::NodeName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  return Guarded([&] {
    std::lock_guard<std::mutex> hold(m_pCore->lock);
    // The document's node is really the content container, whose own name must not show.
    if (IsDocument()) return NewBstr("#document", name);
    pugi::xml_node node = Node();
    switch (node.type()) {
      case pugi::node_pcdata: return NewBstr("#text", name);
      case pugi::node_cdata: return NewBstr("#cdata-section", name);
      default: return NewBstr(node.name(), name);
    }
  });
}

HRESULT CXmlNodeBase::Text(BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return Guarded([&] {
    std::lock_guard<std::mutex> hold(m_pCore->lock);
    return NewBstr(TextOf(Node()), text);
  });
}

HRESULT CXmlNodeBase::PutText(BSTR text) {
  return Guarded([&] {
    std::string utf8;
    if (!Utf16ToUtf8(BstrView(text), utf8, Malformed::Refuse) || !IsXmlText(utf8)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_pCore->lock);
    // A document has no text of its own to replace, though reading its text works.
    if (IsDocument()) return E_FAIL;
    const std::shared_ptr<CTree> tree = Tree();
    pugi::xml_node node = Node();
    if (node.type() == pugi::node_cdata && utf8.find("]]>") != std::string::npos) return E_INVALIDARG;
    if (IsText(node)) return node.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
    pugi::xml_node only = node.first_child();
    // A single plain text child is changed in place, so an object standing for it sees the new
    // text. A CDATA child, several children or an empty new text take the path below.
    if (only && only.type() == pugi::node_pcdata && !only.next_sibling() && !utf8.empty()) {
      return only.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
    }
    // The old children stay alive among the orphans: objects may still stand for them.
    while (pugi::xml_node child = node.first_child()) {
      if (!tree->orphans.append_move(child)) return E_OUTOFMEMORY;
    }
    // Empty text leaves the element with no child at all, so it is written as a self-closing tag.
    if (utf8.empty()) return S_OK;
    pugi::xml_node added = node.append_child(pugi::node_pcdata);
    return added && added.set_value(utf8.c_str()) ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CXmlNodeBase::ChildNodes(IXMLDOMNodeList** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  return Guarded([&] {
    // One lock covers both the children and Tree(), so a load on another thread cannot pair these
    // nodes with a different tree.
    std::lock_guard<std::mutex> hold(m_pCore->lock);
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node child : Node().children()) nodes.push_back(child);
    return MakeList(m_pCore, DocumentUnknown(), Tree(), std::move(nodes), children);
  });
}

HRESULT CXmlNodeBase::AppendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) {
  if (outNewChild) *outNewChild = nullptr;
  // Only this implementation's own objects can be linked in; null or a foreign IXMLDOMNode ends up
  // as a null child and is refused.
  auto* child = dynamic_cast<CXmlNodeBase*>(newChild);
  if (!child || child->IsDocument() || child->Core() != m_pCore) return E_INVALIDARG;
  HRESULT hr = Guarded([&] {
    std::lock_guard<std::mutex> hold(m_pCore->lock);
    if (child->Tree() != Tree()) return E_INVALIDARG;  // a node of the tree before the last load
    pugi::xml_node parent = Node();
    const pugi::xml_node node = child->Node();
    if (IsText(parent)) return E_FAIL;
    // Refuses a node that is the parent itself or one of its ancestors, which would tie the tree
    // into a loop. Appending a to its own child b climbs from b to a and stops there.
    for (pugi::xml_node up = parent; up; up = up.parent()) {
      if (up == node) return E_INVALIDARG;
    }
    if (IsDocument()) {
      if (node.type() != pugi::node_element) return E_INVALIDARG;
      for (pugi::xml_node existing : parent.children()) {
        // The element that is already the root may be appended again; any other existing child
        // makes the call fail.
        if (existing != node) return E_FAIL;  // one document element
      }
    }
    // This is a move: the node leaves the orphans or its former parent, with everything beneath
    // it, and becomes the last child here.
    return parent.append_move(node) ? S_OK : E_OUTOFMEMORY;
  });
  if (SUCCEEDED(hr) && outNewChild) {
    // The caller gets the very object it passed in, with a reference of its own to release.
    newChild->AddRef();
    *outNewChild = newChild;
  }
  return hr;
}

class CXmlDocument final : public CUnknown, public IXMLDOMDocument, public CXmlNodeBase {
 public:
  explicit CXmlDocument(std::shared_ptr<CCore> core) : CUnknown("XML DOM document", nullptr), CXmlNodeBase(core) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IXMLDOMDocument) return GetInterface(static_cast<IXMLDOMDocument*>(this), ppv);
    if (riid == IID_IXMLDOMNode) return GetInterface(static_cast<IXMLDOMNode*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT get_nodeName(BSTR* name) override { return NodeName(name); }
  HRESULT get_text(BSTR* text) override { return Text(text); }
  HRESULT put_text(BSTR text) override { return PutText(text); }
  HRESULT get_childNodes(IXMLDOMNodeList** children) override { return ChildNodes(children); }
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) override {
    return AppendChild(newChild, outNewChild);
  }

  // Validation and external entities can be switched either way without effect, because the parser
  // does neither and refuses documents with a type declaration.
  HRESULT put_validateOnParse(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_resolveExternals(VARIANT_BOOL) override { return S_OK; }
  // Keeping blank-only text is refused because the parse options drop it.
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override { return preserve ? E_NOTIMPL : S_OK; }

  HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) override {
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    if (source.vt != VT_BSTR) return E_INVALIDARG;
    return Guarded([&] {
      const std::u16string_view wide = BstrView(source.bstrVal);
      std::string bytes;
      std::shared_ptr<CTree> tree;
      std::string path;
      // An embedded zero would cut the path short, so such a path counts as unreadable. A bad
      // path, a failed read and malformed XML all leave tree null, and Replace then reports
      // S_FALSE.
      if (!wide.empty() && wide.find(u'\0') == std::u16string_view::npos &&
          Utf16ToUtf8(wide, path, Malformed::Refuse) &&
          ReadRegularFile(path.c_str(), kXmlDomMaxFileBytes, bytes) == ERROR_SUCCESS) {
        tree = ParseTree(std::move(bytes));
      }
      return Replace(std::move(tree), isSuccessful);
    });
  }

  HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) override {
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    return Guarded([&] {
      std::string text;
      std::shared_ptr<CTree> tree;
      // The string takes the same route as file bytes; a leading U+FEFF becomes the UTF-8 mark
      // that ParseTree strips.
      if (Utf16ToUtf8(BstrView(xml), text, Malformed::Refuse)) tree = ParseTree(std::move(text));
      return Replace(std::move(tree), isSuccessful);
    });
  }

  HRESULT save(VARIANT destination) override {
    if (destination.vt != VT_BSTR) return E_INVALIDARG;
    return Guarded([&] {
      std::string path;
      const std::u16string_view wide = BstrView(destination.bstrVal);
      if (wide.empty() || wide.find(u'\0') != std::u16string_view::npos ||
          !Utf16ToUtf8(wide, path, Malformed::Refuse)) {
        return E_INVALIDARG;
      }
      std::string text;
      {
        // The lock covers only the building of the text, so slow file work does not hold up other
        // threads.
        std::lock_guard<std::mutex> hold(m_pCore->lock);
        // Without a document element the output could not be loaded again, so nothing is written.
        if (!m_pCore->tree->content.first_child()) return E_FAIL;
        text = Serialize(m_pCore->tree->content, true);
        if (text.size() > kXmlDomMaxFileBytes) text = Serialize(m_pCore->tree->content, false);
      }
      const DWORD error = WriteFileAtomic(path.c_str(), text);
      return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
    });
  }

  HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** elements) override {
    if (!elements) return E_POINTER;
    *elements = nullptr;
    return Guarded([&] {
      const std::string name = Utf8FromBstr(tagName);
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      // Starts at content, so elements waiting among the orphans are not found.
      const pugi::xml_node root = m_pCore->tree->content;
      std::vector<pugi::xml_node> found;
      for (pugi::xml_node node = root.first_child(); node; node = NextInSubtree(node, root)) {
        // Compares the whole name, prefix and letter case included; "*" is not a wildcard and
        // matches nothing.
        if (node.type() == pugi::node_element && name == node.name()) found.push_back(node);
      }
      return MakeList(m_pCore, GetInner(), m_pCore->tree, std::move(found), elements);
    });
  }

  HRESULT get_documentElement(IXMLDOMElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    return Guarded([&] {
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      const pugi::xml_node root = m_pCore->tree->content.first_child();
      // An empty document answers with null and S_FALSE.
      if (!root) return S_FALSE;
      return MakeNode(m_pCore, GetInner(), m_pCore->tree, root, element);
    });
  }

  HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    return Guarded([&] {
      bool element = false;
      // The type may be the word "element" or anything that converts to the number NODE_ELEMENT.
      if (type.vt == VT_BSTR) {
        element = BstrView(type.bstrVal) == u"element";
      } else {
        VARIANT number;
        VariantInit(&number);
        if (FAILED(VariantChangeType(&number, &type, 0, VT_I4))) return E_INVALIDARG;
        element = number.lVal == NODE_ELEMENT;
      }
      // Only elements without a namespace can be made; other kinds are reported as not
      // implemented, before the name is looked at.
      if (!element || !BstrView(namespaceURI).empty()) return E_NOTIMPL;
      std::string utf8;
      if (!Utf16ToUtf8(BstrView(name), utf8, Malformed::Refuse) || !IsXmlName(utf8)) return E_INVALIDARG;
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      // The new element belongs to the tree from the start but stays outside the document until
      // AppendChild moves it, so it is neither saved nor found by name.
      pugi::xml_node created = m_pCore->tree->orphans.append_child(pugi::node_element);
      if (!created || !created.set_name(utf8.c_str())) return E_OUTOFMEMORY;
      return MakeNode(m_pCore, GetInner(), m_pCore->tree, created, node);
    });
  }

  // Unlike a node object, the document follows its core to the current tree, which is why this and
  // Node() need the lock.
  std::shared_ptr<CTree> Tree() const override { return m_pCore->tree; }
  pugi::xml_node Node() const override { return m_pCore->tree->content; }
  bool IsDocument() const override { return true; }
  IUnknown* DocumentUnknown() override { return GetInner(); }

 private:
  // Makes tree (or, when loading failed, an empty one) the document's.
  HRESULT Replace(std::shared_ptr<CTree> tree, VARIANT_BOOL* isSuccessful) {
    const bool loaded = tree != nullptr;
    if (!tree) tree = NewEmptyTree();
    // Returning before the swap leaves the previous document in place; a load that merely failed
    // to parse replaces it with an empty one.
    if (!tree) return E_OUTOFMEMORY;
    std::shared_ptr<CTree> old;  // let go outside the lock
    {
      std::lock_guard<std::mutex> hold(m_pCore->lock);
      // Node and list objects that hold the old tree keep it alive; otherwise it is freed when old
      // goes out of scope.
      old = std::exchange(m_pCore->tree, std::move(tree));
    }
    if (isSuccessful) *isSuccessful = loaded ? VARIANT_TRUE : VARIANT_FALSE;
    return loaded ? S_OK : S_FALSE;
  }
};

}  // namespace

HRESULT CreateXmlDomDocument(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  return Guarded([&] {
    auto core = std::make_shared<CCore>();
    core->tree = NewEmptyTree();
    // From here on the core always has a tree, since Replace never stores null; the document's
    // methods use it without checking.
    if (!core->tree) return E_OUTOFMEMORY;
    auto* object = new (std::nothrow) CXmlDocument(std::move(core));
    if (!object) return E_OUTOFMEMORY;
    ComPtr<IUnknown> hold(object->GetInner());
    return hold->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
  });
}
