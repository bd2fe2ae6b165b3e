/*
** The panel's message boxes go through one replaceable presenter, so that a
** program under test can record them instead of waiting for a user.
*/
#ifndef CTL_MESSAGE_BOX_H
#define CTL_MESSAGE_BOX_H

#include <QMessageBox>
#include <functional>

/* Shows text with icon over parent; returns true for OK (always true without Cancel). */
using CtlMessagePresenter = std::function<bool(QWidget *parent, QMessageBox::Icon icon, const QString &text, bool ask)>;

/* Replaces the presenter (nullptr: the standard modal box). */
void ctl_SetMessagePresenter(CtlMessagePresenter presenter);

/* Shows a box through the presenter, titled with the application's name. */
bool ctl_MessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &text, bool ask = false);

#endif
