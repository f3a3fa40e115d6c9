// The dialogs follow the desktop's light or dark colour scheme; the round window keeps the
// colours of its look. The scheme comes from the desktop portal's appearance setting on the
// session bus (read without blocking, and followed when it changes), else from GTK_THEME.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

class QApplication;
class QDBusMessage;

enum class TColourScheme { Light, Dark };

// The pairs of palette roles drawn as text on background that must stay readable.
struct TTextPair {
    QPalette::ColorRole Text;
    QPalette::ColorRole Background;
};
extern const TTextPair ReadablePairs[8];

// The scheme GTK_THEME asks for ("Adwaita:dark", "Yaru-dark"); light when unset.
TColourScheme SchemeFromGtkTheme(const QByteArray& theme);
// The portal's color-scheme value: 1 prefers dark; 0 (no preference) and 2 are light.
TColourScheme SchemeFromPortalValue(unsigned value);

// The palette of a scheme: light is the style's own, dark a dark one; in both, every pair of
// ReadablePairs has a contrast of at least 4.5:1 in the active and inactive groups.
QPalette SchemePalette(TColourScheme scheme);
// Gives app the palette of scheme.
void ApplyColourScheme(QApplication& app, TColourScheme scheme);

// Applies the desktop's scheme to the application now (from GTK_THEME) and again as the
// portal on bus answers and whenever its setting changes.
class TColourSchemeFollower : public QObject {
    Q_OBJECT
public:
    TColourSchemeFollower(QApplication& app, const QDBusConnection& bus);
    TColourScheme Scheme() const { return m_scheme; }

signals:
    void SchemeApplied(TColourScheme scheme);

private slots:
    void SettingChanged(const QDBusMessage& message);

private:
    void Apply(TColourScheme scheme);
    void Answered(const QDBusMessage& reply);

    QApplication& m_app;
    QDBusConnection m_bus;
    TColourScheme m_scheme = TColourScheme::Light;
};
