/*
** A small XML reader for bison's reports (see xml_reader.h).
*/
#include "xml_reader.h"

#include <cstring>

const std::string *XmlNode::attr(const char *key) const {
  for (const auto &a : attrs)
    if (a.first == key) return &a.second;
  return nullptr;
}

const XmlNode *XmlNode::first(const char *child) const {
  for (const auto &c : children)
    if (c->name == child) return c.get();
  return nullptr;
}

std::vector<const XmlNode *> XmlNode::all(const char *child) const {
  std::vector<const XmlNode *> out;
  for (const auto &c : children)
    if (c->name == child) out.push_back(c.get());
  return out;
}

namespace {

// A recursive-descent cursor over doc. Each method that consumes input starts at pos and leaves
// pos just past what it took. A failure is recorded once through fail() and passed up as false, so
// callers only have to return.
struct Reader {
  // Held by reference, not copied, so the string must outlive the Reader.
  const std::string &doc;
  size_t pos = 0;
  std::string error;

  explicit Reader(const std::string &d) : doc(d) {}

  int line_at(size_t p) const {
    int line = 1;
    for (size_t i = 0; i < p && i < doc.size(); i++)
      if (doc[i] == '\n') line++;
    return line;
  }

  bool fail(const std::string &what) {
    // Only the first failure is kept, since it is nearest the cause. This also means line_at()
    // scans the document at most once per parse.
    if (error.empty()) error = "line " + std::to_string(line_at(pos)) + ": " + what;
    return false;
  }

  // At the end of doc the compare sees an empty remainder and gives false. A pos beyond doc.size()
  // would make compare throw, so pos must never pass the end.
  bool starts(const char *s) const { return doc.compare(pos, std::strlen(s), s) == 0; }

  void skip_space() {
    while (pos < doc.size() && (doc[pos] == ' ' || doc[pos] == '\t' || doc[pos] == '\n' ||
                                doc[pos] == '\r'))
      pos++;
  }

  /* Skips "<?...?>", "<!--...-->" and "<!...>" at pos; false when none is there. */
  bool skip_markup() {
    const char *end = nullptr;
    if (starts("<?")) end = "?>";
    else if (starts("<!--")) end = "-->";
    else if (starts("<!")) end = ">";
    else return false;
    size_t e = doc.find(end, pos + 2);
    if (e == std::string::npos) {
      pos = doc.size();
      return fail("unterminated markup");
    }
    pos = e + std::strlen(end);
    return true;
  }

  static bool name_char(char c) {
    // ASCII only: a byte of 0x80 or above ends the name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == ':';
  }

  bool read_name(std::string *out) {
    size_t start = pos;
    while (pos < doc.size() && name_char(doc[pos])) pos++;
    if (pos == start) return fail("name expected");
    out->assign(doc, start, pos - start);
    return true;
  }

