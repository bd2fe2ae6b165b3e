/*
** The owner thread of the panel's Tcl interpreter. Tcl is built threaded: an
** interpreter may only be used on the thread that made it, so one thread
** makes it, sets the software-management library up in it and runs every
** evaluation from a queue, one at a time. The window thread posts word lists
** and receives the completion code and the result text through queued calls
** on a receiver object. Commands are always word lists, never pasted script
** text, so a package name or path holding braces or brackets is one word.
*/
#ifndef CTL_TCL_OWNER_H
#define CTL_TCL_OWNER_H

#include <QObject>
#include <QStringList>
#include <QThread>
#include <functional>

struct Tcl_Interp;
struct SwmngrContext;

/* Completion of one evaluation: Tcl's completion code and the result text. */
struct CtlEvalResult {
  int code = 0;
  QString text;
};

/* What the interpreter asks of the window thread while it runs a script. */
struct CtlScriptHooks {
  /* A script's popup: true for OK. Runs on the window thread; the script waits. */
  std::function<bool(const QString &text)> popup;
  /* A step of the running evaluation (a library command being entered). */
  std::function<void(const QString &step)> step;
};

/* The Tcl list of words as text (each word one element, whatever it holds). */
QString ctl_MergeList(const QStringList &words);

class CtlTclOwner : public QObject {
  Q_OBJECT
 public:
  /*
  ** Starts the owner thread, makes the interpreter there and runs the
  ** library's set-up with the script name "mcinitui.tcl" and mode 0. The
  ** set-up's failure leaves its text in the result (initText()) and the
  ** interpreter in use. hooks are called on the window thread (this object's).
  */
  explicit CtlTclOwner(CtlScriptHooks hooks = {});
  /* Ends the thread after the queued evaluations and deletes the interpreter there. */
  ~CtlTclOwner() override;

  /* True when an interpreter exists. */
  bool hasInterp() const { return interp_ != nullptr; }
  /* The set-up's result text (empty when it went well). */
  QString initText() const { return init_text_; }

  /*
  ** Queues the evaluation of words (one command, each element one word) and
  ** calls done with the result on receiver's thread. done is dropped when
  ** receiver is gone by then.
  */
  void evaluate(const QStringList &words, QObject *receiver, std::function<void(CtlEvalResult)> done);

 private:
  QThread thread_;
  QObject *worker_ = nullptr; /* lives on thread_ */
  Tcl_Interp *interp_ = nullptr;
  SwmngrContext *context_ = nullptr; /* the library's context, torn down with the interpreter */
  QString init_text_;
  CtlScriptHooks hooks_;
  friend struct CtlTclOwnerAccess;
};

#endif
