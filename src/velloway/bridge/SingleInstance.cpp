#include "bridge/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velloway {

namespace {

// "show\n", or "show TOKEN\n" with the activation token of the launch that asks.
const QByteArray showRequest = "show";
const QByteArray showAnswer = "ok\n";
constexpr int answerWaitMilliseconds = 3000;

// `folder`, made when missing, if only this user can reach what is in it: a real folder (not
// a link) owned by this user, whose mode is then 0700. Anyone may make a folder of that name
// in a shared temporary folder first, and another user's folder is refused.
bool isPrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid()) {
        return false;
    }
    return (status.st_mode & 0077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

// The user's runtime folder ($XDG_RUNTIME_DIR), else "velloway-<uid>" in the temporary folder
// when it is private; empty when neither can be had.
QString defaultSocketPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = QDir::temp().absoluteFilePath(QStringLiteral("velloway-%1").arg(::getuid()));
        if (!isPrivateFolder(folder)) {
            std::cerr << "Velloway: " << folder.toStdString()
                      << " belongs to someone else or is not a folder; launching the app "
                         "again won't show its settings"
                      << std::endl;
            return {};
        }
    }
    return QDir(folder).absoluteFilePath(QStringLiteral("velloway.socket"));
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), path_(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

bool SingleInstance::askRunningToShow(const QString& activationToken) const {
    if (path_.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(answerWaitMilliseconds)) {
        return false;
    }
    const QByteArray token = activationToken.toUtf8();
    socket.write(showRequest + (token.isEmpty() || token.contains('\n') ? "" : " " + token) + '\n');
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(answerWaitMilliseconds)) {
        reply += socket.readAll();
    }
    return reply == showAnswer;
}

bool SingleInstance::listen(std::function<void(const QString&)> onShow) {
    onShow_ = std::move(onShow);
    if (path_.isEmpty()) {
        return false; // said when the path was chosen
    }
    if (server_.listen(path_)) {
        return true;
    }
    // A socket left by an instance that crashed: nobody answers on it, so take it over.
    if (server_.serverError() == QAbstractSocket::AddressInUseError && !askRunningToShow()) {
        QLocalServer::removeServer(path_);
        if (server_.listen(path_)) {
            return true;
        }
    }
    std::cerr << "Velloway: couldn't listen on " << path_.toStdString() << ": "
              << server_.errorString().toStdString()
              << "; launching the app again won't show its settings" << std::endl;
    return false;
}

void SingleInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        return;
    }
    const QByteArray line = socket->readLine().chopped(1);
    if (line == showRequest || line.startsWith(showRequest + ' ')) {
        socket->write(showAnswer);
        socket->flush();
        onShow_(QString::fromUtf8(line.mid(showRequest.size() + 1)));
    }
}

} // namespace velloway
