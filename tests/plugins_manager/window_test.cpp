// The manager window and its views, offscreen: the install-location check and its warning (hidden
// while the manager is in place, keeping its place, naming the folder the check compares with in
// any translation), the title row, the switch (loaded right after the frame that shows it, its
// keyboard and accessibility), the work that waits for a frame, and the window itself (size,
// style, title, geometry kept under "ORYPM Window" across a close, closing ends the loop with 0,
// plug-ins copied once right after the first frame).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "platform/sim/login_items.h"
#include "plugins_manager/composition_root.h"
#include "plugins_manager/helper_login_item.h"
#include "plugins_manager/install_location.h"
#include "plugins_manager/manager_window.h"
#include "plugins_manager/open_at_login_model.h"
#include "plugins_manager/views/after_next_paint.h"
#include "plugins_manager/views/content_view.h"
#include "plugins_manager/views/install_location_warning.h"
#include "plugins_manager/views/switch_button.h"
#include "plugins_manager/views/toggle_content_view.h"
#include "tests/support/temporary_folder.h"

namespace orrery::plugins_manager {
namespace {

namespace fs = std::filesystem;
using Status = platform::LoginItemStatus;

// The bundle's direct parent must be the first folder in the list. With {"/usr/lib/orrery",
// "/Applications"} a bundle in /Applications fails, since the second folder does not count, and
// /Applications/Tools is a different parent. A trailing separator or a ".." makes no difference. A
// relative or empty bundle path, an empty folder name and an empty list all answer false.
TEST(InstallLocation, OnlyTheFirstApplicationsFolderItselfPasses) {
    const struct {
        const char* bundle;
        std::vector<std::string> folders;
        bool inPlace;
    } cases[] = {
        {"/Applications/OrreryPluginsManager.app", {"/Applications"}, true},
        {"/Applications/OrreryPluginsManager.app/", {"/Applications"}, true},
        {"/Applications/Tools/OrreryPluginsManager.app", {"/Applications"}, false},
        {"/home/u/Applications/OrreryPluginsManager.app", {"/Applications"}, false},
        {"/Applications/OrreryPluginsManager.app", {"/usr/lib/orrery", "/Applications"}, false},
        {"/Applications/OrreryPluginsManager.app", {"/Applications/"}, true},  // the same folder
        {"/Applications/Tools/../OrreryPluginsManager.app", {"/Applications"}, true},
        {"OrreryPluginsManager.app", {"/Applications"}, false},
        {"/Applications/OrreryPluginsManager.app", {""}, false},
        {"/Applications/OrreryPluginsManager.app", {}, false},
        {"", {"/Applications"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(isInApplicationsFolder(c.bundle, c.folders), c.inPlace);
    }
}

// The bundle's path comes resolved from the kernel; the configured folder may be a link to it.
TEST(InstallLocation, FoldersAreComparedResolved) {
    test::TemporaryFolder folder("orrery-install");
    // These folders really exist, because following links needs a file system to ask, unlike the
    // plain path cases above.
    const fs::path root = folder.path();
    const fs::path real = root / "usr-lib-orrery";
    fs::create_directories(real / "OrreryPluginsManager.app");
    fs::create_directories(real / "Tools" / "OrreryPluginsManager.app");
    fs::create_directories(root / "other");
    fs::create_directory_symlink(real, root / "Applications");
    // The target is relative to the folder that holds the link, not to the directory the test runs
    // in.
    fs::create_directory_symlink("usr-lib-orrery", root / "relative");
    // A link to a link: resolving a single step would stop at "Applications" and miss the real
    // folder.
    fs::create_directory_symlink(root / "Applications", root / "chained");
    fs::create_directory_symlink(root / "other", root / "elsewhere");
    const fs::path bundle = real / "OrreryPluginsManager.app";
    // Both sides have to be resolved. In BundleThroughTheLink the bundle's path holds the link and
    // the folder is the real one, the reverse of the first case. The last three cases show that
    // resolving does not loosen the rule: the bundle must still lie directly in the folder.
    const struct {
        const char* name;
        fs::path bundle;
        fs::path folder;
        bool inPlace;
    } cases[] = {
        {"FolderIsALink", bundle, root / "Applications", true},
        {"FolderIsARelativeLink", bundle, root / "relative", true},
        {"FolderIsALinkToALink", bundle, root / "chained", true},
        {"FolderLinkWithTrailingSeparator", bundle, (root / "Applications").string() + "/", true},
        {"FolderWithDotDot", bundle, root / "other" / ".." / "usr-lib-orrery", true},
        {"BundleThroughTheLink", root / "Applications" / "OrreryPluginsManager.app", real, true},
        {"FolderLinksElsewhere", bundle, root / "elsewhere", false},
        {"BundleInASubfolderOfTheLinkedFolder", real / "Tools" / "OrreryPluginsManager.app", root / "Applications", false},
        {"FolderIsTheLinksParent", bundle, root, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder goes in as a string, so the trailing separator of
        // FolderLinkWithTrailingSeparator reaches the check unchanged.
        EXPECT_EQ(isInApplicationsFolder(c.bundle, {c.folder.string()}), c.inPlace);
    }
}

TEST(InstallLocation, NotifiesWhenTheAnswerChangesOnly) {
    // The answer starts as false and changes with check(). The first check turns it to true and
    // notifies; the second finds the same answer and must stay silent, so the spy counts one.
    InstallLocation elsewhere("/tmp/OrreryPluginsManager.app", {"/usr/lib/orrery"});
    QSignalSpy spy(&elsewhere, &InstallLocation::showsWarningChanged);
    EXPECT_FALSE(elsewhere.showsWarning());  // nothing checked yet
    elsewhere.check();
    elsewhere.check();
    EXPECT_TRUE(elsewhere.showsWarning());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);

    InstallLocation inPlace("/usr/lib/orrery/OrreryPluginsManager.app", {"/usr/lib/orrery"});
    QSignalSpy inPlaceSpy(&inPlace, &InstallLocation::showsWarningChanged);
    // The check confirms the starting value of false, so there is no change and no signal, even
    // though this is the first check.
    inPlace.check();
    EXPECT_FALSE(inPlace.showsWarning());
    EXPECT_EQ(inPlaceSpy.count(), 0);
}

// The login item is built on the items and the alert, and both of those on the record, so the
// members must stay in this order.
struct LoginSystem {
    std::shared_ptr<sim::LoginItemsRecord> record = std::make_shared<sim::LoginItemsRecord>();
    // A default machine starts with the helper off and follows each request, which the click tests
    // below rely on.
    sim::SimulatedLoginItems items{sim::LoginItemsMachine{}, record};
    sim::SimulatedAlert alert{platform::AlertResponse::firstButton, record};
    HelperLoginItem loginItem{items, alert, "/Applications/OrreryPluginsManager.app", std::string(HelperBundleIdentifier)};
};

// Counts the paints a widget receives.
class Paints : public QObject {
public:
    // The optional callback runs at each paint, which lets a test note the state at the moment a
    // frame is drawn.
    explicit Paints(QWidget& widget, std::function<void()> atPaint = {}) : atPaint_(std::move(atPaint)) {
        // Qt drops the filter when this object is destroyed, so a counter may go before the widget
        // it watches.
        widget.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
            // A filter sees the event before the widget does, so the callback observes the state
            // that this frame is about to show.
            if (atPaint_) atPaint_();
        }
        // Returning false passes the event on. Returning true would swallow the paint, and the
        // widget would not be drawn.
        return false;
    }
    int count = 0;

private:
    std::function<void()> atPaint_;
};

// Shows `widget` and returns once its first frame has been drawn and the work that waited for that
// frame has run, as a user first sees it.
void showFirstFrame(QWidget& widget) {
    // The counter is installed before show(), so the first paint cannot be missed. It lives only
    // as long as this function, and a later call counts from zero again.
    Paints paints(widget);
    widget.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 5000));
    // The wait can end as soon as the paint is counted, with the work that follows the frame still
    // queued. This runs that work.
    QCoreApplication::processEvents();
}

TEST(AfterNextPaint, RunsOnceAfterTheNextPaint) {
    QWidget widget;
    widget.resize(60, 40);
    int runs = 0;
    // Stays at -1 until the first paint, which stores how many runs there had been by then. Later
    // paints leave it alone, so the check below speaks about the first frame.
    int runsWhilePainting = -1;
    Paints paints(widget, [&] {
        if (runsWhilePainting < 0) runsWhilePainting = runs;
    });
    views::afterNextPaint(widget, [&] { ++runs; });
    // Work that was merely posted to the event loop, without waiting for a paint, would run here
    // and fail the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);  // nothing painted yet
    widget.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 5000));
    EXPECT_EQ(runsWhilePainting, 0);
    // repaint() draws at once, giving a second paint. The count of 2 proves that it took place, so
    // a run count of 1 means the work was really done once and not that nothing was drawn again.
    widget.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 2);
    EXPECT_EQ(runs, 1);
}

