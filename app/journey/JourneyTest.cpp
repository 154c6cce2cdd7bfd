// A new user's first session with the real program: the program's own main() on a private X server with a
// window manager, driven only through the X server as a person drives it (xdotool moves the pointer, clicks,
// drags and types; menus are opened and their items chosen with the mouse; questions are answered with
// their buttons). The widgets are only looked at, to learn where on the screen to click and what they
// show. Against real servers started here: pure-ftpd plain and with TLS, OpenSSH over SFTP and Apache
// WebDAV, each leg downloads a file by dragging its row, a folder through the menu and uploads a file
// through the transfer queue, checks the bytes on disk, then deletes a file in the right pane through the
// Edit menu. Ctrl+Q ends the program, which must have saved its settings and its windows.
//
// The steps run on a thread of their own: a menu, a question or a drag runs a nested event loop on the main
// thread, and the steps must go on while it runs. They see the widgets only through calls queued to the
// main thread. The first wrong result ends the run with the step's name and a screenshot; every step leaves
// a screenshot in $KESTROW_JOURNEY_SHOTS (default: a new folder in the temporary folder).
//   KESTROW_JOURNEY_LEGS=ftp,ftps,sftp,dav   the legs to run, in this order (default all)
//   KESTROW_JOURNEY_GO_ON=1                  a failed transfer or delete step does not end its leg (the run
//                                            still fails): every fault of a build in one run
#include "engine/EngineConstants.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestHome.h"
#include "window/NTypeHeadOutline.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// app/main.cpp's main(), built for this test under another name.
int KestrowMain(int argc, char** argv);

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Set when the application object exists (the driver may queue calls to it) and when it starts quitting.
std::promise<void> gApplicationMade;
std::atomic<bool> gAboutToQuit{false};

void NoteApplication() {
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { gAboutToQuit = true; });
    gApplicationMade.set_value();
}
Q_COREAPP_STARTUP_FUNCTION(NoteApplication)

// ---- Files ----

