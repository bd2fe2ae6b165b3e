// The panel's pages on the offscreen platform over a home made by
// scripts/mkhome with two packages staged from the fixture medium and one
// response file: the package list, the install rule, installations through
// the real library (arguments, record file, the order of the boxes, the
// repository lock), the directory browser, the settings in the registry
// stand-in and the control of a real foreground agent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <tcl.h>
#include <unistd.h>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <optional>

#include "ctl_agent_dialog.h"
#include "ctl_browse_dialog.h"
#include "ctl_message_box.h"
#include "ctl_package_page.h"
#include "ctl_service_control.h"
#include "ctl_settings.h"
#include "ctl_settings_page.h"
#include "ctl_tcl_owner.h"
#include "ctl_test_app.h"

namespace {

namespace fs = std::filesystem;

// One message the panel asked to show. Tests read these by index, so the order of the entries is
// the order in which the messages were raised.
struct Shown {
  QMessageBox::Icon icon;
  QString text;
};

// Evaluates words in owner and waits for the answer.
CtlEvalResult eval(CtlTclOwner &owner, const QStringList &words) {
  // Empty means no answer yet, which a plain result could not tell apart from an answer with code
  // TCL_OK.
  std::optional<CtlEvalResult> got;
  QObject receiver;
  owner.evaluate(words, &receiver, [&](CtlEvalResult r) { got = r; });
  // A missing answer is recorded without ending the test. The fallback below then carries
  // TCL_ERROR, so a caller that compares the code with TCL_OK fails too instead of reading an
  // empty optional.
  EXPECT_TRUE(ctl_test::pump_until([&] { return got.has_value(); })) << words.join(' ').toStdString();
  return got.value_or(CtlEvalResult{TCL_ERROR, "no answer"});
}

// The elements of a Tcl list text.
std::vector<std::string> split(const std::string &text) {
  // Without an interpreter Tcl leaves no error message, so a text that is no list comes back as
  // one marker element that shows up in the failed comparison. The text "{a b} c" gives the two
  // elements "a b" and "c".
  int n = 0;
  const char **items = nullptr;
  if (Tcl_SplitList(nullptr, text.c_str(), &n, &items) != TCL_OK) return {"<not a list>"};
  std::vector<std::string> out(items, items + n);
  // Tcl_SplitList puts the pointer array and the strings it points to in one block. The elements
  // are therefore copied into out first, and one Tcl_Free releases everything.
  Tcl_Free(reinterpret_cast<char *>(items));
  return out;
}

// Gives each test a fresh home with its own port, the packages zpkg and ztool, a response file for
// zpkg and a presenter that records messages instead of opening boxes. Tests open a panel with
// open_panel(), choose a row with select() and run an installation with install().
class Panel : public ::testing::Test {
 protected:
  // The order matters: the home is built, the environment is pointed at it, and after that the
  // first interpreter is created to stage packages into it. A failed ASSERT here keeps the test
  // body from running, but TearDown still runs.
  void SetUp() override {
    ctl_test::app();
    port = zt::loopback_port_pair();
    zt::Child mk({zt::source_dir() + "/scripts/mkhome", home.path(), "--port", std::to_string(port)}, {},
                 scratch.path());
    ASSERT_EQ(zt::run_to_end(mk), 0) << mk.err();
    // Both variables are set before any CtlTclOwner exists, so the staging interpreter and the
    // panel's own start with the same home and configuration directory.
    home_env.emplace("ZULMAR_HOME", home.path());
    config_env.emplace("ZULMAR_CONFIG_DIR", home / "config");
    {
      // This interpreter lives only in the inner block. It is gone before a test opens a panel, so
      // what a test redefines in the panel's interpreter starts from unmodified procedures.
      CtlTclOwner fixture;
      ASSERT_TRUE(fixture.hasInterp());
      ASSERT_EQ(fixture.initText().toStdString(), "");
      QString medium = QString::fromStdString(zt::source_dir() + "/tests/fixtures/swmngr/medium");
      ASSERT_EQ(eval(fixture, {"stagePackage", medium, "zpkg"}).code, TCL_OK);
      ASSERT_EQ(eval(fixture, {"stagePackage", medium, "ztool", "ztools"}).code, TCL_OK);
    }
    // Only zpkg gets a response file; tests rely on ztool having none. The group "staff" differs
    // from "zulmar", the value the record file test looks for as a sign that a default was used
    // instead.
    zt::write_file(tree("zpkg") + "/site.rsp", "[response zsql]\ngroup = staff\n");
    // The presenter is global to the process and captures this fixture, so messages from any panel
    // in the test land in shown. A test may replace it, as the busy view test does, and then shown
    // stays empty.
    ctl_SetMessagePresenter([this](QWidget *, QMessageBox::Icon icon, const QString &text, bool) {
      shown.push_back({icon, text});
      return true;
    });
  }

  // The installed presenter holds a pointer to this fixture, which is destroyed after the test.
  // Clearing it here keeps a later message from calling into a dead object.
  void TearDown() override { ctl_SetMessagePresenter(nullptr); }

  std::string tree(const std::string &name) const { return home / ("network/agent/packages/" + name); }

  // A panel whose package list has been filled.
  std::unique_ptr<CtlAgentDialog> open_panel(std::unique_ptr<CtlServiceControl> service = nullptr) {
    // The panel takes over the service. A test that wants to query the service later must keep a
    // raw pointer from before the move and may use it only while the panel lives.
    auto panel = std::make_unique<CtlAgentDialog>(std::move(service));
    panel->show();
    // The rows arrive through the event loop after the window is shown, so the caller gets a panel
    // whose list can be searched at once.
    EXPECT_TRUE(ctl_test::pump_until([&] { return list(*panel)->topLevelItemCount() > 0; }));
    return panel;
  }

