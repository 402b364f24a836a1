/*
 * Stores typed values as the text of XML elements under one PARAMETERS element, held in a document
 * object model. The first read or write fixes an object's direction, and OpenDocument then either
 * parses the file or builds an empty skeleton. Writes append elements in memory until Commit saves
 * the document. Reads look names up in an index built once from the children of PARAMETERS, and
 * DescribeValue explains a failed read from the same document and index.
 */
#include "persistence/XmlFilePersistence.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "persistence/Base64Encoder.h"
#include "persistence/ValueText.h"
#include "platform/com/Activation.h"
#include "platform/com/ScopedBstr.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"

namespace {

// A VT_BSTR variant that does not own its text.
VARIANT TextVariant(BSTR text) {
  // The text must outlive the call this variant is passed to, and VariantClear must not be used on
  // it: the caller's CScopedBstr still frees the text.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

VARIANT ElementType() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = NODE_ELEMENT;
  return v;
}

HRESULT CreateDocument(ComPtr<IXMLDOMDocument>& document) {
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(document.ReleaseAndGetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  // These must be set before load, which parses under them: no validation, no external entities,
  // and no text nodes for the blanks between elements.
  document->put_validateOnParse(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  document->put_preserveWhiteSpace(VARIANT_FALSE);
  return S_OK;
}

// The document the file holds, or none.
ComPtr<IXMLDOMDocument> LoadDocument(const std::string& path) {
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(CreateDocument(document))) return {};
  CScopedBstr source(path);
  if (source.Get() == nullptr) return {};
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A parse error can come back as S_FALSE, which FAILED would let through, so both the code and
  // the flag are tested.
  if (document->load(TextVariant(source.Get()), &loaded) != S_OK || loaded != VARIANT_TRUE) return {};
  return document;
}

// A new element of the document named name, appended as parent's last child.
HRESULT AppendElement(IXMLDOMDocument* document, IXMLDOMNode* parent, const char* name, ComPtr<IXMLDOMNode>& added) {
  CScopedBstr tag(name);
  if (tag.Get() == nullptr) return E_OUTOFMEMORY;
  ComPtr<IXMLDOMNode> node;
  HRESULT hr = document->createNode(ElementType(), tag.Get(), nullptr, node.GetAddressOf());
  if (FAILED(hr)) return hr;
  hr = parent->appendChild(node.Get(), nullptr);
  if (FAILED(hr)) return hr;
  // Set only once the node hangs in the tree, so a failure leaves the caller's pointer as it was.
  added = node;
  return S_OK;
}

// Names match without regard to ASCII case.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  // No locale is consulted, and the bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z',
  // so they pass unchanged.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Utf8Of(BSTR text) { return Utf8FromBstr(text); }

// Exactly size bytes from the text, or E_FAIL; a text holding any other number of bytes is
// refused before anything is allocated for it.
HRESULT DecodeBlock(std::string_view text, void* data, uint32_t size) {
  if (CVXBase64Encoder::DecodedLength(text.data(), text.size()) != size) return E_FAIL;
  CVXBase64Encoder decoder;
  if (FAILED(decoder.TakeOutput(text.data(), text.size()))) return E_OUTOFMEMORY;
  // The length tested above was worked out from the text alone; the copy below relies on what was
  // really decoded.
  if (static_cast<uint64_t>(decoder.Length()) != size) return E_FAIL;
  if (size != 0) std::memcpy(data, decoder.Data(), size);
  return S_OK;
}

}  // namespace

CVXXMLFilePersistence::CVXXMLFilePersistence(const char* file, const char* title)
    : m_strFile(file != nullptr ? file : ""), m_strTitle(title != nullptr ? title : "") {}

bool CVXXMLFilePersistence::IsXmlFile(const char* path) {
  try {
    // The parsed document is dropped again, so a later read parses the file anew. Any root element
    // will do; PARAMETERS is not looked for.
    return path != nullptr && LoadDocument(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HRESULT CVXXMLFilePersistence::OpenDocument(Mode mode) {
  if (m_eMode != kNotOpened) {
    if (m_eMode != mode) return E_FAIL;  // one object never switches direction
    // There is one attempt only: later calls get the stored result, and a file that did not load
    // is not parsed again.
    return m_hrOpen;
  }
  m_eMode = mode;
  if (mode == kReading) {
    m_pDocument = LoadDocument(m_strFile);
    m_hrOpen = m_pDocument ? S_OK : E_FAIL;
  } else {
    m_hrOpen = BuildSkeleton();
    // A document whose skeleton could not be built takes no values.
    if (FAILED(m_hrOpen)) m_pDocument.Reset();
  }
  return m_hrOpen;
}

HRESULT CVXXMLFilePersistence::BuildSkeleton() {
  HRESULT hr = CreateDocument(m_pDocument);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> root;
  hr = AppendElement(m_pDocument.Get(), m_pDocument.Get(), "doc", root);
  if (FAILED(hr)) return hr;
  // setAttribute belongs to the element interface, not to the node interface AppendElement hands
  // out.
  ComPtr<IXMLDOMElement> element;
  hr = root->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.GetAddressOf()));
  if (FAILED(hr)) return hr;
  CScopedBstr attribute("title"), title(m_strTitle);
  if (attribute.Get() == nullptr || title.Get() == nullptr) return E_OUTOFMEMORY;
  hr = element->setAttribute(attribute.Get(), TextVariant(title.Get()));
  if (FAILED(hr)) return hr;
  return AppendElement(m_pDocument.Get(), root.Get(), "PARAMETERS", m_pParameters);
}

HRESULT CVXXMLFilePersistence::WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  try {
    HRESULT hr = OpenDocument(kWriting);
    if (FAILED(hr)) return hr;
    if (name == nullptr) return E_FAIL;
    // The text is made before the element is appended, so a value that cannot be converted adds
    // nothing to the document.
    std::string text;
    if (kind == Bytes) {
      if (data == nullptr && size != 0) return E_POINTER;
      CVXBase64Encoder encoder;
      hr = encoder.TakeOutput(static_cast<const BYTE*>(data), size);
      if (FAILED(hr)) return hr;
      text.assign(reinterpret_cast<const char*>(encoder.Data()), static_cast<size_t>(encoder.Length()));
    } else {
      hr = ValueToText(data, size, kind, vt, text);
      if (FAILED(hr)) return hr;
    }
    ComPtr<IXMLDOMNode> element;
    // Earlier elements of the same name are not looked for: a name written twice gives two
    // elements, and reading takes the first non-empty one.
    hr = AppendElement(m_pDocument.Get(), m_pParameters.Get(), name, element);
    if (FAILED(hr)) return hr;
    CScopedBstr value(text);
    // A null BSTR also stands for the empty text, so it means a failed allocation only when there
    // was text to copy.
    if (value.Get() == nullptr && !text.empty()) return E_OUTOFMEMORY;
    return element->put_text(value.Get());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void CVXXMLFilePersistence::IndexValues() {
  // Set first, so a walk that stops early is not repeated; the values found up to then stay
  // usable.
  m_bIndexed = true;
  if (!m_pParameters) {
    CScopedBstr tag("PARAMETERS");
    ComPtr<IXMLDOMNodeList> found;
    // This search covers the whole document at any depth and matches case exactly, unlike the
    // names of the values.
    if (FAILED(m_pDocument->getElementsByTagName(tag.Get(), found.GetAddressOf())) || !found) return;
    if (found->get_item(0, m_pParameters.GetAddressOf()) != S_OK || !m_pParameters) return;
  }
  ComPtr<IXMLDOMNodeList> children;
  if (FAILED(m_pParameters->get_childNodes(children.GetAddressOf())) || !children) return;
  LONG count = 0;
  if (FAILED(children->get_length(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (children->get_item(i, child.GetAddressOf()) != S_OK) continue;
    CScopedBstr childName;
    if (FAILED(child->get_nodeName(childName.Out()))) continue;
    std::string key = LowerAscii(Utf8Of(childName.Get()));
    auto it = m_vValues.find(key);
    // With <Mode/>, <MODE>3</MODE> and <mode>5</mode>, "mode" is first stored empty, then replaced
    // by "3", and the third is skipped.
    if (it != m_vValues.end() && !it->second.empty()) continue;  // the first non-empty one counts
    CScopedBstr childText;
    if (FAILED(child->get_text(childText.Out()))) continue;
    m_vValues[std::move(key)] = Utf8Of(childText.Get());
  }
}

HRESULT CVXXMLFilePersistence::FindValueText(const char* name, std::string& text) {
  text.clear();
  if (!m_bIndexed) IndexValues();
  const auto it = m_vValues.find(LowerAscii(name));
  if (it != m_vValues.end()) text = it->second;
  // A missing name is no error here: it gives the same empty text as an empty element, and
  // ReadValue judges that by kind.
  return S_OK;
}

HRESULT CVXXMLFilePersistence::ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  try {
    HRESULT hr = OpenDocument(kReading);
    if (FAILED(hr)) return hr;
    if (name == nullptr) return E_FAIL;
    std::string text;
    hr = FindValueText(name, text);
    if (FAILED(hr)) return hr;
    // An empty text is a missing value for a block, even one of size 0; TextToValue refuses it for
    // typed values but takes it as a string.
    if (kind == Bytes) return text.empty() ? E_FAIL : DecodeBlock(text, data, size);
    return TextToValue(text, data, size, kind, vt);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool CVXXMLFilePersistence::DescribeValue(const char* name, VXLoadFault* fault) {
  // Only an object that has tried to read has something to explain; fault must not be null.
  if (m_eMode != kReading || name == nullptr) return false;
  if (!m_pDocument) {
    fault->summary = "the file is not well-formed XML";
    return true;
  }
  // A read refused for its null name opens the document without indexing it, so the index may
  // still be missing here.
  if (!m_bIndexed) IndexValues();
  if (!m_pParameters) {
    fault->summary = "the document has no <PARAMETERS> element";
    return true;
  }
  fault->place = "element <" + std::string(name) + ">";
  const auto it = m_vValues.find(LowerAscii(name));
  if (it != m_vValues.end()) fault->text = it->second;
  return true;
}

HRESULT CVXXMLFilePersistence::Commit() {
  if (m_eMode != kWriting || !m_pDocument || FAILED(m_hrOpen)) return E_FAIL;
  std::vector<std::string> created;
  HRESULT hr = E_OUTOFMEMORY;
  try {
    // Every folder on the way to the file; those that exist already answer so, which is fine.
    for (size_t slash = m_strFile.find('/', 1); slash != std::string::npos; slash = m_strFile.find('/', slash + 1)) {
      // For "/a//b/f.xml" the search starts past the leading slash: it tries "/a", skips the
      // second of the doubled slashes, then tries "/a//b".
      if (m_strFile[slash - 1] == '/') continue;
      std::string folder = m_strFile.substr(0, slash);
      // Only folders made here are recorded, so the cleanup never touches one that already
      // existed. Other failures are left for save to report.
      if (CreateDirectoryA(folder.c_str(), nullptr)) created.push_back(std::move(folder));
    }
    CScopedBstr destination(m_strFile);
    hr = destination.Get() == nullptr ? (m_strFile.empty() ? E_INVALIDARG : E_OUTOFMEMORY)
                                      : m_pDocument->save(TextVariant(destination.Get()));
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // A save that failed leaves no folder it made; one that something else filled meanwhile stays.
  if (FAILED(hr)) {
    // Deepest first, since a folder can be removed only when empty: "/a/b" has to go before "/a".
    for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryA(it->c_str());
  }
  return hr;
}
