/*
** INI files: the stand-ins for the registry and win.ini, and the small
** catalogues of the software-manager and installer layers.
**
** A file is a list of sections "[name]" holding "key = value" lines; blank
** lines and lines starting with ';' or '#' are comments. Section names and
** keys compare without regard to the case of ASCII letters; values keep their
** text as written (surrounding blanks dropped). Nothing is unescaped, so a
** hand-written value such as C:\new stays as it stands.
**
** Files are written whole to a temporary file beside the target, synced, and
** renamed over it, so a reader sees the old file or the new one, never a part.
*/
#ifndef OS_INI_FILE_H
#define OS_INI_FILE_H

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct OsIniEntry {
  std::string key, value;
};

struct OsIniSection {
  std::string name;
  std::vector<OsIniEntry> entries;

  /* The value of key, or NULL. */
  const std::string *get(std::string_view key) const;
  /* Sets key (added at the end when new). */
  void set(std::string_view key, std::string_view value);
  /* Removes key; absent keys are no error. */
  void remove(std::string_view key);
};

struct OsIniFile {
  std::vector<OsIniSection> sections;

  /* The section of that name, or NULL. */
  OsIniSection *find(std::string_view name);
  const OsIniSection *find(std::string_view name) const;
  /* The section of that name, added at the end when new. */
  OsIniSection &section(std::string_view name);
  /* Removes the section; absent sections are no error. */
  void remove(std::string_view name);
  /* The value of section/key, or NULL. */
  const std::string *get(std::string_view section, std::string_view key) const;
};

/* Results of the INI calls. */
enum class OsIniStatus { ok = 0, missing = 1, unreadable = 2, unwritable = 3, badtext = 4 };

/* True when a and b are equal without regard to the case of ASCII letters. */
bool osini_SameName(std::string_view a, std::string_view b);

/*
** Reads path into *out (emptied first). Returns ok, missing when the file does
** not exist (then *out is empty), or unreadable.
*/
OsIniStatus osini_Load(const std::string &path, OsIniFile *out);

/* Parses INI text into *out (emptied first). Never fails. */
void osini_Parse(std::string_view text, OsIniFile *out);

/* The file's text as osini_Save writes it. */
std::string osini_Format(const OsIniFile &ini);

/*
** Writes ini to path with the given permission bits (temp-then-rename,
** fsync'ed). Returns ok, badtext when a name, key or value holds a line break
** (or a section name holds ']', or a key holds '='), or unwritable.
*/
OsIniStatus osini_Save(const std::string &path, const OsIniFile &ini, mode_t mode);

/*
** The configuration directory of the product: $ZULMAR_CONFIG_DIR, else
** $ZULMAR_HOME/config; empty when neither is set.
*/
std::string osini_ConfigDir();

#endif /* OS_INI_FILE_H */
