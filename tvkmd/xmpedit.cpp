// SPDX-License-Identifier: GPL-3.0-or-later
#include "tvkmd/xmpedit.h"

#include <algorithm>
#include <cstring>

namespace tvkmd {
namespace {

constexpr std::string_view rdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view xmlNamespace = "http://www.w3.org/XML/1998/namespace";
// Deeper than any packet nests: XMP structures go a few levels down.
constexpr std::size_t maxDepth = 256;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Bindings = std::vector<std::pair<std::string_view, std::string_view>>;  // prefix, namespace

std::string_view Prefix(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view Local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The namespace a prefix stands for; empty when unbound.
std::string_view Resolve(const Bindings& bindings, std::string_view prefix) {
  if (prefix == "xml") return xmlNamespace;
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (it->first == prefix) return it->second;
  return {};
}

// A prefix bound to the namespace, if any.
std::optional<std::string_view> PrefixOf(const Bindings& bindings, std::string_view space) {
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
    if (it->second == space && !it->first.empty() && Resolve(bindings, it->first) == space) return it->first;
  return std::nullopt;
}

struct Attribute {
  std::string_view Name;
  std::size_t NameAt;
  std::size_t ValueAt, ValueEnd;  // between the quotes
  char Quote;
};

struct Tag {
  std::size_t Begin = 0, End = 0;  // '<' and after '>'
  std::size_t CloseAt = 0;         // where "/>" or ">" begins
  std::string_view Name;
  std::vector<Attribute> Attributes;
  bool Empty = false;
};

// A top-level rdf:Description: where properties go.
struct Description {
  Tag Start;
  Bindings Scope;
  std::size_t EndTag = 0;       // where "</rdf:Description>" begins
  std::size_t LastChildEnd = 0;  // after its last property element
  std::string_view LastChildSpace;  // the white space before that element
  bool HasChildren = false;
  bool HasPropertyAttributes = false;
};

// A property found as an attribute or an element of a description.
struct Found {
  std::size_t Description;
  std::optional<std::size_t> AsAttribute;  // its index in the description's tag
  Tag Element;                             // when an element
  std::size_t ContentAt = 0, ContentEnd = 0;
  bool Simple = true;  // an element holding text alone
};

struct Open {
  std::string_view Name;
  std::size_t Bindings;           // how many bindings were in scope before it
  std::optional<std::size_t> Description;  // when it is a top-level description
  std::optional<std::size_t> Found;        // when it is a property sought
  bool IsRdf = false;                      // rdf:RDF
};

class Parser {
 public:
  Parser(std::string_view text, const std::vector<XmpProperty>& properties) : text_(text), properties_(properties) {
    found_.resize(properties.size());
  }

  bool Run(std::string& why) {
    // UTF-16 and UTF-32 packets hold NULs; bytes after the trailer are no part of the packet.
    if (text_.substr(0, text_.find("<?xpacket end")).find('\0') != std::string_view::npos)
      return Fail(why, "the XMP packet is not UTF-8 text");
    std::size_t at = 0;
    while (at < text_.size()) {
      if (text_[at] != '<') {
        const auto next = text_.find('<', at);
        at = next == std::string_view::npos ? text_.size() : next;
        continue;
      }
      if (text_.compare(at, 2, "<?") == 0) {
        const auto end = text_.find("?>", at + 2);
        if (end == std::string_view::npos) return Fail(why, "an XMP processing instruction does not end");
        const std::string_view instruction = text_.substr(at, end + 2 - at);
        if (instruction.starts_with("<?xpacket") && instruction.find("end=") != std::string_view::npos) {
          if (instruction.find("end=\"r\"") != std::string_view::npos || instruction.find("end='r'") != std::string_view::npos)
            return Fail(why, "the XMP packet is marked read-only");
          if (!stack_.empty()) return Fail(why, "the XMP packet ends inside an element");
          trailer_ = at;
          return true;
        }
        at = end + 2;
        continue;
      }
      // Comments and CDATA sections: a property holding one is more than a plain text.
      static constexpr std::pair<std::string_view, std::string_view> opaque[] = {{"<!--", "-->"},
                                                                                {"<![CDATA[", "]]>"}};
      const auto* section = std::find_if(std::begin(opaque), std::end(opaque),
                                         [&](const auto& kind) { return text_.compare(at, kind.first.size(), kind.first) == 0; });
      if (section != std::end(opaque)) {
        const auto end = text_.find(section->second, at + section->first.size());
        if (end == std::string_view::npos) return Fail(why, "an XMP comment or CDATA section does not end");
        MarkNotSimple();
        at = end + section->second.size();
        continue;
      }
      if (text_.compare(at, 2, "<!") == 0) return Fail(why, "the XMP packet declares a document type");
      if (text_.compare(at, 2, "</") == 0) {
        const auto end = text_.find('>', at);
        if (end == std::string_view::npos) return Fail(why, "an XMP end tag does not end");
        std::string_view name = text_.substr(at + 2, end - at - 2);
        while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
        if (stack_.empty() || stack_.back().Name != name) return Fail(why, "the XMP packet's elements do not nest");
        Close(at, end + 1);
        at = end + 1;
        continue;
      }
      Tag tag;
      if (!ReadTag(at, tag)) return Fail(why, "an XMP tag cannot be read");
      if (!OpenElement(tag, why)) return false;
      at = tag.End;
    }
    if (!stack_.empty()) return Fail(why, "the XMP packet ends inside an element");
    return true;
  }

  const std::vector<Description>& Descriptions() const { return descriptions_; }
  const std::vector<std::vector<Found>>& Matches() const { return found_; }
  std::optional<std::size_t> Trailer() const { return trailer_; }

 private:
  static bool Fail(std::string& why, const char* reason) {
    why = reason;
    return false;
  }

  void MarkNotSimple() {
    if (!stack_.empty() && stack_.back().Found) found_[*stack_.back().Found].back().Simple = false;
  }

  bool ReadTag(std::size_t at, Tag& tag) const {
    tag.Begin = at;
    std::size_t i = at + 1;
    const auto nameEnd = [&] {
      while (i < text_.size() && !IsSpace(text_[i]) && text_[i] != '/' && text_[i] != '>' && text_[i] != '=') ++i;
    };
    const std::size_t nameAt = i;
    nameEnd();
    tag.Name = text_.substr(nameAt, i - nameAt);
    if (tag.Name.empty()) return false;
    for (;;) {
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i >= text_.size()) return false;
      if (text_[i] == '>' || text_.compare(i, 2, "/>") == 0) {
        tag.CloseAt = i;
        tag.Empty = text_[i] == '/';
        tag.End = i + (tag.Empty ? 2 : 1);
        return true;
      }
      const std::size_t attributeAt = i;
      nameEnd();
      const std::string_view name = text_.substr(attributeAt, i - attributeAt);
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (name.empty() || i >= text_.size() || text_[i] != '=') return false;
      ++i;
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return false;
      const char quote = text_[i];
      const auto end = text_.find(quote, i + 1);
      if (end == std::string_view::npos || text_.substr(i + 1, end - i - 1).find('<') != std::string_view::npos)
        return false;
      tag.Attributes.push_back({name, attributeAt, i + 1, end, quote});
      i = end + 1;
    }
  }

  bool OpenElement(const Tag& tag, std::string& why) {
    if (stack_.size() >= maxDepth) return Fail(why, "the XMP packet nests too deeply");
    const std::size_t before = bindings_.size();
    for (const Attribute& attribute : tag.Attributes) {
      if (attribute.Name == "xmlns")
        bindings_.emplace_back(std::string_view(), text_.substr(attribute.ValueAt, attribute.ValueEnd - attribute.ValueAt));
      else if (attribute.Name.starts_with("xmlns:"))
        bindings_.emplace_back(attribute.Name.substr(6),
                               text_.substr(attribute.ValueAt, attribute.ValueEnd - attribute.ValueAt));
    }
    const std::string_view space = Resolve(bindings_, Prefix(tag.Name));
    Open element{tag.Name, before, std::nullopt, std::nullopt, space == rdfNamespace && Local(tag.Name) == "RDF"};
    MarkNotSimple();
    const bool inRdf = !stack_.empty() && stack_.back().IsRdf;
    const bool inDescription = !stack_.empty() && stack_.back().Description;
    if (inRdf && space == rdfNamespace && Local(tag.Name) == "Description") {
      Description description;
      description.Start = tag;
      description.Scope = bindings_;
      for (std::size_t a = 0; a < tag.Attributes.size(); ++a) {
        const Attribute& attribute = tag.Attributes[a];
        const std::string_view prefix = Prefix(attribute.Name);
        if (attribute.Name == "xmlns" || prefix == "xmlns" || prefix == "xml" || prefix.empty()) continue;
        const std::string_view attributeSpace = Resolve(bindings_, prefix);
        if (attributeSpace == rdfNamespace) continue;
        description.HasPropertyAttributes = true;
        if (attributeSpace == ExifNamespace) Record(Local(attribute.Name), Found{descriptions_.size(), a, {}, 0, 0, true});
      }
      descriptions_.push_back(std::move(description));
      element.Description = descriptions_.size() - 1;
    } else if (inDescription) {
      Description& description = descriptions_[*stack_.back().Description];
      description.HasChildren = true;
      std::size_t space_ = tag.Begin;
      while (space_ > 0 && IsSpace(text_[space_ - 1])) --space_;
      description.LastChildSpace = text_.substr(space_, tag.Begin - space_);
      if (space == ExifNamespace) {
        Found match{*stack_.back().Description, std::nullopt, {}, 0, 0, true};
        match.Element = tag;
        match.ContentAt = match.ContentEnd = tag.End;
        match.Simple = tag.Attributes.empty();
        if (Record(Local(tag.Name), match)) element.Found = FoundIndex(Local(tag.Name));
      }
    }
    if (tag.Empty) {
      if (element.Description) descriptions_[*element.Description].EndTag = tag.CloseAt;
      if (inDescription) descriptions_[*stack_.back().Description].LastChildEnd = tag.End;
      bindings_.resize(before);
      return true;
    }
    stack_.push_back(element);
    return true;
  }

  void Close(std::size_t at, std::size_t end) {
    const Open element = stack_.back();
    stack_.pop_back();
    bindings_.resize(element.Bindings);
    if (element.Description) descriptions_[*element.Description].EndTag = at;
    if (element.Found) found_[*element.Found].back().ContentEnd = at;
    if (!stack_.empty() && stack_.back().Description) descriptions_[*stack_.back().Description].LastChildEnd = end;
  }

  std::optional<std::size_t> FoundIndexOpt(std::string_view name) const {
    for (std::size_t i = 0; i < properties_.size(); ++i)
      if (properties_[i].Name == name) return i;
    return std::nullopt;
  }
  std::size_t FoundIndex(std::string_view name) const { return *FoundIndexOpt(name); }

  bool Record(std::string_view name, const Found& match) {
    const auto index = FoundIndexOpt(name);
    if (!index) return false;
    found_[*index].push_back(match);
    return true;
  }

  std::string_view text_;
  const std::vector<XmpProperty>& properties_;
  Bindings bindings_;
  std::vector<Open> stack_;
  std::vector<Description> descriptions_;
  std::vector<std::vector<Found>> found_;
  std::optional<std::size_t> trailer_;
};

std::string Escaped(std::string_view text, char quote) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"' && quote == '"') out += "&quot;";
    else if (c == '\'' && quote == '\'') out += "&apos;";
    else out += c;
  }
  return out;
}