  static QTreeWidget *list(CtlAgentDialog &p) { return p.findChild<QTreeWidget *>("packageList"); }
  template <class T>
  static T *child(CtlAgentDialog &p, const char *name) {
    T *w = p.findChild<T *>(name);
    // A wrong object name is reported here by name, before the caller uses the pointer. The
    // failure does not end the test.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Selects the row of the named package.
  static void select(CtlAgentDialog &p, const QString &name) {
    auto items = list(p)->findItems(name, Qt::MatchExactly, 0);
    // The ASSERT leaves only this helper, not the calling test. Two rows with the same name count
    // as a failure as well as none.
    ASSERT_EQ(items.size(), 1) << name.toStdString();
    // Clearing first leaves exactly one row selected even when an earlier step had selected
    // several.
    list(p)->clearSelection();
    list(p)->setCurrentItem(items.first());
  }

  // Presses Install and waits for the page to report the end.
  bool install(CtlAgentDialog &p) {
    std::optional<bool> ok;
    // Connected before the click, so the end of even a very short installation is seen.
    QObject::connect(p.packagePage(), &CtlPackagePage::installFinished, [&](bool r) { ok = r; });
    if (!child<QPushButton>(p, "installButton")->isEnabled()) return false;
    child<QPushButton>(p, "installButton")->click();
    // The click only begins the work: the page must already report that it is installing, and the
    // result arrives while the event loop is pumped below.
    EXPECT_TRUE(p.packagePage()->installing());
    EXPECT_TRUE(ctl_test::pump_until([&] { return ok.has_value(); }, 120));
    return ok.value_or(false);
  }

  zt::TempDir home, scratch;
  // Optional because the values depend on the home that SetUp builds. They are declared after the
  // directories, so they are destroyed before them.
  std::optional<zt::ScopedEnv> home_env, config_env;
  std::vector<Shown> shown;
  int port = 0;
};

TEST_F(Panel, ListsThePackagesAndFillsTheResponseFileFromTheSelection) {
  auto panel = open_panel();
  QTreeWidget *l = list(*panel);
  ASSERT_EQ(l->topLevelItemCount(), 2);
  struct Row {
    const char *name, *label, *rsp, *count;
  };
  // The rsp member is a suffix to the package's tree. For zpkg the column must read tree +
  // "/site.rsp"; for ztool the suffix is empty and the whole column must be empty, not the bare
  // tree path.
  const Row rows[] = {{"zpkg", "Zulmar SQL client", "/site.rsp", "2"}, {"ztool", "Zulmar tools", "", "1"}};
  for (int i = 0; i < 2; i++) {
    QTreeWidgetItem *item = l->topLevelItem(i);
    EXPECT_EQ(item->text(0).toStdString(), rows[i].name);
    EXPECT_EQ(item->text(1).toStdString(), rows[i].label);
    EXPECT_EQ(item->text(2).toStdString(), tree(rows[i].name));
    EXPECT_EQ(item->text(3).toStdString(), *rows[i].rsp ? tree(rows[i].name) + rows[i].rsp : "");
    EXPECT_EQ(item->text(4).toStdString(), rows[i].count);
  }
  EXPECT_EQ(panel->windowTitle().toStdString(), "Zulmar Agent Control Panel");
  auto *response = child<QLineEdit>(*panel, "responseEdit");
  // Selecting a row has to fill the response field at once: the text is read in the next statement
  // without pumping events.
  select(*panel, "zpkg");
  EXPECT_EQ(response->text().toStdString(), tree("zpkg") + "/site.rsp");
  // A package without a response file empties the field.
  select(*panel, "ztool");
  EXPECT_EQ(response->text().toStdString(), "");
  // A refresh keeps the selection.
  select(*panel, "zpkg");
  panel->packagePage()->RefreshPackages();
  // The signal is connected after the refresh was requested. This works because the new list is
  // delivered from the event loop and not during the call itself.
  bool refreshed = false;
  QObject::connect(panel->packagePage(), &CtlPackagePage::packagesRefreshed, [&] { refreshed = true; });
  ASSERT_TRUE(ctl_test::pump_until([&] { return refreshed; }));
  // The rows may have been rebuilt, so the selection is read again from the list and compared by
  // name instead of through an old item pointer.
  ASSERT_EQ(l->selectedItems().size(), 1);
  EXPECT_EQ(l->selectedItems().first()->text(0).toStdString(), "zpkg");
  EXPECT_TRUE(ctl_test::screenshot_not_blank(panel.get(), scratch / "packages.png"));
}

TEST_F(Panel, InstallIsEnabledOnlyForAUsableResponseAndRecordFile) {
  auto panel = open_panel();
  std::string rsp = tree("zpkg") + "/site.rsp";
  fs::create_directories(scratch / "adir");
  zt::write_file(scratch / "old.rec", "earlier\n");
  // The last 8 characters are "site.rsp", so the cut leaves the directory with its slash and the
  // new name goes in the same directory. SITE.RSP is created below, while Site.rsp is never
  // created; the table needs one of each.
  std::string rsp_other_case = rsp.substr(0, rsp.size() - 8) + "SITE.RSP";
  std::string rsp_new_case = rsp.substr(0, rsp.size() - 8) + "Site.rsp";
  zt::write_file(rsp_other_case, "another file\n");
  // The link has a different path but leads to the response file itself, so comparing the two path
  // texts would not be enough to refuse it.
  fs::create_symlink(rsp, scratch / "link.rec");
  struct Case {
    const char *what;
    std::string response, record;
    bool select_both;
    bool enabled;
  };
  // The rule in the table: exactly one package is selected, the response is an existing regular
  // file, and the record is either a new name or an existing file that is neither a directory nor
  // the response file. An existing name that differs from the response file in case alone is
  // refused, while a new one is accepted.
  const Case cases[] = {
      {"record field empty", rsp, "", false, false},
      {"record name that does not exist yet", rsp, scratch / "new.rec", false, true},
      {"record differs from the response file in case only, and exists", rsp, rsp_other_case, false, false},
      {"record differs from the response file in case only, and is new", rsp, rsp_new_case, false, true},
      {"record is a link to the response file", rsp, scratch / "link.rec", false, false},
      {"record is the response file", rsp, rsp, false, false},
      {"record names a directory", rsp, scratch / "adir", false, false},
      {"record is another existing file", rsp, scratch / "old.rec", false, true},
      {"response file missing", scratch / "none.rsp", scratch / "new.rec", false, false},
      {"response file is a directory", scratch / "adir", scratch / "new.rec", false, false},
      {"two packages selected", rsp, scratch / "new.rec", true, false},
  };
  auto *install = child<QPushButton>(*panel, "installButton");
  for (const Case &c : cases) {
    select(*panel, "zpkg");
    // Row 1 is ztool, so together with zpkg two rows are selected while both file fields hold
    // usable values. The selection alone must disable Install.
    if (c.select_both) list(*panel)->topLevelItem(1)->setSelected(true);
    // The fields are set after the selection because selecting a package overwrites the response
    // field.
    child<QLineEdit>(*panel, "responseEdit")->setText(QString::fromStdString(c.response));
    child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(c.record));
    // Read with no event loop turn in between, so the button has to follow each text change
    // directly.
    EXPECT_EQ(install->isEnabled(), c.enabled) << c.what;
  }
  // Typing the record name character by character enables Install at the first one.
  select(*panel, "zpkg");
  auto *record = child<QLineEdit>(*panel, "recordEdit");
  record->clear();
  record->setFocus();
  EXPECT_FALSE(install->isEnabled());
  // Real key events go through the line edit's own input path, which setText() above bypasses.
  QTest::keyClicks(record, "x");
  EXPECT_TRUE(install->isEnabled());
}

TEST_F(Panel, InstallsAPackageFromTheMediumAndWritesTheRecordFile) {
  auto panel = open_panel();
  select(*panel, "zpkg");
  std::string rec = scratch / "install.rec";
  child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(rec));
  std::string site = tree("zpkg") + "/site.rsp";
  const std::string site_before = zt::read_file(site);
  // The inode and the modification time are kept besides the contents. A new inode would reveal a
  // file replaced by a copy, and a new time one rewritten in place with the same bytes; comparing
  // contents would miss both.
  struct stat site_stat {};
  ASSERT_EQ(stat(site.c_str(), &site_stat), 0);
  ASSERT_TRUE(install(*panel));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, QMessageBox::Information);
  // The response file names no home here, so the package is expected in a directory named after it
  // below the agent's home.
  const std::string product_home = home / "products/zpkg";
  EXPECT_EQ(shown[0].text.toStdString(), "The installation has ended: zpkg was installed into " + product_home + ".");
  EXPECT_FALSE(panel->packagePage()->installing());
  EXPECT_TRUE(child<QTreeWidget>(*panel, "packageList")->isVisible());
  // The administrator's response file is the input: byte for byte as it was, never rewritten.
  EXPECT_EQ(zt::read_file(site), site_before);
  struct stat after {};
  ASSERT_EQ(stat(site.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, site_stat.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, site_stat.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, site_stat.st_mtim.tv_sec);
  // The record file holds the response file's answers (never the medium's
  // defaults in their place), the home the package went to and the line of
  // the package.
  std::string recorded = zt::read_file(rec);
  // The home was not in the response file, so finding it here shows that the record holds the
  // value actually used and is no plain copy of the input.
  EXPECT_NE(recorded.find("[installer]\nhome = " + product_home + "\n"), std::string::npos)
      << recorded;
  EXPECT_NE(recorded.find("[response zsql]\ngroup = staff\n"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("group = zulmar"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("# package zpkg tree " + tree("zpkg") + " response " + site + " home " + product_home +
                          "\n"),
            std::string::npos)
      << recorded;
  // The package went to a home of its own, not into the agent's home itself.
  EXPECT_EQ(zt::read_file(product_home + "/doc/README"), "The Zulmar SQL client.\n");
  EXPECT_FALSE(fs::exists(home / "doc"));
}

TEST_F(Panel, TheResponseFilesHomeIsWhereThePackageGoes) {
  auto panel = open_panel();
  std::string site = tree("zpkg") + "/site.rsp";
  // The blank in the path is deliberate: the home has to pass from the response file through the
  // installer to the message as one value.
  const std::string target = scratch / "chosen home";
  const std::string text = "[response zsql]\ngroup = staff\n[installer]\nhome = " + target + "\n";
  zt::write_file(site, text);
  select(*panel, "zpkg");
  child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(scratch / "chosen.rec"));
  ASSERT_TRUE(install(*panel));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text.toStdString(), "The installation has ended: zpkg was installed into " + target + ".");
  EXPECT_EQ(zt::read_file(site), text);
  EXPECT_EQ(zt::read_file(target + "/doc/README"), "The Zulmar SQL client.\n");
}