TEST(AfterNextPaint, NothingRunsWithoutAPaintOrForAWidgetGone) {
    int runs = 0;
    // Declared after the counter that the callback changes, so the widget goes first and no
    // callback can outlive what it refers to.
    QWidget never;  // never shown
    views::afterNextPaint(never, [&] { ++runs; });
    auto gone = std::make_unique<QWidget>();
    views::afterNextPaint(*gone, [&] { ++runs; });
    gone->show();
    // Destroyed with no event loop run by the test since show(), so its work is still waiting and
    // must be dropped with the widget.
    gone.reset();
    // Nothing signals that a callback did not run, so the test gives a stray one time to show
    // itself.
    QTest::qWait(100);
    EXPECT_EQ(runs, 0);
}

TEST(ContentView, WarningKeepsItsPlaceWhetherShownOrHidden) {
    LoginSystem system;
    views::ContentView inPlace(system.loginItem, "/Applications/OrreryPluginsManager.app", {"/Applications"});
    views::ContentView elsewhere(system.loginItem, "/tmp/OrreryPluginsManager.app", {"/Applications"});
    // Both views get the same fixed size, so a difference in geometry can come only from the
    // warning being shown or hidden.
    for (auto* view : {&inPlace, &elsewhere}) {
        view->setFixedSize(ManagerWindow::kWidth, ManagerWindow::kHeight);
        view->show();
    }
    EXPECT_FALSE(inPlace.installLocation().showsWarning());
    EXPECT_TRUE(elsewhere.installLocation().showsWarning());
    EXPECT_FALSE(inPlace.warning()->isVisible());
    EXPECT_TRUE(elsewhere.warning()->isVisible());
    // A hidden widget normally gives up its room in a layout and the rest moves. Equal geometry
    // here and for the switch row below shows that the room is kept.
    EXPECT_EQ(inPlace.warning()->geometry(), elsewhere.warning()->geometry());
    EXPECT_EQ(inPlace.toggleView()->geometry(), elsewhere.toggleView()->geometry());
    // At the bottom, below the spacer.
    const int bottomMargin = inPlace.layout()->contentsMargins().bottom();
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1. With a height of 200 and a margin of 20 the last row is 179.
    EXPECT_EQ(inPlace.warning()->geometry().bottom() + 1, ManagerWindow::kHeight - bottomMargin);
    EXPECT_LT(inPlace.toggleView()->geometry().bottom(), inPlace.warning()->geometry().top());
}

