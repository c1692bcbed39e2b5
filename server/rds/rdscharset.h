// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RDSCHARSET_H
#define RDSCHARSET_H

#include <QChar>
#include <QString>

// The character repertoire of RDS text fields (programme service name and
// radiotext): printable ASCII from 0x20 to 0x7E as it is, and a table of
// accented and special letters from 0x80 to 0xFE.
namespace RdsCharset {

// The character that code stands for; control codes and unused codes come
// back as a space, so decoded text never holds a line terminator.
QChar toUnicode(quint8 code);

// The code for ch, or -1 when the repertoire has no such character.
int fromUnicode(QChar ch);

// Decodes count codes into text.
QString decode(const quint8 *codes, int count);

// The characters of text that the repertoire cannot carry, each once, in
// order of first appearance; empty when all of text can be encoded.
QString unencodable(const QString &text);

} // namespace RdsCharset

#endif // RDSCHARSET_H
