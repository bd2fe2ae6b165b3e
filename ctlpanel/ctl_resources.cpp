/*
** Resource files, the string table and the layouts.
*/
#include "ctl_resources.h"

#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QTextStream>
#include <QUiLoader>

#include "glossa32.h"

namespace {

// Finds the panel's resource file, registers it with Qt and serves texts and layouts from it.
// ctl_LoadResources has to succeed first: it fills g_strings through read_strings, while
// ctl_LoadLayout opens its files in the registered ":/ctlres/" tree. While the map is empty,
// ctl_String gives only "#id" texts.
std::map<int, QString> g_strings;

/* Reads the "number text" lines of the loaded string table. */
void read_strings() {
  g_strings.clear();
  QFile f(":/ctlres/strings.txt");
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QTextStream in(&f);
  while (!in.atEnd()) {
    QString line = in.readLine();
    if (line.isEmpty() || line.startsWith('#')) continue;
    int blank = line.indexOf(' ');
    bool ok = false;
    int id = line.left(blank).toInt(&ok);
    // Without a blank, indexOf gives -1 and left(-1) the whole line, so a bare "117" still parses
    // as a number; blank > 0 rejects it. A repeated id keeps its last text.
    if (ok && blank > 0) g_strings[id] = line.mid(blank + 1);
  }
}

/* Registers one resource file; true when it exists and holds the table. */
bool try_load(const QString &path) {
  if (!QFileInfo(path).isFile()) return false;
  if (!QResource::registerResource(path)) return false;
  if (QFileInfo(":/ctlres/strings.txt").exists()) return true;
  // Taken out again so that its entries don't mix with those of the next candidate.
  QResource::unregisterResource(path);
  return false;
}

}  // namespace

std::string ctl_GetLanguage() {
  LxLanguage lang;
  lxlfromenv(&lang);
  std::string abbrev = lang.abbrev;
  for (char &c : abbrev) c = char(std::tolower(static_cast<unsigned char>(c)));
  return abbrev.empty() ? "us" : abbrev;
}

CtlResourceStatus ctl_LoadResources(const QString &dir, const std::string &language, QString *loaded) {
  QString lang = QString::fromStdString(language).toLower();
  QString path;
  // For "de" the order is ctlresde.rcc, then ctlresus.rcc in dir, then both under share, so a US
  // file in dir wins over a German one there.
  for (const QString &place : {dir, dir + "/../share/zulmar/ctlpanel"}) {
    QString first = place + "/ctlres" + lang + ".rcc";
    if (try_load(first)) {
      path = first;
    } else if (lang != "us" && try_load(place + "/ctlresus.rcc")) {
      path = place + "/ctlresus.rcc";
    } else {
      continue;
    }
    break;
  }
  if (path.isEmpty()) return CtlResourceStatus::missing;
  read_strings();
  if (loaded) *loaded = path;
  return CtlResourceStatus::ok;
}

QString ctl_String(int id) {
  auto it = g_strings.find(id);
  return it == g_strings.end() ? QString("#%1").arg(id) : it->second;
}

QWidget *ctl_LoadLayout(const QString &name, QWidget *parent) {
  QFile f(":/ctlres/" + name);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  QUiLoader loader;
  return loader.load(&f, parent);
}