std::string Bytes(size_t size, quint32 seed) {
    std::string bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// The file's bytes, or nullopt-like "missing" flag.
bool ReadFile(const fs::path& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *bytes = all.str();
    return true;
}

bool SameBytes(const fs::path& path, const std::string& expected) {
    std::string bytes;
    return ReadFile(path, &bytes) && bytes == expected;
}

// What a leg moves: a file to download, a folder (with a sub-folder) to download, a file to upload.
struct Payload {
    std::string file = Bytes(700 * 1024 + 13, 1);
    std::string inFolder = Bytes(90 * 1024 + 7, 2);
    std::string inSubFolder = Bytes(33 * 1024 + 1, 3);
    std::string upload = Bytes(400 * 1024 + 5, 4);
};

// ---- One leg: a server and how to reach it ----

struct Leg {
    std::string name;    // ftp, ftps, sftp, dav
    int protocol = 0;    // the quick-connect protocol
    std::string address; // host:port
    std::string user, password;
    std::string remoteFolder; // typed in the sheet; empty: none
    fs::path remoteRoot;      // where the remote folder is on this machine's disk
    bool loginSheet = false;  // the password is typed in the login sheet, not the quick-connect sheet
    bool certificateQuestion = false;
    bool hostKeyQuestion = false;
};

// ---- The driver ----

class Driver {
public:
    Driver(std::string shots, std::vector<Leg> legs, fs::path home)
        : shots_(std::move(shots)), legs_(std::move(legs)), home_(std::move(home)) {}

    // The whole journey; false with Failure() set at the first wrong result.
    bool Run();
    const std::string& Failure() const { return failure_; }
    int WindowsAtQuit() const { return windowsAtQuit_; }
    fs::file_time_type QuitAt() const { return quitAt_; }
    const Payload& Data() const { return payload_; }

private:
    bool RunLeg(const Leg& leg);

    // Queued to the main thread; the driver waits for the answer.
    template <typename F> auto OnMain(F&& f) -> decltype(f()) {
        using R = decltype(f());
        R result{};
        // Once the program quits, its widgets go: nothing is asked of them any more.
        if (gAboutToQuit)
            return result;
        QMetaObject::invokeMethod(
            qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    bool Fail(const std::string& why) {
        if (failure_.empty())
            failure_ = step_ + ": " + why;
        else
            failure_ += "\n" + step_ + ": " + why;
        Shot("FAILED-" + step_);
        std::fprintf(stderr, "journey step \"%s\" failed: %s\n", step_.c_str(), why.c_str());
        return false;
    }
    // With KESTROW_JOURNEY_GO_ON set, a failed transfer or delete step does not end the leg, so that one run
    // shows every fault (the run still fails). Whatever the failed step left open is closed first.
    bool GoOn() {
        if (!goOn_)
            return false;
        Key("Escape");
        // A message left up: its default button.
        const QPoint button = OnMain([] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (qobject_cast<QDialog*>(top) != nullptr && top->isVisible())
                    for (QPushButton* candidate : top->findChildren<QPushButton*>())
                        if (candidate->isVisible() && candidate->isDefault())
                            return Centre(candidate);
            return QPoint();
        });
        if (!button.isNull())
            Click(button);
        return true;
    }
    void Step(const std::string& name) {
        step_ = name;
        std::fprintf(stderr, "journey step: %s\n", name.c_str());
        if (appMade_)
            GotItForTheTutorial();
    }
    // The first session's tutorial points at a control now and then: its popover is put away by its button,
    // as a new user does, before it can take a click meant for the window under it.
    void GotItForTheTutorial() {
        for (int number = 1; number <= 4; ++number) {
            const QPoint button = OnMain([number] {
                QWidget* popover =
                    Visible(QStringLiteral("DemoPopover%1").arg(number).toLatin1().constData());
                QWidget* close =
                    VisibleIn(popover, QStringLiteral("iClose%1").arg(number).toLatin1().constData());
                return close != nullptr ? close->mapToGlobal(close->rect().center()) : QPoint();
            });
            if (button.isNull())
                continue;
            Click(button);
            const std::string name = "DemoPopover" + std::to_string(number);
            if (!WaitFor([&] { return OnMain([&] { return Visible(name.c_str()) == nullptr; }); }, 3s))
                Fail("the tutorial's " + name + " is still there 3 s after its button");
        }
    }
    void Shot(const std::string& name) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++shotNumber_);
        const QString path = QString::fromStdString(shots_ + "/" + prefix + name + ".png");
        OnMain([&] {
            QScreen* screen = QGuiApplication::primaryScreen();
            return screen != nullptr && screen->grabWindow(0).save(path);
        });
    }
    // Polls the condition until it holds or the limit passes.
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            if (condition())
                return true;
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(40ms);
        }
    }

    // ---- What a person does, through the X server ----
    static bool Xdo(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testenv::RunProgram(argv) == 0;
    }
    static std::string N(int value) { return std::to_string(value); }
    bool Click(QPoint at, int count = 1) {
        if (at.isNull())
            return false;
        std::vector<std::string> args{"mousemove", N(at.x()), N(at.y()), "sleep", "0.05", "click"};
        if (count > 1)
            args.insert(args.end(), {"--repeat", N(count), "--delay", "80"});
        args.push_back("1");
        return Xdo(args);
    }
    bool Type(const std::string& text) { return Xdo({"type", "--delay", "8", text}); }
    bool Key(const std::string& keys) { return Xdo({"key", keys}); }
    // Press on a row, move in small steps with pauses (a drag starts after the first moves), let go over the
    // target.
    bool Drag(QPoint from, QPoint to) {
        // The pause keeps the press from making a double click with a click just before.
        std::vector<std::string> args{"mousemove", N(from.x()), N(from.y()), "sleep",
                                      "0.7",       "mousedown", "1"};
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = from + (to - from) * i / 8;
            args.insert(args.end(), {"sleep", "0.06", "mousemove", N(at.x()), N(at.y())});
        }
        args.insert(args.end(), {"sleep", "0.3", "mouseup", "1"});
        return Xdo(args);
    }

    // ---- Where things are (looked up on the main thread) ----
    // The main windows: the ones with panes (their titles change with what the panes show).
    static QList<QMainWindow*> MainWindows() {
        QList<QMainWindow*> windows;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<QMainWindow*>(top);
                window != nullptr && window->isVisible() &&
                !window->findChildren<NTypeHeadOutline*>().isEmpty() &&
                !window->findChildren<QSplitter*>().isEmpty())
                windows << window;
        return windows;
    }
    // The window this journey works in: the active main window when it starts, kept from then on.
    static QMainWindow* FrontWindow() {
        static QPointer<QMainWindow> chosen;
        if (chosen != nullptr && chosen->isVisible())
            return chosen;
        const QList<QMainWindow*> windows = MainWindows();
        for (QMainWindow* window : windows)
            if (window->isActiveWindow())
                return chosen = window;
        return windows.isEmpty() ? nullptr : (chosen = windows.first());
    }
    // The pane lists of the front window, left to right, as they are shown.
    static std::vector<QTreeView*> Panes() {
        std::vector<QTreeView*> panes;
        QMainWindow* window = FrontWindow();
        if (window == nullptr)
            return panes;
        for (NTypeHeadOutline* view : window->findChildren<NTypeHeadOutline*>())
            if (view->isVisible() && view->width() > 40)
                panes.push_back(view);
        std::sort(panes.begin(), panes.end(), [](QWidget* a, QWidget* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
        });
        return panes;
    }
    static QTreeView* Pane(bool left) {
        const std::vector<QTreeView*> panes = Panes();
        if (panes.size() < 2)
            return nullptr;
        return left ? panes.front() : panes.back();
    }
    static QModelIndex RowNamed(QTreeView* view, const QString& name) {
        QAbstractItemModel* model = view != nullptr ? view->model() : nullptr;
        if (model == nullptr)
            return {};
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model->index(row, 0, view->rootIndex());
            if (index.data(Qt::DisplayRole).toString() == name)
                return index;
        }
        return {};
    }
    QStringList Names(bool left) {
        return OnMain([&] {
            QStringList names;
            QTreeView* view = Pane(left);
            if (view == nullptr || view->model() == nullptr)
                return names;
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                names << view->model()->index(row, 0, view->rootIndex()).data(Qt::DisplayRole).toString();
            return names;
        });
    }
    std::string Shown(bool left) { return Names(left).join(", ").toStdString(); }
    // A point on the row's name, on the screen.
    QPoint RowPoint(bool left, const std::string& name) {
        return OnMain([&] {
            QTreeView* view = Pane(left);
            const QModelIndex index = RowNamed(view, QString::fromStdString(name));
            if (!index.isValid())
                return QPoint();
            view->scrollTo(index);
            const QRect rect = view->visualRect(index);
            if (!rect.isValid())
                return QPoint();
            return view->viewport()->mapToGlobal(
                QPoint(rect.left() + std::min(40, rect.width() / 2), rect.center().y()));
        });
    }
    QStringList SelectedNames(bool left) {
        return OnMain([&] {
            QStringList names;
            QTreeView* view = Pane(left);
            if (view == nullptr || view->selectionModel() == nullptr)
                return names;
            for (const QModelIndex& index : view->selectionModel()->selectedRows())
                names << index.data(Qt::DisplayRole).toString();
            return names;
        });
    }
    // A click on the row, then a look that it alone is chosen, as a person checks before choosing a command:
    // on a loaded machine a click can land while the pane is busy, and a person clicks once more.
    // Another of the program's windows (the Transfers window, placed in the middle of the screen) may cover
    // the point: a user first brings the main window forward by its title bar.
    bool UncoverFrontWindowAt(QPoint at) {
        const auto covered = [&] {
            return OnMain([&] {
                QMainWindow* front = FrontWindow();
                QWidget* top = QApplication::topLevelAt(at);
                return front != nullptr && top != nullptr && top != front;
            });
        };
        if (at.isNull() || !covered())
            return true;
        const QPoint title = OnMain([] {
            QMainWindow* front = FrontWindow();
            if (front == nullptr)
                return QPoint();
            const QRect frame = front->frameGeometry();
            return QPoint(frame.center().x(), frame.top() + (front->geometry().top() - frame.top()) / 2);
        });
        return Click(title) && WaitFor([&] { return !covered(); }, std::chrono::seconds(3));
    }
    bool ChooseRow(bool left, const std::string& name) {
        const QStringList wanted{QString::fromStdString(name)};
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!UncoverFrontWindowAt(RowPoint(left, name)) || !Click(RowPoint(left, name)))
                return false;
            if (WaitFor([&] { return SelectedNames(left) == wanted; }, std::chrono::seconds(3)))
                return true;
        }
        return false;
    }
    // An empty place in the pane, below its rows: a click there moves the focus without choosing a row.
    QPoint EmptyPoint(bool left) {
        return OnMain([&] {
            QTreeView* view = Pane(left);
            if (view == nullptr)
                return QPoint();
            const QRect area = view->viewport()->rect();
            return view->viewport()->mapToGlobal(QPoint(area.center().x(), area.bottom() - 8));
        });
    }
    static QWidget* Visible(const char* objectName) {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->isVisible() && widget->objectName() == QLatin1String(objectName))
                return widget;
        return nullptr;
    }
    static QWidget* VisibleIn(QWidget* parent, const char* objectName) {
        if (parent == nullptr)
            return nullptr;
        for (QWidget* widget : parent->findChildren<QWidget*>(QLatin1String(objectName)))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    static QPoint Centre(QWidget* widget) {
        return widget != nullptr ? widget->mapToGlobal(widget->rect().center()) : QPoint();
    }
    bool Showing(const char* objectName) {
        return OnMain([&] { return Visible(objectName) != nullptr; });
    }
    // Clicks a button of the visible window or sheet with that object name.
    bool Press(const char* window, const char* button) {
        const QPoint at = OnMain([&] {
            QWidget* found = VisibleIn(Visible(window), button);
            return found != nullptr && found->isEnabled() ? Centre(found) : QPoint();
        });
        if (at.isNull())
            return Fail(std::string("no enabled button ") + button + " in " + window);
        return Click(at);
    }
    // Clicks into a field of the visible window and replaces its text by typing.
    bool Fill(const char* window, const char* field, const std::string& text) {
        const QPoint at = OnMain([&] {
            QWidget* found = VisibleIn(Visible(window), field);
            if (auto* combo = qobject_cast<QComboBox*>(found);
                combo != nullptr && combo->lineEdit() != nullptr)
                found = combo->lineEdit();
            return Centre(found);
        });
        if (at.isNull())
            return Fail(std::string("no field ") + field + " in " + window);
        if (!Click(at) || !Key("ctrl+a") || !Key("BackSpace"))
            return Fail("cannot click or clear " + std::string(field));
        if (!text.empty() && !Type(text))
            return Fail("cannot type into " + std::string(field));
        const bool typed = WaitFor(
            [&] {
                return OnMain([&] {
                    QWidget* found = VisibleIn(Visible(window), field);
                    if (auto* combo = qobject_cast<QComboBox*>(found))
                        return combo->currentText().toStdString() == text;
                    auto* edit = qobject_cast<QLineEdit*>(found);
                    return edit != nullptr && edit->text().toStdString() == text;
                });
            },
            3s);
        return typed || Fail("the field " + std::string(field) + " does not hold what was typed");
    }
    // Opens a menu of the front window's menu bar by its title and clicks the item of that action.
    bool ChooseMenu(const char* menuName, const char* action) {
        const QPoint title = OnMain([&] {
            QMainWindow* window = FrontWindow();
            QMenuBar* bar = window != nullptr ? window->findChild<QMenuBar*>() : nullptr;
            QMenu* menu = bar != nullptr ? bar->findChild<QMenu*>(QLatin1String(menuName)) : nullptr;
            if (menu == nullptr || !bar->isVisible())
                return QPoint();
            return bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center());
        });
        if (title.isNull())
            return Fail(std::string("the front window shows no menu ") + menuName);
        if (!Click(title))
            return Fail("cannot click the menu's title");
        QPoint item;
        bool disabled = false;
        const bool open = WaitFor(
            [&] {
                item = OnMain([&] {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        auto* menu = qobject_cast<QMenu*>(widget);
                        if (menu == nullptr || !menu->isVisible() ||
                            menu->objectName() != QLatin1String(menuName))
                            continue;
                        for (QAction* candidate : menu->actions())
                            if (candidate->isVisible() &&
                                candidate->property("kestrowAction").toString() == QLatin1String(action)) {
                                disabled = !candidate->isEnabled();
                                return menu->mapToGlobal(menu->actionGeometry(candidate).center());
                            }
                    }
                    return QPoint();
                });
                return !item.isNull();
            },
            3s);
        if (!open) {
            Key("Escape");
            return Fail(std::string("the menu ") + menuName + " did not open with an item " + action);
        }
        Shot(std::string("menu-") + action);
        if (disabled) {
            Key("Escape");
            return Fail(std::string("the menu item ") + action + " is disabled");
        }
        return Click(item);
    }
    // Opens the combo box of the visible window and clicks the item with that data.
    bool ChooseInCombo(const char* window, const char* comboName, int data) {
        const QPoint at = OnMain([&] { return Centre(VisibleIn(Visible(window), comboName)); });
        if (at.isNull() || !Click(at))
            return Fail(std::string("no combo box ") + comboName);
        QPoint item;
        WaitFor(
            [&] {
                item = OnMain([&] {
                    auto* combo = qobject_cast<QComboBox*>(VisibleIn(Visible(window), comboName));
                    if (combo == nullptr || !combo->view()->isVisible())
                        return QPoint();
                    const int row = combo->findData(data);
                    const QModelIndex index = combo->model()->index(row, 0);
                    QAbstractItemView* list = combo->view();
                    return list->viewport()->mapToGlobal(list->visualRect(index).center());
                });
                return !item.isNull();
            },
            3s);
        if (item.isNull() || !Click(item))
            return Fail(std::string("the list of ") + comboName + " did not open");
        const bool chosen = WaitFor(
            [&] {
                return OnMain([&] {
                    auto* combo = qobject_cast<QComboBox*>(VisibleIn(Visible(window), comboName));
                    return combo != nullptr && combo->currentData().toInt() == data;
                });
            },
            3s);
        return chosen || Fail(std::string("the choice in ") + comboName + " did not take");
    }
    // Answers the question sheet that is up with its Yes button, waiting for it up to the limit.
    bool AnswerYes(std::chrono::milliseconds limit, const std::string& what) {
        if (!WaitFor([&] { return Showing("Question"); }, limit))
            return Fail("no question " + what);
        // Painted before the picture.
        std::this_thread::sleep_for(300ms);
        Shot("question-" + step_);
        if (!Press("Question", "iYesBt"))
            return false;
        return WaitFor([&] { return !Showing("Question"); }, 5s) || Fail("the question stays up");
    }

    std::string shots_;
    std::vector<Leg> legs_;
    fs::path home_;
    Payload payload_;
    std::string step_ = "start", failure_;
    bool appMade_ = false;
    const bool goOn_ = std::getenv("KESTROW_JOURNEY_GO_ON") != nullptr;
    int shotNumber_ = 0;
    int windowsAtQuit_ = 0;
    fs::file_time_type quitAt_;
};