  /* Appends the UTF-8 form of code point cp. */
  static void put_utf8(std::string *out, unsigned long cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // For example, 0xE9 gives 0xC0|3 and 0x80|0x29, the bytes C3 A9.
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  /* Decodes the entities of raw text into *out. */
  bool decode(const std::string &raw, std::string *out) {
    out->clear();
    // One pass, so decoded output is not decoded again: "&amp;lt;" becomes "&lt;", not "<".
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] != '&') {
        out->push_back(raw[i]);
        continue;
      }
      size_t semi = raw.find(';', i);
      // At most 11 characters may stand between '&' and ';', so a stray '&' does not pair with a
      // distant semicolon. The longest plain reference, "&#x10FFFF;", has 8.
      if (semi == std::string::npos || semi - i > 12) return fail("bad entity");
      std::string ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt") out->push_back('<');
      else if (ent == "gt") out->push_back('>');
      else if (ent == "amp") out->push_back('&');
      else if (ent == "quot") out->push_back('"');
      else if (ent == "apos") out->push_back('\'');
      else if (ent.size() > 1 && ent[0] == '#') {
        char *end = nullptr;
        unsigned long cp = (ent[1] == 'x') ? std::strtoul(ent.c_str() + 2, &end, 16)
                                           : std::strtoul(ent.c_str() + 1, &end, 10);
        // *end is nonzero when characters are left after the digits, as in "&#12z;". A reference
        // without digits, "&#x;", yields 0 and is refused by the same test.
        if (!end || *end || cp == 0 || cp > 0x10FFFF) return fail("bad character reference");
        put_utf8(out, cp);
      } else {
        return fail("unknown entity &" + ent + ";");
      }
      // Lands on the ';', which the loop's i++ then steps over.
      i = semi;
    }
    return true;
  }

  // Reads one element with pos on its '<' and leaves pos after its end tag or "/>". It calls
  // itself for children, and on failure node may be partly filled.
  bool element(XmlNode *node, int depth) {
    // Bounds the recursion and so the stack. The root is depth 0, so 65 levels are accepted.
    if (depth > 64) return fail("elements nested too deeply");
    if (!starts("<")) return fail("'<' expected");
    pos++;
    if (!read_name(&node->name)) return false;
    for (;;) {
      skip_space();
      if (pos >= doc.size()) return fail("end of document inside a tag");
      if (starts("/>")) {
        pos += 2;
        return true;
      }
      if (doc[pos] == '>') {
        pos++;
        break;
      }
      std::string key, raw, value;
      if (!read_name(&key)) return false;
      skip_space();
      if (pos >= doc.size() || doc[pos] != '=') return fail("'=' expected after " + key);
      pos++;
      skip_space();
      if (pos >= doc.size() || (doc[pos] != '"' && doc[pos] != '\'')) return fail("quote expected");
      char q = doc[pos++];
      // The closing quote is sought in the raw text before decoding, so an "&quot;" inside the
      // value does not end it.
      size_t end = doc.find(q, pos);
      if (end == std::string::npos) return fail("unterminated attribute value");
      raw.assign(doc, pos, end - pos);
      pos = end + 1;
      if (!decode(raw, &value)) return false;
      node->attrs.emplace_back(key, value);
    }
    for (;;) {
      if (pos >= doc.size()) return fail("end of document inside <" + node->name + ">");
      // The order of these tests matters: "</", "<!" and "<?" must be ruled out before a bare '<'
      // is taken as the start of a child.
      if (starts("</")) {
        pos += 2;
        std::string closing;
        if (!read_name(&closing)) return false;
        if (closing != node->name) return fail("</" + closing + "> closes <" + node->name + ">");
        skip_space();
        if (pos >= doc.size() || doc[pos] != '>') return fail("'>' expected");
        pos++;
        return true;
      }
      if (starts("<!") || starts("<?")) {
        if (!skip_markup()) return false;
        continue;
      }
      if (doc[pos] == '<') {
        auto child = std::make_unique<XmlNode>();
        if (!element(child.get(), depth + 1)) return false;
        node->children.push_back(std::move(child));
        continue;
      }
      // The character here is not '<', so next lies beyond pos and every round advances. Without a
      // further '<' the run takes the rest of doc, and the next round reports the missing end tag.
      size_t next = doc.find('<', pos);
      if (next == std::string::npos) next = doc.size();
      std::string raw(doc, pos, next - pos), text;
      pos = next;
      if (!decode(raw, &text)) return false;
      // Appended, because children and comments split the text: "a<b/>c" leaves "ac" in this node.
      node->text += text;
    }
  }
};

}  // namespace

bool xml_parse(const std::string &doc, XmlNode *root, std::string *error) {
  Reader r(doc);
  for (;;) {
    r.skip_space();
    if (r.pos >= doc.size()) {
      *error = "no document element";
      return false;
    }
    if (r.starts("<?") || r.starts("<!")) {
      if (!r.skip_markup()) break;
      continue;
    }
    if (r.element(root, 0)) {
      r.skip_space();
      while (r.pos < doc.size() && (r.starts("<!--") || r.starts("<?"))) {
        // Leaves only the inner loop; the error it set keeps the check below from adding another.
        if (!r.skip_markup()) break;
        r.skip_space();
      }
      if (r.error.empty() && r.pos < doc.size()) r.fail("text after the document element");
    }
    break;
  }
  // Every failure above ends here, whether from markup, the element or trailing text.
  if (!r.error.empty()) {
    *error = r.error;
    return false;
  }
  return true;
}