TEST_F(Panel, InstallPassesEachNameAsOneWord) {
  auto panel = open_panel();
  CtlTclOwner &owner = *panel->owner();
  // A package whose name holds a brace and brackets, listed by a repository
  // stand-in, and an installer that records the words it was given.
  std::string ran = scratch / "ran";
  // Pasted into script text, this name would close a brace early and run the bracketed command,
  // which creates the directory ran. The last check of the test looks for that directory.
  std::string odd = "z}pkg [file mkdir " + ran + "]";
  std::string words_file = scratch / "words";
  std::string rsp = tree("zpkg") + "/site.rsp";
  // The name is read from a global variable when the procedure runs, so the body needs no quoting
  // of it. The order is therefore fixed: the variable may be set after the definition, but before
  // the refresh that calls the procedure.
  ASSERT_EQ(eval(owner, {"proc", "getPackageInfo", "args",
                         "list [list [list $::oddName " + QString::fromStdString(tree("zpkg")) +
                             " Odd 1 {a b} medium]]"})
                .code,
            TCL_OK);
  ASSERT_EQ(eval(owner, {"set", "::oddName", QString::fromStdString(odd)}).code, TCL_OK);
  // Writing $args gives the arguments as Tcl list text, so splitting the file returns the exact
  // words the installer received, including empty ones.
  ASSERT_EQ(eval(owner, {"proc", "installPackage", "args",
                         "set f [open " + QString::fromStdString(words_file) + " w]; puts -nonewline $f $args; close $f"})
                .code,
            TCL_OK);
  panel->packagePage()->RefreshPackages();
  // The panel already shows the real packages, so waiting for a non-empty list would succeed too
  // early. The new name in the first row marks the refreshed list.
  ASSERT_TRUE(ctl_test::pump_until([&] { return list(*panel)->topLevelItem(0)->text(0).toStdString() == odd; }));
  select(*panel, QString::fromStdString(odd));
  // The record path has a blank, a brace and brackets of its own, so it tests the quoting of the
  // file arguments as the package name does for the first argument.
  std::string rec = scratch / "a }[b].rec";
  child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(rec));
  child<QLineEdit>(*panel, "responseEdit")->setText(QString::fromStdString(rsp));
  ASSERT_TRUE(install(*panel));
  std::vector<std::string> words = split(zt::read_file(words_file));
  ASSERT_EQ(words.size(), 7u);
  // The first word is itself a list of package names, so it is split a second time and must give
  // the odd name back as its single element.
  EXPECT_EQ(split(words[0]), std::vector<std::string>{odd});
  EXPECT_EQ(words[1], "");
  EXPECT_EQ(words[2], "-interactive");
  EXPECT_EQ(words[3], "-respfile");
  EXPECT_EQ(words[4], rsp);
  EXPECT_EQ(words[5], "-record");
  EXPECT_EQ(words[6], rec);
  EXPECT_FALSE(fs::exists(ran)) << "the name ran as script text";
}

