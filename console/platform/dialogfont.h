// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef DIALOGFONT_H
#define DIALOGFONT_H

// The forms name "MS Shell Dlg 2", Windows' alias for its dialog font, which
// Windows resolves through its font substitutes. Where Windows' own font
// list does not know the alias (Wine), Qt took the first family that claims
// Latin letters, which may be a font of mathematical signs, and the command
// history, the registered list and the about box showed signs instead of
// text. There the alias stands for the system's general font. Elsewhere,
// and wherever Windows knows the alias, this changes nothing.
void resolveDialogFontAlias();

#endif // DIALOGFONT_H
