/*
 * Chooses the application's light or dark palette and keeps it in step with the desktop.
 * TColourSchemeFollower starts from the GTK_THEME environment variable, then asks the freedesktop
 * settings portal over D-Bus for its color-scheme value and listens for its SettingChanged signal.
 * Each answer goes through Apply, which sets the palette and emits SchemeApplied. SchemePalette
 * adjusts any ReadablePairs colours that fall below ReadableContrast.
 */
#include "gui/main/ColourSchemeGui.h"

#include "gui/main/TunoraLookGui.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyle>

namespace {

const char* const PortalService = "org.freedesktop.portal.Desktop";
const char* const PortalPath = "/org/freedesktop/portal/desktop";
const char* const PortalSettings = "org.freedesktop.portal.Settings";
const char* const AppearanceGroup = "org.freedesktop.appearance";
const char* const SchemeKey = "color-scheme";

// The portal's Read answers a variant holding the value, possibly wrapped once more.
unsigned PortalValue(QVariant value) {
    // Strips nested QDBusVariant layers until a plain value remains; a value that does not convert
    // to unsigned gives 0, which SchemeFromPortalValue treats as Light.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    return ok ? number : 0;
}

// In the Disabled group, the three text roles share one grey and Base takes the window colour.
QPalette DarkPalette() {
    const QColor window(0x2b, 0x2b, 0x2e), base(0x1e, 0x1e, 0x21), text(0xe8, 0xe8, 0xea);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x27, 0x27, 0x2b));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa6));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3f));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x80, 0x80));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x5d, 0xb0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x42));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::LinkVisited, QColor(0xc5, 0x9a, 0xf0));
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x5c));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x4b));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x34));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    const QColor disabled(0x80, 0x80, 0x86);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x44, 0x44, 0x4a));
    return p;
}

} // namespace

// Text and background roles that SchemePalette checks in the Active and Inactive groups; the
// Disabled group is left as it is.
const TTextPair ReadablePairs[8] = {
    {QPalette::WindowText, QPalette::Window},
    {QPalette::Text, QPalette::Base},
    {QPalette::Text, QPalette::AlternateBase},
    {QPalette::ButtonText, QPalette::Button},
    {QPalette::HighlightedText, QPalette::Highlight},
    {QPalette::ToolTipText, QPalette::ToolTipBase},
    {QPalette::PlaceholderText, QPalette::Base},
    {QPalette::Link, QPalette::Base},
};

// The match ignores case, so "Adwaita:dark" and "Adwaita-Dark" both give Dark; an empty or unset
// theme gives Light.
TColourScheme SchemeFromGtkTheme(const QByteArray& theme) {
    const QByteArray lower = theme.toLower();
    return lower.endsWith(":dark") || lower.endsWith("-dark") ? TColourScheme::Dark
                                                              : TColourScheme::Light;
}

// Only 1 gives Dark; every other value gives Light.
TColourScheme SchemeFromPortalValue(unsigned value) {
    return value == 1 ? TColourScheme::Dark : TColourScheme::Light;
}

QPalette SchemePalette(TColourScheme scheme) {
    QPalette palette =
        scheme == TColourScheme::Dark ? DarkPalette() : QApplication::style()->standardPalette();
    // A style's own light palette may draw selected text too faintly (white on a light blue):
    // the background of a highlight, the text of the other pairs, is moved until it reads.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        // Pairs are checked in order, and a change carries forward: Text adjusted against Base is
        // the Text later checked against AlternateBase.
        for (const TTextPair& pair : ReadablePairs) {
            const QColor text = palette.color(group, pair.Text);
            const QColor background = palette.color(group, pair.Background);
            if (ContrastRatio(text, background) >= ReadableContrast)
                continue;
            if (pair.Background == QPalette::Highlight)
                palette.setColor(group, pair.Background, ReadableOn(background, text));
            else
                palette.setColor(group, pair.Text, ReadableOn(text, background));
        }
    }
    return palette;
}

void ApplyColourScheme(QApplication& app, TColourScheme scheme) {
    app.setPalette(SchemePalette(scheme));
}

TColourSchemeFollower::TColourSchemeFollower(QApplication& app, const QDBusConnection& bus)
    : QObject(&app), m_app(app), m_bus(bus) {
    // Applied at once, so a scheme is in place even without a bus connection or a portal answer.
    Apply(SchemeFromGtkTheme(qgetenv("GTK_THEME")));
    if (!m_bus.isConnected())
        return;
    // From whichever process serves the portal now or later.
    m_bus.connect(QString(), PortalPath, PortalSettings, "SettingChanged", this,
                  SLOT(SettingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(PortalService, PortalPath, PortalSettings, "Read");
    read << QString(AppearanceGroup) << QString(SchemeKey);
    // Asked without starting a portal that is not running, and without waiting for it.
    read.setAutoStartService(false);
    // The call times out after 2000 ms; an error or timeout keeps the GTK_THEME scheme, and the
    // watcher, a child of this object, is deleted when its call finishes.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (!call->isError())
                    Answered(call->reply());
            });
}

void TColourSchemeFollower::Answered(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty())
        return;
    Apply(SchemeFromPortalValue(PortalValue(reply.arguments().first())));
}

void TColourSchemeFollower::SettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Only the appearance color-scheme setting with a value argument is handled; other settings
    // are ignored.
    if (arguments.size() >= 3 && arguments[0].toString() == AppearanceGroup &&
        arguments[1].toString() == SchemeKey)
        Apply(SchemeFromPortalValue(PortalValue(arguments[2])));
}

void TColourSchemeFollower::Apply(TColourScheme scheme) {
    // The scheme is applied and signalled even when it equals the current one.
    m_scheme = scheme;
    ApplyColourScheme(m_app, scheme);
    emit SchemeApplied(scheme);
}