TEST_F(Panel, UnknownOddNamesFailCleanlyInTheRealInstaller) {
  CtlTclOwner owner;
  std::string ran = scratch / "ran";
  // The names try different ways out of a quoted word: a lone closing brace, a bracket that ends
  // one command and opens another, the expansion prefix {*}, and a backslash before a brace.
  const std::string names[] = {"x}", "x] [file mkdir " + ran, "{*}[file mkdir " + ran + "]", "a\\}b"};
  for (const std::string &name : names) {
    // InstallCommand builds the words without a panel, so the real installPackage procedure gets
    // them directly. The record file must not appear, since nothing was installed.
    CtlEvalResult r = eval(owner, CtlPackagePage::InstallCommand(QString::fromStdString(name),
                                                                 QString::fromStdString(scratch / "r.rsp"),
                                                                 QString::fromStdString(scratch / "r.rec")));
    EXPECT_EQ(r.code, TCL_ERROR) << name;
    EXPECT_FALSE(fs::exists(ran)) << name;
    EXPECT_FALSE(fs::exists(scratch / "r.rec")) << name;
  }
}

TEST_F(Panel, AFailedInstallShowsItsErrorBeforeTheCompletionAndFreesTheRepository) {
  auto panel = open_panel();
  CtlTclOwner &owner = *panel->owner();
  // The installer asks the user once, takes the repository, and fails.
  ASSERT_EQ(eval(owner, {"proc", "installPackage", "args",
                         "popup {Insert the second disk}; getPackageInfo zpkg; error {disk full}"})
                .code,
            TCL_OK);
  select(*panel, "zpkg");
  child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(scratch / "fail.rec"));
  ASSERT_FALSE(install(*panel));
  // The messages are the installer's own popup, then the error, then the completion. The
  // completion appears for a failure too, with a text that says the package was not installed.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text.toStdString(), "Insert the second disk");
  EXPECT_EQ(shown[1].icon, QMessageBox::Critical);
  EXPECT_EQ(shown[1].text.toStdString(), "disk full");
  EXPECT_EQ(shown[2].icon, QMessageBox::Information);
  EXPECT_EQ(shown[2].text.toStdString(), "The installation has ended: zpkg was not installed.");
  // Another process may take the repository lock at once.
  int fd = ::open((home / "network/agent/__ZSM.lck").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to the open file, not to the process. This separate open therefore
  // conflicts with a lock the panel still holds, just as another process would, and LOCK_NB turns
  // the conflict into an error instead of a hang.
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(Panel, InstallingViewShowsTheBusyIndicatorAndTheStep) {
  auto panel = open_panel();
  CtlTclOwner &owner = *panel->owner();
  // After its first step the installer says so (a popup) and waits for the
  // test's go-ahead file.
  std::string go = scratch / "go";
  // The loop keeps the interpreter busy until the go file exists. The test can still pump events
  // and inspect widgets meanwhile, which requires that scripts do not run on the thread of the
  // user interface.
  ASSERT_EQ(eval(owner, {"proc", "installPackage", "args",
                         "getPackageInfo zpkg; popup wait; while {![file exists " + QString::fromStdString(go) +
                             "]} {after 10}"})
                .code,
            TCL_OK);
  bool waiting = false;
  // Replaces the fixture's presenter for the rest of this test. The text "wait" is the sign that
  // the first step is done and the loop is about to start.
  ctl_SetMessagePresenter([&](QWidget *, QMessageBox::Icon, const QString &text, bool) {
    if (text == "wait") waiting = true;
    return true;
  });
  select(*panel, "zpkg");
  child<QLineEdit>(*panel, "recordEdit")->setText(QString::fromStdString(scratch / "busy.rec"));
  std::optional<bool> ok;
  QObject::connect(panel->packagePage(), &CtlPackagePage::installFinished, [&](bool r) { ok = r; });
  // Clicked directly instead of through install(), which would return only at the end, when the
  // busy view is already gone.
  child<QPushButton>(*panel, "installButton")->click();
  ASSERT_TRUE(ctl_test::pump_until([&] { return waiting; }));
  EXPECT_TRUE(child<QWidget>(*panel, "busyBar")->isVisible());
  EXPECT_FALSE(child<QWidget>(*panel, "packageList")->isVisible());
  EXPECT_FALSE(child<QWidget>(*panel, "installButton")->isVisible());
  EXPECT_EQ(child<QLabel>(*panel, "installingLabel")->text().toStdString(), "Installing package zpkg");
  // The popup came after getPackageInfo but does not count as a step, so the label still names the
  // repository call.
  EXPECT_EQ(child<QLabel>(*panel, "stepLabel")->text().toStdString(), "Step: getPackageInfo");
  EXPECT_TRUE(ctl_test::screenshot_not_blank(panel.get(), scratch / "installing.png"));
  // Closing the window is refused while the installer runs.
  panel->close();
  EXPECT_TRUE(panel->isVisible());
  // Ends the installer's loop. Every check of the busy view has to come before this line.
  zt::write_file(go, "");
  ASSERT_TRUE(ctl_test::pump_until([&] { return ok.has_value(); }));
  EXPECT_TRUE(child<QWidget>(*panel, "packageList")->isVisible());
}

TEST_F(Panel, RemoteModeSendsItsRequestsThroughRemoteAndHidesCloseAndHelp) {
  CtlTclOwner owner;
  ASSERT_TRUE(owner.hasInterp());
  // The agent's scripts define remote; this stand-in records each request
  // and runs its last word here, as the agent would.
  ASSERT_EQ(eval(owner, {"proc", "remote", "args", "lappend ::sent $args; uplevel #0 [lindex $args end]"}).code,
            TCL_OK);
  // The page uses the owner through a pointer. Declared after it, the page is destroyed first.
  CtlPackagePage page(&owner, nullptr, CtlPageMode::remote);
  page.show();
  auto *l = page.findChild<QTreeWidget *>("packageList");
  ASSERT_TRUE(ctl_test::pump_until([&] { return l->topLevelItemCount() == 2; }));
  EXPECT_FALSE(page.findChild<QDialogButtonBox *>("buttons")->isVisible());

  auto rows = l->findItems("zpkg", Qt::MatchExactly, 0);
  ASSERT_EQ(rows.size(), 1);
  l->setCurrentItem(rows.first());
  std::string record = scratch / "remote.rec";
  page.findChild<QLineEdit *>("recordEdit")->setText(QString::fromStdString(record));
  std::optional<bool> ok;
  QObject::connect(&page, &CtlPackagePage::installFinished, [&](bool r) { ok = r; });
  ASSERT_TRUE(page.findChild<QPushButton *>("installButton")->isEnabled());
  page.findChild<QPushButton *>("installButton")->click();
  ASSERT_TRUE(ctl_test::pump_until([&] { return ok.has_value(); }, 120));
  EXPECT_TRUE(*ok);
  EXPECT_TRUE(fs::exists(record));
  // Checked again after the installation, because the page switches views while installing and
  // must not bring the buttons back when it returns to the list.
  EXPECT_FALSE(page.findChild<QDialogButtonBox *>("buttons")->isVisible());

  std::vector<std::string> sent = split(eval(owner, {"set", "::sent"}).text.toStdString());
  ASSERT_GE(sent.size(), 2u);
  // The list request has just two words. The installation further down carries "-q forever" as
  // well, between the target and the command.
  EXPECT_EQ(sent.front(), "agent getPackageInfo");
  std::vector<std::string> last;
  // Other requests may surround the installation, so it is found by its command name and not by
  // its position.
  for (const std::string &s : sent)
    if (s.find("installPackage") != std::string::npos) last = split(s);
  std::string rsp = tree("zpkg") + "/site.rsp";
  ASSERT_EQ(last.size(), 4u);
  EXPECT_EQ(last[0], "agent");
  EXPECT_EQ(last[1], "-q");
  EXPECT_EQ(last[2], "forever");
  // The command travels as one word that is a list itself. Its package list reads plain "zpkg"
  // because a one-element list of a simple name has the same text as the name.
  EXPECT_EQ(split(last[3]),
            (std::vector<std::string>{"installPackage", "zpkg", "", "-interactive", "-respfile", rsp, "-record", record}));
}

TEST_F(Panel, DirectoryBrowserKeepsTheLinkTheUserWalked) {
  fs::create_directories(scratch / "tree/sub");
  fs::create_directories(scratch / "elsewhere");
  // tree/out leads to elsewhere. The dialog must answer with the path through tree/out, not with
  // the directory behind the link.
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "tree/out");
  struct Case {
    const char *what;
    std::string opened_in;
    bool confirm;
    std::string expect;
  };
  const Case cases[] = {
      {"confirmed in a subdirectory", scratch / "tree/sub", true, scratch / "tree/sub"},
      {"confirmed in a linked directory", scratch / "tree/out", true, scratch / "tree/out"},
      {"cancelled", scratch / "tree/sub", false, ""},
  };
  for (const Case &c : cases) {
    CtlBrowseDialog dialog("Select a directory", QString::fromStdString(scratch / "tree"));
    dialog.show();
    dialog.setDirectory(QString::fromStdString(c.opened_in));
    dialog.selectFile(QString::fromStdString(c.opened_in));
    // The dialog is never run modally: accept() and reject() set its outcome directly, and
    // GetDirectory() is read afterwards.
    if (c.confirm) dialog.accept();
    else dialog.reject();
    EXPECT_EQ(dialog.GetDirectory().toStdString(), c.expect) << c.what;
  }
}