bool Driver::Run() {
    Step("start");
    if (gApplicationMade.get_future().wait_for(60s) != std::future_status::ready)
        return Fail("the application object was never made");
    appMade_ = true;
    // The very first start shows the welcome splash over the first windows: closed as a user does (the
    // window manager's close), it fades and goes, and the window under it is the one in use.
    const bool splash = WaitFor([&] { return OnMain([] { return Visible("Intro") != nullptr; }); }, 60s);
    if (!splash)
        return Fail("the welcome splash of a first start did not appear");
    Shot("welcome-splash");
    Step("close the welcome splash");
    const QPoint inside = OnMain([] {
        QWidget* intro = Visible("Intro");
        return intro != nullptr ? intro->mapToGlobal(intro->rect().center()) : QPoint();
    });
    if (inside.isNull() || !Click(inside) || !Key("alt+F4"))
        return Fail("cannot close the welcome splash");
    if (!WaitFor([&] { return OnMain([] { return Visible("Intro") == nullptr; }); }, 10s))
        return Fail("the welcome splash is still there 10 s after its close");
    const bool shown = WaitFor(
        [&] {
            return OnMain([] {
                return QApplication::activeWindow() != nullptr && !MainWindows().isEmpty() &&
                       Pane(true) != nullptr && Pane(true)->model() != nullptr &&
                       Pane(true)->model()->rowCount(Pane(true)->rootIndex()) > 0;
            });
        },
        60s);
    if (!shown)
        return Fail("no main window with two panes appeared");
    // The window manager has placed the windows and the first listings are in.
    std::this_thread::sleep_for(500ms);
    Shot("started");

    Step("open the right pane by dragging the divider");
    // A first start shows the left side only; the divider waits at the window's right edge.
    QPoint handle, middle;
    OnMain([&] {
        QMainWindow* window = FrontWindow();
        for (QSplitter* split : window != nullptr ? window->findChildren<QSplitter*>() : QList<QSplitter*>())
            if (split->orientation() == Qt::Horizontal && split->count() == 2 && split->isVisible() &&
                !split->widget(0)->findChildren<NTypeHeadOutline*>().isEmpty()) {
                handle = split->handle(1)->mapToGlobal(split->handle(1)->rect().center());
                middle = split->mapToGlobal(split->rect().center());
                return true;
            }
        return false;
    });
    if (handle.isNull() || !Drag(handle, middle))
        return Fail("no divider between the panes to drag");
    if (!WaitFor([&] { return OnMain([] { return Panes().size() == 2; }); }, 5s))
        return Fail("the right pane did not open");
    Shot("two-panes");
    for (const Leg& leg : legs_)
        if (!RunLeg(leg) && !goOn_)
            return false;

    Step("quit with Ctrl+Q");
    windowsAtQuit_ = OnMain([] { return static_cast<int>(MainWindows().size()); });
    quitAt_ = fs::file_time_type::clock::now();
    if (!Click(EmptyPoint(false)) || !Key("ctrl+q"))
        return Fail("cannot press Ctrl+Q");
    if (!WaitFor([] { return gAboutToQuit.load(); }, 15s))
        return Fail("the program is still running 15 s after Ctrl+Q");
    return failure_.empty();
}

