// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "dialogfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

// Adds a font substitution on Windows; the font database it queries needs the QGuiApplication to
// exist first.
void resolveDialogFontAlias()
{
#ifdef Q_OS_WIN
    const QString alias = QStringLiteral("MS Shell Dlg 2");
    // A second call returns here, finding the substitute the first one added.
    if (QFontDatabase::hasFamily(alias) || !QFont::substitutes(alias).isEmpty())
        return;
    QFont::insertSubstitution(alias,
                              QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
#endif
}
