// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

class TXmlScanner;

// One attribute of a start tag. Its value is decoded only when asked for: references
// replaced, and every tab, line feed and carriage return made a space.
class TXmlAttribute {
 public:
  std::string_view Name() const { return FName; }
  // Valid until the next attribute is visited.
  std::string_view Value() const;
  // The same value's length, and the value written at `out`, which has room for that many
  // bytes: a caller keeps it in storage of its own without a copy in between.
  std::size_t ValueSize() const;
  void CopyValue(char* out) const;

 private:
  friend class TXmlScanner;
  TXmlScanner* FScanner = nullptr;
  std::string_view FName;
  std::string_view FRaw;    // as written
  std::size_t FBudget = 0;  // the entity budget before this value
};

// The attributes of one start tag, in document order. They are read from the document as
// they are visited and none is stored, so a tag with millions of them costs no memory.
// Valid during the StartTag call only.
class TXmlAttributes {
 public:
  class TIterator {
   public:
    using value_type = TXmlAttribute;
    using difference_type = std::ptrdiff_t;
    const TXmlAttribute& operator*() const { return FAttribute; }
    const TXmlAttribute* operator->() const { return &FAttribute; }
    TIterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return FAt == nullptr; }

   private:
    friend class TXmlAttributes;
    TIterator(TXmlScanner& scanner, const char* at, const char* end, std::size_t budget);
    TXmlScanner* FScanner;
    const char* FAt;  // after the current attribute; nullptr past the last one
    const char* FEnd;
    TXmlAttribute FAttribute;
  };

  TIterator begin() const { return TIterator(*FScanner, FBegin, FEnd, FBudget); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class TXmlScanner;
  TXmlAttributes(TXmlScanner& scanner, const char* begin, const char* end, std::size_t budget)
      : FScanner(&scanner), FBegin(begin), FEnd(end), FBudget(budget) {}
  TXmlScanner* FScanner;
  const char* FBegin;
  const char* FEnd;
  std::size_t FBudget;  // the entity budget before the tag's first attribute
};

// What a scan reports, in document order. Names and texts are valid during the call only.
// Empty-element tags, comments, processing instructions, CDATA sections and the document
// type declaration are not reported.
class TXmlHandler {
 public:
  // "<?xml" followed by white space, wherever an item starts.
  virtual void XmlProlog(std::string_view version, std::string_view encoding, bool standalone) = 0;
  virtual void StartTag(std::string_view name, const TXmlAttributes& attributes) = 0;
  virtual void EndTag(std::string_view name) = 0;
  // Text between two items, references replaced, trimmed, inner white space runs made one
  // space; never empty.
  virtual void Content(std::string_view text) = 0;

 protected:
  ~TXmlHandler() = default;
};

// The first place where a document is not well-formed. The scan goes on past it.
struct TXmlProblem {
  std::size_t Offset = 0;
  std::string_view Reason;  // empty when the document had no problem
  explicit operator bool() const { return !Reason.empty(); }
};

// A tolerant event scanner over a document held in memory. It keeps no element stack and
// stores no attribute list, so its memory depends neither on nesting nor on the number of
// attributes; nothing outside the document is ever read. Bare '&', unknown entities and
// other faults are passed over and the scan goes on. Texts are passed on in the document's
// bytes (UTF-8 here) whatever encoding the document names.
class TXmlScanner {
 public:
  // Total bytes that entities of the document's own DTD may produce in one scan; beyond it
  // references are kept as written.
  static constexpr std::size_t EntityExpansionBudget = 1 << 20;

  TXmlProblem Scan(std::string_view document, TXmlHandler& handler);

 private:
  friend class TXmlAttribute;
  friend class TXmlAttributes::TIterator;

  const char* Markup(const char* p);
  const char* StartTag(const char* p);
  template <class TOnValue>
  bool NextAttribute(const char*& p, const char* limit, TOnValue&& onValue);
  // The next attribute of a tag already scanned, for a handler that visits them: quietly,
  // since its problems are known, and charging its references to the budget as the scan did.
  bool VisitAttribute(const char*& p, const char* end, TXmlAttribute& attribute);
  const char* EndTag(const char* p);
  const char* Declaration(const char* p);
  const char* ProcessingInstruction(const char* p);
  const char* DocumentType(const char* p);
  const char* EntityDeclaration(const char* p);
  void Text(const char* first, const char* last);
  // Where decoded text goes: into a string, at a place sized for it, or only counted.
  struct TDecodedText {
    std::string* Text = nullptr;
    char* At = nullptr;
    std::size_t Size = 0;
    void Append(std::string_view piece);
  };

  // The decoded value: the raw text itself when there is nothing to replace, else `buffer`.
  std::string_view AttributeValue(std::string& buffer, std::string_view raw);
  // What decoding would do to the budget and the problems, without the text.
  void ChargeReferences(std::string_view raw);
  // References replaced, into `buffer` sized once: a huge text is never copied as it grows.
  void Decode(std::string& buffer, std::string_view raw);
  void AppendDecoded(TDecodedText& out, std::string_view raw, int depth, bool charactersOnly);
  bool AppendReference(TDecodedText& out, std::string_view reference, int depth);
  void Problem(const char* at, std::string_view reason);
  void ReleaseLargeBuffers();

  const char* FBegin = nullptr;
  const char* FEnd = nullptr;
  TXmlHandler* FHandler = nullptr;
  TXmlProblem FProblem;
  bool FQuiet = false;  // visiting attributes again: their problems are known already
  std::size_t FBudget = 0;
  std::map<std::string, std::string, std::less<>> FEntities;
  // Reused from event to event so that a scan does not allocate per item.
  std::string FValue;
  std::string FVersion;
  std::string FEncoding;
  std::string FText;
};
