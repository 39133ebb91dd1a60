// The manager window and its views, offscreen: the install-location check and its warning (hidden
// by transparency, keeping its place), the title row, the switch's keyboard and accessibility, and
// the delegate's window (size, style, frame kept under "ORYPM Window", closing ends the loop with 0,
// plug-ins copied once the window is up).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <memory>

#include "common/settings.h"
#include "platform/sim/login_items.h"
#include "plugins_manager/app_delegate.h"
#include "plugins_manager/helper_login_item.h"
#include "plugins_manager/open_at_login_model.h"
#include "plugins_manager/ory_pm_is_app_in_application_folder.h"
#include "plugins_manager/views/content_view.h"
#include "plugins_manager/views/switch_button.h"
#include "plugins_manager/views/toggle_content_view.h"
#include "plugins_manager/views/warning_text_view.h"
#include "tests/support/temporary_folder.h"

namespace orrery::plugins_manager {
namespace {

namespace fs = std::filesystem;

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
        {"/Applications/OrreryPluginsManager.app", {"/Applications/"}, false},  // exact comparison
        {"/Applications/OrreryPluginsManager.app", {}, false},
        {"", {"/Applications"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(isInApplicationsFolder(c.bundle, c.folders), c.inPlace);
    }
}

struct LoginSystem {
    std::shared_ptr<sim::LoginItemsRecord> record = std::make_shared<sim::LoginItemsRecord>();
    sim::SimulatedLoginItems items{sim::LoginItemsMachine{}, record};
    sim::SimulatedAlert alert{1000, record};
    HelperLoginItem loginItem{items, alert, "/Applications/OrreryPluginsManager.app", std::string(HelperBundleIdentifier)};
};

TEST(ContentView, WarningKeepsItsPlaceWhetherShownOrHidden) {
    LoginSystem system;
    views::ContentView inPlace(system.loginItem, "/Applications/OrreryPluginsManager.app", {"/Applications"});
    views::ContentView elsewhere(system.loginItem, "/tmp/OrreryPluginsManager.app", {"/Applications"});
    for (auto* view : {&inPlace, &elsewhere}) {
        view->setFixedSize(AppDelegate::kWidth, AppDelegate::kHeight);
        view->show();
    }
    EXPECT_EQ(inPlace.warning()->opacity(), 0.0);
    EXPECT_TRUE(inPlace.warning()->isShownModel().isShown());
    EXPECT_EQ(elsewhere.warning()->opacity(), 1.0);
    EXPECT_TRUE(inPlace.warning()->isVisible());
    EXPECT_EQ(inPlace.warning()->geometry(), elsewhere.warning()->geometry());
    EXPECT_EQ(inPlace.toggleView()->geometry(), elsewhere.toggleView()->geometry());
    // At the bottom, below the spacer.
    const int bottomMargin = inPlace.layout()->contentsMargins().bottom();
    EXPECT_EQ(inPlace.warning()->geometry().bottom() + 1, AppDelegate::kHeight - bottomMargin);
    EXPECT_LT(inPlace.toggleView()->geometry().bottom(), inPlace.warning()->geometry().top());
}

TEST(ContentView, TitleRowIsTwentyEightHighAcrossTheFullWidth) {
    LoginSystem system;
    views::ContentView view(system.loginItem, "/Applications/OrreryPluginsManager.app", {"/Applications"});
    view.setFixedSize(AppDelegate::kWidth, AppDelegate::kHeight);
    view.show();
    auto* title = view.findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    const QMargins margins = view.layout()->contentsMargins();
    EXPECT_EQ(title->text(), "Orrery Plugin Manager");
    EXPECT_EQ(title->geometry(), QRect(margins.left(), 0, AppDelegate::kWidth - margins.left() - margins.right(), 28));
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_EQ(title->font().pointSizeF(), 13.0);
    EXPECT_EQ(title->font().weight(), QFont::Medium);
    // The switch row ends 4 points above the next row's spacing.
    EXPECT_EQ(view.toggleView()->height() - view.toggleView()->inner()->height(), 4);
}

TEST(ContentView, ShowingTheSwitchLoadsItAndClicksWriteThroughTheModel) {
    LoginSystem system;
    views::ContentView view(system.loginItem, "/Applications/OrreryPluginsManager.app", {});
    view.show();
    views::SwitchButton* toggle = view.toggleView()->inner()->toggle();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->accessibleName(), "Activate and launch Orrery SMC helper at login");
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(view.toggleView()->isOnModel().isOn());
    EXPECT_EQ(system.items.loginItemStatus(std::string(HelperBundleIdentifier)), 1);
    // Space toggles it back while it has the focus.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(system.items.loginItemStatus(std::string(HelperBundleIdentifier)), 0);
}

TEST(ContentView, ARefusedChangePutsTheSwitchBackAfterTheClick) {
    auto record = std::make_shared<sim::LoginItemsRecord>();
    sim::LoginItemsMachine machine;
    machine.statusAfterRegister = 2;  // requires approval
    sim::SimulatedLoginItems items(machine, record);
    sim::SimulatedAlert alert(1001, record);
    HelperLoginItem loginItem(items, alert, "/A/M.app", std::string(HelperBundleIdentifier));
    views::ContentView view(loginItem, "/A/M.app", {});
    view.show();
    views::SwitchButton* toggle = view.toggleView()->inner()->toggle();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    QCoreApplication::processEvents();
    EXPECT_FALSE(toggle->isChecked());
}

class Delegate : public ::testing::Test {
protected:
    std::unique_ptr<AppDelegate> makeDelegate(std::function<void()> copy = {}) {
        return std::make_unique<AppDelegate>(AppDelegate::Environment{
            &system.loginItem, "/Applications/OrreryPluginsManager.app", {"/Applications"}, std::move(copy),
            [this] { return std::make_unique<QSettings>(QString::fromStdString(settingsFile.string()), QSettings::IniFormat); }});
    }

    LoginSystem system;
    test::TemporaryFolder folder{"orrery-window"};
    const fs::path settingsFile = folder.path() / "settings.ini";
};

TEST_F(Delegate, BuildsAFixedMinimisableWindowAndCopiesOnceItIsUp) {
    QWidget startupWindow;
    startupWindow.show();
    bool shownWhenCopied = false;
    std::unique_ptr<AppDelegate> delegate;
    delegate = makeDelegate([&] { shownWhenCopied = delegate->window()->isVisible(); });
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->window();
    EXPECT_FALSE(startupWindow.isVisible());
    EXPECT_TRUE(shownWhenCopied);
    EXPECT_EQ(window->size(), QSize(400, 200));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowTitle().isEmpty());
    window->close();
}

TEST_F(Delegate, FrameIsSavedOnMovesAndRestoredOverTheCentredOne) {
    QPoint centred;
    {
        auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        centred = delegate->window()->pos();
        delegate->window()->move(centred + QPoint(37, 21));
        QCoreApplication::processEvents();
    }
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->window()->pos(), centred + QPoint(37, 21));
}

TEST_F(Delegate, ClosingTheWindowEndsTheApplicationWithStatusZero) {
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QTimer::singleShot(0, delegate->window(), [&] { delegate->window()->close(); });
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace orrery::plugins_manager
