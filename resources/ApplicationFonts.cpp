/*
 * Names the font files built into the program's resources and registers them with Qt's font
 * database.
 */
#include "resources/ApplicationFonts.h"

#include <QFontDatabase>

using namespace Qt::StringLiterals;

QStringList applicationFontFiles()
{
    return {u":/fonts/Arimo-Italic-VariableFont_wght.ttf"_s, u":/fonts/Arimo-VariableFont_wght.ttf"_s,
            u":/fonts/Montserrat-Italic-VariableFont_wght.ttf"_s, u":/fonts/Montserrat-VariableFont_wght.ttf"_s};
}

void loadApplicationFonts(const QStringList &files)
{
    for (const QString &file : files) {
        // Needs a QGuiApplication to exist; -1 is Qt's mark for a failed load.
        if (QFontDatabase::addApplicationFont(file) == -1)
            qWarning("Failed to load font file \"%s\"", qUtf8Printable(file));
    }
}