// A translation of the warning's two texts, as a French catalogue would give them.
class FrenchWarning : public QTranslator {
public:
    // The context must be the full class name under which the view looks up its texts. An empty
    // result means no translation, and Qt then shows the source text, so a renamed class or a
    // changed text makes the French cases fail with English wording.
    [[nodiscard]] QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "orrery::plugins_manager::views::InstallLocationWarning") return {};
        // The texts are compared by content, since the pointer Qt passes need not be the constant
        // itself. The %1 in the translation is where the view puts the folder.
        if (QByteArray(source) == views::kMustBeLocatedText)
            return QString::fromUtf8("Orrery Plugins Manager doit se trouver dans votre dossier %1 pour autoriser le Helper.");
        if (QByteArray(source) == views::kPleaseMoveText)
            return QString::fromUtf8("Déplacez-moi dans le dossier %1 et relancez-moi.");
        return {};
    }
    // With no catalogue loaded the base class calls itself empty, and installTranslator() then
    // returns false, which would stop the test at its assertion.
    [[nodiscard]] bool isEmpty() const override { return false; }
};

TEST(ContentView, WarningNamesTheFolderTheCheckComparesWithInAnyTranslation) {
    const struct {
        std::vector<std::string> folders;
        const char* named;
    } cases[] = {
        {{"/usr/lib/orrery"}, "/usr/lib/orrery"},
        {{"/Applications"}, "/Applications"},
        {{"/opt/Orrery Apps", "/Applications"}, "/opt/Orrery Apps"},
        {{}, "/Applications"},  // no applications folder: the conventional name
    };
    LoginSystem system;
    // The same folders are tried in both languages, so a translation that lost its folder would
    // show up beside an English text that is right.
    for (bool french : {false, true}) {
        // Made anew for each language and removed at the end of the pass, so the French texts do
        // not reach the tests that follow.
        FrenchWarning translator;
        if (french) {
            ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.named) + (french ? " (fr)" : ""));
            // Built after the translator is installed, since the texts are looked up for the view
            // made here. The bundle lies in /tmp, outside all the listed folders, so the warning
            // is visible in each case, including the one with no folder.
            views::ContentView view(system.loginItem, "/tmp/OrreryPluginsManager.app", c.folders);
            view.show();
            ASSERT_TRUE(view.warning()->isVisible());
            const QString folder = QString::fromUtf8(c.named);
            EXPECT_EQ(view.warning()->text(),
                      french ? "Orrery Plugins Manager doit se trouver dans votre dossier " + folder +
                                   " pour autoriser le Helper.\n" + QString::fromUtf8("Déplacez-moi dans le dossier ") +
                                   folder + " et relancez-moi."
                             : "Orrery Plugins Manager must be located in your " + folder +
                                   " folder to authorize the Helper to run.\nPlease move me to the " + folder +
                                   " folder and relaunch me.");
        }
        if (french) QCoreApplication::removeTranslator(&translator);
    }
}

