// The dialogs follow the desktop's light or dark scheme, read from GTK_THEME and from a desktop
// portal served on a private session bus; text stays readable in both; the round window keeps
// its look.
#include "gui/main/ColourSchemeGui.h"

#include "gui/main/OptionsDialogUnit.h"
#include "gui/main/TunoraLookGui.h"
#include "support/MainWindowTest.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QStyle>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// Names a text colour role for the contrast test's failure messages; any role outside these seven
// prints as "other".
const char* RoleName(QPalette::ColorRole role) {
    switch (role) {
    case QPalette::WindowText:
        return "WindowText";
    case QPalette::Text:
        return "Text";
    case QPalette::ButtonText:
        return "ButtonText";
    case QPalette::HighlightedText:
        return "HighlightedText";
    case QPalette::ToolTipText:
        return "ToolTipText";
    case QPalette::PlaceholderText:
        return "PlaceholderText";
    case QPalette::Link:
        return "Link";
    default:
        return "other";
    }
}

// The desktop portal's settings interface as the desktop serves it: Read answers the
// color-scheme value wrapped in two variants.
class TFakePortal : public QDBusVirtualObject {
public:
    // The value every Read answers, whatever namespace and key it asks for; 1 reads as Dark (see
    // SchemeFromPortalValue), so a follower that reads at start turns dark.
    unsigned Scheme = 1;