// The file dialogs open at a size that shows every column of their list, and
// Help shows the page's help (not the hint line) behind the standard help icon.
TEST_F(Panel, DialogsShowTheirColumnsAndHelpExplainsThePage) {
  auto panel = open_panel();
  fs::create_directories(scratch / "files");
  zt::write_file(scratch / "files/a.rsp", "[response zsql]\n");
  // The defaults describe a dialog that was never measured: -1 hidden columns and native true both
  // fail the checks below, so a view that cannot be found is not mistaken for a good one.
  struct Seen {
    std::string title;
    int hidden_columns = -1;
    int columns = 0;
    bool native = true;
    std::string layout;
  };
  std::vector<Seen> seen;
  // The chooser gets the prepared dialog in place of a user. It captures locals of this test, so
  // it is removed again right after the two clicks.
  CtlPackagePage::SetFileChooser([&](QFileDialog *dialog) {
    dialog->setDirectory(QString::fromStdString(scratch / "files"));
    dialog->show();
    auto *view = dialog->findChild<QTreeView *>("treeView");
    Seen s;
    s.title = dialog->windowTitle().toStdString();
    s.native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    // The file model fills in the background, so the widths are measured only when a row is
    // present and the view is visible.
    if (view && ctl_test::pump_until([&] { return view->isVisible() && view->model()->rowCount(view->rootIndex()) > 0; })) {
      QHeaderView *header = view->header();
      s.columns = header->count();
      s.hidden_columns = 0;
      for (int c = 0; c < header->count(); c++) {
        s.layout += std::to_string(header->sectionViewportPosition(c)) + "+" + std::to_string(header->sectionSize(c)) +
                    "(" + std::to_string(header->sectionSizeHint(c)) + ") ";
        // A column counts as cut when it is hidden, when its right edge lies beyond the viewport,
        // or when it is narrower than its header needs. At position 300 with width 100 the edge is
        // 400, which is too far in a viewport of 380.
        if (header->isSectionHidden(c) ||
            header->sectionViewportPosition(c) + header->sectionSize(c) > view->viewport()->width() ||
            header->sectionSize(c) < header->sectionSizeHint(c))
          s.hidden_columns++;
      }
      s.layout += "in " + std::to_string(view->viewport()->width());
    }
    // The number is the count of dialogs seen so far, so the response dialog gives dialog-0.png
    // and the record dialog dialog-1.png. The picture is taken before the entry is added.
    ctl_test::screenshot_not_blank(dialog, scratch / ("dialog-" + std::to_string(seen.size()) + ".png"));
    seen.push_back(s);
    return QString();
  });
  child<QPushButton>(*panel, "responseBrowse")->click();
  child<QPushButton>(*panel, "recordBrowse")->click();
  CtlPackagePage::SetFileChooser(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen &s : seen) {
    EXPECT_FALSE(s.native) << s.title;
    // Qt's file model has the columns name, size, type and date.
    EXPECT_EQ(s.columns, 4) << s.title;
    EXPECT_EQ(s.hidden_columns, 0) << s.title << ": a column is cut: " << s.layout;
  }
  CtlBrowseDialog browse("Select a directory", QString::fromStdString(scratch.path()));
  EXPECT_GE(browse.width(), 700);
  // The help button: the platform's help symbol, and a text of its own.
  auto *buttons = child<QDialogButtonBox>(*panel, "buttons");
  QPushButton *help = buttons->button(QDialogButtonBox::Help);
  ASSERT_NE(help, nullptr);
  // A null icon has the cache key 0, so this rules out a button without any icon before the
  // pictures are compared.
  EXPECT_EQ(help->icon().cacheKey() == 0, false);
  // The two icons are separate objects, so they are compared by the pixels they draw at size 16.
  EXPECT_EQ(help->icon().pixmap(16).toImage(),
            panel->style()->standardIcon(QStyle::SP_TitleBarContextHelpButton).pixmap(16).toImage());
  help->click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text, child<QLabel>(*panel, "hintLabel")->text());
  EXPECT_NE(shown[0].text.toStdString().find("never changed"), std::string::npos) << shown[0].text.toStdString();
}

