// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "descriptorlimit.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// A limit taken up is looked at again this often, to come down as the
// descriptors above what was asked are given up.
constexpr qint64 recountMs = 100;

void setSoftLimit(rlim_t value)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == value)
        return;
    limit.rlim_cur = value;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
#endif

} // namespace

DescriptorLimit::~DescriptorLimit()
{
    giveUpSpare();
}

void DescriptorLimit::holdSpare()
{
#ifdef Q_OS_UNIX
    if (spare < 0)
        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

bool DescriptorLimit::spareCanHelp() const
{
    if (spare < 0)
        return false;
#ifdef Q_OS_UNIX
    // A descriptor must be numbered below the limit: one given up above it
    // makes no room, and could not be had again.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return rlim_t(spare) < limit.rlim_cur;
#endif
    return true;
}

void DescriptorLimit::giveUpSpare()
{
#ifdef Q_OS_UNIX
    if (spare >= 0)
        ::close(spare);
#endif
    spare = -1;
}

void DescriptorLimit::start()
{
#ifdef Q_OS_LINUX
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    asked = limit.rlim_cur;
    set = limit.rlim_cur;
    started = true;
#endif
}

QString DescriptorLimit::check()
{
#ifdef Q_OS_LINUX
    rlimit limit{};
    if (!started || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QString();
    const bool changed = limit.rlim_cur != set;
    if (!changed && set == asked)
        return QString(); // as asked: the system keeps new descriptors within it
    if (!changed && sinceCount.isValid() && sinceCount.elapsed() < recountMs)
        return QString();
    const bool wasUp = !changed && set > asked;
    if (changed)
        asked = limit.rlim_cur;
    // Counting takes a descriptor, and below what is held there is none:
    // the limit goes back up to where it was left first, as far as the hard
    // limit allows.
    rlim_t room = std::max<rlim_t>(set, limit.rlim_cur);
    if (limit.rlim_max != RLIM_INFINITY)
        room = std::min(room, limit.rlim_max);
    setSoftLimit(room);
    set = room;
    const int held = countHeld();
    sinceCount.start();
    if (held < 0) {
        // Not one descriptor to be had even at the hard limit: looked at
        // again when the limit changes.
        if (!changed)
            return QString();
        return QStringLiteral("the descriptor limit (%1) is below the descriptors held, and so "
                              "is the hard limit (%2): waiting on them all can fail until it is "
                              "raised")
            .arg(qulonglong(asked))
            .arg(qulonglong(limit.rlim_max));
    }
    // A spare to be taken back needs its place too.
    const rlim_t needed = rlim_t(held) + (hasSpare() ? 0 : 1);
    const rlim_t wanted = std::min(room, std::max<rlim_t>(asked, needed));
    setSoftLimit(wanted);
    set = wanted;
    holdSpare();
    if (changed && needed > asked) {
        const QString below = QStringLiteral("the descriptor limit (%1) is below the %2 "
                                             "descriptors held")
                                  .arg(qulonglong(asked))
                                  .arg(qulonglong(needed));
        if (wanted < needed)
            return below
                   + QStringLiteral(", and so is the hard limit (%1): waiting on them all "
                                    "can fail until it is raised")
                         .arg(qulonglong(limit.rlim_max));
        return below + QStringLiteral(": keeping %1 until clients leave").arg(qulonglong(wanted));
    }
    if (wasUp && wanted == asked)
        return QStringLiteral("the descriptor limit is %1 again, as set").arg(qulonglong(asked));
#endif
    return QString();
}

int DescriptorLimit::countHeld()
{
#ifdef Q_OS_LINUX
    DIR *fds = ::opendir("/proc/self/fd");
    // At the limit the spare makes room to look.
    const bool gaveUp = !fds && errno == EMFILE && spareCanHelp();
    if (gaveUp) {
        giveUpSpare();
        fds = ::opendir("/proc/self/fd");
    }
    int held = -1;
    if (fds) {
        held = 0;
        const int own = ::dirfd(fds);
        while (const dirent *entry = ::readdir(fds)) {
            char *end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            held += end != entry->d_name && *end == '\0' && fd != own;
        }
        ::closedir(fds);
    }
    if (gaveUp) {
        holdSpare();
        if (held >= 0 && hasSpare())
            ++held;
    }
    return held;
#else
    return -1;
#endif
}