bool Driver::RunLeg(const Leg& leg) {
    const fs::path local = home_ / ("journey-" + leg.name);
    const std::string upName = "up-" + leg.name + ".bin";
    // Names of this leg's own, so that a listing left from the leg before never passes for this one's.
    const std::string downName = "down-" + leg.name + ".bin", dirName = "dir-" + leg.name;
    if (!WriteFile(local / upName, payload_.upload))
        return Fail("cannot write the local file");

    Step(leg.name + ": quick connect");
    // The remote side goes into the left pane: a click there makes it the pane in use.
    if (!Click(EmptyPoint(true)))
        return Fail("cannot click the left pane");
    if (!ChooseMenu("menuFile", "QuickConnect:"))
        return false;
    if (!WaitFor([&] { return Showing("QuickConnSheet"); }, 5s))
        return Fail("the quick-connect sheet did not open");
    // The sheet edits the list of recent servers: "+" starts a new one (the one standing ready on first use).
    if (!Press("QuickConnSheet", "iNewServer"))
        return false;
    if (!WaitFor(
            [&] {
                return OnMain([] {
                    QWidget* combo = VisibleIn(Visible("QuickConnSheet"), "iProtocolCombo");
                    return combo != nullptr && combo->isEnabled();
                });
            },
            3s))
        return Fail("the fields stay disabled after \"+\"");
    if (!ChooseInCombo("QuickConnSheet", "iProtocolCombo", leg.protocol))
        return false;
    if (!Fill("QuickConnSheet", "iHost", leg.address) || !Fill("QuickConnSheet", "iUser", leg.user) ||
        !Fill("QuickConnSheet", "iPassword", leg.loginSheet ? std::string() : leg.password))
        return false;
    if (!leg.remoteFolder.empty() && !Fill("QuickConnSheet", "iRemote", leg.remoteFolder))
        return false;
    Shot(leg.name + "-quick-connect-filled");
    if (!Press("QuickConnSheet", "iOKBt"))
        return false;

    if (leg.certificateQuestion) {
        Step(leg.name + ": accept the certificate");
        if (!AnswerYes(20s, "about the server's certificate"))
            return false;
    }
    if (leg.hostKeyQuestion) {
        Step(leg.name + ": accept the host key");
        if (!AnswerYes(20s, "about the server's host key"))
            return false;
    }
    if (leg.loginSheet) {
        Step(leg.name + ": type the password in the login sheet");
        if (!WaitFor([&] { return Showing("LoginFailed"); }, 20s))
            return Fail("no login sheet asked for the password");
        Shot(leg.name + "-login-sheet");
        if (!Fill("LoginFailed", "iPassword", leg.password) || !Press("LoginFailed", "iOkBt"))
            return false;
    }

    Step(leg.name + ": the remote listing");
    if (!WaitFor(
            [&] {
                const QStringList names = Names(true);
                return names.contains(QString::fromStdString(downName)) &&
                       names.contains(QString::fromStdString(dirName));
            },
            30s))
        return Fail("the left pane never listed " + downName + " and " + dirName +
                    "; it shows: " + Shown(true));
    Shot(leg.name + "-connected");

    Step(leg.name + ": open the local folder in the right pane");
    const std::string folderName = local.filename().string();
    // A leg before this one left the right pane in its own folder: the pane's "Enclosing folder" button.
    if (RowPoint(false, folderName).isNull()) {
        const QPoint up = OnMain([] {
            QTreeView* view = Pane(false);
            for (QToolButton* button :
                 view != nullptr ? view->parentWidget()->findChildren<QToolButton*>() : QList<QToolButton*>())
                if (button->isVisible() && button->toolTip() == QLatin1String("Enclosing folder"))
                    return Centre(button);
            return QPoint();
        });
        if (!Click(up))
            return Fail("no Enclosing folder button in the right pane");
    }
    if (!WaitFor([&] { return !RowPoint(false, folderName).isNull(); }, 10s))
        return Fail("the right pane does not show " + folderName + "; it shows: " + Shown(false));
    if (!Click(RowPoint(false, folderName), 2))
        return Fail("cannot double-click the folder");
    if (!WaitFor([&] { return Names(false).contains(QString::fromStdString(upName)); }, 10s))
        return Fail("the right pane did not open " + folderName + "; it shows: " + Shown(false));
    Shot(leg.name + "-local-folder");

    const auto dragFile = [&] {
        Step(leg.name + ": download a file by dragging its row to the right pane");
        // A click chooses the row, a press on it and a move drag it.
        if (!ChooseRow(true, downName))
            return Fail("cannot click the row " + downName);
        const QPoint from = RowPoint(true, downName);
        if (from.isNull() || !Drag(from, EmptyPoint(false)))
            return Fail("cannot drag the row " + downName);
        if (!WaitFor([&] { return SameBytes(local / downName, payload_.file); }, 30s))
            return Fail(fs::exists(local / downName) ? downName + " arrived with other bytes"
                                                     : downName + " never arrived in " + local.string());
        Shot(leg.name + "-dragged-file");
        return true;
    };
    const auto copyFolder = [&] {
        Step(leg.name + ": download a folder with File > Copy to Other Pane");
        if (!ChooseRow(true, dirName))
            return Fail("cannot click the row " + dirName);
        if (!ChooseMenu("menuFile", "UpDownCopy:"))
            return false;
        if (!WaitFor(
                [&] {
                    return SameBytes(local / dirName / "in.bin", payload_.inFolder) &&
                           SameBytes(local / dirName / "sub" / "deep.bin", payload_.inSubFolder);
                },
                30s))
            return Fail(dirName + " did not arrive whole and byte for byte in " + local.string());
        Shot(leg.name + "-copied-folder");
        return true;
    };
    const auto queueUpload = [&] {
        Step(leg.name + ": upload a file through the transfer queue (File > Add to Transfers)");
        if (!ChooseRow(false, upName))
            return Fail("cannot click the row " + upName);
        if (!ChooseMenu("menuFile", "AddToTM:"))
            return false;
        if (!WaitFor([&] { return SameBytes(leg.remoteRoot / upName, payload_.upload); }, 30s))
            return Fail(upName + " did not reach the server byte for byte (" +
                        (leg.remoteRoot / upName).string() + ")");
        Shot(leg.name + "-queued-upload");
        return true;
    };
    const auto deleteRight = [&] {
        Step(leg.name + ": Edit > Delete on a file selected in the right pane");
        if (goOn_ && !fs::exists(local / downName)) {
            // Only when the run goes on past a failed download: the file the download should have left.
            WriteFile(local / downName, payload_.file);
            Click(EmptyPoint(false));
            Key("ctrl+r");
            WaitFor([&] { return Names(false).contains(QString::fromStdString(downName)); }, 5s);
        }
        // The same name on both sides: only the right one may go.
        if (!Click(EmptyPoint(false)) || !ChooseRow(false, downName))
            return Fail("cannot click the row " + downName + " in the right pane");
        if (!ChooseMenu("menuEdit", "DeleteItem:"))
            return false;
        // A question may come first; whatever it asks about, the person agrees to delete what they chose.
        WaitFor([&] { return Showing("Question") || !fs::exists(local / downName); }, 5s);
        if (Showing("Question")) {
            // A person reads what the question names before agreeing.
            const QString asked = OnMain([] {
                auto* message = qobject_cast<QLabel*>(VisibleIn(Visible("Question"), "iMessage"));
                return message != nullptr ? message->text() : QString();
            });
            if (!asked.contains(QString::fromStdString(downName))) {
                Shot("question-" + step_);
                for (const char* no : {"iCancelBt", "iNoBt"})
                    if (OnMain([&] { return VisibleIn(Visible("Question"), no) != nullptr; })) {
                        Press("Question", no);
                        break;
                    }
                return Fail("the question asks about something else: " + asked.toStdString());
            }
            if (!AnswerYes(1s, "to delete"))
                return false;
        }
        const bool rightGone = WaitFor([&] { return !fs::exists(local / downName); }, 10s);
        const bool leftKept = SameBytes(leg.remoteRoot / downName, payload_.file);
        if (!rightGone || !leftKept)
            return Fail(std::string(rightGone ? "" : "the right pane's file is still there; ") +
                        (leftKept ? "" : "the left pane's (remote) file is gone"));
        Shot(leg.name + "-deleted");
        return true;
    };
    for (const std::function<bool()>& step :
         std::vector<std::function<bool()>>{dragFile, copyFolder, queueUpload, deleteRight})
        if (!step() && !GoOn())
            return false;
    return true;
}

