#pragma once

#include <QStringList>

// The fonts the window is drawn with, as resource paths, in loading order.
QStringList applicationFontFiles();

// Adds each font file to the application's font database in order; one
// that cannot be loaded is reported with a warning and skipped.
void loadApplicationFonts(const QStringList &files = applicationFontFiles());
