// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "statsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Enough to find a disk that is full: the first byte of a file needs a
// block of its own.
constexpr int ProbeBytes = 64;

bool isDeviceOrPipe(const QFileInfo &info)
{
    return info.exists() && !info.isFile() && !info.isDir();
}

bool writeAll(QFileDevice *file, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The bytes on the disk, for a file system that finds out only then that it
// has no room for them; false with why set.
bool syncToDisk(QFileDevice *file, QString *why)
{
#ifdef Q_OS_UNIX
    if (::fsync(file->handle()) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
#else
    Q_UNUSED(file);
    Q_UNUSED(why);
#endif
    return true;
}

// Why the file cannot be made: the directory's fault rather than the file's
// where it is.
QString whyNot(const QString &path, const QString &error)
{
    const QFileInfo info(path);
    const QFileInfo directory(info.absolutePath());
    if (!directory.exists())
        return QStringLiteral("no such directory %1").arg(directory.filePath());
    if (!directory.isDir())
        return QStringLiteral("%1 is not a directory").arg(directory.filePath());
    if (!directory.isWritable() || (info.exists() && !info.isWritable()))
        return QStringLiteral("Permission denied");
    return error;
}

} // namespace

bool statsWritable(const QString &path, QString *why)
{
    if (isDeviceOrPipe(QFileInfo(path))) {
        // Written to where it stands; nothing to try but opening it.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return true;
        *why = file.errorString();
        return false;
    }
    QSaveFile file(path);
    // Unbuffered: a write that fails says so at once.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = whyNot(path, file.errorString());
        return false;
    }
    if (!writeAll(&file, QByteArray(ProbeBytes, ' '))) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    const bool room = syncToDisk(&file, why);
    file.cancelWriting();
    return room;
}

bool writeStatsFile(const QString &path, const QJsonObject &json, QString *why)
{
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Indented);
    if (isDeviceOrPipe(QFileInfo(path))) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && writeAll(&file, bytes))
            return true;
        *why = file.errorString();
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = whyNot(path, file.errorString());
        return false;
    }
    if (!writeAll(&file, bytes)) {
        *why = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!syncToDisk(&file, why)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}