    // No introspection data is served: only handleMessage's answer to Read is used.
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Calls on other interfaces or members are declined by returning false.
        if (message.interface() != "org.freedesktop.portal.Settings" || message.member() != "Read")
            return false;
        // The reply's single argument is a variant holding a variant holding the unsigned scheme.
        const QVariant inner = QVariant::fromValue(QDBusVariant(Scheme));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

// A session bus of its own, ended with the test.
class TPrivateBus {
public:
    // dbus-daemon forks and prints its address, then its pid, each on its own line of standard
    // output. If it fails or prints fewer than two lines, Address stays empty (the tests assert on
    // that) and m_pid stays -1.
    TPrivateBus() {
        const auto started = RunProcess(
            {"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
        const QStringList lines = QString::fromStdString(started.Out).split('\n');
        if (started.ExitCode == 0 && lines.size() >= 2) {
            Address = lines[0].trimmed();
            m_pid = lines[1].trimmed().toInt();
        }
    }
    ~TPrivateBus() {
        // Only a known positive pid is signalled: kill with -1 would signal every process the user
        // may signal.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    QString Address;

private:
    int m_pid = -1;
};

// A window colour is dark when white stands out on it more than black does: black gives 21:1 with
// white and 1:1 with black, so it is dark. A tie counts as light.
bool IsDark(const QPalette& palette) {
    return ContrastRatio(palette.color(QPalette::Window), Qt::white) >
           ContrastRatio(palette.color(QPalette::Window), Qt::black);
}

class ColourSchemeTest : public TMainWindowTest {
protected:
    // The follower changes the application palette; it is saved here and put back after the base
    // class's TearDown, so later tests start with the original palette.
    void SetUp() override { m_saved = QApplication::palette(); }
    void TearDown() override {
        TMainWindowTest::TearDown();
        QApplication::setPalette(m_saved);
    }
    // Runs the event loop until condition holds (at most five seconds).
    static bool Await(const std::function<bool()>& condition) {
        QElapsedTimer clock;
        clock.start();
        // Each pass runs events for at most 20 ms. The condition is tested once more after the
        // loop, so one that became true on the last pass still counts.
        while (!condition() && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

private:
    QPalette m_saved;
};

} // namespace

TEST(ColourSchemeChoiceTest, TheSchemeComesFromGtkThemeAndThePortalsValue) {
    const std::pair<const char*, TColourScheme> themes[] = {
        {"", TColourScheme::Light},
        {"Adwaita", TColourScheme::Light},
        {"Adwaita:dark", TColourScheme::Dark},
        {"Yaru-dark", TColourScheme::Dark},
        {"HighContrast", TColourScheme::Light},
        {"Adwaita:DARK", TColourScheme::Dark},
    };
    // Any theme with "dark" in its name, in any case, reads as Dark ("Yaru-dark", "Adwaita:DARK");
    // the empty name and others read as Light.
    for (const auto& [theme, scheme] : themes)
        EXPECT_EQ(SchemeFromGtkTheme(theme), scheme) << theme;
    // Only portal value 1 gives Dark; 0, 2 and values outside the known ones give Light.
    EXPECT_EQ(SchemeFromPortalValue(0), TColourScheme::Light) << "no preference";
    EXPECT_EQ(SchemeFromPortalValue(1), TColourScheme::Dark);
    EXPECT_EQ(SchemeFromPortalValue(2), TColourScheme::Light);
    EXPECT_EQ(SchemeFromPortalValue(7), TColourScheme::Light) << "unknown values";
}

// Every text of the dialogs reads at 4.5:1 or better on its background, in both schemes and
// in active and inactive windows.
TEST(ColourSchemeChoiceTest, TextReadsOnItsBackgroundInBothSchemes) {
    for (TColourScheme scheme : {TColourScheme::Light, TColourScheme::Dark}) {
        const QPalette palette = SchemePalette(scheme);
        EXPECT_EQ(IsDark(palette), scheme == TColourScheme::Dark);
        for (auto group : {QPalette::Active, QPalette::Inactive})
            for (const TTextPair& pair : ReadablePairs) {
                const double ratio = ContrastRatio(palette.color(group, pair.Text),
                                                   palette.color(group, pair.Background));
                EXPECT_GE(ratio, ReadableContrast)
                    << (scheme == TColourScheme::Dark ? "dark " : "light ") << RoleName(pair.Text)
                    << (group == QPalette::Active ? "" : " (inactive)") << ": " << ratio;
            }
    }
}

// The portal's setting is read at start and followed when it changes; the dialogs take the
// scheme, the round window keeps the colours of its look.
TEST_F(ColourSchemeTest, ThePortalsSchemeIsFollowedByTheDialogsNotByTheRoundWindow) {
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address.isEmpty()) << "dbus-daemon did not start";
    // Two connections under different names are two peers on the same bus: the portal serves on
    // one and the follower calls it through the other.
    QDBusConnection portalBus = QDBusConnection::connectToBus(bus.Address, "portal");
    QDBusConnection playerBus = QDBusConnection::connectToBus(bus.Address, "player");
    ASSERT_TRUE(portalBus.isConnected() && playerBus.isConnected());
    TFakePortal portal;
    ASSERT_TRUE(portalBus.registerVirtualObject("/org/freedesktop/portal/desktop", &portal));
    // The portal's Scheme starts at 1, so the follower's first read should turn the application
    // dark.
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));

    MakeRig(3);
    StartForm();
    // Taken before the follower exists, to check later that the scheme left the round window's
    // colour alone.
    const QColor roundWindow = form->palette().color(QPalette::Window);
    {
        // Scoped so the follower is gone before its connection is disconnected below.
        TColourSchemeFollower follower(*qApp, playerBus);
        ASSERT_TRUE(Await([&] { return follower.Scheme() == TColourScheme::Dark; }))
            << "the portal's dark preference was not applied";
        EXPECT_TRUE(IsDark(QApplication::palette()));
        TOptionsDialog dialog(*RegSettings, TOptionsPage::GUIOptions, form.get());
        dialog.show();
        EXPECT_TRUE(Await([&] { return IsDark(dialog.palette()); })) << "the dialog is light";
        EXPECT_EQ(form->palette().color(QPalette::Window), roundWindow);
        if (const QByteArray keep = qgetenv("TUNORA_SCREENSHOTS"); !keep.isEmpty())
            dialog.grab().save(QDir(QString::fromLocal8Bit(keep)).filePath("options-dark.png"));

        // The desktop turns light again.
        QDBusMessage changed = QDBusMessage::createSignal(
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
        // Namespace, key and new value 2 (Light), wrapped in one variant. The portal's Scheme
        // stays 1, so the follower can turn light only from this signal, not from another Read.
        changed << QString("org.freedesktop.appearance") << QString("color-scheme")
                << QVariant::fromValue(QDBusVariant(2u));
        ASSERT_TRUE(portalBus.send(changed));
        ASSERT_TRUE(Await([&] { return follower.Scheme() == TColourScheme::Light; }));
        EXPECT_TRUE(Await([&] { return !IsDark(dialog.palette()); })) << "the dialog stays dark";
        dialog.hide();
    }
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("player");
}

// Without a portal on the bus, GTK_THEME decides, and the player starts at once.
TEST_F(ColourSchemeTest, WithoutAPortalGtkThemeDecides) {
    TPrivateBus bus;
    ASSERT_FALSE(bus.Address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection playerBus = QDBusConnection::connectToBus(bus.Address, "player");
    // Saved so the variable can be put back afterwards; a null result means it was unset, not set
    // to an empty value.
    const QByteArray saved = qgetenv("GTK_THEME");
    qputenv("GTK_THEME", "Adwaita:dark");
    {
        TColourSchemeFollower follower(*qApp, playerBus);
        // No Await here: with no portal on the bus, the follower has its scheme from GTK_THEME as
        // soon as it is built.
        EXPECT_EQ(follower.Scheme(), TColourScheme::Dark);
        QApplication::processEvents();
        EXPECT_TRUE(IsDark(QApplication::palette()));
    }
    // A variable that was unset is unset again rather than set to an empty string.
    if (saved.isNull())
        qunsetenv("GTK_THEME");
    else
        qputenv("GTK_THEME", saved);
    QDBusConnection::disconnectFromBus("player");
}
