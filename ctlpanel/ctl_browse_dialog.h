/*
** The directory browser: a file dialog that shows directories only and hands
** back the directory the user confirmed. Symbolic links are shown as the
** links they are and never resolved: the answer is the path the user walked,
** so a link leading out of the tree is only left through when the user picks
** it, and then the answer still names the link.
*/
#ifndef CTL_BROWSE_DIALOG_H
#define CTL_BROWSE_DIALOG_H

#include <QFileDialog>

/*
** Opens dialog at a size that shows every column of its detailed list (name,
** size, type, date) without cutting one, as the panel's own (not the
** platform's) dialog.
*/
void ctl_SizeFileDialog(QFileDialog *dialog);

class CtlBrowseDialog : public QFileDialog {
  Q_OBJECT
 public:
  /* A browser titled title, opened on directory, over parent. */
  CtlBrowseDialog(const QString &title, const QString &directory, QWidget *parent = nullptr);

  /* The confirmed directory without a trailing '/' (except "/"), or empty when not confirmed. */
  QString GetDirectory() const;

  /* Confirms the dialog (the Open button and Enter come here). */
  void accept() override;

 private:
  bool confirmed_ = false;
};

#endif