TEST_F(Panel, SettingsPageReadsAndWritesTheRegistryStandIn) {
  // The doubled backslash is C++ escaping; the file has a single one in the section name. The
  // version and the protocol are left out on purpose for the table below.
  zt::write_file(home / "config/registry.ini",
                 "[SOFTWARE\\ZULMAR]\nAGENT_DIR = /srv/agent\nAGENT_PACKAGE_DIR = /srv/pkgs\n"
                 "CONSOLE_IP_ADDRESS = 127.0.0.1\n");
  struct Read {
    const char *what;
    int (*fn)(std::string *);
    const char *value;
    int rc;
  };
  // A missing setting with a default fills in the value and still returns a non-zero code, so a
  // caller can tell it from a stored one. Once the protocol is saved further down, the same
  // function returns 0.
  const Read reads[] = {{"protocol default", swaauNetworkProtocol, "TCP/IP", 7},
                        {"version missing", swaauAgentVersion, "", kSwaauNotFound},
                        {"agent directory", swaauAgentDir, "/srv/agent", 0},
                        {"package directory", swaauPackageDir, "/srv/pkgs", 0}};
  for (const Read &r : reads) {
    // The junk shows that every function overwrites its output, including the one that finds no
    // value and must leave it empty.
    std::string v = "junk";
    EXPECT_EQ(r.fn(&v), r.rc) << r.what;
    EXPECT_EQ(v, r.value) << r.what;
  }
  auto panel = open_panel();
  panel->pages()->setCurrentWidget(panel->settingsPage());
  // Connects before it asks for the reload and disconnects before it returns. The slot writes to a
  // local variable, so a connection left in place would write to a dead one at the next reload.
  auto reload = [&] {
    bool shown_values = false;
    auto c = QObject::connect(panel->settingsPage(), &CtlSettingsPage::agentValuesShown, [&] { shown_values = true; });
    panel->settingsPage()->Reload();
    EXPECT_TRUE(ctl_test::pump_until([&] { return shown_values; }));
    QObject::disconnect(c);
  };
  reload();
  auto text = [&](const char *name) { return child<QLineEdit>(*panel, name)->text().toStdString(); };
  auto placeholder = [&](const char *name) { return child<QLineEdit>(*panel, name)->placeholderText().toStdString(); };
  // No agent answers here: the values come from the home, where the agent keeps them,
  // before the product's settings.
  EXPECT_EQ(text("protocolEdit"), "TCP/IP");
  EXPECT_EQ(text("agentDirEdit"), home / "network/agent");
  EXPECT_EQ(text("packageDirEdit"), home / "network/agent/packages");
  EXPECT_EQ(text("consoleEdit"), "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))");
  // No agent has run, so there is no version file and no setting: the field says why.
  EXPECT_EQ(text("versionEdit"), "");
  EXPECT_NE(placeholder("versionEdit").find("not known: " + home / "network/agent/TOLVEX.ver"), std::string::npos)
      << placeholder("versionEdit");
  child<QLineEdit>(*panel, "protocolEdit")->setText("TCP/IPv6");
  child<QLineEdit>(*panel, "versionEdit")->setText("7.3");
  // Saving has to finish within the click, as the settings are read back right after it.
  child<QPushButton>(*panel, "saveButton")->click();
  std::string v;
  EXPECT_EQ(swaauNetworkProtocol(&v), 0);
  EXPECT_EQ(v, "TCP/IPv6");
  EXPECT_EQ(swaauAgentVersion(&v), 0);
  EXPECT_EQ(v, "7.3");
  // The product's values stay as they were.
  EXPECT_EQ(swaauAgentDir(&v), 0);
  EXPECT_EQ(v, "/srv/agent");
  // A value the home cannot give comes from the settings, else says why.
  fs::remove(home / "network/admin/snmp.zul");
  reload();
  EXPECT_EQ(text("versionEdit"), "7.3");
  EXPECT_EQ(text("consoleEdit"), "127.0.0.1");
  // With the settings gone as well, no source is left. The field must be empty and the placeholder
  // must name the file that was looked for.
  zt::write_file(home / "config/registry.ini", "");
  reload();
  EXPECT_EQ(text("consoleEdit"), "");
  EXPECT_NE(placeholder("consoleEdit").find("not known: "), std::string::npos);
  EXPECT_NE(placeholder("consoleEdit").find("snmp.zul"), std::string::npos) << placeholder("consoleEdit");
  EXPECT_TRUE(ctl_test::screenshot_not_blank(panel.get(), scratch / "agent.png"));
}

