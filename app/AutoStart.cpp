/*
 * Turns starting at logon on or off for the running executable, through the registry on Windows
 * and a desktop entry file elsewhere. setAutoStart has autoStartCommand build the command line,
 * then stores it, or removes what is stored. Off Windows the text passes two layers in a fixed
 * order: arguments are quoted for Exec first, then the joined line is escaped as a Desktop Entry
 * value, so a reader undoes them in reverse.
 */
#include "app/AutoStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

#ifdef Q_OS_WIN
const QString runKey = u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
#else
// An Exec argument that needs quoting when it holds any of these.
constexpr QStringView reservedCharacters = u" \t\n\"'\\><~|&;$*?#()`";

// Inside a quoted Exec argument a backslash protects these.
QString quoteExecArgument(const QString &argument)
{
    QString quoted = u"\""_s;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The escapes of a Desktop Entry string value, applied over the Exec syntax;
// a literal percent sign is doubled so that it is not read as a field code.
QString escapeValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\': escaped += u"\\\\"_s; break;
        case u'\n': escaped += u"\\n"_s; break;
        case u'\t': escaped += u"\\t"_s; break;
        case u'\r': escaped += u"\\r"_s; break;
        case u'%': escaped += u"%%"_s; break;
        default: escaped += c;
        }
    }
    return escaped;
}
#endif

} // namespace

QString autoStartCommand(const QString &program, const QStringList &arguments)
{
#ifdef Q_OS_WIN
    QStringList parts{u'"' + QDir::toNativeSeparators(program) + u'"'};
    parts += arguments;
    return parts.join(u' ');
#else
    QStringList parts{quoteExecArgument(program)};
    for (const QString &argument : arguments) {
        // An empty argument must be quoted: written as "" it keeps its place, where a bare one
        // would vanish between two blanks.
        const bool plain = !argument.isEmpty()
            && std::none_of(argument.begin(), argument.end(),
                            [](QChar c) { return reservedCharacters.contains(c); });
        parts += plain ? argument : quoteExecArgument(argument);
    }
    // Runs once over the joined line, so the backslashes added by the quoting are doubled too: $x
    // is quoted to "\$x" and stored as "\\$x", while 50% needs no quotes and becomes 50%%.
    return escapeValue(parts.join(u' '));
#endif
}

QString autoStartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/"_s
        + QCoreApplication::applicationName() + u".desktop"_s;
}

void setAutoStart(bool enable, const QStringList &arguments)
{
    const QString program = QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
    QSettings run(runKey, QSettings::NativeFormat);
    if (enable)
        run.setValue(QCoreApplication::applicationName(), autoStartCommand(program, arguments));
    else
        run.remove(QCoreApplication::applicationName());
#else
    const QString path = autoStartEntryPath();
    if (!enable) {
        QFile::remove(path);
        return;
    }
    // QSaveFile makes no folders, so the autostart folder must exist before open. The entry itself
    // is replaced only at commit; a failure before that leaves an earlier one as it was.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    const QString text = u"[Desktop Entry]\nType=Application\nName="_s
        + QCoreApplication::applicationName() + u"\nExec="_s
        + autoStartCommand(program, arguments) + u'\n';
    entry.write(text.toUtf8());
    entry.commit();
#endif
}