// ---- The display: Xvfb and a window manager ----

class Display {
public:
    // A lock left by a server that was killed names a process that is gone; Xvfb takes such a number over.
    static bool DisplayInUse(int number) {
        std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
        if (!lock)
            return false;
        pid_t pid = 0;
        if (!(lock >> pid) || pid <= 0)
            return true;
        return kill(pid, 0) == 0 || errno == EPERM;
    }

    bool Start(std::string* error) {
        // A number far from the ones people and xvfb-run take (0, 1, 99 and up), and free.
        for (int number = 140; number < 200 && name_.empty(); ++number) {
            if (DisplayInUse(number))
                continue;
            const std::string display = ":" + std::to_string(number);
            // Xvfb writes its number to the pipe once it accepts connections, and ends when another server
            // holds the number. Its socket's file tells neither: a killed server leaves that file behind.
            testenv::Pipe ready;
            testenv::ChildSpec spec;
            spec.argv = {"/usr/bin/Xvfb", display, "-screen",  "0",          "1440x900x24",
                         "-nolisten",     "tcp",   "-noreset", "-displayfd", "3"};
            spec.descriptors = {{ready.WriteEnd(), 3}};
            if (!ready.IsOpen() || !xvfb_.Start(spec, error))
                return false;
            ready.CloseWrite();
            std::string said;
            if (testenv::ReadUntil(ready.ReadEnd(), said, Clock::now() + 20s, [](const std::string& text) {
                    return text.find('\n') != std::string::npos;
                }))
                name_ = display;
            else
                xvfb_.Stop(SIGTERM);
        }
        if (name_.empty()) {
            *error = "Xvfb did not start on any display from :140 to :199";
            return false;
        }
        setenv("DISPLAY", name_.c_str(), 1);
        testenv::ChildSpec wm;
        wm.argv = {"/usr/bin/openbox", "--sm-disable"};
        if (!openbox_.Start(wm, error))
            return false;
        // openbox marks the root window once it manages windows.
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            std::string out;
            if (testenv::RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out) == 0 &&
                out.find("window id") != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        *error = "openbox did not start";
        return false;
    }

private:
    testenv::ChildProcess xvfb_, openbox_;
    std::string name_;
};

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string ShotsFolder() {
    if (const char* chosen = std::getenv("KESTROW_JOURNEY_SHOTS"); chosen != nullptr && *chosen != '\0') {
        fs::create_directories(chosen);
        return chosen;
    }
    std::string folder = (fs::temp_directory_path() / "kestrow-journey-XXXXXX").string();
    return mkdtemp(folder.data()) != nullptr ? folder : std::string("/tmp");
}