TEST_F(Panel, AgentRequestsAreListsAndFallBackWithoutAnAgent) {
  CtlTclOwner owner;
  // A stand-in for the forwarding procedure records what it was asked.
  ASSERT_EQ(eval(owner, {"proc", "remote", "peer request", "return $request"}).code, TCL_OK);
  // A blank, a closing brace and a command that would end the test process if it were ever run as
  // script text.
  std::string dir = "/srv/a b}[exit]";
  CtlEvalResult r = eval(owner, waauSetPackageDirRequest(QString::fromStdString(dir)));
  ASSERT_EQ(r.code, TCL_OK);
  EXPECT_EQ(split(r.text.toStdString()), (std::vector<std::string>{"setPackageDir", dir}));
  EXPECT_EQ(eval(owner, waauAgentDirRequest()).text.toStdString(), "infoComm rootDir");
  EXPECT_EQ(eval(owner, waauConsoleAddressRequest()).text.toStdString(), "infoPeer gryphConsole ipaddress");
}

// True when something accepts a connection on the loopback port. If no socket can be made, connect
// fails on the bad descriptor and the answer is false.
bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The Agent page beside a real agent that the panel starts as its child: the
// agent's values, the state across start and stop, a start refused while an
// agent serves the home (the panel's own, or one started elsewhere).
TEST_F(Panel, TheAgentPageFollowsARealForegroundAgent) {
  auto control = std::make_unique<CtlForegroundAgent>(zt::bin_dir() + "/zulmaragent", home.path());
  // The panel takes ownership in the next line. This pointer stays usable for as long as the panel
  // exists.
  CtlForegroundAgent *agent = control.get();
  auto panel = open_panel(std::move(control));
  panel->pages()->setCurrentWidget(panel->settingsPage());
  auto *state = child<QLabel>(*panel, "serviceState");
  auto *start = child<QPushButton>(*panel, "startButton");
  auto *stop = child<QPushButton>(*panel, "stopButton");
  auto text = [&](const char *name) { return child<QLineEdit>(*panel, name)->text().toStdString(); };
  EXPECT_EQ(state->text().toStdString(), "stopped");
  ASSERT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());

  // The start takes effect within the click: the process id, the label and both buttons are
  // checked without pumping events.
  start->click();
  const pid_t pid = agent->pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(state->text().toStdString(), "running (process " + std::to_string(pid) + ")");
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(start->isEnabled());
  // The open port and the version file are separate signs of readiness, and the values read below
  // need both: the agent must answer, and its version must be known.
  ASSERT_TRUE(zt::eventually(60, [&] { return listening(port) && fs::exists(home / "network/agent/TOLVEX.ver"); }));
  bool shown_values = false;
  QObject::connect(panel->settingsPage(), &CtlSettingsPage::agentValuesShown, [&] { shown_values = true; });
  panel->settingsPage()->Reload();
  ASSERT_TRUE(ctl_test::pump_until([&] { return shown_values; }));
  struct Field {
    const char *name;
    std::string expect;
  };
  const Field fields[] = {
      {"versionEdit", "TOLVEX for Linux: Version 7.3.2.1.3 - Production"},
      {"agentDirEdit", home / "network/agent"},
      {"packageDirEdit", home / "network/agent/packages"},
      {"consoleEdit", "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=" + std::to_string(port) + "))"},
  };
  for (const Field &f : fields) EXPECT_EQ(text(f.name), f.expect) << f.name;
  EXPECT_TRUE(ctl_test::screenshot_not_blank(panel.get(), scratch / "agent-running.png"));

  // A second start is refused with the reason; the running agent stays the panel's child.
  panel->settingsPage()->StartAgent();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(shown[0].text.toStdString(), "The agent was not started: an agent already serves " + home.path() +
                                             " (process " + std::to_string(pid) + "); stop it first");
  EXPECT_EQ(agent->pid(), pid);
  EXPECT_TRUE(listening(port));

  stop->click();
  // The child was the panel's own, so its exit status could be collected and is part of the text.
  EXPECT_EQ(state->text().toStdString(), "stopped (exit status 0)");
  EXPECT_TRUE(start->isEnabled());
  EXPECT_TRUE(zt::eventually(30, [&] { return !listening(port); }));

  // An agent started outside the panel shows as running, and Start is refused.
  zt::Child other({zt::bin_dir() + "/zulmaragent"},
                  {{"ZULMAR_HOME", home.path()}, {"XKP_ADMIN", ""}, {"ZULMAR_MESSAGES", ""}, {"NOTIFY_SOCKET", ""}},
                  scratch.path());
  const std::string elsewhere = "running (process " + std::to_string(other.pid()) + ", started outside the panel)";
  // Nobody tells the panel about this process. Pumping events is enough, so the page has to notice
  // the change by itself.
  ASSERT_TRUE(ctl_test::pump_until([&] { return state->text().toStdString() == elsewhere; }))
      << state->text().toStdString() << "\n" << other.err();
  EXPECT_FALSE(start->isEnabled());
  panel->settingsPage()->StartAgent();
  // The first entry is the refusal from earlier, so the new one is at index 1.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[1].text.toStdString().find("(process " + std::to_string(other.pid()) + ")"), std::string::npos);
  // A process id of 0 means that the control has no child of its own.
  EXPECT_EQ(agent->pid(), 0) << "the panel started a child while another agent served the home";
  // Stop reaches it through its process id.
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  // The agent is a child of the test, not of the panel, so the test waits for it and checks its
  // exit status.
  EXPECT_TRUE(other.wait(30));
  EXPECT_EQ(other.exit_code(), 0) << other.err();
  // No exit status this time: the process was not the panel's child, so the panel has no status to
  // collect.
  EXPECT_EQ(state->text().toStdString(), "stopped");
}

