#pragma once
// An XML document object model: documents, element and text nodes, node lists. Created with
// CoCreateInstance(CLSID_DOMDocument), which the runtime serves itself.
//
// What it reads: well-formed XML 1.0 in UTF-8 (a byte-order mark is skipped) or UTF-16 with a
// byte-order mark. It never validates and never resolves anything: a document with a document
// type declaration is refused (so entity definitions of any kind, internal or external, never
// take effect), only the predefined entities and character references are decoded, and nothing
// but the named file is ever opened. Whitespace-only text is dropped; comments and processing
// instructions are skipped. A file is read through ReadRegularFile with a cap of
// kXmlDomMaxFileBytes.
//
// What it writes: UTF-8 with an XML declaration, through WriteFileAtomic. Element names are XML
// names and texts hold only characters XML 1.0 allows, so every saved file loads again with the
// same names and texts.
//
// Every node holds its document's tree, so a node outlives the document object and a later load
// into that document. Calls on one document and its nodes are serialised, so they may come from
// any thread. No operation recurses over the tree: any depth that fits the file cap is handled.
#include <cstddef>

#include "platform/com/Bstr.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/com/Variant.h"

enum DOMNodeType : LONG {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_DOCUMENT = 9,
};

struct IXMLDOMNodeList;

struct IXMLDOMNode : IUnknown {
  // The element's tag name; "#text", "#cdata-section" or "#document" for the other nodes.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // Every text and CDATA section inside the node, concatenated in document order, with
  // surrounding whitespace removed.
  virtual HRESULT get_text(BSTR* text) = 0;
  // Replaces an element's content by one text node (none for an empty text), or a text node's
  // value. E_INVALIDARG for text XML 1.0 cannot hold (a control character, an unpaired
  // surrogate, U+FFFE/U+FFFF); E_FAIL on the document node.
  virtual HRESULT put_text(BSTR text) = 0;
  // A snapshot of the node's children, in order.
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  // Moves newChild (a node of this document, appended or not) to be this node's last child and
  // returns it in *outNewChild (which may be null). E_INVALIDARG for a node of another document
  // or tree, for this node or one of its ancestors, and for a text node appended to the
  // document; E_FAIL for a child of a text node or a second document element.
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) = 0;
};

struct IXMLDOMElement : IXMLDOMNode {
  // The attribute's value as a VT_BSTR; S_FALSE and VT_NULL when the element has none.
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
  // Sets or adds the attribute from a VT_BSTR (E_INVALIDARG for other values, a name that is
  // not an XML name, or text XML 1.0 cannot hold); the writer escapes whatever it holds.
  virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
};

struct IXMLDOMNodeList : IUnknown {
  // S_FALSE and null outside [0, length).
  virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
};

struct IXMLDOMDocument : IXMLDOMNode {
  // Nothing is ever validated or resolved (documents with a type declaration are refused), so
  // both settings are accepted and change nothing.
  virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;
  virtual HRESULT put_resolveExternals(VARIANT_BOOL resolve) = 0;
  // Whitespace-only text is always dropped: VARIANT_FALSE is S_OK, VARIANT_TRUE E_NOTIMPL.
  virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
  // Loads the file named by a VT_BSTR (E_INVALIDARG for other sources). S_OK and VARIANT_TRUE
  // when it parsed; S_FALSE and VARIANT_FALSE otherwise, leaving the document empty.
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
  // The same for a text.
  virtual HRESULT loadXML(BSTR xml, VARIANT_BOOL* isSuccessful) = 0;
  // Writes the document to the file named by a VT_BSTR, replacing it atomically. The failure
  // as HRESULT_FROM_WIN32 of the writer's code (the old file stays as it was); E_FAIL for a
  // document without an element.
  virtual HRESULT save(VARIANT destination) = 0;
  // Every element of exactly that name, in document order, as a snapshot.
  virtual HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** elements) = 0;
  // S_FALSE and null when there is none.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  // A new element of this document, not yet in its tree. The type is NODE_ELEMENT (a number,
  // or the text "element"); other types E_NOTIMPL, as is a namespace. E_INVALIDARG for a name
  // that is not an XML name.
  virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
};

inline constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMElement = {
    0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNodeList = {
    0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr CLSID CLSID_DOMDocument = {
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
DEINT_DECLARE_IID(IXMLDOMNode, IID_IXMLDOMNode);
DEINT_DECLARE_IID(IXMLDOMElement, IID_IXMLDOMElement);
DEINT_DECLARE_IID(IXMLDOMNodeList, IID_IXMLDOMNodeList);
DEINT_DECLARE_IID(IXMLDOMDocument, IID_IXMLDOMDocument);

// The largest file load reads.
inline constexpr size_t kXmlDomMaxFileBytes = 4u << 20;

// A new, empty document with one reference (what CoCreateInstance(CLSID_DOMDocument) gives).
TMV_RUNTIME_API HRESULT CreateXmlDomDocument(IXMLDOMDocument** document);
