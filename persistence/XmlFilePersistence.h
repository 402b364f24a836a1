#pragma once
// Settings as an XML document: a declaration, a "doc" element with the title as its "title"
// attribute, one "PARAMETERS" element and inside it one element per value holding the
// value's text (opaque blocks in base64 with 72-character lines). The skeleton is built
// through the document model, so any title is stored escaped.
//
// A saving object builds the document in memory and writes nothing until Commit, which the
// front calls only after a whole successful pass: a failed save never replaces the old file.
// A reading object parses the file once, at its first read; names of values are found
// without regard to (ASCII) case.
#include <map>
#include <string>

#include "persistence/Persistence.h"
#include "platform/com/ComPtr.h"
#include "platform/xml/XmlDom.h"

class CVXXMLFilePersistence final : public CRefCountImpl {
 public:
  // Both texts are copied; null is the empty text.
  CVXXMLFilePersistence(const char* file, const char* title);

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // The element and its first non-empty text; the file or the document as a whole when it
  // did not load or has no PARAMETERS element.
  bool DescribeValue(const char* name, VXLoadFault* fault) override;

  // Writes the saved document to the file: creates the missing folders on the way ("/"
  // separates them; a backslash is an ordinary character of a name), then replaces the file
  // atomically. S_OK, or the failure (the old file is then as it was); E_FAIL when this object
  // holds no saved document.
  HRESULT Commit();

  // Whether the file loads as an XML document; false on any failure.
  static bool IsXmlFile(const char* path);

 private:
  enum Mode { kNotOpened = 0, kReading = 1, kWriting = 2 };

  HRESULT OpenDocument(Mode mode);
  HRESULT BuildSkeleton();
  // The first non-empty text of a child of PARAMETERS with that name; empty when none.
  HRESULT FindValueText(const char* name, std::string& text);
  // The children of PARAMETERS walked once, at the first read: each lower-cased name with its
  // first non-empty text, so a load of many values does not walk the list for each.
  void IndexValues();

  std::string m_strFile;
  std::string m_strTitle;
  Mode m_eMode = kNotOpened;
  HRESULT m_hrOpen = S_OK;
  ComPtr<IXMLDOMDocument> m_pDocument;
  ComPtr<IXMLDOMNode> m_pParameters;
  bool m_bIndexed = false;
  std::map<std::string, std::string> m_vValues;
};