// A started child that dies shows as stopped with how it ended, and is reaped.
TEST_F(Panel, AChildThatDiesShowsStoppedWithItsExitStatus) {
  struct Case {
    const char *what;
    const char *death;
    std::string state;
  };
  // The first script ends normally with status 3. In the second, $$ is the shell's own process id,
  // so the shell kills itself and ends by signal 9 without an exit status.
  const Case cases[] = {
      {"exits with a status", "exit 3", "stopped (exit status 3)"},
      {"killed by a signal", "kill -KILL $$", "stopped (killed by signal 9 (Killed))"},
  };
  for (const Case &c : cases) {
    // The child writes its own pid before it dies: the start's first refresh
    // may already have reaped it and cleared the pid the control keeps.
    std::string program = scratch / "dying-agent";
    std::string pid_file = scratch / "dying-agent.pid";
    // Removes the pid file of the previous case, so an old process id cannot be read in place of
    // the new one. In the first case there is nothing to remove, and the result is ignored.
    unlink(pid_file.c_str());
    zt::write_file(program, "#!/bin/sh\necho $$ > '" + pid_file + "'\n" + c.death + "\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // The page gets only a raw pointer, so the control stays with the test. Declared before the
    // page, it is destroyed after it.
    auto control = std::make_unique<CtlForegroundAgent>(program, home.path());
    CtlSettingsPage page(nullptr, control.get());
    page.show();
    auto *state = page.findChild<QLabel *>("serviceState");
    page.StartAgent();
    // The page must find out about the death while events are pumped; nothing here asks it to
    // refresh.
    ASSERT_TRUE(ctl_test::pump_until([&] { return state->text().toStdString() == c.state; }))
        << c.what << ": " << state->text().toStdString();
    EXPECT_TRUE(page.findChild<QPushButton *>("startButton")->isEnabled()) << c.what;
    // Reaped: not even a zombie is left.
    const pid_t pid = static_cast<pid_t>(std::stol(zt::read_file(pid_file)));
    ASSERT_GT(pid, 0) << c.what;
    // Signal 0 delivers nothing and only tests whether the process exists. A zombie would still
    // count as existing and give 0, so -1 with ESRCH proves that the child was reaped.
    EXPECT_EQ(kill(pid, 0), -1) << c.what;
    EXPECT_EQ(errno, ESRCH) << c.what;
    // The start itself succeeded, so the early death appears in the state label and raises no
    // message box.
    EXPECT_TRUE(shown.empty()) << c.what;
  }
}

}  // namespace
