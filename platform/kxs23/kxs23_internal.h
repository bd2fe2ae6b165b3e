/*
** kxs23_internal.h - the layer's context and the steps its statement and
** block checks share.
*/
#ifndef KXS23_INTERNAL_H
#define KXS23_INTERNAL_H

#include <string>
#include <vector>

#include "kxs23.h"

/* An INTO list the second phase holds against its select list. */
struct KxsIntoCheck {
  int column = 1;  /* where the statement starts in the text (from 1) */
  int into = 0;    /* the INTO targets' width */
  int columns = 0; /* the select list's length */
  bool block = false; /* in a KX/SQL block, where a shorter list is an error too */
};

/* The innermost step that the database vector's raised failures end. */
struct KxsFrame {
  int code = 0; /* the first failure raised inside the step, 0 for none */
  std::string text;
  KxsFrame *previous = nullptr;
};

struct KxsValueList {
  std::vector<KxsValue> values;
};

struct KxsContext {
  const KxsqlCallbackVector *cb = nullptr;
  const KxsDatabaseVector *db = nullptr;
  void *host = nullptr;
  KxsFrame *frame = nullptr;
  /* what the first phase learnt of the text it last accepted */
  std::vector<KxsIntoCheck> into_checks;
  /* the placeholders of the statement being prepared that the host types
  ** (names without ':', ZUL_EXT_* types, widths), as the run time sends
  ** them; empty inside a block */
  std::vector<std::string> typed_names;
  std::vector<int> typed_types, typed_widths;
};

/* A step of the layer that ends the database vector's raised failures:
** pushed for the step's time, popped when it goes out of scope. */
class KxsFrameScope {
 public:
  explicit KxsFrameScope(KxsContext *kc) : kc_(kc) {
    frame_.previous = kc->frame;
    kc->frame = &frame_;
  }
  ~KxsFrameScope() { kc_->frame = frame_.previous; }
  KxsFrameScope(const KxsFrameScope &) = delete;
  KxsFrameScope &operator=(const KxsFrameScope &) = delete;
  /* the failure raised inside the step, 0 for none */
  int raised() const { return frame_.code; }
  const std::string &text() const { return frame_.text; }

 private:
  KxsContext *kc_;
  KxsFrame frame_;
};

/* Reports message number (an error, or a note with KXS_NOTE) at column of
** the text. */
void kxs_report(KxsContext *kc, int number, int column, const std::string &text,
                int severity = KXS_ERROR);

/* The message number of a client code. */
int kxs_message_of(int code);

/* A statement the database refused: its client code and text. */
struct KxsRefusal {
  int code = 0;
  std::string text;
};

/*
** Prepares sql through the compiler vector (and executes it when run is
** set); *columns gets the select list's length. Returns 0, or the client
** code with the database's text in *refusal; reports nothing.
*/
int kxs_prepare(KxsContext *kc, ZulHda *area, const std::string &sql, bool run, int *columns,
                KxsRefusal *refusal);

/* The database's text of the session's last error. */
std::string kxs_last_error(KxsContext *kc, ZulHda *area);

/* Asks the host's describe_bind about positions 1 to count. */
void kxs_match_binds(KxsContext *kc, int count);

/*
** Checks each SQL statement of a KX/SQL block text (Block kind): reports at
** each statement's column, queues the INTO lists for the second phase and
** tells the host how the block uses its host variables. Returns Ok or
** Refused.
*/
KxsResult kxs_check_block(KxsContext *kc, ZulHda *area, const std::string &text);

#endif /* KXS23_INTERNAL_H */
