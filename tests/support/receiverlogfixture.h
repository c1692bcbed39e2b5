// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#ifndef RECEIVERLOGFIXTURE_H
#define RECEIVERLOGFIXTURE_H

#include <QByteArray>
#include <QList>

// An RDS log as a receiver writes it, shared by the console's test and the
// bundled server's tests.
namespace ReceiverLogFixture {

// PI 1A2B; the name "RADIO 7 " in four 0A groups (segment address in
// block B, two characters in block D); the radiotext "Hörfunk-Test" (ö is
// 0x97 in the RDS set) in three 2A segments without an end mark, so it
// shows only when the station starts its segments over.
inline const QList<QByteArray> Groups = {
    "1A2B 0408 E0CD 5241", "1A2B 0409 E0CD 4449", "1A2B 2400 4897 7266", "1A2B 040A E0CD 4F20",
    "1A2B 040B E0CD 3720", "1A2B 2401 756E 6B2D", "1A2B 0408 E0CD 5241", "1A2B 0409 E0CD 4449",
    "1A2B 2402 5465 7374", "1A2B 040A E0CD 4F20", "1A2B 040B E0CD 3720", "1A2B 2400 4897 7266",
};

// The log as a receiver writes it: every variation of the accepted forms.
inline QByteArray receiverLog()
{
    QByteArray log = "Radio Polyband Testsender, 98.5 MHz\n"
                     "<recorder=polyband-test version=1>\n"
                     "% 2026/01/02, aerial on the roof\n";
    for (int i = 0; i < Groups.size(); ++i) {
        QByteArray group = Groups.at(i);
        if (i % 3 == 1)
            group = group.toLower();
        if (i % 4 == 2)
            group.replace(' ', "\t  ");
        const int centis = i * 9;
        if (i % 2 == 0)
            log += group + " @2026/01/02 12:00:0" + QByteArray::number(centis / 100) + '.'
                   + QByteArray::number(centis % 100).rightJustified(2, '0') + '\n';
        else
            log += group + " @" + QByteArray::number(633 + i).rightJustified(4, '0') + '\n';
        if (i == 4)
            log += "1A2B ---- ---- ---- @2026/01/02 12:00:00.40\n"
                   "#S1 0A1B 2C3D 4E5F 6071\n";
        if (i == 7)
            log += "---- 2401 ---- ---- @0641\n";
    }
    return log;
}

inline QByteArray normalisedLog()
{
    return Groups.join('\n') + '\n';
}

} // namespace ReceiverLogFixture

#endif // RECEIVERLOGFIXTURE_H