TEST(ContentView, TitleRowIsTwentyEightHighAcrossTheFullWidth) {
    LoginSystem system;
    views::ContentView view(system.loginItem, "/Applications/OrreryPluginsManager.app", {"/Applications"});
    view.setFixedSize(ManagerWindow::kWidth, ManagerWindow::kHeight);
    view.show();
    // Found by its object name, so renaming the label in the view breaks this test even if nothing
    // looks different.
    auto* title = view.findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    const QMargins margins = view.layout()->contentsMargins();
    EXPECT_EQ(title->text(), "Orrery Plugin Manager");
    // The row starts at y = 0 and is inset only by the side margins: with 20 on each side a window
    // 400 wide leaves a title 360 wide.
    EXPECT_EQ(title->geometry(), QRect(margins.left(), 0, ManagerWindow::kWidth - margins.left() - margins.right(), 28));
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(title->font().pointSizeF(), 13.0);
    EXPECT_EQ(title->font().weight(), QFont::Medium);
    // The switch row ends 4 points above the next row's spacing.
    EXPECT_EQ(view.toggleView()->height() - view.toggleView()->toggle()->height(), 4);
}

TEST(ContentView, ShowingTheSwitchLoadsItAndClicksWriteThroughTheModel) {
    LoginSystem system;
    views::ContentView view(system.loginItem, "/Applications/OrreryPluginsManager.app", {});
    showFirstFrame(view);
    EXPECT_EQ(system.record->calls.size(), 2u);  // loaded: the state read, then read again by the write path
    views::SwitchButton* toggle = view.toggleView()->toggle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), "Activate and launch Orrery SMC helper at login");
    // The click is delivered and handled before mouseClick() returns. The model and the system are
    // therefore checked with no events processed in between: an accepted change must not wait for
    // the event loop.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(view.toggleView()->isOnModel().isOn());
    EXPECT_EQ(system.items.loginItemStatus(std::string(HelperBundleIdentifier)), Status::enabled);
    // Space toggles it back while it has the focus.
    toggle->setFocus();
    // A key click goes through the widget's keyboard handling and must lead to the same write as
    // the mouse, this time unregistering the helper.
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(system.items.loginItemStatus(std::string(HelperBundleIdentifier)), Status::notRegistered);
}

// The first frame does not wait for the system: the switch is drawn as the model starts, off, and
// loaded right after; each time the program shows it again, once more after that frame.
TEST(ContentView, ShowingTheSwitchLoadsAHelperAlreadyOnRightAfterTheFrame) {
    // Lends its record and its alert only. The login items it holds start with the helper off, so
    // the test makes its own with the helper on.
    LoginSystem system;
    sim::LoginItemsMachine machine;
    machine.status = Status::enabled;
    sim::SimulatedLoginItems items(machine, system.record);
    HelperLoginItem loginItem(items, system.alert, "/A/M.app", std::string(HelperBundleIdentifier));
    views::ContentView view(loginItem, "/A/M.app", {});
    views::SwitchButton* toggle = view.toggleView()->toggle();
    std::vector<std::pair<bool, std::size_t>> atPaints;  // checked, calls made so far
    // Pairs what the switch shows with the number of calls made by then. Declared after the view,
    // so the filter is gone before the switch it watches.
    Paints paints(*toggle, [&] { atPaints.emplace_back(toggle->isChecked(), system.record->calls.size()); });
    view.show();
    // show() by itself must not ask the system anything; a slow answer would hold up the window.
    EXPECT_TRUE(system.record->calls.empty());
    // The switch turns on only through the load, so this waits until the state has been read and
    // has reached the button.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->isChecked(); }, 5000));
    ASSERT_FALSE(atPaints.empty());
    // The first paint saw the switch off with no calls made, which proves the order: first the
    // frame, then the load.
    EXPECT_EQ(atPaints.front(), std::make_pair(false, std::size_t{0}));
    EXPECT_EQ(system.record->calls.size(), 2u);

    view.hide();
    showFirstFrame(view);
    EXPECT_TRUE(toggle->isChecked());
    // Two more reads on top of the first two. The helper is still on, so showing the switch again
    // reloads it without asking for a change.
    EXPECT_EQ(system.record->calls.size(), 4u);
}

