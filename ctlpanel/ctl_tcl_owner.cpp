/*
** The interpreter's owner thread.
*/
#include "ctl_tcl_owner.h"

#include <tcl.h>

#include <QCoreApplication>
#include <QPointer>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "swmngr.h"

/* The thread-side pieces that need the owner's private fields. */
struct CtlTclOwnerAccess {
  /* The panel's popup: asks the window thread and waits for its answer. */
  static int popup(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    auto *owner = static_cast<CtlTclOwner *>(data);
    if (objc != 2) {
      Tcl_WrongNumArgs(interp, 1, objv, "message");
      return TCL_ERROR;
    }
    QString text = QString::fromUtf8(Tcl_GetString(objv[1]));
    bool ok = true;
    if (owner->hooks_.popup)
      QMetaObject::invokeMethod(owner, [owner, text, &ok] { ok = owner->hooks_.popup(text); },
                                Qt::BlockingQueuedConnection);
    if (ok) return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_NewStringObj("popup canceled", -1));
    return TCL_ERROR;
  }

  /* Reports the library commands that make the steps of an installation. */
  static int step(ClientData data, Tcl_Interp *, int, const char *, Tcl_Command, int objc, Tcl_Obj *const objv[]) {
    static const char *const steps[] = {"getPackageInfo", "createStagingArea", "createResponseFile",
                                        "runInstaller", "registerPackage", "executeProgram"};
    auto *owner = static_cast<CtlTclOwner *>(data);
    if (objc < 1 || !owner->hooks_.step) return TCL_OK;
    const char *name = Tcl_GetString(objv[0]);
    for (const char *s : steps) {
      if (std::strcmp(s, name) != 0) continue;
      QString text = QString::fromUtf8(name);
      QMetaObject::invokeMethod(owner, [owner, text] { owner->hooks_.step(text); }, Qt::QueuedConnection);
      break;
    }
    return TCL_OK;
  }

  /* Makes the interpreter on the owner thread and sets the library up in it. */
  static void create(CtlTclOwner *owner) {
    /* Tcl_Init finds the script library through TCL_LIBRARY itself, else where Tcl was installed. */
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (!interp) return;
    Tcl_Init(interp); /* the script library is a convenience; its absence is no failure */
    SwmngrContext *context = nullptr;
    if (swmngrInitOnce(&context, interp, "mcinitui.tcl", 0) != 0)
      owner->init_text_ = QString::fromUtf8(Tcl_GetStringResult(interp));
    owner->context_ = context;
    Tcl_CreateObjCommand(interp, "popup", popup, owner, nullptr);
    Tcl_CreateObjTrace(interp, 0, TCL_ALLOW_INLINE_COMPILATION, step, owner, nullptr);
    Tcl_ResetResult(interp);
    owner->interp_ = interp;
  }
};

CtlTclOwner::CtlTclOwner(CtlScriptHooks hooks) : hooks_(std::move(hooks)) {
  static std::once_flag found;
  std::call_once(found, [] {
    QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    Tcl_FindExecutable(self.isEmpty() ? nullptr : self.constData());
  });
  thread_.setObjectName("tcl-owner");
  thread_.start();
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  QMetaObject::invokeMethod(worker_, [this] { CtlTclOwnerAccess::create(this); }, Qt::BlockingQueuedConnection);
}

CtlTclOwner::~CtlTclOwner() {
  /* Queued evaluations run first (an installation is never cut short); then the
  ** interpreter goes on the thread that made it. */
  QMetaObject::invokeMethod(
      worker_,
      [this] {
        if (interp_) Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        /* The library's records go after the last interpreter that used them,
        ** on this thread, where its callback interpreter was made. */
        if (context_) swmngrTeardown(context_);
        context_ = nullptr;
        delete worker_;
      },
      Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void CtlTclOwner::evaluate(const QStringList &words, QObject *receiver, std::function<void(CtlEvalResult)> done) {
  QPointer<QObject> target(receiver);
  QMetaObject::invokeMethod(
      worker_,
      [this, words, target, done] {
        CtlEvalResult result;
        if (!interp_) {
          result.code = TCL_ERROR;
        } else {
          std::vector<Tcl_Obj *> objv;
          for (const QString &w : words) {
            QByteArray bytes = w.toUtf8();
            Tcl_Obj *o = Tcl_NewStringObj(bytes.constData(), int(bytes.size()));
            Tcl_IncrRefCount(o);
            objv.push_back(o);
          }
          result.code = Tcl_EvalObjv(interp_, int(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
          result.text = QString::fromUtf8(Tcl_GetStringResult(interp_));
          for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
          Tcl_ResetResult(interp_);
        }
        QMetaObject::invokeMethod(
            this,
            [target, done, result] {
              if (target && done) done(result);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

QString ctl_MergeList(const QStringList &words) {
  std::vector<QByteArray> bytes;
  for (const QString &w : words) bytes.push_back(w.toUtf8());
  std::vector<const char *> argv;
  for (const QByteArray &b : bytes) argv.push_back(b.constData());
  char *merged = Tcl_Merge(int(argv.size()), argv.data());
  QString out = QString::fromUtf8(merged);
  Tcl_Free(merged);
  return out;
}
