/*
** The panel's resources: the dialog layouts (.ui) and the string table of one
** language, packed into "ctlres<lang>.rcc" beside the program (in the build
** tree) or in ../share/zulmar/ctlpanel from it (in an installed tree).
*/
#ifndef CTL_RESOURCES_H
#define CTL_RESOURCES_H

#include <QString>
#include <QWidget>
#include <map>
#include <string>

/* Results of ctl_LoadResources. */
enum class CtlResourceStatus { ok = 0, missing = 1 };

/* The language abbreviation of the process environment, lower case ("us"). */
std::string ctl_GetLanguage();

/*
** Loads "ctlres" + language + ".rcc" from dir; when that gives nothing and the
** language is not "us" (any case), "ctlresus.rcc" the same way; when neither
** is in dir, both again from dir/../share/zulmar/ctlpanel. Returns ok
** with *loaded set to the file used, or missing when neither could be
** registered.
*/
CtlResourceStatus ctl_LoadResources(const QString &dir, const std::string &language, QString *loaded);

/* The text of string id of the loaded table; "#id" when the table lacks it. */
QString ctl_String(int id);

/*
** Builds the widget of layout name ("page.ui") from the loaded resources
** with parent. Returns it, or nullptr when the layout is missing or broken.
*/
QWidget *ctl_LoadLayout(const QString &name, QWidget *parent);

#endif