TEST(ContentView, ARefusedChangePutsTheSwitchBackAfterTheClick) {
    auto record = std::make_shared<sim::LoginItemsRecord>();
    sim::LoginItemsMachine machine;
    // The register call leaves the helper waiting for approval, and the alert is answered without
    // going to the settings, so nothing turns it on and the change counts as refused.
    machine.statusAfterRegister = Status::requiresApproval;
    sim::SimulatedLoginItems items(machine, record);
    sim::SimulatedAlert alert(platform::AlertResponse::other, record);
    HelperLoginItem loginItem(items, alert, "/A/M.app", std::string(HelperBundleIdentifier));
    views::ContentView view(loginItem, "/A/M.app", {});
    showFirstFrame(view);
    views::SwitchButton* toggle = view.toggleView()->toggle();
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The button keeps the user's choice until the click is over; putting it back at once would
    // change it in the middle of its own handling. The event loop then delivers the put-back.
    EXPECT_TRUE(toggle->isChecked());
    QCoreApplication::processEvents();
    EXPECT_FALSE(toggle->isChecked());
}

class ManagerWindowTest : public ::testing::Test {
protected:
    // Every call opens the same file anew, so a second window reads what an earlier one saved
    // there, as after a restart of the program.
    std::unique_ptr<QSettings> openSettings() const {
        return std::make_unique<QSettings>(QString::fromStdString(settingsFile.string()), QSettings::IniFormat);
    }
    // The window gets a plain pointer and the tests keep the ownership. They declare the settings
    // before the window, so the settings are destroyed after it. Null stands for no settings at
    // all.
    std::unique_ptr<ManagerWindow> makeWindow(QSettings* settings) {
        return std::make_unique<ManagerWindow>(system.loginItem, "/Applications/OrreryPluginsManager.app",
                                               std::vector<std::string>{"/Applications"}, settings);
    }

    LoginSystem system;
    test::TemporaryFolder folder{"orrery-window"};
    // Initialised from the folder above it, so the two must stay in this order.
    const fs::path settingsFile = folder.path() / "settings.ini";
};

TEST_F(ManagerWindowTest, IsAFixedTitledMinimisableWindowFilledByItsContent) {
    auto settings = openSettings();
    auto window = makeWindow(settings.get());
    window->show();
    EXPECT_EQ(window->size(), QSize(400, 200));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->windowTitle(), "Orrery Plugins Manager");
    EXPECT_EQ(window->content()->geometry(), window->rect());
    window->close();
}

TEST_F(ManagerWindowTest, PluginsAreCopiedOnceRightAfterTheFirstFrame) {
    auto settings = openSettings();
    auto window = makeWindow(settings.get());
    Paints paints(*window);
    int copies = 0;
    // Holds the number of paints at the moment of the copy; -1 means that no copy has been made.
    int paintsWhenCopied = -1;
    showThenCopyPlugins(*window, [&] {
        ++copies;
        paintsWhenCopied = paints.count;
    });
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(copies, 0);  // the window is not held up by the copy
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies == 1; }, 5000));
    // Exactly one: 0 would mean the copy ran before anything was on screen, 2 that it waited
    // longer than the first frame.
    EXPECT_EQ(paintsWhenCopied, 1);
    // A second paint, to show that the copy is not tied to every frame.
    window->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(copies, 1);
    window->close();
}