struct Change {
  std::size_t At, Length;
  std::string Text;
};

}  // namespace

std::optional<std::vector<unsigned char>> EditXmpPacket(ByteSpan packet, const std::vector<XmpProperty>& properties,
                                                         std::string& why) {
  const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
  Parser parser(text, properties);
  if (!parser.Run(why)) return std::nullopt;
  const auto& descriptions = parser.Descriptions();
  if (descriptions.empty()) {
    why = "the XMP packet has no description to add to";
    return std::nullopt;
  }
  std::vector<Change> changes;
  std::vector<bool> declared(descriptions.size(), false);
  for (std::size_t i = 0; i < properties.size(); ++i) {
    const XmpProperty& property = properties[i];
    const auto& matches = parser.Matches()[i];
    if (matches.size() > 1) {
      why = "the XMP packet holds exif:" + property.Name + " more than once";
      return std::nullopt;
    }
    if (matches.size() == 1) {
      const Found& match = matches.front();
      if (match.AsAttribute) {
        const Attribute& attribute = descriptions[match.Description].Start.Attributes[*match.AsAttribute];
        changes.push_back({attribute.ValueAt, attribute.ValueEnd - attribute.ValueAt, Escaped(property.Value, attribute.Quote)});
      } else if (!match.Simple) {
        why = "the XMP packet holds exif:" + property.Name + " as more than a text";
        return std::nullopt;
      } else if (match.Element.Empty) {
        const std::string name(match.Element.Name);
        changes.push_back({match.Element.Begin, match.Element.End - match.Element.Begin,
                           "<" + name + ">" + Escaped(property.Value, 0) + "</" + name + ">"});
      } else {
        changes.push_back({match.ContentAt, match.ContentEnd - match.ContentAt, Escaped(property.Value, 0)});
      }
      continue;
    }
    // Added to the first description where the EXIF namespace is known, else to the first.
    std::size_t target = 0;
    std::optional<std::string_view> prefix;
    for (std::size_t d = 0; d < descriptions.size() && !prefix; ++d)
      if ((prefix = PrefixOf(descriptions[d].Scope, ExifNamespace))) target = d;
    const Description& description = descriptions[target];
    const Tag& start = description.Start;
    const char quote = start.Attributes.empty() ? '"' : start.Attributes.front().Quote;
    // Attributes follow each other as the last one follows the one before it.
    std::string separator = " ";
    if (!start.Attributes.empty()) {
      std::size_t space = start.Attributes.back().NameAt;
      while (space > start.Begin && IsSpace(text[space - 1])) --space;
      separator = std::string(text.substr(space, start.Attributes.back().NameAt - space));
    }
    if (!prefix) {
      if (!Resolve(description.Scope, "exif").empty()) {
        why = "the XMP packet binds the prefix exif to another namespace";
        return std::nullopt;
      }
      prefix = "exif";
      if (!declared[target]) {
        declared[target] = true;
        changes.push_back({start.CloseAt, 0,
                           separator + "xmlns:exif=" + quote + std::string(ExifNamespace) + quote});
      }
    }
    const std::string name = std::string(*prefix) + ":" + property.Name;
    if (start.Empty || description.HasPropertyAttributes || !description.HasChildren) {
      changes.push_back({start.CloseAt, 0, separator + name + "=" + quote + Escaped(property.Value, quote) + quote});
    } else {
      changes.push_back({description.LastChildEnd, 0,
                         std::string(description.LastChildSpace) + "<" + name + ">" + Escaped(property.Value, 0) +
                             "</" + name + ">"});
    }
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.At < b.At; });
  std::string edited;
  edited.reserve(text.size() + 256);
  std::size_t at = 0;
  for (const Change& change : changes) {
    edited.append(text.substr(at, change.At - at));
    edited += change.Text;
    at = change.At + change.Length;
  }
  edited.append(text.substr(at));
  // The padding before the trailer takes up the difference.
  if (const auto trailer = parser.Trailer()) {
    const std::size_t newTrailer = *trailer + edited.size() - text.size();
    std::size_t padding = newTrailer;
    while (padding > 0 && IsSpace(edited[padding - 1])) --padding;
    if (edited.size() > text.size()) {
      const std::size_t spare = newTrailer - padding;
      // A line break before the trailer stays.
      const std::size_t usable = spare > 0 && edited[padding] == '\n' ? spare - 1 : spare;
      const std::size_t cut = std::min(usable, edited.size() - text.size());
      edited.erase(newTrailer - cut, cut);
    } else if (edited.size() < text.size()) {
      edited.insert(newTrailer, text.size() - edited.size(), ' ');
    }
  }
  return std::vector<unsigned char>(edited.begin(), edited.end());
}

std::vector<unsigned char> NewXmpPacket(const std::vector<XmpProperty>& properties) {
  std::string text =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:exif=\"" + std::string(ExifNamespace) + "\"";
  for (const XmpProperty& property : properties) text += "\n   exif:" + property.Name + "=\"" + Escaped(property.Value, '"') + "\"";
  text += "/>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace tvkmd
