/*
** A small reader for the well-formed XML that bison writes with --xml:
** elements, attributes, character data and the five predefined entities plus
** numeric character references. Declarations, comments and processing
** instructions are skipped. Anything else is reported as an error with its
** line, never guessed at.
*/
#ifndef XML_READER_H
#define XML_READER_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct XmlNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  /* character data directly inside the element */
  std::vector<std::unique_ptr<XmlNode>> children;

  /* The value of attribute key, or nullptr. */
  const std::string *attr(const char *key) const;
  /* The first child element named child, or nullptr. */
  const XmlNode *first(const char *child) const;
  /* Every child element named child, in document order. */
  std::vector<const XmlNode *> all(const char *child) const;
};

/*
** Parses doc into root (the document element). Returns true, or false with
** a message naming the line in *error.
*/
bool xml_parse(const std::string &doc, XmlNode *root, std::string *error);

#endif /* XML_READER_H */
