#include "app/explorer/trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::explorer {

namespace {

std::string Local(const QString& p) { return QFile::encodeName(p).toStdString(); }

bool DeviceOf(const QString& path, dev_t& dev, bool follow = true) {
    struct stat st {};
    const int r = follow ? ::stat(Local(path).c_str(), &st) : ::lstat(Local(path).c_str(), &st);
    if (r != 0) return false;
    dev = st.st_dev;
    return true;
}

// A folder of ours: made when missing (mode 0700), a real folder (not a link) owned by us.
bool OwnFolder(const QString& path) {
    const std::string p = Local(path);
    ::mkdir(p.c_str(), 0700);
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// The top directory of the file system holding `path`: the highest ancestor on the same device.
QString TopDirectory(const QString& path, dev_t dev) {
    QString top = QFileInfo(path).absolutePath();
    for (;;) {
        const QString up = QFileInfo(top).absolutePath();
        dev_t d = 0;
        if (up == top || !DeviceOf(up, d) || d != dev) return top;
        top = up;
    }
}

struct Trash {
    QString dir;         // holds files/ and info/
    QString topForPath;  // empty: Path= is absolute; else relative to this top directory
};

// The trash on the file system of `path` (device `dev`), made if needed; empty dir if none.
Trash FindTrash(const QString& path, dev_t dev) {
    const QString home = HomeTrash();
    QDir().mkpath(QFileInfo(home).absolutePath());
    dev_t homeDev = 0;
    if (OwnFolder(home) && DeviceOf(home, homeDev) && homeDev == dev) return {home, {}};
    const QString top = TopDirectory(path, dev);
    const QString uid = QString::number(::getuid());
    // $topdir/.Trash: shared, must be a real folder with the sticky bit; ours is $uid inside.
    struct stat st {};
    const QString shared = top + QStringLiteral("/.Trash");
    if (::lstat(Local(shared).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString mine = shared + QLatin1Char('/') + uid;
        if (OwnFolder(mine)) return {mine, top};
    }
    const QString mine = top + QStringLiteral("/.Trash-") + uid;
    if (OwnFolder(mine)) return {mine, top};
    return {};
}

QString Errno(const char* what) { return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

QString HomeTrash() {
    QString data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Trash");
}

QString MoveToTrash(const QString& pathIn) {
    const QString path = QFileInfo(pathIn).absoluteFilePath();
    dev_t dev = 0;
    if (!DeviceOf(path, dev, false)) return Errno("cannot read");
    const Trash trash = FindTrash(path, dev);
    if (trash.dir.isEmpty() || !OwnFolder(trash.dir + QStringLiteral("/files")) || !OwnFolder(trash.dir + QStringLiteral("/info")))
        return QStringLiteral("no trash can be used on this file system");
    dev_t trashDev = 0;
    if (!DeviceOf(trash.dir + QStringLiteral("/files"), trashDev) || trashDev != dev)
        return QStringLiteral("no trash on the file system of this file");

    QString recorded = path;
    if (!trash.topForPath.isEmpty()) recorded = QDir(trash.topForPath).relativeFilePath(path);
    // Path= is percent-encoded like a URI path ('/' kept).
    const QByteArray encodedPath = QUrl::toPercentEncoding(recorded, "/");
    const QByteArray info = "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + "\n";
    const QString base = QFileInfo(path).fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1.%2").arg(base).arg(n);
        const QString infoPath = trash.dir + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const QString target = trash.dir + QStringLiteral("/files/") + name;
        // The info file is made first and exclusively: it reserves the name.
        const int fd = ::open(Local(infoPath).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Errno("cannot write the trash information");
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        struct stat st {};
        if (!written || ::lstat(Local(target).c_str(), &st) == 0) {
            ::unlink(Local(infoPath).c_str());
            if (!written) return Errno("cannot write the trash information");
            continue;  // a file of that name without its info: leave it and take another name
        }
        if (::rename(Local(path).c_str(), Local(target).c_str()) != 0) {
            const QString error = Errno("cannot move to the trash");
            ::unlink(Local(infoPath).c_str());
            return error;
        }
        return {};
    }
    return QStringLiteral("too many files of this name in the trash");
}

}  // namespace quarn::explorer
