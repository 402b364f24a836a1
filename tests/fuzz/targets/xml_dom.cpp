// The input is a file handed to the document's load. A document that loads saves, loads again
// with the same element names and texts, and from then on saves to the same bytes each time. A
// text made from the input, when the document takes it, survives the same way.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/xml/XmlDom.h"

#include "FuzzSupport.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("xml_dom", holds, what); }

const std::string& Folder() { return FuzzWorkingFolder("fuzz_xml"); }

// Takes over a string the document handed out: copies it as UTF-8, then frees it. The caller must
// not use or free the BSTR afterwards.
std::string Take(BSTR text) {
  std::string utf8 = Utf8FromBstr(text);
  SysFreeString(text);
  return utf8;
}

// The variant only borrows the string. The callers free the BSTR themselves after the call, so a
// VariantClear on the result would free it twice.
VARIANT PathVariant(BSTR path) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = path;
  return v;
}

ComPtr<IXMLDOMDocument> NewDocument() {
  ComPtr<IXMLDOMDocument> document;
  Require(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                           reinterpret_cast<void**>(document.GetAddressOf())) == S_OK,
          "a document can be created");
  return document;
}

// True for a loaded document, false for a refused one. Just two answers are accepted: S_OK with
// VARIANT_TRUE, or S_FALSE without it; an error code or a mixed pair breaks the property.
bool Load(IXMLDOMDocument* document, const std::string& path) {
  BSTR text = BstrFromUtf8(path);
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = document->load(PathVariant(text), &ok);
  SysFreeString(text);
  Require((hr == S_OK) == (ok == VARIANT_TRUE) && (hr == S_OK || hr == S_FALSE), "load answers consistently");
  return hr == S_OK;
}

void Save(IXMLDOMDocument* document, const std::string& path) {
  BSTR text = BstrFromUtf8(path);
  const HRESULT hr = document->save(PathVariant(text));
  SysFreeString(text);
  Require(hr == S_OK, "a loaded document saves");
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  // The read is limited to 64u << 20, that is 67108864 bytes.
  Require(ReadRegularFile(path.c_str(), 64u << 20, bytes) == ERROR_SUCCESS, "the saved file reads");
  return bytes;
}

std::vector<ComPtr<IXMLDOMNode>> ChildrenOf(IXMLDOMNode* node) {
  ComPtr<IXMLDOMNodeList> list;
  Require(node->get_childNodes(list.GetAddressOf()) == S_OK, "child nodes are listed");
  // Starts at -1 so that a get_length that answers S_OK without setting it fails the check.
  LONG length = -1;
  Require(list->get_length(&length) == S_OK && length >= 0, "a list has a length");
  std::vector<ComPtr<IXMLDOMNode>> children(static_cast<size_t>(length));
  for (LONG i = 0; i < length; ++i) {
    Require(list->get_item(i, children[static_cast<size_t>(i)].GetAddressOf()) == S_OK, "every item is there");
  }
  return children;
}

// Every element's name and text, in document order, walked without recursion.
std::vector<std::pair<std::string, std::string>> Outline(IXMLDOMDocument* document) {
  std::vector<std::pair<std::string, std::string>> outline;
  std::vector<ComPtr<IXMLDOMNode>> pending = ChildrenOf(document);
  // The back of the vector is taken first, so siblings go in reversed: for children a, b the
  // vector holds b, a and a comes out first.
  std::vector<ComPtr<IXMLDOMNode>> reversed(pending.rbegin(), pending.rend());
  pending = std::move(reversed);
  while (!pending.empty()) {
    ComPtr<IXMLDOMNode> node = pending.back();
    pending.pop_back();
    BSTR name = nullptr;
    BSTR text = nullptr;
    Require(node->get_nodeName(&name) == S_OK && node->get_text(&text) == S_OK, "a node has a name and a text");
    const std::string nodeName = Take(name);
    const std::string nodeText = Take(text);
    // Names such as #text and #comment belong to nodes that are not elements. The skip comes after
    // both Take calls, which free the strings.
    if (!nodeName.empty() && nodeName[0] == '#') continue;
    outline.emplace_back(nodeName, nodeText);
    std::vector<ComPtr<IXMLDOMNode>> children = ChildrenOf(node.Get());
    // The children land on top of the node's remaining siblings, so a whole subtree is listed
    // before the next sibling.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return outline;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = Folder() + "/input.xml";
  const std::string first = Folder() + "/first.xml";
  const std::string second = Folder() + "/second.xml";
  const std::string third = Folder() + "/third.xml";
  {
    FILE* out = std::fopen(input.c_str(), "wb");
    Require(out != nullptr && std::fwrite(data, 1, size, out) == size && std::fclose(out) == 0,
            "the input can be stored");
  }
  ComPtr<IXMLDOMDocument> document = NewDocument();
  if (!Load(document.Get(), input)) {
    ComPtr<IXMLDOMElement> root;
    Require(document->get_documentElement(root.GetAddressOf()) == S_FALSE, "a failed load leaves no element");
    return 0;
  }

  // A text from the input's first bytes as UTF-16 units, on a new last element of the root.
  ComPtr<IXMLDOMElement> root;
  Require(document->get_documentElement(root.GetAddressOf()) == S_OK && root, "a loaded document has an element");
  std::u16string units;
  // Two bytes make one unit, low byte first: 0x41 0x00 gives U+0041. At most 64 bytes, so 32
  // units, are used, and an odd last byte is dropped. Any unit can arise, including lone
  // surrogates and control characters, which XML cannot hold.
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  BSTR text = BstrFromUtf16(units);
  BSTR name = BstrFromUtf8("fuzz_text");
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_I4;
  type.lVal = NODE_ELEMENT;
  ComPtr<IXMLDOMNode> added;
  Require(document->createNode(type, name, nullptr, added.GetAddressOf()) == S_OK, "an element can be created");
  Require(root->appendChild(added.Get(), nullptr) == S_OK, "an element can be appended");
  // The element is already in the tree, so it is saved and compared whether its text is taken or
  // refused.
  const HRESULT put = added->put_text(text);
  Require(put == S_OK || put == E_INVALIDARG, "a text is taken or refused as not XML");
  SysFreeString(text);
  SysFreeString(name);

  // Taken after the new element is appended, so both reloads are compared with the tree that was
  // saved, not with the input.
  const std::vector<std::pair<std::string, std::string>> before = Outline(document.Get());
  Save(document.Get(), first);
  ComPtr<IXMLDOMDocument> reloaded = NewDocument();
  Require(Load(reloaded.Get(), first), "a saved document loads again");
  Require(Outline(reloaded.Get()) == before, "the names and texts come back as saved");
  // A whitespace-only text set on an element is written once and dropped when read, so the
  // bytes settle after the first round.
  Save(reloaded.Get(), second);
  // Each round loads into a new document, so nothing the earlier one held in memory can stand in
  // for what the file lacks.
  ComPtr<IXMLDOMDocument> again = NewDocument();
  Require(Load(again.Get(), second), "a second save loads");
  Require(Outline(again.Get()) == before, "the names and texts come back after a second round");
  Save(again.Get(), third);
  Require(FileBytes(second) == FileBytes(third), "saving a loaded save gives the same bytes");
  return 0;
}
