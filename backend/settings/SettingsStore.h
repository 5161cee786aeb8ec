#pragma once

#include <QSettings>

#include <memory>

// Everything the agent keeps between runs lives in one per-user INI file.
// Every component opens its own QSettings on it, always with these choices.
namespace tv::settings {

inline constexpr QSettings::Format format = QSettings::IniFormat;
inline constexpr QSettings::Scope scope = QSettings::UserScope;
inline constexpr char organisation[] = "Tolvane Technology";
inline constexpr char application[] = "Quellmark";

inline std::unique_ptr<QSettings> open(QObject *parent = nullptr)
{
    return std::make_unique<QSettings>(format, scope, QString::fromLatin1(organisation),
                                       QString::fromLatin1(application), parent);
}

} // namespace tv::settings