TEST(Journey, ANewUsersFirstSessionAgainstFourServers) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/xprop"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing (tools/dev.sh installs the test packages)";
    const std::string missingSsh = testenv::SshServer::MissingPrerequisite();
    ASSERT_EQ(missingSsh, "");
    // The screenshots outlive the temporary home.
    const std::string shots = ShotsFolder();
    std::fprintf(stderr, "journey screenshots: %s\n", shots.c_str());

    const fs::path home = testenv::TemporaryHome();
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    Display display;
    std::string error;
    ASSERT_TRUE(display.Start(&error)) << error;

    const Payload payload;
    // The same files on each server, named after its leg: down-LEG.bin, dir-LEG/in.bin, dir-LEG/sub/deep.bin.
    testenv::PureFtpdServer ftp(testenv::PureFtpdServer::Tls::Off);
    testenv::PureFtpdServer ftps(testenv::PureFtpdServer::Tls::Required);
    testenv::SshServer ssh;
    testenv::ApacheDavServer dav;
    for (testenv::PureFtpdServer* server : {&ftp, &ftps}) {
        ASSERT_TRUE(server->Start()) << server->Error();
        const std::string leg = server == &ftp ? "ftp" : "ftps";
        ASSERT_TRUE(server->PutFile("down-" + leg + ".bin", payload.file) &&
                    server->MakeFolder("dir-" + leg) &&
                    server->PutFile("dir-" + leg + "/in.bin", payload.inFolder) &&
                    server->MakeFolder("dir-" + leg + "/sub") &&
                    server->PutFile("dir-" + leg + "/sub/deep.bin", payload.inSubFolder));
    }
    ASSERT_TRUE(ssh.Start(&error)) << error;
    ASSERT_TRUE(dav.Start()) << dav.Error();
    ASSERT_TRUE(dav.PutFile("down-dav.bin", payload.file) && dav.MakeFolder("dir-dav/sub") &&
                dav.PutFile("dir-dav/in.bin", payload.inFolder) &&
                dav.PutFile("dir-dav/sub/deep.bin", payload.inSubFolder));
    // The SFTP account's home is shared with other tests: this run works in a folder of its own there.
    const passwd* account = getpwnam(testenv::kSshTestUser);
    ASSERT_NE(account, nullptr);
    std::string sftpFolder = std::string(account->pw_dir) + "/journey-XXXXXX";
    ASSERT_NE(mkdtemp(sftpFolder.data()), nullptr);
    struct RemoveAfter {
        std::string path;
        ~RemoveAfter() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeSftpFolder{sftpFolder};
    for (const auto& [path, bytes] : std::vector<std::pair<fs::path, const std::string*>>{
             {fs::path(sftpFolder) / "down-sftp.bin", &payload.file},
             {fs::path(sftpFolder) / "dir-sftp" / "in.bin", &payload.inFolder},
             {fs::path(sftpFolder) / "dir-sftp" / "sub" / "deep.bin", &payload.inSubFolder}})
        ASSERT_TRUE(WriteFile(path, *bytes));
    for (const auto& entry : fs::recursive_directory_iterator(sftpFolder))
        ASSERT_EQ(chown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0);
    ASSERT_EQ(chown(sftpFolder.c_str(), account->pw_uid, account->pw_gid), 0);

    const std::string host = "127.0.0.1:";
    std::vector<Leg> all = {
        {"ftp", kServerProtocolFtp, host + std::to_string(ftp.Port()), ftp.User(), ftp.Password(), "",
         ftp.Root(), true, false, false},
        {"ftps", kServerProtocolFtpTls, host + std::to_string(ftps.Port()), ftps.User(), ftps.Password(), "",
         ftps.Root(), false, true, false},
        {"sftp", kServerProtocolSftp, host + std::to_string(ssh.Port()), testenv::kSshTestUser,
         testenv::SshTestPassword(), sftpFolder, sftpFolder, false, false, true},
        {"dav", kServerProtocolWebDav, host + std::to_string(dav.HttpPort()), dav.User(), dav.Password(),
         "/dav/", dav.DavRoot(), false, false, false},
    };
    std::vector<Leg> legs;
    const char* chosen = std::getenv("KESTROW_JOURNEY_LEGS");
    for (const std::string& name : Split(chosen != nullptr ? chosen : "ftp,ftps,sftp,dav"))
        for (const Leg& leg : all)
            if (leg.name == name)
                legs.push_back(leg);
    ASSERT_FALSE(legs.empty()) << "KESTROW_JOURNEY_LEGS names no leg";
    for (const Leg& leg : legs)
        fs::create_directories(home / ("journey-" + leg.name));

    // The steps' thread waits for the application; the program's main() runs on this thread.
    Driver driver(shots, legs, home);
    std::atomic<bool> passed{false};
    std::thread steps([&] {
        passed = driver.Run();
        if (!passed && !gAboutToQuit)
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    });
    const auto started = Clock::now();
    std::string program =
        (fs::path(::testing::internal::GetArgvs().front()).parent_path() / "kestrow").string();
    char* argv[] = {program.data(), nullptr};
    const int status = KestrowMain(1, argv);
    steps.join();
    std::fprintf(stderr, "journey took %.1f s\n",
                 std::chrono::duration<double>(Clock::now() - started).count());
    ASSERT_TRUE(passed) << driver.Failure() << " (screenshots in " << shots << ")";
    EXPECT_EQ(status, 0);

    // The quit saved the settings and the number of open windows.
    const fs::path defaults = home / ".config" / "Kestrow" / "Kestrow.plist";
    std::string saved;
    ASSERT_TRUE(ReadFile(defaults, &saved)) << defaults;
    EXPECT_GE(fs::last_write_time(defaults), driver.QuitAt()) << "the settings were not written at the quit";
    const std::string count = "<key>OpenedWindows</key>";
    const size_t at = saved.find(count);
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_NE(saved.find("<integer>" + std::to_string(driver.WindowsAtQuit()) + "</integer>", at),
              std::string::npos)
        << "OpenedWindows is not " << driver.WindowsAtQuit() << ": " << saved.substr(at, 80);
}

} // namespace

int main(int argc, char** argv) {
    testenv::UseTemporaryHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