TEST_F(ManagerWindowTest, GeometryIsSavedWhenClosedAndRestoredOverTheCentredOne) {
    QPoint centred;
    {
        auto settings = openSettings();
        auto window = makeWindow(settings.get());
        window->show();
        // The window system's centred place is read from the window, not calculated, so the test
        // does not depend on the size of the screen.
        centred = window->pos();
        // Moves alone write nothing.
        window->move(centred + QPoint(37, 21));
        QCoreApplication::processEvents();
        EXPECT_FALSE(settings->contains(ManagerWindow::kGeometryKey));
    }
    {
        auto settings = openSettings();
        auto window = makeWindow(settings.get());
        window->show();
        // The first window was moved and then destroyed without close(), so nothing was saved and
        // this one starts centred again.
        EXPECT_EQ(window->pos(), centred);
        window->move(centred + QPoint(37, 21));
        QCoreApplication::processEvents();
        // Closing is the step that writes the place. The settings object then goes at the end of
        // the block, so the next window has to get the position from the file.
        window->close();
        EXPECT_TRUE(settings->contains(ManagerWindow::kGeometryKey));
    }
    auto settings = openSettings();
    auto window = makeWindow(settings.get());
    window->show();
    // The window opens where the second one was closed, so a saved place wins over the centred
    // one.
    EXPECT_EQ(window->pos(), centred + QPoint(37, 21));
}

TEST_F(ManagerWindowTest, WithoutSettingsItStartsCentredAndClosesWithoutThem) {
    QPoint centred;
    {
        // Leaves a place in the settings file that is off centre. The window without settings
        // below must not pick it up from there.
        auto settings = openSettings();
        auto window = makeWindow(settings.get());
        window->show();
        centred = window->pos();
        window->move(centred + QPoint(37, 21));
        window->close();
    }
    auto window = makeWindow(nullptr);
    window->show();
    EXPECT_EQ(window->pos(), centred);
    window->move(centred + QPoint(5, 5));
    // Closing normally saves the geometry; with a null pointer it has to skip that and still
    // close.
    window->close();
    EXPECT_FALSE(window->isVisible());
}

// The settings file is named from the environment's bytes; a name the toolkit would change (bytes
// that are not UTF-8, decoded lossily into a folder beside the home) is refused.
TEST(WindowSettingsPath, FollowsTheXdgRuleAndRefusesNamesTheToolkitWouldChange) {
    // A null pointer stands for a variable that is not set. A relative or empty XDG_CONFIG_HOME is
    // passed over in favour of HOME, but an absolute one that is not UTF-8 gives no path at all,
    // even though HOME would do. No path also comes from a HOME that is missing or relative.
    const struct {
        const char* name;
        const char* xdgConfigHome;
        const char* home;
        std::optional<QString> path;
    } cases[] = {
        {"Home", nullptr, "/home/u", "/home/u/.config/orrery/OrreryPluginsManager.conf"},
        {"XdgConfigHome", "/cfg", "/home/u", "/cfg/orrery/OrreryPluginsManager.conf"},
        {"RelativeXdgConfigHomeIgnored", "cfg", "/home/u", "/home/u/.config/orrery/OrreryPluginsManager.conf"},
        {"EmptyXdgConfigHomeIgnored", "", "/home/u", "/home/u/.config/orrery/OrreryPluginsManager.conf"},
        {"Utf8Home", nullptr, "/home/Zo\xc3\xab", QString::fromUtf8("/home/Zo\xc3\xab/.config/orrery/OrreryPluginsManager.conf")},
        {"HomeNotUtf8", nullptr, "/tmp/x/h\xff", std::nullopt},
        {"HomeWithALoneSurrogate", nullptr, "/tmp/x/h\xed\xa0\x80", std::nullopt},
        {"XdgConfigHomeNotUtf8", "/cfg\xfe", "/home/u", std::nullopt},
        {"NoHome", nullptr, nullptr, std::nullopt},
        {"RelativeHome", nullptr, "home/u", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are passed in as raw bytes, so the cases can be tried without changing the
        // environment of the test process.
        EXPECT_EQ(windowSettingsPath(c.xdgConfigHome, c.home), c.path);
    }
}

TEST_F(ManagerWindowTest, ClosingTheWindowEndsTheApplicationWithStatusZero) {
    // The program keeps the toolkit's default: the application ends with its last window.
    QApplication::setQuitOnLastWindowClosed(true);
    auto settings = openSettings();
    auto window = makeWindow(settings.get());
    window->show();
    // Runs once exec() has started the loop. Closing the window before that would leave the loop
    // with no last window whose closing could end it.
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTimer watchdog;
    // If closing does not end the loop, this does after five seconds with status 99, so the test
    // fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    const int status = QApplication::exec();
    // Left off for the other tests, which close windows too and must not have that ask the
    // application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace orrery::plugins_manager
